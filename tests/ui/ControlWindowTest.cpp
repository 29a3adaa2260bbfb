// The control window on a real 1920 x 1080 X server, with the real engine and the test devices.
#include "ui/ControlWindow.h"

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

#include "ControlWindowTestSupport.h"
#include "JpegImage.h"
#include "Ports.h"
#include "StreamReader.h"
#include "XPainter.h"
#include "engine/CaptureLoop.h"
#include "engine/StreamRun.h"
#include "ui/PageControl.h"

namespace {

using uitest::Find;
using uitest::NewForm;
using uitest::Pick;

// One QApplication on a 1920 x 1080 screen serves the whole suite; SetUp clears
// DESKCAST_TEST_DEVICES so that a test which set it leaves nothing behind, and the next form sees
// the default test camera and microphone.
class ControlWindowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { uitest::Application(1920, 1080); }
    void SetUp() override { unsetenv("DESKCAST_TEST_DEVICES"); }
};

// One control as the window's design places it: its position relative to its parent, its size,
// caption, tooltip and whether it is enabled.
struct DesignRow {
    const char* name;  // the control's object name
    QRect geometry;  // an empty size: a label sized by its caption, only its place counts
    QString text;
    QString hint;
    bool enabled;
};

// The visible caption of a control, by its kind; QAbstractButton covers push buttons, check boxes
// and radio buttons alike. Combo boxes, up-downs and sliders fall through to an empty string,
// which is why their rows expect no text.
QString TextOf(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
    if (auto* group = qobject_cast<QGroupBox*>(widget)) return group->title();
    return QString();
}

// Positions are relative to each control's parent, so TopLeft at (8, 16) sits inside the Position
// group box and Quality inside GroupBox1, not at those points of the window.
TEST_F(ControlWindowTest, ControlsHaveTheirDesignPlacesCaptionsAndHints) {
    auto form = NewForm();
    const DesignRow rows[] = {
        {"Label1", {102, 104, 0, 0}, "http://", "", true},
        {"Host", {138, 100, 116, 21}, "", "Host", true},
        {"Label2", {256, 102, 0, 0}, ":", "", true},
        {"Edit1", {262, 100, 38, 21}, "8089", "", true},
        {"Port", {300, 100, 16, 21}, "", "Port", true},
        {"Label3", {53, 36, 0, 0}, "Camera:", "", true},
        {"VideoSources", {99, 32, 186, 21}, "", "Video Sources", true},
        {"VideoButton", {291, 30, 74, 25}, "&Properties", "", false},
        {"Position", {99, 59, 186, 133}, " Renderer ", "", true},
        {"TopLeft", {8, 16, 86, 17}, "Top-Left", "", true},
        {"TopRight", {8, 32, 86, 17}, "Top-Right", "", true},
        {"BottomLeft", {8, 48, 86, 17}, "Bottom-Left", "", true},
        {"BottomRight", {8, 64, 86, 17}, "Bottom-Right", "", true},
        {"Center", {8, 80, 54, 17}, "Center", "", true},
        {"Visible", {16, 103, 54, 17}, "Hide", "", true},
        {"Label9", {85, 84, 0, 0}, "Microphone:", "", true},
        {"AudioSources", {146, 81, 186, 21}, "", "Audio Sources", true},
        {"Mute", {146, 108, 49, 17}, "Mute", "", true},
        {"Aec", {146, 124, 49, 17}, "AEC", "", true},
        {"AudioButton", {258, 107, 74, 25}, "&Properties", "", false},
        {"Label4", {104, 32, 0, 0}, "Capture:", "", true},
        {"Format", {153, 29, 98, 21}, "", "Zoom", true},
        {"Label5", {254, 32, 0, 0}, ":", "", true},
        {"Edit2", {260, 29, 34, 21}, "5", "Capture Rate", true},
        {"Rate", {294, 29, 16, 21}, "", "Capture Rate", true},
        {"GroupBox1", {104, 56, 209, 136}, " Picture: ", "", true},
        {"Label6", {87, 21, 0, 0}, "Quality", "", true},
        {"Quality", {29, 40, 150, 16}, "", "75", true},
        {"Gray", {36, 72, 45, 17}, "Gray", "", true},
        {"Smooting", {36, 88, 62, 17}, "Smooting", "", true},
        {"Still", {36, 104, 48, 17}, "Still", "", true},
        {"StartButton", {130, 8, 80, 25}, "&Start", "", true},
        {"TestButton", {216, 8, 80, 25}, "&Test", "", false},
    };
    for (const DesignRow& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget* control = uitest::Find(*form, row.name);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->pos(), row.geometry.topLeft());
        if (!row.geometry.size().isEmpty()) {
            EXPECT_EQ(control->size(), row.geometry.size());
        } else {
            // A label sized by its caption: the whole caption fits.
            EXPECT_GE(control->width(), control->fontMetrics().horizontalAdvance(TextOf(control)));
        }
        EXPECT_EQ(TextOf(control), row.text);
        // Quality's tooltip is its value, 75 at the start; Edit2 and Rate share the Capture Rate
        // hint.
        EXPECT_EQ(control->toolTip(), row.hint);
        EXPECT_EQ(control->isEnabled(), row.enabled);
    }
}

// Tools and tests find the controls by the object names of the window's design: each names
// exactly one control of its kind.
TEST_F(ControlWindowTest, EveryControlCarriesItsDesignObjectName) {
    auto form = NewForm();
    EXPECT_EQ(form->objectName(), "Form1");
    // Each kind is the exact class name from the meta-object, so a subclass would fail;
    // PageControl and UpDown are the program's own classes, and pages and panels are bare
    // QWidgets.
    const std::pair<const char*, std::vector<const char*>> kinds[] = {
        {"QWidget",
         {"Panel1", "Panel2", "TabSheet1", "TabSheet2", "TabSheet3", "TabSheet4", "TabSheet5"}},
        {"PageControl", {"PageControl1"}},
        {"QLabel",
         {"Status", "Image1", "Label7", "Label8", "Image4", "Label1", "Label2", "ViewerAddresses",
          "Label3", "Label9", "Label4", "Label5", "Label6", "ScreenSize"}},
        {"QComboBox", {"Host", "VideoSources", "AudioSources", "Format"}},
        {"QLineEdit", {"Edit1", "Edit2"}},
        {"UpDown", {"Port", "Rate"}},
        {"QPushButton", {"VideoButton", "AudioButton", "StartButton", "TestButton"}},
        {"QGroupBox", {"Position", "GroupBox1"}},
        {"QRadioButton", {"TopLeft", "TopRight", "BottomLeft", "BottomRight", "Center"}},
        {"QCheckBox", {"Visible", "Mute", "Aec", "Gray", "Smooting", "Still"}},
        {"QSlider", {"Quality"}}};
    for (const auto& [kind, names] : kinds) {
        for (const char* name : names) {
            SCOPED_TRACE(name);
            // findChildren searches every descendant, so a name used twice anywhere under the form
            // fails the count of one.
            const QList<QWidget*> found = form->findChildren<QWidget*>(name);
            ASSERT_EQ(found.size(), 1);
            EXPECT_STREQ(found[0]->metaObject()->className(), kind);
        }
    }
}

TEST_F(ControlWindowTest, WindowHasItsFixedSizeFontPagesAndStartingState) {
    auto form = NewForm();
    // 426 x 312 with the minimum equal to the maximum: the window cannot be resized, and it has no
    // maximise button.
    EXPECT_EQ(form->size(), QSize(426, 312));
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(form->pos(), QPoint(0, 0));
    EXPECT_TRUE(form->windowTitle().startsWith("Deskcast"));
    EXPECT_FALSE(form->windowIcon().isNull());
    // An 11-pixel font; QFontInfo gives the family actually resolved, so Tahoma must be installed
    // where the test runs.
    EXPECT_EQ(form->font().pixelSize(), 11);
    EXPECT_EQ(QFontInfo(Find<QPushButton>(*form, "StartButton")->font()).family(), "Tahoma");
    EXPECT_TRUE(Find<QGroupBox>(*form, "Position")->font().bold());
    EXPECT_TRUE(Find<QGroupBox>(*form, "GroupBox1")->font().bold());
    EXPECT_FALSE(Find<QRadioButton>(*form, "TopLeft")->font().bold());
    EXPECT_TRUE(Find<QPushButton>(*form, "StartButton")->isDefault());
    EXPECT_EQ(Find<QLabel>(*form, "Status")->text(), "");
    EXPECT_EQ(Find<QLabel>(*form, "Status")->geometry(), QRect(4, 295, 418, 13));
    EXPECT_EQ(Find<QWidget>(*form, "Panel2")->geometry(), QRect(4, 259, 418, 36));
    EXPECT_EQ(Find<QWidget>(*form, "Panel1")->geometry(), QRect(4, 4, 418, 8));

    // Pages in tab order with their captions and icons; the About page is shown.
    PageControl* pages = Find<PageControl>(*form, "PageControl1");
    // Tab order is not sheet order: Video (TabSheet5) comes before Audio (TabSheet3). The second
    // number indexes pageIcons, which holds six icons for five pages; index 3 is the one
    // AudioPageIconFollowsMute sees after unmuting.
    const std::vector<std::pair<QWidget*, std::pair<QString, int>>> expected = {
        {Find<QWidget>(*form, "TabSheet1"), {"&About", 0}},
        {Find<QWidget>(*form, "TabSheet2"), {"&Network", 1}},
        {Find<QWidget>(*form, "TabSheet5"), {"&Video", 4}},
        {Find<QWidget>(*form, "TabSheet3"), {"&Audio", 2}},
        {Find<QWidget>(*form, "TabSheet4"), {"&Screen", 5}}};
    ASSERT_EQ(pages->count(), 5);
    ASSERT_EQ(form->pageIcons().size(), 6);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pages->widget(i), expected[i].first);
        EXPECT_EQ(pages->tabText(i), expected[i].second.first);
        // Equal cache keys mean the tab holds that very icon, not one that only looks alike.
        EXPECT_EQ(pages->tabIcon(i).cacheKey(),
                  form->pageIcons()[expected[i].second.second].cacheKey());
        // Every tab is 80 x 24, whatever the length of its caption.
        EXPECT_EQ(pages->tabBar()->tabRect(i).size(), QSize(80, 24));
    }
    EXPECT_EQ(pages->currentWidget(), Find<QWidget>(*form, "TabSheet1"));

    EXPECT_TRUE(Find<QRadioButton>(*form, "TopLeft")->isChecked());
    EXPECT_FALSE(Find<QCheckBox>(*form, "Visible")->isChecked());
    EXPECT_TRUE(Find<QCheckBox>(*form, "Mute")->isChecked());
    EXPECT_TRUE(Find<QCheckBox>(*form, "Aec")->isChecked());
    EXPECT_FALSE(Find<QCheckBox>(*form, "Gray")->isChecked() ||
                 Find<QCheckBox>(*form, "Smooting")->isChecked() ||
                 Find<QCheckBox>(*form, "Still")->isChecked());
    EXPECT_EQ(Find<UpDown>(*form, "Port")->position(), 8089);
    EXPECT_EQ(Find<UpDown>(*form, "Port")->minimum(), 0);
    EXPECT_EQ(Find<UpDown>(*form, "Port")->maximum(), 32000);
    EXPECT_EQ(Find<UpDown>(*form, "Rate")->position(), 5);
    EXPECT_EQ(Find<UpDown>(*form, "Rate")->minimum(), 1);
    EXPECT_EQ(Find<UpDown>(*form, "Rate")->maximum(), 30);
    EXPECT_EQ(Find<QSlider>(*form, "Quality")->value(), 75);
    EXPECT_EQ(Find<QSlider>(*form, "Quality")->minimum(), 0);
    EXPECT_EQ(Find<QSlider>(*form, "Quality")->maximum(), 100);
    EXPECT_EQ(Find<QSlider>(*form, "Quality")->tickInterval(), 10);
    QStringList zooms;
    for (int i = 0; i < Find<QComboBox>(*form, "Format")->count(); ++i)
        zooms << Find<QComboBox>(*form, "Format")->itemText(i);
    EXPECT_EQ(zooms, QStringList({"100%", "75%", "50%", "25%", "10%"}));
    EXPECT_EQ(Find<QComboBox>(*form, "Format")->currentIndex(), 0);
    // Two channels of 16 bits make a 4-byte frame: 2 x 16 / 8 = 4.
    const AudioFormat format = MicrophoneFormat();  // what a Start asks of a microphone
    EXPECT_EQ(format.channels, 2);
    EXPECT_EQ(format.rate, 8000);
    EXPECT_EQ(format.bits, 16);
    EXPECT_EQ(format.FrameBytes(), 4);
    // There is no grabber before the first Start.
    EXPECT_EQ(form->grabber(), nullptr);
}

// The default test devices give one camera and one microphone, each behind a leading (none) entry
// that is selected at the start.
TEST_F(ControlWindowTest, DeviceListsStartWithNoneSelectedAndTheDevicesBehindIt) {
    auto form = NewForm();
    ASSERT_EQ(Find<QComboBox>(*form, "VideoSources")->count(), 2);
    EXPECT_EQ(Find<QComboBox>(*form, "VideoSources")->itemText(0), "(none)");
    EXPECT_EQ(Find<QComboBox>(*form, "VideoSources")->itemText(1), "Test Camera");
    ASSERT_EQ(Find<QComboBox>(*form, "AudioSources")->count(), 2);
    EXPECT_EQ(Find<QComboBox>(*form, "AudioSources")->itemText(0), "(none)");
    EXPECT_EQ(Find<QComboBox>(*form, "AudioSources")->itemText(1), "Test Microphone");
    EXPECT_EQ(Find<QComboBox>(*form, "VideoSources")->currentIndex(), 0);
    EXPECT_EQ(Find<QComboBox>(*form, "AudioSources")->currentIndex(), 0);
    EXPECT_FALSE(Find<QPushButton>(*form, "VideoButton")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>(*form, "AudioButton")->isEnabled());

    // Only a user's pick changes the Properties buttons.
    Pick(Find<QComboBox>(*form, "AudioSources"), 1);
    EXPECT_TRUE(Find<QPushButton>(*form, "AudioButton")->isEnabled());
    Pick(Find<QComboBox>(*form, "AudioSources"), 0);
    EXPECT_FALSE(Find<QPushButton>(*form, "AudioButton")->isEnabled());
    Pick(Find<QComboBox>(*form, "VideoSources"), 1);
    EXPECT_TRUE(Find<QPushButton>(*form, "VideoButton")->isEnabled());

    // With the variable set but empty, the form finds no devices and each list holds only (none).
    setenv("DESKCAST_TEST_DEVICES", "", 1);
    auto bare = NewForm();
    EXPECT_EQ(Find<QComboBox>(*bare, "VideoSources")->count(), 1);
    EXPECT_EQ(Find<QComboBox>(*bare, "AudioSources")->count(), 1);
    EXPECT_EQ(Find<QComboBox>(*bare, "AudioSources")->currentText(), "(none)");
}

// Every entry must parse as a dotted IPv4 address; inet_pton returns 1 only then. A machine
// without an address gives an empty list, so the selection is checked only when there is an entry.
TEST_F(ControlWindowTest, HostListHoldsTheLocalAddressesWithTheFirstSelected) {
    auto form = NewForm();
    for (int i = 0; i < Find<QComboBox>(*form, "Host")->count(); ++i) {
        SCOPED_TRACE(i);
        in_addr parsed{};
        EXPECT_EQ(
            inet_pton(AF_INET, Find<QComboBox>(*form, "Host")->itemText(i).toLatin1().constData(),
                      &parsed),
            1);
    }
    if (Find<QComboBox>(*form, "Host")->count() > 0) {
        EXPECT_EQ(Find<QComboBox>(*form, "Host")->currentIndex(), 0);
    }
}

// Each caption is 1920 x 1080 times the zoom: 75% gives 1440 x 810, 10% gives 192 x 108. The right
// edge stays at x 195 (right() + 1 = x + width) and the top at y 110 for every caption, so a
// longer caption grows to the left.
TEST_F(ControlWindowTest, ScreenSizeLabelFollowsTheZoom) {
    auto form = NewForm();
    const std::pair<int, const char*> rows[] = {
        {0, "1920x1080"}, {1, "1440x810"}, {2, "960x540"}, {3, "480x270"}, {4, "192x108"}};
    for (const auto& [zoom, caption] : rows) {
        SCOPED_TRACE(caption);
        Find<QComboBox>(*form, "Format")->setCurrentIndex(zoom);
        EXPECT_EQ(Find<QLabel>(*form, "ScreenSize")->text(), caption);
        EXPECT_EQ(Find<QLabel>(*form, "ScreenSize")->geometry().right() + 1, 195);
        EXPECT_EQ(Find<QLabel>(*form, "ScreenSize")->y(), 110);
    }
}

// Walks the focus chain once round, from the form back to it, keeping only the listed controls;
// labels, pages and any other widgets in between are ignored, so only the relative order counts.
TEST_F(ControlWindowTest, TabOrderFollowsTheRowsOfEachPage) {
    auto form = NewForm();
    const std::vector<QWidget*> expected = {
        Find<QComboBox>(*form, "Host"),          Find<QLineEdit>(*form, "Edit1"),
        Find<QComboBox>(*form, "VideoSources"),  Find<QPushButton>(*form, "VideoButton"),
        Find<QRadioButton>(*form, "TopLeft"),    Find<QRadioButton>(*form, "TopRight"),
        Find<QRadioButton>(*form, "BottomLeft"), Find<QRadioButton>(*form, "BottomRight"),
        Find<QRadioButton>(*form, "Center"),     Find<QCheckBox>(*form, "Visible"),
        Find<QComboBox>(*form, "AudioSources"),  Find<QCheckBox>(*form, "Mute"),
        Find<QCheckBox>(*form, "Aec"),           Find<QPushButton>(*form, "AudioButton"),
        Find<QComboBox>(*form, "Format"),        Find<QLineEdit>(*form, "Edit2"),
        Find<QSlider>(*form, "Quality"),         Find<QCheckBox>(*form, "Gray"),
        Find<QCheckBox>(*form, "Smooting"),      Find<QCheckBox>(*form, "Still"),
        Find<QPushButton>(*form, "StartButton"), Find<QPushButton>(*form, "TestButton")};
    std::vector<QWidget*> chain;
    for (QWidget* w = form->nextInFocusChain(); w != form.get(); w = w->nextInFocusChain()) {
        if (std::find(expected.begin(), expected.end(), w) != expected.end()) chain.push_back(w);
    }
    EXPECT_EQ(chain, expected);
}

// A click on Start with nothing changed reads every control into the run's record.
TEST_F(ControlWindowTest, StartWithDefaultsFillsTheRecord) {
    auto form = NewForm();
    QTest::mouseClick(Find<QPushButton>(*form, "StartButton"), Qt::LeftButton);
    const RunConfig& s = form->settings();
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
    const bool started = form->run()->result().listener.ok();
    EXPECT_EQ(Find<QLabel>(*form, "Status")->text(),
              started ? "OK." : "Network error. Cannot start server.");
    // The button turns to Stop even when the listener fails, as
    // PortInUseShowsTheNetworkErrorUntilStop also shows.
    EXPECT_EQ(Find<QPushButton>(*form, "StartButton")->text(), "&Stop");
    uitest::Stop(form.get());
}

// The WebRTC settings of the command line reach every run the window starts.
TEST_F(ControlWindowTest, StartCarriesTheCommandLinesWebRtcSettings) {
    // Starts from the defaults and changes only the WebRTC fields; two runs show that the second
    // Start still carries them after the first run has stopped.
    RunConfig commandLine = DefaultRunConfig();
    WebRtcConfig& webrtc = commandLine.webrtc;
    webrtc.enabled = false;
    webrtc.bitrateKbps = 850;
    webrtc.iceServers = {"stun://127.0.0.1:3478"};
    webrtc.rtpCodec = VideoCodec::VP8;
    auto form = NewForm(commandLine);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ASSERT_TRUE(uitest::StartOnFreePort(form.get()));
        const WebRtcConfig& given = form->settings().webrtc;
        EXPECT_FALSE(given.enabled);
        EXPECT_EQ(given.bitrateKbps, 850);
        EXPECT_EQ(given.iceServers, webrtc.iceServers);
        EXPECT_EQ(given.rtpCodec, VideoCodec::VP8);
        uitest::Stop(form.get());
    }
}

TEST_F(ControlWindowTest, StartAndStopOnAFreePortServeAndThenCloseEveryClient) {
    auto form = NewForm();
    ASSERT_TRUE(uitest::StartOnFreePort(form.get()));
    EXPECT_EQ(Find<QLabel>(*form, "Status")->text(), "OK.");
    EXPECT_EQ(Find<QPushButton>(*form, "StartButton")->text(), "&Stop");
    EXPECT_TRUE(Find<QPushButton>(*form, "TestButton")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>(*form, "AudioButton")->isEnabled());
    // The Network page lists what viewers on the network open.
    const auto* viewers = form->findChild<QLabel*>("ViewerAddresses");
    ASSERT_NE(viewers, nullptr);
    // The viewer address ends in the run's port and /player, a path the web assets serve.
    const QString player = ":" + QString::number(form->settings().port) + "/player";
    EXPECT_TRUE(viewers->text().startsWith("Viewers open the player at:"))
        << viewers->text().toStdString();
    EXPECT_TRUE(viewers->text().contains(player)) << viewers->text().toStdString();

    // Two clients at once; each gets the response header before any part.
    fixtures::StreamReader clients[2];
    for (auto& client : clients) {
        ASSERT_TRUE(client.Connect(form->settings().port));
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
    Find<QComboBox>(*form, "Format")->setCurrentIndex(2);
    Find<UpDown>(*form, "Rate")->setPosition(1);
    EXPECT_EQ(Find<QLabel>(*form, "ScreenSize")->text(), "960x540");
    // Two further pictures, so that at least one of them was made after the change.
    for (int i = 0; i < 2; ++i) {
        auto later = clients[1].ReadPart(5000);
        ASSERT_TRUE(later.has_value());
        ASSERT_TRUE(fixtures::DecodeJpeg(later->body, &picture));
        EXPECT_EQ(picture.width, 1920);
    }
    EXPECT_EQ(form->settings().zoom, 0);
    EXPECT_EQ(form->settings().rate, 5);

    // A second click, now on Stop, ends the run: the grabber goes, the status line and the viewer
    // list clear, Test turns off and every client is closed.
    QTest::mouseClick(Find<QPushButton>(*form, "StartButton"), Qt::LeftButton);
    EXPECT_EQ(form->grabber(), nullptr);
    EXPECT_EQ(Find<QLabel>(*form, "Status")->text(), "");
    EXPECT_EQ(Find<QPushButton>(*form, "StartButton")->text(), "&Start");
    EXPECT_FALSE(Find<QPushButton>(*form, "TestButton")->isEnabled());
    EXPECT_EQ(viewers->text(), "");
    for (auto& client : clients) EXPECT_TRUE(client.WaitClosed(5000));
}

TEST_F(ControlWindowTest, PortInUseShowsTheNetworkErrorUntilStop) {
    // A free port that TakenPort then holds for the whole test, so the run's listener cannot bind
    // it.
    const int port = uitest::FreePortInRange();
    const fixtures::TakenPort taken(port);
    ASSERT_TRUE(taken.ok());

    fixtures::XPainter painter(uitest::Display());  // a white desktop under the camera window
    painter.Fill(0, 0, 400, 400, 0xFFFFFF);
    painter.Sync();
    auto form = NewForm();
    Find<UpDown>(*form, "Port")->setPosition(port);
    // With the camera picked, Start opens the camera window even though the listener fails.
    Pick(Find<QComboBox>(*form, "VideoSources"), 1);
    QTest::mouseClick(Find<QPushButton>(*form, "StartButton"), Qt::LeftButton);
    EXPECT_FALSE(form->run()->result().listener.ok());
    EXPECT_EQ(Find<QLabel>(*form, "Status")->text(), "Network error. Cannot start server.");
    EXPECT_EQ(Find<QPushButton>(*form, "StartButton")->text(), "&Stop");
    EXPECT_FALSE(Find<QPushButton>(*form, "TestButton")->isEnabled());
    // The camera's window stays on the desktop, black, until Stop.
    ASSERT_NE(form->cameraWindow(), nullptr);
    // The window id is kept so that, after Stop, the X server can be asked whether the window
    // still exists.
    const WindowHandle window = form->cameraWindow()->winId();
    auto place = uitest::XWindowPlace(window);
    ASSERT_TRUE(place.has_value());
    EXPECT_TRUE(place->viewable);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form->cameraWindow()));
    // A short wait lets the window paint before the screen is read.
    QTest::qWait(100);
    // Reads the window's area at (8, 8), the Top-Left place; all zero bytes mean black over the
    // white fill, so the window covers that part of the desktop instead of showing it through.
    const std::string shown =
        uitest::ScreenRgb(8, 8, RendererWindow::kWidth, RendererWindow::kHeight);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.find_first_not_of('\0'), std::string::npos);

    QTest::mouseClick(Find<QPushButton>(*form, "StartButton"), Qt::LeftButton);
    EXPECT_EQ(Find<QLabel>(*form, "Status")->text(), "");
    EXPECT_EQ(Find<QPushButton>(*form, "StartButton")->text(), "&Start");
    EXPECT_EQ(form->grabber(), nullptr);
    EXPECT_EQ(form->cameraWindow(), nullptr);
    // Stop destroys the camera window: the X server no longer knows its id.
    EXPECT_FALSE(uitest::XWindowPlace(window).has_value());
}

// Each row ties a check box to its field in the run's record and to its live control; every box is
// clicked twice, so it ends as it began, first idle and then during a run.
TEST_F(ControlWindowTest, LiveControlsWriteTheRecordIdleAndRunning) {
    auto form = NewForm();
    struct Row {
        const char* name;
        bool RunConfig::*field;
        Live<bool> LiveControls::*control;
    };
    const Row rows[] = {{"Gray", &RunConfig::gray, &LiveControls::gray},
                        {"Smooting", &RunConfig::smoothing, &LiveControls::smoothing},
                        {"Still", &RunConfig::still, &LiveControls::still},
                        {"Mute", &RunConfig::mute, &LiveControls::mute},
                        {"Aec", &RunConfig::aec, &LiveControls::aec}};
    for (bool running : {false, true}) {
        if (running) {
            ASSERT_TRUE(uitest::StartOnFreePort(form.get()));
        }
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (running ? " running" : " idle"));
            QCheckBox* box = Find<QCheckBox>(*form, row.name);
            const bool before = box->isChecked();
            QTest::mouseClick(box, Qt::LeftButton);
            // `.*` applies the member pointer: the record follows each click at once, idle or
            // running.
            EXPECT_EQ(form->settings().*(row.field), !before);
            if (running) {
                // During a run the same click also reaches the run's live controls.
                EXPECT_EQ(form->run()->live().*(row.control), !before);
            }
            QTest::mouseClick(box, Qt::LeftButton);
            EXPECT_EQ(form->settings().*(row.field), before);
            if (running) {
                EXPECT_EQ(form->run()->live().*(row.control), before);
            }
        }
        // The slider writes the quality into the record and, during a run, into the live controls;
        // its tooltip follows the value. It is set back to 75 so the running pass starts as the
        // idle one did.
        Find<QSlider>(*form, "Quality")->setValue(40);
        EXPECT_EQ(form->settings().quality, 40);
        if (running) {
            EXPECT_EQ(form->run()->live().quality, 40);
        }
        EXPECT_EQ(Find<QSlider>(*form, "Quality")->toolTip(), "40");
        Find<QSlider>(*form, "Quality")->setValue(75);
    }
    uitest::Stop(form.get());
}

// Reads pictures until one satisfies `wanted`; a bounded number of them.
template <typename Check>
bool SomePictureSoon(fixtures::StreamReader& client, Check wanted) {
    // Reads at most 20 parts, each allowed 3 s; a timeout ends the search at once, and sound parts
    // count towards the 20 without being checked.
    for (int i = 0; i < 20; ++i) {
        auto part = client.ReadPart(3000);
        if (!part) return false;
        if (part->type == "image/jpeg" && wanted(part->body)) return true;
    }
    return false;
}

// 30 pictures a second keeps each SomePictureSoon short.
TEST_F(ControlWindowTest, LiveChangesReachTheNextPictures) {
    auto form = NewForm();
    Find<UpDown>(*form, "Rate")->setPosition(30);
    ASSERT_TRUE(uitest::StartOnFreePort(form.get()));
    fixtures::StreamReader client;
    ASSERT_TRUE(client.Connect(form->settings().port));
    client.ReadResponseHeader();
    // The components of a decoded picture: 3 for colour, 1 for gray, -1 when the body does not
    // decode.
    auto components = [](const std::string& body) {
        fixtures::JpegImage picture;
        return fixtures::DecodeJpeg(body, &picture) ? picture.components : -1;
    };
    ASSERT_TRUE(SomePictureSoon(client, [&](auto& b) { return components(b) == 3; }));
    QTest::mouseClick(Find<QCheckBox>(*form, "Gray"), Qt::LeftButton);
    EXPECT_TRUE(SomePictureSoon(client, [&](auto& b) { return components(b) == 1; }));

    // The luminance table of a picture made at quality 75, read before the slider moves.
    const auto table75 = [&] {
        std::vector<int> table;
        SomePictureSoon(
            client, [&](auto& b) { return !(table = fixtures::LuminanceQuantTable(b)).empty(); });
        return table;
    }();
    Find<QSlider>(*form, "Quality")->setValue(40);
    // At quality 40 the table differs and its first entry is larger, since a lower quality
    // quantises more coarsely.
    EXPECT_TRUE(SomePictureSoon(client, [&](auto& b) {
        auto table = fixtures::LuminanceQuantTable(b);
        return !table.empty() && table != table75 && table[0] > table75[0];
    }));
    uitest::Stop(form.get());
}

// The Audio tab's index is looked up because tab order does not follow the sheet numbers.
TEST_F(ControlWindowTest, AudioPageIconFollowsMute) {
    auto form = NewForm();
    const int audio =
        Find<PageControl>(*form, "PageControl1")->indexOf(Find<QWidget>(*form, "TabSheet3"));
    auto icon = [&] { return Find<PageControl>(*form, "PageControl1")->tabIcon(audio).cacheKey(); };
    // Muted at the start, the tab shows icon 2; unmuting shows icon 3 and clears mute in the
    // record, and muting again brings icon 2 back.
    EXPECT_EQ(icon(), form->pageIcons()[2].cacheKey());
    QTest::mouseClick(Find<QCheckBox>(*form, "Mute"), Qt::LeftButton);
    EXPECT_EQ(icon(), form->pageIcons()[3].cacheKey());
    EXPECT_FALSE(form->settings().mute);
    QTest::mouseClick(Find<QCheckBox>(*form, "Mute"), Qt::LeftButton);
    EXPECT_EQ(icon(), form->pageIcons()[2].cacheKey());
}

TEST_F(ControlWindowTest, StartWithAMicrophoneFillsItsFieldsAndEnablesProperties) {
    auto form = NewForm();
    Pick(Find<QComboBox>(*form, "AudioSources"), 1);
    ASSERT_TRUE(uitest::StartOnFreePort(form.get()));
    const RunConfig& s = form->settings();
    ASSERT_TRUE(s.microphone);
    EXPECT_EQ(s.microphone->name, "Test Microphone");
    // AEC is read now that a microphone is chosen, unlike StartWithDefaultsFillsTheRecord, where
    // it stays false.
    EXPECT_TRUE(s.aec);
    // 8000 frames a second of 4 bytes make 32000 bytes a second, so a 6400-byte block holds 0.2 s:
    // five blocks a second.
    EXPECT_EQ(s.microphone->blockBytes, 6400);
    EXPECT_EQ(s.microphone->format.FrameBytes(), MicrophoneFormat().FrameBytes());
    EXPECT_TRUE(form->run()->result().microphone.ok());
    EXPECT_TRUE(Find<QPushButton>(*form, "AudioButton")->isEnabled());
    uitest::Stop(form.get());
    // After Stop the button is off although the microphone is still selected; a pick turns it on.
    EXPECT_FALSE(Find<QPushButton>(*form, "AudioButton")->isEnabled());
    EXPECT_EQ(Find<QComboBox>(*form, "AudioSources")->currentIndex(), 1);
    Pick(Find<QComboBox>(*form, "AudioSources"), 1);
    EXPECT_TRUE(Find<QPushButton>(*form, "AudioButton")->isEnabled());
    QTest::mouseClick(Find<QPushButton>(*form, "AudioButton"),
                      Qt::LeftButton);  // idle: nothing happens
}

// Counts the audio parts among the next `parts` parts.
int AudioParts(fixtures::StreamReader& client, int parts) {
    int audio = 0;
    // Stops at the first part that does not come within 3 s, so the count may cover fewer than
    // `parts`.
    for (int i = 0; i < parts; ++i) {
        auto part = client.ReadPart(3000);
        if (!part) break;
        // The comparison adds 1 for each sound part and 0 for any other.
        audio += part->type == "audio/basic";
    }
    return audio;
}

TEST_F(ControlWindowTest, MuteSwitchesTheMicrophonesSoundDuringARun) {
    auto form = NewForm();
    Pick(Find<QComboBox>(*form, "AudioSources"), 1);
    ASSERT_TRUE(uitest::StartOnFreePort(form.get()));
    fixtures::StreamReader client;
    ASSERT_TRUE(client.Connect(form->settings().port));
    client.ReadResponseHeader();
    EXPECT_EQ(AudioParts(client, 10), 0);  // 2 s of pictures at 5 a second: muted
    QTest::mouseClick(Find<QCheckBox>(*form, "Mute"), Qt::LeftButton);
    EXPECT_GT(AudioParts(client, 20), 5);  // five sound blocks a second
    QTest::mouseClick(Find<QCheckBox>(*form, "Mute"), Qt::LeftButton);
    AudioParts(client, 3);  // a block already on its way
    EXPECT_EQ(AudioParts(client, 10), 0);
    uitest::Stop(form.get());
}

// Runs `open` and closes the modal dialog that it shows, if any; the dialog's title or nothing.
QString CloseModalDialogOf(const std::function<void()>& open) {
    QString title;
    QTimer timer;
    // The timer fires every 50 ms inside the event loop that a modal dialog runs, closes whatever
    // modal widget is active and keeps its title. If `open` shows nothing it returns at once with
    // an empty title; the timer stops when it goes out of scope.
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

// Properties shows a dialog only for a device that a run has opened.
TEST_F(ControlWindowTest, PropertiesButtonsShowTheRunsDevicePages) {
    auto form = NewForm();
    Pick(Find<QComboBox>(*form, "AudioSources"), 1);
    Pick(Find<QComboBox>(*form, "VideoSources"), 1);
    // Idle: the buttons are on, but there is no device of a run to show.
    EXPECT_TRUE(
        CloseModalDialogOf([&] { Find<QPushButton>(*form, "AudioButton")->click(); }).isEmpty());
    EXPECT_TRUE(
        CloseModalDialogOf([&] { Find<QPushButton>(*form, "VideoButton")->click(); }).isEmpty());

    ASSERT_TRUE(uitest::StartOnFreePort(form.get()));
    ASSERT_NE(form->run()->microphone(), nullptr);
    ASSERT_NE(form->run()->camera(), nullptr);
    // During the run both devices exist, so each button shows a titled dialog, and closing it
    // leaves the run going with its status unchanged.
    EXPECT_FALSE(
        CloseModalDialogOf([&] { Find<QPushButton>(*form, "AudioButton")->click(); }).isEmpty());
    EXPECT_FALSE(
        CloseModalDialogOf([&] { Find<QPushButton>(*form, "VideoButton")->click(); }).isEmpty());
    EXPECT_EQ(Find<QLabel>(*form, "Status")->text(), "OK.");
    uitest::Stop(form.get());
}

// With the camera drawn into the pictures no camera window is made; its page still shows.
TEST_F(ControlWindowTest, CameraInPicture_makesNoCameraWindow) {
    RunConfig commandLine = DefaultRunConfig();
    commandLine.cameraInPicture = true;
    // Built directly with the changed command line, then shown and exposed before use.
    auto form = std::make_unique<ControlWindow>(commandLine);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    Pick(Find<QComboBox>(*form, "VideoSources"), 1);
    ASSERT_TRUE(uitest::StartOnFreePort(form.get()));
    EXPECT_TRUE(form->settings().cameraInPicture);
    EXPECT_EQ(form->cameraWindow(), nullptr);
    // The run opens no camera device of its own; its frames come through cameraFrames() instead.
    EXPECT_EQ(form->run()->camera(), nullptr);
    ASSERT_NE(form->run()->cameraFrames(), nullptr);
    EXPECT_EQ(Find<QLabel>(*form, "Status")->text(), "OK.");
    // The Video page's Properties still shows a dialog in this mode.
    EXPECT_FALSE(
        CloseModalDialogOf([&] { Find<QPushButton>(*form, "VideoButton")->click(); }).isEmpty());
    // The corner and Visible move and hide the camera in the pictures.
    Find<QRadioButton>(*form, "BottomRight")->click();
    // The radio button sets the live camera place; the camera stays shown until Visible, captioned
    // Hide, is ticked.
    EXPECT_EQ(form->run()->live().cameraPlace, CameraPlace::BottomRight);
    EXPECT_TRUE(form->run()->live().cameraShown);
    Find<QCheckBox>(*form, "Visible")->click();
    EXPECT_FALSE(form->run()->live().cameraShown);
    uitest::Stop(form.get());
}

// A single audio device whose name is 300 characters long replaces the default test devices.
TEST_F(ControlWindowTest, LongDeviceNamesAreCutAt259Units) {
    const std::string longName(300, 'm');
    setenv("DESKCAST_TEST_DEVICES",
           ("Audio/Source|" + longName +
            "|audio/x-raw,format=S16LE,rate=8000,channels=2|audiotestsrc is-live=true")
               .c_str(),
           1);
    auto form = NewForm();
    ASSERT_EQ(Find<QComboBox>(*form, "AudioSources")->count(), 2);
    Pick(Find<QComboBox>(*form, "AudioSources"), 1);
    ASSERT_TRUE(uitest::StartOnFreePort(form.get()));
    ASSERT_TRUE(form->settings().microphone);
    // The record keeps only the first 259 characters of the name.
    EXPECT_EQ(form->settings().microphone->name, std::string(259, 'm'));
    // The cut name finds no device: the run streams pictures only, and the status line says so.
    EXPECT_EQ(Find<QLabel>(*form, "Status")->text(),
              "OK. No sound: cannot find the microphone: no microphone of that name is connected.");
    uitest::Stop(form.get());
}

TEST_F(ControlWindowTest, CameraWindowGoesToTheChosenCornerAndHides) {
    auto form = NewForm();
    // Placement controls while idle: there is no camera window to move.
    QTest::mouseClick(Find<QRadioButton>(*form, "Center"), Qt::LeftButton);
    EXPECT_EQ(form->cameraWindow(), nullptr);
    QTest::mouseClick(Find<QRadioButton>(*form, "TopLeft"), Qt::LeftButton);

    Pick(Find<QComboBox>(*form, "VideoSources"), 1);
    ASSERT_TRUE(uitest::StartOnFreePort(form.get()));
    ASSERT_NE(form->cameraWindow(), nullptr);
    ASSERT_TRUE(form->settings().camera);
    // The run's camera record is given the camera window's picture window.
    EXPECT_EQ(form->settings().camera->window, form->cameraWindow()->PictureWindow());
    EXPECT_EQ(form->settings().camera->name, "Test Camera");
    EXPECT_TRUE(Find<QPushButton>(*form, "VideoButton")->isEnabled());
    // The same 8-pixel margins as on the small screen: 1920 - 8 - 352 = 1560, 1080 - 8 - 288 =
    // 784, and centred (1920 - 352) / 2 = 784 and (1080 - 288) / 2 = 396.
    uitest::ExpectPlacements(form.get(), {{"Top-Left", "TopLeft", 8, 8},
                                          {"Top-Right", "TopRight", 1560, 8},
                                          {"Bottom-Left", "BottomLeft", 8, 784},
                                          {"Bottom-Right", "BottomRight", 1560, 784},
                                          {"Center", "Center", 784, 396}});

    QTest::mouseClick(Find<QRadioButton>(*form, "BottomRight"), Qt::LeftButton);
    QTest::mouseClick(Find<QCheckBox>(*form, "Visible"), Qt::LeftButton);  // "Hide"
    // Hiding unmaps the window but keeps its place, so showing it again brings it back at the
    // Bottom-Right corner.
    auto hidden = uitest::XWindowPlace(form->cameraWindow()->winId());
    ASSERT_TRUE(hidden.has_value());
    EXPECT_FALSE(hidden->viewable);
    EXPECT_EQ(QPoint(hidden->x, hidden->y), QPoint(1560, 784));
    QTest::mouseClick(Find<QCheckBox>(*form, "Visible"), Qt::LeftButton);
    auto shown = uitest::XWindowPlace(form->cameraWindow()->winId());
    ASSERT_TRUE(shown.has_value());
    EXPECT_TRUE(shown->viewable);
    EXPECT_EQ(QPoint(shown->x, shown->y), QPoint(1560, 784));

    // The id is kept to ask the X server after Stop whether the window is gone.
    const WindowHandle window = form->cameraWindow()->winId();
    uitest::Stop(form.get());
    EXPECT_EQ(form->cameraWindow(), nullptr);
    // Stop sets the window in the record to 0 but keeps the camera entry.
    EXPECT_EQ(form->settings().camera->window, 0u);
    EXPECT_FALSE(uitest::XWindowPlace(window).has_value());  // destroyed
    EXPECT_TRUE(
        Find<QPushButton>(*form, "VideoButton")->isEnabled());  // Start and Stop leave it alone
}

// Stands in for a browser: once registered for http, QDesktopServices calls the slot named open
// with each http URL the form opens.
class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    QList<QUrl> opened;
  public slots:
    void open(const QUrl& url) { opened.append(url); }
};

TEST_F(ControlWindowTest, TestButtonOpensHostAndCurrentPort) {
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("http", &catcher, "open");
    auto form = NewForm();
    Find<QComboBox>(*form, "Host")->clear();
    Find<QComboBox>(*form, "Host")->addItems({"10.0.0.5", "192.168.1.7"});
    Find<QComboBox>(*form, "Host")->setCurrentIndex(0);
    ASSERT_TRUE(uitest::StartOnFreePort(form.get()));
    const int port = form->settings().port;
    QTest::mouseClick(Find<QPushButton>(*form, "TestButton"), Qt::LeftButton);
    Find<UpDown>(*form, "Port")
        ->setPosition(port + 1);  // a change during the run counts for Test, not the run
    Find<QComboBox>(*form, "Host")->setCurrentIndex(1);
    QTest::mouseClick(Find<QPushButton>(*form, "TestButton"), Qt::LeftButton);
    QDesktopServices::unsetUrlHandler("http");
    ASSERT_EQ(catcher.opened.size(), 2);
    EXPECT_EQ(catcher.opened[0], QUrl(QString("http://10.0.0.5:%1").arg(port)));
    // The second open uses the host and port changed during the run, while the run's record keeps
    // the port it started with.
    EXPECT_EQ(catcher.opened[1], QUrl(QString("http://192.168.1.7:%1").arg(port + 1)));
    EXPECT_EQ(form->settings().port, port);
    uitest::Stop(form.get());

    Find<QComboBox>(*form, "Host")->clear();  // a failed host look-up: an empty host part
    Find<UpDown>(*form, "Port")->setPosition(8089);
    EXPECT_EQ(form->TestAddress(), "http://:8089");
}

// An unusable TLS file: the run does not start, the status line names the file and the reason.
TEST_F(ControlWindowTest, UnusableTlsFileShowsWhyOnTheStatusLine) {
    RunConfig commandLine = DefaultRunConfig();
    commandLine.listen.tlsCertificate = "/nonexistent/server.pem";
    commandLine.listen.tlsKey = "/nonexistent/server.key";
    auto form = NewForm(commandLine);
    Find<UpDown>(*form, "Port")->setPosition(uitest::FreePortInRange());
    // With TLS files given, the test address uses https before any Start.
    EXPECT_EQ(form->TestAddress().left(8), "https://");
    QTest::mouseClick(Find<QPushButton>(*form, "StartButton"), Qt::LeftButton);
    EXPECT_FALSE(form->run()->result().listener.ok());
    // The status line adds the certificate's path and the system's reason after the network error.
    EXPECT_EQ(Find<QLabel>(*form, "Status")->text(),
              "Network error. Cannot start server. Cannot read the certificate "
              "'/nonexistent/server.pem': No such file or directory.");
    EXPECT_FALSE(Find<QPushButton>(*form, "TestButton")->isEnabled());
    QTest::mouseClick(Find<QPushButton>(*form, "StartButton"), Qt::LeftButton);
    EXPECT_EQ(Find<QLabel>(*form, "Status")->text(), "");
}

// StartButton is the default button, so Return in the port box presses it.
TEST_F(ControlWindowTest, EnterInAnEditBoxPressesStart) {
    auto form = NewForm();
    Find<UpDown>(*form, "Port")->setPosition(uitest::FreePortInRange());
    Find<PageControl>(*form, "PageControl1")->setCurrentWidget(Find<QWidget>(*form, "TabSheet2"));
    Find<QLineEdit>(*form, "Edit1")->setFocus();
    QTest::keyClick(Find<QLineEdit>(*form, "Edit1"), Qt::Key_Return);
    EXPECT_NE(form->grabber(), nullptr);
    EXPECT_EQ(Find<QLabel>(*form, "Status")->text(), "OK.");
    uitest::Stop(form.get());
}

TEST_F(ControlWindowTest, ClosingTheWindowDuringARunStopsItFirst) {
    auto form = NewForm();
    ASSERT_TRUE(uitest::StartOnFreePort(form.get()));
    fixtures::StreamReader client;
    ASSERT_TRUE(client.Connect(form->settings().port));
    // Closing the window ends the run before the window goes: the grabber is gone and the
    // connected client is closed.
    form->close();
    EXPECT_EQ(form->grabber(), nullptr);
    EXPECT_TRUE(client.WaitClosed(5000));
    fixtures::StreamReader late;
    // A new connection fails within 500 ms because the listener is closed too.
    EXPECT_FALSE(late.Connect(form->settings().port, 500));
}

// Each typed text sets the position; an empty text leaves the previous position, 32000.
TEST_F(ControlWindowTest, UpDownTakesTypedNumbersAndKeepsItsRange) {
    auto form = NewForm();
    const struct {
        const char* typed;
        int position;
    } rows[] = {{"8090", 8090}, {"0", 0}, {"32000", 32000}, {"", 32000}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        Find<QLineEdit>(*form, "Edit1")->setText(row.typed);
        EXPECT_EQ(Find<UpDown>(*form, "Port")->position(), row.position);
        Find<UpDown>(*form, "Port")->setPosition(Find<UpDown>(*form, "Port")->position());
    }
    Find<UpDown>(*form, "Port")->setPosition(31999);
    Find<QLineEdit>(*form, "Edit1")->setFocus();
    // Up twice from 31999 stops at the maximum, and the edit box shows 32000.
    QTest::keyClick(Find<QLineEdit>(*form, "Edit1"), Qt::Key_Up);
    QTest::keyClick(Find<QLineEdit>(*form, "Edit1"), Qt::Key_Up);
    EXPECT_EQ(Find<UpDown>(*form, "Port")->position(), 32000);
    EXPECT_EQ(Find<QLineEdit>(*form, "Edit1")->text(), "32000");
}

}  // namespace

#include "ControlWindowTest.moc"
