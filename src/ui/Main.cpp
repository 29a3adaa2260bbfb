/*
 * Gives the control window its behaviour: it fills the device and host lists, starts and stops
 * runs, and passes control changes on. Start reads every control into settings through
 * FillSettings, creates a RendererWindow when a camera is chosen and hands settings to a new
 * StreamRun. Stop destroys the run first and the renderer after it. The slider and check boxes go
 * through SetLive, which writes both settings and, while a run exists, its live controls, so a
 * change takes effect without a restart. Closing the window, destroying it and pressing Stop all
 * end a run through StopRun.
 */
#include "ui/Main.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QUrl>
#include <optional>
#include <utility>

#include "capture/Capture.h"
#include "capture/Device.h"
#include "capture/VideoCapture.h"
#include "engine/ScreenGrabber.h"
#include "engine/StreamRun.h"
#include "platform/net/ViewerAddresses.h"
#include "platform/x11/ScreenCapture.h"
#include "ui/BuildConfig.h"
#include "ui/DeviceName.h"
#include "ui/HostAddresses.h"
#include "ui/PageControl.h"
#include "ui/RendererWindow.h"
#include "ui/UpDown.h"

// Stays null until the program assigns its window.
TForm1* Form1 = nullptr;

namespace {

// The camera window's place as the Renderer buttons say it; none when none is checked.
std::optional<CameraPlace> CheckedPlace(const TForm1& form) {
    // Radio buttons in one group box are auto-exclusive, so at most one is checked; the first
    // checked one in this order is returned.
    const std::pair<QRadioButton*, CameraPlace> buttons[] = {
        {form.TopLeft, CameraPlace::TopLeft},
        {form.TopRight, CameraPlace::TopRight},
        {form.BottomLeft, CameraPlace::BottomLeft},
        {form.BottomRight, CameraPlace::BottomRight},
        {form.Center, CameraPlace::Center}};
    for (const auto& [button, place] : buttons)
        if (button->isChecked()) return place;
    return std::nullopt;
}

void FillList(QComboBox* list, int32_t kind) {
    list->clear();
    // "(none)" at index 0 moves every device to its list index plus one. FillSettings and the
    // change handlers treat index 0 as no device.
    list->addItem(QStringLiteral("(none)"));
    std::vector<std::u16string> names;
    // The kind number goes to CDevice::ListDevices unchanged: FillDeviceLists passes 0 for the
    // camera list and 1 for the microphone list.
    CDevice::ListDevices(&names, kind);
    for (const std::u16string& name : names) list->addItem(QString::fromStdU16String(name));
    list->setCurrentIndex(0);
}

}  // namespace

TForm1::TForm1(QWidget* owner) : QWidget(owner) {
    // BuildFrame comes first because every later step uses controls it creates.
    BuildFrame();
    device = std::make_unique<CDevice>();
    grabber = nullptr;
    // This is called once by hand because the Format signal is connected only at the end.
    // Connecting last also keeps the list fills from firing any handler.
    FormatChange();
    FillDeviceLists();
    // The list is emptied first because FillHostList only appends.
    Host->clear();
    FillHostList();
    ConnectHandlers();
}

TForm1::~TForm1() {
    FormDestroy();
}

void TForm1::ConnectHandlers() {
    connect(StartButton, &QPushButton::clicked, this, &TForm1::StartButtonClick);
    connect(TestButton, &QPushButton::clicked, this, &TForm1::TestButtonClick);
    connect(Quality, &QSlider::valueChanged, this, &TForm1::QualityChange);
    connect(Gray, &QCheckBox::toggled, this, &TForm1::GrayClick);
    connect(Smooting, &QCheckBox::toggled, this, &TForm1::SmootingClick);
    connect(Still, &QCheckBox::toggled, this, &TForm1::StillClick);
    connect(Mute, &QCheckBox::toggled, this, &TForm1::MuteClick);
    connect(Aec, &QCheckBox::toggled, this, &TForm1::AecClick);
    // Only a user's pick raises the lists' change events, not a selection made from code.
    connect(AudioSources, &QComboBox::activated, this, &TForm1::AudioSourcesChange);
    connect(VideoSources, &QComboBox::activated, this, &TForm1::VideoSourcesChange);
    connect(Format, &QComboBox::currentIndexChanged, this, &TForm1::FormatChange);
    connect(AudioButton, &QPushButton::clicked, this, &TForm1::AudioButtonClick);
    connect(VideoButton, &QPushButton::clicked, this, &TForm1::VideoButtonClick);
    for (QRadioButton* radio : {TopLeft, TopRight, BottomLeft, BottomRight, Center}) {
        // Moving the check fires toggled twice, once off and once on. Acting only on the button
        // turned on places the renderer once.
        connect(radio, &QRadioButton::toggled, this, [this](bool on) {
            if (on) ShowRenderer();
        });
    }
    connect(Visible, &QCheckBox::toggled, this, &TForm1::ShowRenderer);
}

void TForm1::FillDeviceLists() {
    FillList(VideoSources, 0);
    FillList(AudioSources, 1);
}

void TForm1::FillHostList() {
    for (const std::string& address : LocalHostAddresses()) {
        Host->addItem(QString::fromStdString(address));
    }
    // The first address is selected so that TestAddress has a host to use.
    if (Host->count() > 0) Host->setCurrentIndex(0);
}

void TForm1::FormatChange() {
    const int index = Format->currentIndex();
    int width = 0, height = 0;
    if (!PrimaryScreenSize(&width, &height)) return;
    const int w = ZoomedSize(width, index);
    const int h = ZoomedSize(height, index);
    SetScreenSizeCaption(QStringLiteral("%1x%2").arg(w).arg(h));
}

void TForm1::Image1Click() {
    const QString web = Image1->toolTip();
    // The logo's tooltip holds the web link set at build time, and an empty one opens nothing.
    if (!web.isEmpty()) QDesktopServices::openUrl(QUrl(web));
}

void TForm1::Image4Click() {
    const QString mail = QStringLiteral(DESKCAST_MAIL_ADDRESS);
    if (!mail.isEmpty()) QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:") + mail));
}

// The platform has no socket library or COM to end; what is left is a run still going.
void TForm1::FormDestroy() {
    if (run) StopRun();
}

void TForm1::StartButtonClick() {
    // The presence of a run object decides, so a run whose Start failed still needs a Stop to
    // clear it.
    if (!run) {
        StartRun();
    } else {
        StopRun();
    }
}

void TForm1::FillSettings() {
    // Settings restart from the defaults on each Start, and then every control is read back in.
    // Port and rate are the spin controls' positions.
    settings = DefaultRunConfig();
    settings.rate = Rate->position();
    settings.port = Port->position();
    settings.listen = listenOptions;
    settings.zoom = Format->currentIndex();
    settings.quality = Quality->value();
    settings.gray = Gray->isChecked();
    settings.smoothing = Smooting->isChecked();
    settings.mute = Mute->isChecked();
    settings.still = Still->isChecked();
    settings.aec = false;  // without a microphone the AEC box is not read
    if (AudioSources->currentIndex() > 0) {
        settings.microphone = MicrophoneChoice{DeviceChoiceName(AudioSources->currentText())};
        settings.aec = Aec->isChecked();
    }
    if (VideoSources->currentIndex() > 0) {
        // The renderer is created before the configuration so that its picture-window handle can
        // go into the camera choice. It is then placed at the checked corner, or top-left when
        // none is checked.
        renderer = new RendererWindow;
        settings.camera = CameraChoice{DeviceChoiceName(VideoSources->currentText()),
                                       CheckedPlace(*this).value_or(CameraPlace::TopLeft),
                                       renderer->PictureWindow()};
        ShowRenderer();
    }
}

void TForm1::StartRun() {
    FillSettings();
    run = std::make_unique<StreamRun>(settings);
    const RunResult& result = run->Start();
    // This raw pointer is valid only while run lives, and StopRun nulls it.
    grabber = run->grabber();
    Status->setText(QString::fromStdString(run->StatusText()));
    Status->setToolTip(Status->text());  // a long reason is cut on the line, whole in the tip
    // Viewer addresses appear only once the listener is up. Test also needs the engine thread, and
    // Properties needs a chosen microphone.
    if (result.listener.ok()) {
        ShowViewerAddresses();
        if (result.thread.ok()) TestButton->setEnabled(true);
        if (settings.microphone) AudioButton->setEnabled(true);
    }
    // The Stop caption is set even after a failed Start, because the run object remains and the
    // next click must tear it down.
    StartButton->setText(QStringLiteral("&Stop"));
}

void TForm1::StopRun() {
    run.reset();  // waits for the capture thread, then tears the run down
    grabber = nullptr;
    // The renderer is deleted only after the run is gone, since the run draws into its window
    // until then.
    delete renderer;
    renderer = nullptr;
    if (settings.camera) settings.camera->window = 0;  // went with the run
    TestButton->setEnabled(false);
    AudioButton->setEnabled(false);
    StartButton->setText(QStringLiteral("&Start"));
    Status->setText(QString());
    Status->setToolTip(QString());
    viewerAddresses->clear();
}

void TForm1::ShowViewerAddresses() {
    const std::string scheme = listenOptions.tlsCertificate.empty() ? "http" : "https";
    QStringList lines{QStringLiteral("Viewers open the player at:")};
    for (const std::string& url :
         ViewerUrls(scheme, listenOptions.bindAddress, run->BoundPort(), "/player"))
        lines << QString::fromStdString(url);
    // Only the heading line means ViewerUrls found no network address, so the loopback URL is
    // shown instead.
    if (lines.size() == 1) {
        lines << QStringLiteral("%1://127.0.0.1:%2/player (this machine only)")
                     .arg(QString::fromStdString(scheme))
                     .arg(run->BoundPort());
    }
    viewerAddresses->setText(lines.join(QLatin1Char('\n')));
}

template <typename T>
void TForm1::SetLive(T RunConfig::*field, Live<T> LiveControls::*control, T value) {
    // For example, QualityChange passes RunConfig::quality and LiveControls::quality, so moving
    // the slider to 75 sets settings.quality to 75 and, during a run, assigns 75 to
    // run->live().quality.
    settings.*field = value;
    if (run) run->live().*control = value;
}

void TForm1::QualityChange() {
    SetLive(&RunConfig::quality, &LiveControls::quality, int32_t(Quality->value()));
    Quality->setToolTip(QString::number(Quality->value()));
}

void TForm1::GrayClick() {
    SetLive(&RunConfig::gray, &LiveControls::gray, Gray->isChecked());
}

void TForm1::SmootingClick() {
    SetLive(&RunConfig::smoothing, &LiveControls::smoothing, Smooting->isChecked());
}

void TForm1::StillClick() {
    SetLive(&RunConfig::still, &LiveControls::still, Still->isChecked());
}

void TForm1::MuteClick() {
    SetLive(&RunConfig::mute, &LiveControls::mute, Mute->isChecked());
    // Icon 2 is the muted microphone and icon 3 the plain one, following ImageList1's order.
    PageControl1->setTabIcon(PageControl1->indexOf(TabSheet3),
                             ImageList1[Mute->isChecked() ? 2 : 3]);
}

void TForm1::AecClick() {
    SetLive(&RunConfig::aec, &LiveControls::aec, Aec->isChecked());
}

void TForm1::AudioSourcesChange() {
    // Properties is enabled for any real device, but a click does nothing until a run has opened
    // that device's graph.
    AudioButton->setEnabled(AudioSources->currentIndex() != 0);
}

void TForm1::VideoSourcesChange() {
    VideoButton->setEnabled(VideoSources->currentIndex() != 0);
}

void TForm1::AudioButtonClick() {
    if (run && run->microphoneGraph() != nullptr) {
        run->microphoneGraph()->ShowProperties(winId());
    }
}

void TForm1::VideoButtonClick() {
    if (run && run->cameraGraph() != nullptr) {
        run->cameraGraph()->ShowProperties(winId());
    }
}

void TForm1::ShowRenderer() {
    // Nothing is placed while idle or without a camera. With no corner checked, the window stays
    // where it is.
    if (renderer == nullptr) return;
    const std::optional<CameraPlace> place = CheckedPlace(*this);
    if (!place) return;
    int cx = 0, cy = 0;
    PrimaryScreenSize(&cx, &cy);
    int x = 0, y = 0;
    CameraWindowCorner(*place, cx, cy, RendererWindow::kWidth, RendererWindow::kHeight, &x, &y);
    // The box is captioned "Hide", so its tick goes to Place as is: ticked means the window is
    // hidden.
    renderer->Place(x, y, !Visible->isChecked());
}

QString TForm1::TestAddress() const {
    const bool https = !listenOptions.tlsCertificate.empty();
    return (https ? QStringLiteral("https://") : QStringLiteral("http://")) + Host->currentText() +
           QStringLiteral(":") + QString::number(Port->position());
}

void TForm1::TestButtonClick() {
    QDesktopServices::openUrl(QUrl(TestAddress()));
}

void TForm1::closeEvent(QCloseEvent* event) {
    // The destructor calls FormDestroy as well. By then the run is null, so that second call does
    // nothing.
    FormDestroy();
    event->accept();
}

// Enter presses the focused push button, else the default button (Start), as in a dialog.
void TForm1::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        QWidget::keyPressEvent(event);
        return;
    }
    auto* focused = qobject_cast<QPushButton*>(focusWidget());
    QPushButton* target = focused != nullptr ? focused : StartButton;
    // A disabled target, such as Test while idle, ignores Enter.
    if (target->isEnabled()) target->click();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (watched == Image1) Image1Click();
        if (watched == Image4) Image4Click();
    }
    // The event is passed on after handling, so the label still gets its usual processing.
    return QWidget::eventFilter(watched, event);
}
