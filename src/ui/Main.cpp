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

#include "capture/CameraPreview.h"
#include "capture/DeviceList.h"
#include "capture/Microphone.h"
#include "engine/ScreenGrabber.h"
#include "engine/StreamRun.h"
#include "platform/net/ViewerAddresses.h"
#include "platform/x11/ScreenCapture.h"
#include "ui/BuildConfig.h"
#include "ui/DeviceName.h"
#include "ui/HostAddresses.h"
#include "ui/PageControl.h"
#include "ui/PropertyDialog.h"
#include "ui/RendererWindow.h"
#include "ui/UpDown.h"

TForm1* Form1 = nullptr;

namespace {

void FillList(QComboBox* list, DeviceKind kind) {
    list->clear();
    list->addItem(QStringLiteral("(none)"));
    for (const std::string& name : ListDevices(kind)) list->addItem(QString::fromStdString(name));
    list->setCurrentIndex(0);
}

}  // namespace

TForm1::TForm1(QWidget* owner) : QWidget(owner) {
    BuildFrame();
    grabber = nullptr;
    FormatChange();
    audioFormat = MicrophoneFormat();
    FillDeviceLists();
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
        connect(radio, &QRadioButton::toggled, this, [this](bool on) {
            if (on) ShowRenderer();
        });
    }
    connect(Visible, &QCheckBox::toggled, this, &TForm1::ShowRenderer);
}

void TForm1::FillDeviceLists() {
    FillList(VideoSources, DeviceKind::Camera);
    FillList(AudioSources, DeviceKind::Microphone);
}

void TForm1::FillHostList() {
    for (const std::string& address : LocalHostAddresses()) {
        Host->addItem(QString::fromStdString(address));
    }
    if (Host->count() > 0) Host->setCurrentIndex(0);
}

void TForm1::FormatChange() {
    static constexpr float kFactors[] = {1.0f, 0.75f, 0.5f, 0.25f, 0.1f};
    const int index = Format->currentIndex();
    const double factor = (index >= 0 && index < 5) ? kFactors[index] : 1.0f;
    int width = 0, height = 0;
    if (!PrimaryScreenSize(&width, &height)) return;
    const int w = static_cast<int>(width * factor);
    const int h = static_cast<int>(height * factor);
    SetScreenSizeCaption(QStringLiteral("%1x%2").arg(w).arg(h));
}

void TForm1::Image1Click() {
    const QString web = Image1->toolTip();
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
    if (!run) {
        StartRun();
    } else {
        StopRun();
    }
}

void TForm1::FillSettings() {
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
        settings.audioBlockBytes = audioFormat.FrameBytes() * kAudioBlockFrames;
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

void TForm1::StartRun() {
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

void TForm1::StopRun() {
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

void TForm1::ShowViewerAddresses() {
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
void TForm1::SetLive(Live<T> StreamSettings::*field, T value) {
    settings.*field = value;
    if (run) run->settings().*field = value;
}

void TForm1::QualityChange() {
    SetLive(&StreamSettings::quality, Quality->value());
    Quality->setToolTip(QString::number(Quality->value()));
}

void TForm1::GrayClick() {
    SetLive(&StreamSettings::gray, Gray->isChecked() ? 1 : 0);
}

void TForm1::SmootingClick() {
    SetLive(&StreamSettings::smoothing, Smooting->isChecked() ? 1 : 0);
}

void TForm1::StillClick() {
    SetLive(&StreamSettings::still, Still->isChecked() ? 1 : 0);
}

void TForm1::MuteClick() {
    SetLive(&StreamSettings::mute, Mute->isChecked() ? 1 : 0);
    PageControl1->setTabIcon(PageControl1->indexOf(TabSheet3),
                             ImageList1[Mute->isChecked() ? 2 : 3]);
}

void TForm1::AecClick() {
    SetLive(&StreamSettings::aec, Aec->isChecked() ? 1 : 0);
}

void TForm1::AudioSourcesChange() {
    AudioButton->setEnabled(AudioSources->currentIndex() != 0);
}

void TForm1::VideoSourcesChange() {
    VideoButton->setEnabled(VideoSources->currentIndex() != 0);
}

void TForm1::AudioButtonClick() {
    if (grabber != nullptr && grabber->microphone != nullptr) {
        ShowPropertyDialog(winId(), QStringLiteral("AudioCapture"), grabber->microphone->Device());
    }
}

void TForm1::VideoButtonClick() {
    if (grabber != nullptr && grabber->camera != nullptr) {
        ShowPropertyDialog(winId(), QStringLiteral("VideoCapture"), grabber->camera->Device());
    }
}

void TForm1::ShowRenderer() {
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

QString TForm1::TestAddress() const {
    const bool https = !listenOptions.tlsCertificate.empty();
    return (https ? QStringLiteral("https://") : QStringLiteral("http://")) + Host->currentText() +
           QStringLiteral(":") + QString::number(Port->position());
}

void TForm1::TestButtonClick() {
    QDesktopServices::openUrl(QUrl(TestAddress()));
}

void TForm1::closeEvent(QCloseEvent* event) {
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
    if (target->isEnabled()) target->click();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (watched == Image1) Image1Click();
        if (watched == Image4) Image4Click();
    }
    return QWidget::eventFilter(watched, event);
}
