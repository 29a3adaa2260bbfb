// The property pages of a capture device: a modal Qt dialog over a running graph, on an Xvfb
// desktop, whose changes reach the device while it streams.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "MediaTestEnvironment.h"
#include "RecordingSink.h"
#include "XvfbServer.h"
#include "capture/Capture.h"
#include "capture/VideoCapture.h"

namespace {

using capture_test::DeviceLine;

const bool registered = (capture_test::RegisterMediaEnvironment(false), true);

constexpr WAVEFORMATEX kRunFormat = {WAVE_FORMAT_PCM, 2, 8000, 32000, 4, 16, 0};

// Acts on the modal dialog as soon as it is up (within about five seconds), like a user would.
void WhenDialogOpens(std::function<void(QDialog*)> act) {
    auto* timer = new QTimer;
    auto attempts = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, attempts, act] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr && ++*attempts < 100) return;
        timer->stop();
        timer->deleteLater();
        if (dialog != nullptr) act(dialog);
    });
    timer->start(50);
}

bool Silent(const std::string& block) {
    return block.find_first_not_of('\0') == std::string::npos;
}

class ShowPropertiesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        xvfb = new fixtures::XvfbServer(800, 600);
        xvfb->Export();
        static int argc = 1;
        static char name[] = "capture_properties_test";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete app;
        delete xvfb;
    }
    void SetUp() override {
        capture_test::SetTestDevices(
            {DeviceLine("Audio/Source", "Test Microphone", capture_test::kStereo8k,
                        "audiotestsrc is-live=true wave=sine samplesperbuffer=1600"),
             DeviceLine("Video/Source", "Test Camera",
                        "video/x-raw,format=I420,width=640,height=480,framerate=30/1",
                        "videotestsrc is-live=true")});
    }
    // Builds the microphone graph as a run does.
    bool Build(CCapture& graph) {
        return graph.BuildGraph("Test Microphone", &kRunFormat, 6400, &sink);
    }
    void TearDown() override { capture_test::DefaultTestDevices(); }

    // The last block once n more have arrived.
    std::string BlockAfter(size_t n) {
        const size_t count = sink.lengths().size() + n;
        EXPECT_TRUE(sink.WaitForBlocks(count));
        return sink.bytes().substr((count - 1) * 6400, 6400);
    }

    static fixtures::XvfbServer* xvfb;
    static QApplication* app;
    capture_test::RecordingSink sink;
};

fixtures::XvfbServer* ShowPropertiesTest::xvfb = nullptr;
QApplication* ShowPropertiesTest::app = nullptr;

TEST_F(ShowPropertiesTest, Microphone_okAppliesTheChangesWhileTheGraphRuns) {
    CCapture graph;
    ASSERT_TRUE(Build(graph));
    ASSERT_TRUE(graph.StartGraph());
    EXPECT_FALSE(Silent(BlockAfter(2)));

    QString title;
    WhenDialogOpens([&](QDialog* dialog) {
        title = dialog->windowTitle();
        auto* volume = dialog->findChild<QLineEdit*>("volume");
        auto* wave = dialog->findChild<QComboBox*>("wave");
        ASSERT_TRUE(volume && wave);
        EXPECT_TRUE(volume->isEnabled());
        EXPECT_EQ(wave->currentText(), "sine");
        EXPECT_EQ(dialog->findChild<QLineEdit*>("name"), nullptr);  // the element's own
        volume->setText("0");
        dialog->accept();
    });
    EXPECT_TRUE(graph.ShowProperties(0));
    EXPECT_EQ(title, "AudioCapture");
    EXPECT_TRUE(Silent(BlockAfter(3))) << "the new volume did not reach the device";
    graph.StopGraph();
}

TEST_F(ShowPropertiesTest, Microphone_cancelDropsTheChanges) {
    CCapture graph;
    ASSERT_TRUE(Build(graph));
    ASSERT_TRUE(graph.StartGraph());
    WhenDialogOpens([](QDialog* dialog) {
        if (auto* volume = dialog->findChild<QLineEdit*>("volume")) volume->setText("0");
        dialog->reject();
    });
    EXPECT_TRUE(graph.ShowProperties(0));
    EXPECT_FALSE(Silent(BlockAfter(3)));
    graph.StopGraph();
}

TEST_F(ShowPropertiesTest, Camera_refusingTheFormatStillShowsItsPages) {
    CVideoCapture graph("Test Camera");
    EXPECT_FALSE(graph.BuildGraph(352, 288, 15));  // offers 640 x 480 only
    QString title;
    WhenDialogOpens([&](QDialog* dialog) {
        title = dialog->windowTitle();
        EXPECT_NE(dialog->findChild<QComboBox*>("pattern"), nullptr);
        dialog->reject();
    });
    EXPECT_TRUE(graph.ShowProperties(0));
    EXPECT_EQ(title, "VideoCapture");
}

TEST_F(ShowPropertiesTest, FiltersWithoutPages_showNothing) {
    CCapture graph;
    ASSERT_TRUE(Build(graph));
    EXPECT_FALSE(graph.ShowFilterProperties(0, graph.grabberFilter.get()));
    EXPECT_FALSE(graph.ShowFilterProperties(0, graph.rendererFilter.get()));
    EXPECT_FALSE(graph.ShowFilterProperties(0, nullptr));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
