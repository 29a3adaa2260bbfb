// The control window on a real 1920 x 1080 X server, with the real engine and the test devices.
#include "ui/Main.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTabBar>
#include <QTimer>
#include <QUrl>
#include <functional>

#include "FormTestSupport.h"
#include "JpegImage.h"
#include "Ports.h"
#include "StreamReader.h"
#include "XPainter.h"
#include "engine/ScreenGrabber.h"
#include "engine/StreamRun.h"
#include "ui/PageControl.h"

namespace {

using uitest::NewForm;
using uitest::Pick;

class MainTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { uitest::Application(1920, 1080); }
    void SetUp() override { unsetenv("DESKCAST_TEST_DEVICES"); }
};

struct DesignRow {
    const char* name;
    QWidget* TForm1::*control;
    QRect geometry;  // an empty size: a label sized by its caption, only its place counts
    QString text;
    QString hint;
    bool enabled;
};

QString TextOf(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
    if (auto* group = qobject_cast<QGroupBox*>(widget)) return group->title();
    return QString();
}

template <typename T>
QWidget* TForm1::*As(T* TForm1::*member) {
    return reinterpret_cast<QWidget * TForm1::*>(member);
}

TEST_F(MainTest, ControlsHaveTheirDesignPlacesCaptionsAndHints) {
    auto form = NewForm();
    const DesignRow rows[] = {
        {"Label1", As(&TForm1::Label1), {102, 104, 0, 0}, "http://", "", true},
        {"Host", As(&TForm1::Host), {138, 100, 116, 21}, "", "Host", true},
        {"Label2", As(&TForm1::Label2), {256, 102, 0, 0}, ":", "", true},
        {"Edit1", As(&TForm1::Edit1), {262, 100, 38, 21}, "8089", "", true},
        {"Port", As(&TForm1::Port), {300, 100, 16, 21}, "", "Port", true},
        {"Label3", As(&TForm1::Label3), {53, 36, 0, 0}, "Camera:", "", true},
        {"VideoSources", As(&TForm1::VideoSources), {99, 32, 186, 21}, "", "Video Sources", true},
        {"VideoButton", As(&TForm1::VideoButton), {291, 30, 74, 25}, "&Properties", "", false},
        {"Position", As(&TForm1::Position), {99, 59, 186, 133}, " Renderer ", "", true},
        {"TopLeft", As(&TForm1::TopLeft), {8, 16, 86, 17}, "Top-Left", "", true},
        {"TopRight", As(&TForm1::TopRight), {8, 32, 86, 17}, "Top-Right", "", true},
        {"BottomLeft", As(&TForm1::BottomLeft), {8, 48, 86, 17}, "Bottom-Left", "", true},
        {"BottomRight", As(&TForm1::BottomRight), {8, 64, 86, 17}, "Bottom-Right", "", true},
        {"Center", As(&TForm1::Center), {8, 80, 54, 17}, "Center", "", true},
        {"Visible", As(&TForm1::Visible), {16, 103, 54, 17}, "Hide", "", true},
        {"Label9", As(&TForm1::Label9), {85, 84, 0, 0}, "Microphone:", "", true},
        {"AudioSources", As(&TForm1::AudioSources), {146, 81, 186, 21}, "", "Audio Sources", true},
        {"Mute", As(&TForm1::Mute), {146, 108, 49, 17}, "Mute", "", true},
        {"Aec", As(&TForm1::Aec), {146, 124, 49, 17}, "AEC", "", true},
        {"AudioButton", As(&TForm1::AudioButton), {258, 107, 74, 25}, "&Properties", "", false},
        {"Label4", As(&TForm1::Label4), {104, 32, 0, 0}, "Capture:", "", true},
        {"Format", As(&TForm1::Format), {153, 29, 98, 21}, "", "Zoom", true},
        {"Label5", As(&TForm1::Label5), {254, 32, 0, 0}, ":", "", true},
        {"Edit2", As(&TForm1::Edit2), {260, 29, 34, 21}, "5", "Capture Rate", true},
        {"Rate", As(&TForm1::Rate), {294, 29, 16, 21}, "", "Capture Rate", true},
        {"GroupBox1", As(&TForm1::GroupBox1), {104, 56, 209, 136}, " Picture: ", "", true},
        {"Label6", As(&TForm1::Label6), {87, 21, 0, 0}, "Quality", "", true},
        {"Quality", As(&TForm1::Quality), {29, 40, 150, 16}, "", "75", true},
        {"Gray", As(&TForm1::Gray), {36, 72, 45, 17}, "Gray", "", true},
        {"Smooting", As(&TForm1::Smooting), {36, 88, 62, 17}, "Smooting", "", true},
        {"Still", As(&TForm1::Still), {36, 104, 48, 17}, "Still", "", true},
        {"StartButton", As(&TForm1::StartButton), {130, 8, 80, 25}, "&Start", "", true},
        {"TestButton", As(&TForm1::TestButton), {216, 8, 80, 25}, "&Test", "", false},
    };
    for (const DesignRow& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget* control = form.get()->*(row.control);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->pos(), row.geometry.topLeft());
        if (!row.geometry.size().isEmpty()) {
            EXPECT_EQ(control->size(), row.geometry.size());
        } else {
            // A label sized by its caption: the whole caption fits.
            EXPECT_GE(control->width(), control->fontMetrics().horizontalAdvance(TextOf(control)));
        }
        EXPECT_EQ(TextOf(control), row.text);
        EXPECT_EQ(control->toolTip(), row.hint);
        EXPECT_EQ(control->isEnabled(), row.enabled);
    }
}

TEST_F(MainTest, WindowHasItsFixedSizeFontPagesAndStartingState) {
    auto form = NewForm();
    EXPECT_EQ(form->size(), QSize(426, 312));
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(form->pos(), QPoint(0, 0));
    EXPECT_TRUE(form->windowTitle().startsWith("Deskcast"));
    EXPECT_FALSE(form->windowIcon().isNull());
    EXPECT_EQ(form->font().pixelSize(), 11);
    EXPECT_EQ(QFontInfo(form->StartButton->font()).family(), "Tahoma");
    EXPECT_TRUE(form->Position->font().bold());
    EXPECT_TRUE(form->GroupBox1->font().bold());
    EXPECT_FALSE(form->TopLeft->font().bold());
    EXPECT_TRUE(form->StartButton->isDefault());
    EXPECT_EQ(form->Status->text(), "");
    EXPECT_EQ(form->Status->geometry(), QRect(4, 295, 418, 13));
    EXPECT_EQ(form->Panel2->geometry(), QRect(4, 259, 418, 36));
    EXPECT_EQ(form->Panel1->geometry(), QRect(4, 4, 418, 8));

    // Pages in tab order with their captions and icons; the About page is shown.
    PageControl* pages = form->PageControl1;
    const std::vector<std::pair<QWidget*, std::pair<QString, int>>> expected = {
        {form->TabSheet1, {"&About", 0}},
        {form->TabSheet2, {"&Network", 1}},
        {form->TabSheet5, {"&Video", 4}},
        {form->TabSheet3, {"&Audio", 2}},
        {form->TabSheet4, {"&Screen", 5}}};
    ASSERT_EQ(pages->count(), 5);
    ASSERT_EQ(form->ImageList1.size(), 6);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pages->widget(i), expected[i].first);
        EXPECT_EQ(pages->tabText(i), expected[i].second.first);
        EXPECT_EQ(pages->tabIcon(i).cacheKey(),
                  form->ImageList1[expected[i].second.second].cacheKey());
        EXPECT_EQ(pages->tabBar()->tabRect(i).size(), QSize(80, 24));
    }
    EXPECT_EQ(pages->currentWidget(), form->TabSheet1);

    EXPECT_TRUE(form->TopLeft->isChecked());
    EXPECT_FALSE(form->Visible->isChecked());
    EXPECT_TRUE(form->Mute->isChecked());
    EXPECT_TRUE(form->Aec->isChecked());
    EXPECT_FALSE(form->Gray->isChecked() || form->Smooting->isChecked() ||
                 form->Still->isChecked());
    EXPECT_EQ(form->Port->position(), 8089);
    EXPECT_EQ(form->Port->minimum(), 0);
    EXPECT_EQ(form->Port->maximum(), 32000);
    EXPECT_EQ(form->Rate->position(), 5);
    EXPECT_EQ(form->Rate->minimum(), 1);
    EXPECT_EQ(form->Rate->maximum(), 30);
    EXPECT_EQ(form->Quality->value(), 75);
    EXPECT_EQ(form->Quality->minimum(), 0);
    EXPECT_EQ(form->Quality->maximum(), 100);
    EXPECT_EQ(form->Quality->tickInterval(), 10);
    QStringList zooms;
    for (int i = 0; i < form->Format->count(); ++i) zooms << form->Format->itemText(i);
    EXPECT_EQ(zooms, QStringList({"100%", "75%", "50%", "25%", "10%"}));
    EXPECT_EQ(form->Format->currentIndex(), 0);
    const WAVEFORMATEX format = MicrophoneFormat();  // what a Start asks of a microphone
    EXPECT_EQ(format.wFormatTag, 1);
    EXPECT_EQ(format.nChannels, 2);
    EXPECT_EQ(format.nSamplesPerSec, 8000u);
    EXPECT_EQ(format.wBitsPerSample, 16);
    EXPECT_EQ(format.nBlockAlign, 4);
    EXPECT_EQ(format.nAvgBytesPerSec, 32000u);
    EXPECT_EQ(form->grabber, nullptr);
}

TEST_F(MainTest, DeviceListsStartWithNoneSelectedAndTheDevicesBehindIt) {
    auto form = NewForm();
    ASSERT_EQ(form->VideoSources->count(), 2);
    EXPECT_EQ(form->VideoSources->itemText(0), "(none)");
    EXPECT_EQ(form->VideoSources->itemText(1), "Test Camera");
    ASSERT_EQ(form->AudioSources->count(), 2);
    EXPECT_EQ(form->AudioSources->itemText(0), "(none)");
    EXPECT_EQ(form->AudioSources->itemText(1), "Test Microphone");
    EXPECT_EQ(form->VideoSources->currentIndex(), 0);
    EXPECT_EQ(form->AudioSources->currentIndex(), 0);
    EXPECT_FALSE(form->VideoButton->isEnabled());
    EXPECT_FALSE(form->AudioButton->isEnabled());

    // Only a user's pick changes the Properties buttons.
    Pick(form->AudioSources, 1);
    EXPECT_TRUE(form->AudioButton->isEnabled());
    Pick(form->AudioSources, 0);
    EXPECT_FALSE(form->AudioButton->isEnabled());
    Pick(form->VideoSources, 1);
    EXPECT_TRUE(form->VideoButton->isEnabled());

    setenv("DESKCAST_TEST_DEVICES", "", 1);
    auto bare = NewForm();
    EXPECT_EQ(bare->VideoSources->count(), 1);
    EXPECT_EQ(bare->AudioSources->count(), 1);
    EXPECT_EQ(bare->AudioSources->currentText(), "(none)");
}

TEST_F(MainTest, HostListHoldsTheLocalAddressesWithTheFirstSelected) {
    auto form = NewForm();
    for (int i = 0; i < form->Host->count(); ++i) {
        SCOPED_TRACE(i);
        in_addr parsed{};
        EXPECT_EQ(inet_pton(AF_INET, form->Host->itemText(i).toLatin1().constData(), &parsed), 1);
    }
    if (form->Host->count() > 0) {
        EXPECT_EQ(form->Host->currentIndex(), 0);
    }
}

TEST_F(MainTest, ScreenSizeLabelFollowsTheZoom) {
    auto form = NewForm();
    const std::pair<int, const char*> rows[] = {
        {0, "1920x1080"}, {1, "1440x810"}, {2, "960x540"}, {3, "480x270"}, {4, "192x108"}};
    for (const auto& [zoom, caption] : rows) {
        SCOPED_TRACE(caption);
        form->Format->setCurrentIndex(zoom);
        EXPECT_EQ(form->ScreenSize->text(), caption);
        EXPECT_EQ(form->ScreenSize->geometry().right() + 1, 195);
        EXPECT_EQ(form->ScreenSize->y(), 110);
    }
}

TEST_F(MainTest, TabOrderFollowsTheRowsOfEachPage) {
    auto form = NewForm();
    const std::vector<QWidget*> expected = {
        form->Host,         form->Edit1,      form->VideoSources, form->VideoButton, form->TopLeft,
        form->TopRight,     form->BottomLeft, form->BottomRight,  form->Center,      form->Visible,
        form->AudioSources, form->Mute,       form->Aec,          form->AudioButton, form->Format,
        form->Edit2,        form->Quality,    form->Gray,         form->Smooting,    form->Still,
        form->StartButton,  form->TestButton};
    std::vector<QWidget*> chain;
    for (QWidget* w = form->nextInFocusChain(); w != form.get(); w = w->nextInFocusChain()) {
        if (std::find(expected.begin(), expected.end(), w) != expected.end()) chain.push_back(w);
    }
    EXPECT_EQ(chain, expected);
}

TEST_F(MainTest, StartWithDefaultsFillsTheRecord) {
    auto form = NewForm();
    QTest::mouseClick(form->StartButton, Qt::LeftButton);
    const RunConfig& s = form->settings;
    EXPECT_EQ(s.rate, 5);
    EXPECT_EQ(s.port, 8089);
    EXPECT_EQ(s.zoom, 0);
    EXPECT_EQ(s.quality, 75);
    EXPECT_FALSE(s.gray);
    EXPECT_FALSE(s.smoothing);
    EXPECT_FALSE(s.still);
    EXPECT_TRUE(s.mute);
    EXPECT_FALSE(s.aec);  // no microphone: the ticked AEC box is not read
    EXPECT_FALSE(s.microphone);
    EXPECT_FALSE(s.camera);
    // Port 8089 may be taken on a shared machine: the status must say which case it is.
    const bool started = form->run->result().listener.ok();
    EXPECT_EQ(form->Status->text(), started ? "OK." : "Network error. Cannot start server.");
    EXPECT_EQ(form->StartButton->text(), "&Stop");
    uitest::Stop(form.get());
}

TEST_F(MainTest, StartAndStopOnAFreePortServeAndThenCloseEveryClient) {
    auto form = NewForm();
    ASSERT_TRUE(uitest::StartOnFreePort(form.get()));
    EXPECT_EQ(form->Status->text(), "OK.");
    EXPECT_EQ(form->StartButton->text(), "&Stop");
    EXPECT_TRUE(form->TestButton->isEnabled());
    EXPECT_FALSE(form->AudioButton->isEnabled());
    // The Network page lists what viewers on the network open.
    const auto* viewers = form->findChild<QLabel*>("ViewerAddresses");
    ASSERT_NE(viewers, nullptr);
    const QString player = ":" + QString::number(form->settings.port) + "/player";
    EXPECT_TRUE(viewers->text().startsWith("Viewers open the player at:")) << viewers->text().toStdString();
    EXPECT_TRUE(viewers->text().contains(player)) << viewers->text().toStdString();

    fixtures::StreamReader clients[2];
    for (auto& client : clients) {
        ASSERT_TRUE(client.Connect(form->settings.port));
        EXPECT_EQ(client.ReadResponseHeader(), fixtures::kResponseHeader);
    }
    auto part = clients[1].ReadPart(5000);
    ASSERT_TRUE(part.has_value());
    EXPECT_EQ(part->type, "image/jpeg");
    fixtures::JpegImage picture;
    ASSERT_TRUE(fixtures::DecodeJpeg(part->body, &picture));
    EXPECT_EQ(picture.width, 1920);
    EXPECT_EQ(picture.height, 1024);

    // Zoom, rate and port are read at Start: a new zoom only changes the label.
    form->Format->setCurrentIndex(2);
    form->Rate->setPosition(1);
    EXPECT_EQ(form->ScreenSize->text(), "960x540");
    for (int i = 0; i < 2; ++i) {
        auto later = clients[1].ReadPart(5000);
        ASSERT_TRUE(later.has_value());
        ASSERT_TRUE(fixtures::DecodeJpeg(later->body, &picture));
        EXPECT_EQ(picture.width, 1920);
    }
    EXPECT_EQ(form->settings.zoom, 0);
    EXPECT_EQ(form->settings.rate, 5);

    QTest::mouseClick(form->StartButton, Qt::LeftButton);
    EXPECT_EQ(form->grabber, nullptr);
    EXPECT_EQ(form->Status->text(), "");
    EXPECT_EQ(form->StartButton->text(), "&Start");
    EXPECT_FALSE(form->TestButton->isEnabled());
    EXPECT_EQ(viewers->text(), "");
    for (auto& client : clients) EXPECT_TRUE(client.WaitClosed(5000));
}

TEST_F(MainTest, PortInUseShowsTheNetworkErrorUntilStop) {
    const int port = uitest::FreePortInRange();
    const fixtures::TakenPort taken(port);
    ASSERT_TRUE(taken.ok());

    fixtures::XPainter painter(uitest::Display());  // a white desktop under the camera window
    painter.Fill(0, 0, 400, 400, 0xFFFFFF);
    painter.Sync();
    auto form = NewForm();
    form->Port->setPosition(port);
    Pick(form->VideoSources, 1);
    QTest::mouseClick(form->StartButton, Qt::LeftButton);
    EXPECT_FALSE(form->run->result().listener.ok());
    EXPECT_EQ(form->Status->text(), "Network error. Cannot start server.");
    EXPECT_EQ(form->StartButton->text(), "&Stop");
    EXPECT_FALSE(form->TestButton->isEnabled());
    // The camera's window stays on the desktop, black, until Stop.
    ASSERT_NE(form->renderer, nullptr);
    const WindowHandle window = form->renderer->winId();
    auto place = uitest::XWindowPlace(window);
    ASSERT_TRUE(place.has_value());
    EXPECT_TRUE(place->viewable);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form->renderer));
    QTest::qWait(100);
    const std::string shown =
        uitest::ScreenRgb(8, 8, RendererWindow::kWidth, RendererWindow::kHeight);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.find_first_not_of('\0'), std::string::npos);

    QTest::mouseClick(form->StartButton, Qt::LeftButton);
    EXPECT_EQ(form->Status->text(), "");
    EXPECT_EQ(form->StartButton->text(), "&Start");
    EXPECT_EQ(form->grabber, nullptr);
    EXPECT_EQ(form->renderer, nullptr);
    EXPECT_FALSE(uitest::XWindowPlace(window).has_value());
}

TEST_F(MainTest, LiveControlsWriteTheRecordIdleAndRunning) {
    auto form = NewForm();
    struct Row {
        const char* name;
        QCheckBox* TForm1::*box;
        bool RunConfig::*field;
        Live<bool> LiveControls::*control;
    };
    const Row rows[] = {
        {"Gray", &TForm1::Gray, &RunConfig::gray, &LiveControls::gray},
        {"Smooting", &TForm1::Smooting, &RunConfig::smoothing, &LiveControls::smoothing},
        {"Still", &TForm1::Still, &RunConfig::still, &LiveControls::still},
        {"Mute", &TForm1::Mute, &RunConfig::mute, &LiveControls::mute},
        {"Aec", &TForm1::Aec, &RunConfig::aec, &LiveControls::aec}};
    for (bool running : {false, true}) {
        if (running) {
            ASSERT_TRUE(uitest::StartOnFreePort(form.get()));
        }
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (running ? " running" : " idle"));
            QCheckBox* box = form.get()->*(row.box);
            const bool before = box->isChecked();
            QTest::mouseClick(box, Qt::LeftButton);
            EXPECT_EQ(form->settings.*(row.field), !before);
            if (running) {
                EXPECT_EQ(form->run->live().*(row.control), !before);
            }
            QTest::mouseClick(box, Qt::LeftButton);
            EXPECT_EQ(form->settings.*(row.field), before);
            if (running) {
                EXPECT_EQ(form->run->live().*(row.control), before);
            }
        }
        form->Quality->setValue(40);
        EXPECT_EQ(form->settings.quality, 40);
        if (running) {
            EXPECT_EQ(form->run->live().quality, 40);
        }
        EXPECT_EQ(form->Quality->toolTip(), "40");
        form->Quality->setValue(75);
    }
    uitest::Stop(form.get());
}

// Reads pictures until one satisfies `wanted`; a bounded number of them.
template <typename Check>
bool SomePictureSoon(fixtures::StreamReader& client, Check wanted) {
    for (int i = 0; i < 20; ++i) {
        auto part = client.ReadPart(3000);
        if (!part) return false;
        if (part->type == "image/jpeg" && wanted(part->body)) return true;
    }
    return false;
}

TEST_F(MainTest, LiveChangesReachTheNextPictures) {
    auto form = NewForm();
    form->Rate->setPosition(30);
    ASSERT_TRUE(uitest::StartOnFreePort(form.get()));
    fixtures::StreamReader client;
    ASSERT_TRUE(client.Connect(form->settings.port));
    client.ReadResponseHeader();
    auto components = [](const std::string& body) {
        fixtures::JpegImage picture;
        return fixtures::DecodeJpeg(body, &picture) ? picture.components : -1;
    };
    ASSERT_TRUE(SomePictureSoon(client, [&](auto& b) { return components(b) == 3; }));
    QTest::mouseClick(form->Gray, Qt::LeftButton);
    EXPECT_TRUE(SomePictureSoon(client, [&](auto& b) { return components(b) == 1; }));

    const auto table75 = [&] {
        std::vector<int> table;
        SomePictureSoon(
            client, [&](auto& b) { return !(table = fixtures::LuminanceQuantTable(b)).empty(); });
        return table;
    }();
    form->Quality->setValue(40);
    EXPECT_TRUE(SomePictureSoon(client, [&](auto& b) {
        auto table = fixtures::LuminanceQuantTable(b);
        return !table.empty() && table != table75 && table[0] > table75[0];
    }));
    uitest::Stop(form.get());
}

TEST_F(MainTest, AudioPageIconFollowsMute) {
    auto form = NewForm();
    const int audio = form->PageControl1->indexOf(form->TabSheet3);
    auto icon = [&] { return form->PageControl1->tabIcon(audio).cacheKey(); };
    EXPECT_EQ(icon(), form->ImageList1[2].cacheKey());
    QTest::mouseClick(form->Mute, Qt::LeftButton);
    EXPECT_EQ(icon(), form->ImageList1[3].cacheKey());
    EXPECT_FALSE(form->settings.mute);
    QTest::mouseClick(form->Mute, Qt::LeftButton);
    EXPECT_EQ(icon(), form->ImageList1[2].cacheKey());
}

TEST_F(MainTest, StartWithAMicrophoneFillsItsFieldsAndEnablesProperties) {
    auto form = NewForm();
    Pick(form->AudioSources, 1);
    ASSERT_TRUE(uitest::StartOnFreePort(form.get()));
    const RunConfig& s = form->settings;
    ASSERT_TRUE(s.microphone);
    EXPECT_EQ(s.microphone->name, "Test Microphone");
    EXPECT_TRUE(s.aec);
    EXPECT_EQ(s.microphone->blockBytes, 6400);
    EXPECT_EQ(s.microphone->format.nBlockAlign, MicrophoneFormat().nBlockAlign);
    EXPECT_TRUE(form->run->result().microphone.ok());
    EXPECT_TRUE(form->AudioButton->isEnabled());
    uitest::Stop(form.get());
    // After Stop the button is off although the microphone is still selected; a pick turns it on.
    EXPECT_FALSE(form->AudioButton->isEnabled());
    EXPECT_EQ(form->AudioSources->currentIndex(), 1);
    Pick(form->AudioSources, 1);
    EXPECT_TRUE(form->AudioButton->isEnabled());
    QTest::mouseClick(form->AudioButton, Qt::LeftButton);  // idle: nothing happens
}

// Counts the audio parts among the next `parts` parts.
int AudioParts(fixtures::StreamReader& client, int parts) {
    int audio = 0;
    for (int i = 0; i < parts; ++i) {
        auto part = client.ReadPart(3000);
        if (!part) break;
        audio += part->type == "audio/basic";
    }
    return audio;
}

TEST_F(MainTest, MuteSwitchesTheMicrophonesSoundDuringARun) {
    auto form = NewForm();
    Pick(form->AudioSources, 1);
    ASSERT_TRUE(uitest::StartOnFreePort(form.get()));
    fixtures::StreamReader client;
    ASSERT_TRUE(client.Connect(form->settings.port));
    client.ReadResponseHeader();
    EXPECT_EQ(AudioParts(client, 10), 0);  // 2 s of pictures at 5 a second: muted
    QTest::mouseClick(form->Mute, Qt::LeftButton);
    EXPECT_GT(AudioParts(client, 20), 5);  // five sound blocks a second
    QTest::mouseClick(form->Mute, Qt::LeftButton);
    AudioParts(client, 3);  // a block already on its way
    EXPECT_EQ(AudioParts(client, 10), 0);
    uitest::Stop(form.get());
}

// Runs `open` and closes the modal dialog that it shows, if any; the dialog's title or nothing.
QString CloseModalDialogOf(const std::function<void()>& open) {
    QString title;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (QWidget* dialog = QApplication::activeModalWidget()) {
            title = dialog->windowTitle();
            dialog->close();
        }
    });
    timer.start(50);
    open();
    return title;
}

TEST_F(MainTest, PropertiesButtonsShowTheRunsDevicePages) {
    auto form = NewForm();
    Pick(form->AudioSources, 1);
    Pick(form->VideoSources, 1);
    // Idle: the buttons are on, but there is no device of a run to show.
    EXPECT_TRUE(CloseModalDialogOf([&] { form->AudioButton->click(); }).isEmpty());
    EXPECT_TRUE(CloseModalDialogOf([&] { form->VideoButton->click(); }).isEmpty());

    ASSERT_TRUE(uitest::StartOnFreePort(form.get()));
    ASSERT_NE(form->run->microphoneGraph(), nullptr);
    ASSERT_NE(form->run->cameraGraph(), nullptr);
    EXPECT_FALSE(CloseModalDialogOf([&] { form->AudioButton->click(); }).isEmpty());
    EXPECT_FALSE(CloseModalDialogOf([&] { form->VideoButton->click(); }).isEmpty());
    EXPECT_EQ(form->Status->text(), "OK.");
    uitest::Stop(form.get());
}

TEST_F(MainTest, LongDeviceNamesAreCutAt259Units) {
    const std::string longName(300, 'm');
    setenv("DESKCAST_TEST_DEVICES",
           ("Audio/Source|" + longName +
            "|audio/x-raw,format=S16LE,rate=8000,channels=2|audiotestsrc is-live=true")
               .c_str(),
           1);
    auto form = NewForm();
    ASSERT_EQ(form->AudioSources->count(), 2);
    Pick(form->AudioSources, 1);
    ASSERT_TRUE(uitest::StartOnFreePort(form.get()));
    ASSERT_TRUE(form->settings.microphone);
    EXPECT_EQ(form->settings.microphone->name, std::string(259, 'm'));
    // The cut name finds no device: the run streams pictures only, and the status line says so.
    EXPECT_EQ(form->Status->text(),
              "OK. No sound: cannot find the microphone: no microphone of that name is connected.");
    uitest::Stop(form.get());
}

TEST_F(MainTest, CameraWindowGoesToTheChosenCornerAndHides) {
    auto form = NewForm();
    // Placement controls while idle: there is no camera window to move.
    QTest::mouseClick(form->Center, Qt::LeftButton);
    EXPECT_EQ(form->renderer, nullptr);
    QTest::mouseClick(form->TopLeft, Qt::LeftButton);

    Pick(form->VideoSources, 1);
    ASSERT_TRUE(uitest::StartOnFreePort(form.get()));
    ASSERT_NE(form->renderer, nullptr);
    ASSERT_TRUE(form->settings.camera);
    EXPECT_EQ(form->settings.camera->window, form->renderer->PictureWindow());
    EXPECT_EQ(form->settings.camera->name, "Test Camera");
    EXPECT_TRUE(form->VideoButton->isEnabled());
    uitest::ExpectPlacements(form.get(), {{"Top-Left", &TForm1::TopLeft, 8, 8},
                                          {"Top-Right", &TForm1::TopRight, 1560, 8},
                                          {"Bottom-Left", &TForm1::BottomLeft, 8, 784},
                                          {"Bottom-Right", &TForm1::BottomRight, 1560, 784},
                                          {"Center", &TForm1::Center, 784, 396}});

    QTest::mouseClick(form->BottomRight, Qt::LeftButton);
    QTest::mouseClick(form->Visible, Qt::LeftButton);  // "Hide"
    auto hidden = uitest::XWindowPlace(form->renderer->winId());
    ASSERT_TRUE(hidden.has_value());
    EXPECT_FALSE(hidden->viewable);
    EXPECT_EQ(QPoint(hidden->x, hidden->y), QPoint(1560, 784));
    QTest::mouseClick(form->Visible, Qt::LeftButton);
    auto shown = uitest::XWindowPlace(form->renderer->winId());
    ASSERT_TRUE(shown.has_value());
    EXPECT_TRUE(shown->viewable);
    EXPECT_EQ(QPoint(shown->x, shown->y), QPoint(1560, 784));

    const WindowHandle window = form->renderer->winId();
    uitest::Stop(form.get());
    EXPECT_EQ(form->renderer, nullptr);
    EXPECT_EQ(form->settings.camera->window, 0u);
    EXPECT_FALSE(uitest::XWindowPlace(window).has_value());  // destroyed
    EXPECT_TRUE(form->VideoButton->isEnabled());             // Start and Stop leave it alone
}

class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    QList<QUrl> opened;
  public slots:
    void open(const QUrl& url) { opened.append(url); }
};

TEST_F(MainTest, TestButtonOpensHostAndCurrentPort) {
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("http", &catcher, "open");
    auto form = NewForm();
    form->Host->clear();
    form->Host->addItems({"10.0.0.5", "192.168.1.7"});
    form->Host->setCurrentIndex(0);
    ASSERT_TRUE(uitest::StartOnFreePort(form.get()));
    const int port = form->settings.port;
    QTest::mouseClick(form->TestButton, Qt::LeftButton);
    form->Port->setPosition(port + 1);  // a change during the run counts for Test, not the run
    form->Host->setCurrentIndex(1);
    QTest::mouseClick(form->TestButton, Qt::LeftButton);
    QDesktopServices::unsetUrlHandler("http");
    ASSERT_EQ(catcher.opened.size(), 2);
    EXPECT_EQ(catcher.opened[0], QUrl(QString("http://10.0.0.5:%1").arg(port)));
    EXPECT_EQ(catcher.opened[1], QUrl(QString("http://192.168.1.7:%1").arg(port + 1)));
    EXPECT_EQ(form->settings.port, port);
    uitest::Stop(form.get());

    form->Host->clear();  // a failed host look-up: an empty host part
    form->Port->setPosition(8089);
    EXPECT_EQ(form->TestAddress(), "http://:8089");
}

// An unusable TLS file: the run does not start, the status line names the file and the reason.
TEST_F(MainTest, UnusableTlsFileShowsWhyOnTheStatusLine) {
    auto form = NewForm();
    form->listenOptions.tlsCertificate = "/nonexistent/server.pem";
    form->listenOptions.tlsKey = "/nonexistent/server.key";
    form->Port->setPosition(uitest::FreePortInRange());
    EXPECT_EQ(form->TestAddress().left(8), "https://");
    QTest::mouseClick(form->StartButton, Qt::LeftButton);
    EXPECT_FALSE(form->run->result().listener.ok());
    EXPECT_EQ(form->Status->text(),
              "Network error. Cannot start server. Cannot read the certificate "
              "'/nonexistent/server.pem': No such file or directory.");
    EXPECT_FALSE(form->TestButton->isEnabled());
    QTest::mouseClick(form->StartButton, Qt::LeftButton);
    EXPECT_EQ(form->Status->text(), "");
}

TEST_F(MainTest, EnterInAnEditBoxPressesStart) {
    auto form = NewForm();
    form->Port->setPosition(uitest::FreePortInRange());
    form->PageControl1->setCurrentWidget(form->TabSheet2);
    form->Edit1->setFocus();
    QTest::keyClick(form->Edit1, Qt::Key_Return);
    EXPECT_NE(form->grabber, nullptr);
    EXPECT_EQ(form->Status->text(), "OK.");
    uitest::Stop(form.get());
}

TEST_F(MainTest, ClosingTheWindowDuringARunStopsItFirst) {
    auto form = NewForm();
    ASSERT_TRUE(uitest::StartOnFreePort(form.get()));
    fixtures::StreamReader client;
    ASSERT_TRUE(client.Connect(form->settings.port));
    form->close();
    EXPECT_EQ(form->grabber, nullptr);
    EXPECT_TRUE(client.WaitClosed(5000));
    fixtures::StreamReader late;
    EXPECT_FALSE(late.Connect(form->settings.port, 500));
}

TEST_F(MainTest, UpDownTakesTypedNumbersAndKeepsItsRange) {
    auto form = NewForm();
    const struct {
        const char* typed;
        int position;
    } rows[] = {{"8090", 8090}, {"0", 0}, {"32000", 32000}, {"", 32000}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        form->Edit1->setText(row.typed);
        EXPECT_EQ(form->Port->position(), row.position);
        form->Port->setPosition(form->Port->position());
    }
    form->Port->setPosition(31999);
    form->Edit1->setFocus();
    QTest::keyClick(form->Edit1, Qt::Key_Up);
    QTest::keyClick(form->Edit1, Qt::Key_Up);
    EXPECT_EQ(form->Port->position(), 32000);
    EXPECT_EQ(form->Edit1->text(), "32000");
}

}  // namespace

#include "MainTest.moc"
