#include "ui/ControlWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QUrl>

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

namespace {

void FillList(QComboBox* list, int32_t kind) {
    list->clear();
    list->addItem(QStringLiteral("(none)"));
    std::vector<std::u16string> names;
    CDevice::ListDevices(&names, kind);
    for (const std::u16string& name : names) list->addItem(QString::fromStdU16String(name));
    list->setCurrentIndex(0);
}

}  // namespace

ControlWindow::ControlWindow(QWidget* owner) : QWidget(owner) {
    BuildFrame();
    device = std::make_unique<CDevice>();
    grabber = nullptr;
    FormatChange();
    audioFormat = MicrophoneFormat();
    FillDeviceLists();
    Host->clear();
    FillHostList();
    ConnectHandlers();
}

ControlWindow::~ControlWindow() {
    FormDestroy();
}

void ControlWindow::ConnectHandlers() {
    connect(StartButton, &QPushButton::clicked, this, &ControlWindow::StartButtonClick);
    connect(TestButton, &QPushButton::clicked, this, &ControlWindow::TestButtonClick);
    connect(Quality, &QSlider::valueChanged, this, &ControlWindow::QualityChange);
    connect(Gray, &QCheckBox::toggled, this, &ControlWindow::GrayClick);
    connect(Smooting, &QCheckBox::toggled, this, &ControlWindow::SmootingClick);
    connect(Still, &QCheckBox::toggled, this, &ControlWindow::StillClick);
    connect(Mute, &QCheckBox::toggled, this, &ControlWindow::MuteClick);
    connect(Aec, &QCheckBox::toggled, this, &ControlWindow::AecClick);
    // Only a user's pick raises the lists' change events, not a selection made from code.
    connect(AudioSources, &QComboBox::activated, this, &ControlWindow::AudioSourcesChange);
    connect(VideoSources, &QComboBox::activated, this, &ControlWindow::VideoSourcesChange);
    connect(Format, &QComboBox::currentIndexChanged, this, &ControlWindow::FormatChange);
    connect(AudioButton, &QPushButton::clicked, this, &ControlWindow::AudioButtonClick);
    connect(VideoButton, &QPushButton::clicked, this, &ControlWindow::VideoButtonClick);
    for (QRadioButton* radio : {TopLeft, TopRight, BottomLeft, BottomRight, Center}) {
        connect(radio, &QRadioButton::toggled, this, [this](bool on) {
            if (on) ShowRenderer();
        });
    }
    connect(Visible, &QCheckBox::toggled, this, &ControlWindow::ShowRenderer);
}

void ControlWindow::FillDeviceLists() {
    FillList(VideoSources, 0);
    FillList(AudioSources, 1);
}

void ControlWindow::FillHostList() {
    for (const std::string& address : LocalHostAddresses()) {
        Host->addItem(QString::fromStdString(address));
    }
    if (Host->count() > 0) Host->setCurrentIndex(0);
}

void ControlWindow::FormatChange() {
    static constexpr float kFactors[] = {1.0f, 0.75f, 0.5f, 0.25f, 0.1f};
    const int index = Format->currentIndex();
    const double factor = (index >= 0 && index < 5) ? kFactors[index] : 1.0f;
    int width = 0, height = 0;
    if (!PrimaryScreenSize(&width, &height)) return;
    const int w = static_cast<int>(width * factor);
    const int h = static_cast<int>(height * factor);
    SetScreenSizeCaption(QStringLiteral("%1x%2").arg(w).arg(h));
}

void ControlWindow::Image1Click() {
    const QString web = Image1->toolTip();
    if (!web.isEmpty()) QDesktopServices::openUrl(QUrl(web));
}

void ControlWindow::Image4Click() {
    const QString mail = QStringLiteral(DESKCAST_MAIL_ADDRESS);
    if (!mail.isEmpty()) QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:") + mail));
}

// The platform has no socket library or COM to end; what is left is a run still going.
void ControlWindow::FormDestroy() {
    if (run) StopRun();
}

void ControlWindow::StartButtonClick() {
    if (!run) {
        StartRun();
    } else {
        StopRun();
    }
}

void ControlWindow::FillSettings() {
    settings = StreamSettings{};
    settings.rate = Rate->position();
    settings.port = Port->position();
    settings.listen = listenOptions;
    settings.zoom = Format->currentIndex();
    settings.quality = Quality->value();
    settings.gray = Gray->isChecked() ? 1 : 0;
    settings.smoothing = Smooting->isChecked() ? 1 : 0;
    settings.mute = Mute->isChecked() ? 1 : 0;
    settings.still = Still->isChecked() ? 1 : 0;
    settings.audioDevice = AudioSources->currentIndex();
    if (settings.audioDevice > 0) {
        CopyDeviceName(AudioSources->currentText(), settings.audioDeviceName);
        settings.waveFormat = &audioFormat;
        settings.audioBlockBytes = audioFormat.nBlockAlign * kAudioBlockFrames;
        settings.aec = Aec->isChecked() ? 1 : 0;
    }
    settings.videoDevice = VideoSources->currentIndex();
    if (settings.videoDevice > 0) {
        renderer = new RendererWindow;
        settings.rendererWindow = renderer->PictureWindow();
        ShowRenderer();
        CopyDeviceName(VideoSources->currentText(), settings.videoDeviceName);
    }
}

void ControlWindow::StartRun() {
    FillSettings();
    run = std::make_unique<StreamRun>(settings);
    const RunResult& result = run->Start();
    grabber = run->grabber();
    // What the engine wrote into the run's record, for those who read the window's.
    settings.started = run->settings().started.load();
    settings.server = run->settings().server.load();
    settings.audioSink = run->settings().audioSink.load();
    Status->setText(QString::fromStdString(run->StatusText()));
    Status->setToolTip(Status->text());  // a long reason is cut on the line, whole in the tip
    if (result.listener.ok()) {
        ShowViewerAddresses();
        if (result.thread.ok()) TestButton->setEnabled(true);
        if (settings.audioDevice > 0) AudioButton->setEnabled(true);
    }
    StartButton->setText(QStringLiteral("&Stop"));
}

void ControlWindow::StopRun() {
    run.reset();  // waits for the capture thread, then tears the run down
    grabber = nullptr;
    delete renderer;
    renderer = nullptr;
    settings.rendererWindow = 0;
    settings.server = nullptr;  // both went with the run
    settings.audioSink = nullptr;
    TestButton->setEnabled(false);
    AudioButton->setEnabled(false);
    StartButton->setText(QStringLiteral("&Start"));
    Status->setText(QString());
    Status->setToolTip(QString());
    viewerAddresses->clear();
}

void ControlWindow::ShowViewerAddresses() {
    const std::string scheme = listenOptions.tlsCertificate.empty() ? "http" : "https";
    QStringList lines{QStringLiteral("Viewers open the player at:")};
    for (const std::string& url :
         ViewerUrls(scheme, listenOptions.bindAddress, run->BoundPort(), "/player"))
        lines << QString::fromStdString(url);
    if (lines.size() == 1) {
        lines << QStringLiteral("%1://127.0.0.1:%2/player (this machine only)")
                     .arg(QString::fromStdString(scheme))
                     .arg(run->BoundPort());
    }
    viewerAddresses->setText(lines.join(QLatin1Char('\n')));
}

template <typename T>
void ControlWindow::SetLive(Live<T> StreamSettings::*field, T value) {
    settings.*field = value;
    if (run) run->settings().*field = value;
}

void ControlWindow::QualityChange() {
    SetLive(&StreamSettings::quality, Quality->value());
    Quality->setToolTip(QString::number(Quality->value()));
}

void ControlWindow::GrayClick() {
    SetLive(&StreamSettings::gray, Gray->isChecked() ? 1 : 0);
}

void ControlWindow::SmootingClick() {
    SetLive(&StreamSettings::smoothing, Smooting->isChecked() ? 1 : 0);
}

void ControlWindow::StillClick() {
    SetLive(&StreamSettings::still, Still->isChecked() ? 1 : 0);
}

void ControlWindow::MuteClick() {
    SetLive(&StreamSettings::mute, Mute->isChecked() ? 1 : 0);
    PageControl1->setTabIcon(PageControl1->indexOf(TabSheet3),
                             ImageList1[Mute->isChecked() ? 2 : 3]);
}

void ControlWindow::AecClick() {
    SetLive(&StreamSettings::aec, Aec->isChecked() ? 1 : 0);
}

void ControlWindow::AudioSourcesChange() {
    AudioButton->setEnabled(AudioSources->currentIndex() != 0);
}

void ControlWindow::VideoSourcesChange() {
    VideoButton->setEnabled(VideoSources->currentIndex() != 0);
}

void ControlWindow::AudioButtonClick() {
    if (grabber != nullptr && grabber->microphoneGraph != nullptr) {
        grabber->microphoneGraph->ShowProperties(winId());
    }
}

void ControlWindow::VideoButtonClick() {
    if (grabber != nullptr && grabber->cameraGraph != nullptr) {
        grabber->cameraGraph->ShowProperties(winId());
    }
}

void ControlWindow::ShowRenderer() {
    if (renderer == nullptr) return;
    int cx = 0, cy = 0;
    PrimaryScreenSize(&cx, &cy);
    const bool show = !Visible->isChecked();
    const int w = RendererWindow::kWidth, h = RendererWindow::kHeight;
    int x, y;
    if (TopLeft->isChecked()) {
        x = 8, y = 8;
    } else if (TopRight->isChecked()) {
        x = cx - (w + 8), y = 8;
    } else if (BottomLeft->isChecked()) {
        x = 8, y = cy - (h + 8);
    } else if (BottomRight->isChecked()) {
        x = cx - (w + 8), y = cy - (h + 8);
    } else if (Center->isChecked()) {
        x = (cx - w) / 2, y = (cy - h) / 2;
    } else {
        return;
    }
    renderer->Place(x, y, show);
}

QString ControlWindow::TestAddress() const {
    const bool https = !listenOptions.tlsCertificate.empty();
    return (https ? QStringLiteral("https://") : QStringLiteral("http://")) + Host->currentText() +
           QStringLiteral(":") + QString::number(Port->position());
}

void ControlWindow::TestButtonClick() {
    QDesktopServices::openUrl(QUrl(TestAddress()));
}

void ControlWindow::closeEvent(QCloseEvent* event) {
    FormDestroy();
    event->accept();
}

// Enter presses the focused push button, else the default button (Start), as in a dialog.
void ControlWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        QWidget::keyPressEvent(event);
        return;
    }
    auto* focused = qobject_cast<QPushButton*>(focusWidget());
    QPushButton* target = focused != nullptr ? focused : StartButton;
    if (target->isEnabled()) target->click();
}

bool ControlWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (watched == Image1) Image1Click();
        if (watched == Image4) Image4Click();
    }
    return QWidget::eventFilter(watched, event);
}
