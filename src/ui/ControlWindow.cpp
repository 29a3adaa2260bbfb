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
#include <utility>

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

namespace {

void FillList(QComboBox* list, DeviceKind kind) {
    list->clear();
    list->addItem(QStringLiteral("(none)"));
    for (const std::string& name : ListDevices(kind)) list->addItem(QString::fromStdString(name));
    list->setCurrentIndex(0);
}

}  // namespace

ControlWindow::ControlWindow(ListenOptions listenOptions, QWidget* owner)
    : QWidget(owner), listenOptions_(std::move(listenOptions)) {
    BuildFrame();
    grabber_ = nullptr;
    ShowScreenSize();
    audioFormat_ = MicrophoneFormat();
    FillDeviceLists();
    hostList_->clear();
    FillHostList();
    ConnectHandlers();
}

ControlWindow::~ControlWindow() {
    StopIfRunning();
}

void ControlWindow::ConnectHandlers() {
    connect(startButton_, &QPushButton::clicked, this, &ControlWindow::StartOrStop);
    connect(testButton_, &QPushButton::clicked, this, &ControlWindow::OpenStreamAddress);
    connect(quality_, &QSlider::valueChanged, this, &ControlWindow::ApplyQuality);
    connect(gray_, &QCheckBox::toggled, this, &ControlWindow::ApplyGray);
    connect(smoothing_, &QCheckBox::toggled, this, &ControlWindow::ApplySmoothing);
    connect(still_, &QCheckBox::toggled, this, &ControlWindow::ApplyStill);
    connect(mute_, &QCheckBox::toggled, this, &ControlWindow::ApplyMute);
    connect(echoCanceller_, &QCheckBox::toggled, this, &ControlWindow::ApplyEchoCanceller);
    // Only a user's pick raises the lists' change events, not a selection made from code.
    connect(microphoneList_, &QComboBox::activated, this, &ControlWindow::MicrophonePicked);
    connect(cameraList_, &QComboBox::activated, this, &ControlWindow::CameraPicked);
    connect(zoomList_, &QComboBox::currentIndexChanged, this, &ControlWindow::ShowScreenSize);
    connect(microphonePropertiesButton_, &QPushButton::clicked, this,
            &ControlWindow::ShowMicrophoneProperties);
    connect(cameraPropertiesButton_, &QPushButton::clicked, this,
            &ControlWindow::ShowCameraProperties);
    for (QRadioButton* radio : {topLeft_, topRight_, bottomLeft_, bottomRight_, center_}) {
        connect(radio, &QRadioButton::toggled, this, [this](bool on) {
            if (on) PlaceCameraWindow();
        });
    }
    connect(hideCamera_, &QCheckBox::toggled, this, &ControlWindow::PlaceCameraWindow);
}

void ControlWindow::FillDeviceLists() {
    FillList(cameraList_, DeviceKind::Camera);
    FillList(microphoneList_, DeviceKind::Microphone);
}

void ControlWindow::FillHostList() {
    for (const std::string& address : LocalHostAddresses()) {
        hostList_->addItem(QString::fromStdString(address));
    }
    if (hostList_->count() > 0) hostList_->setCurrentIndex(0);
}

void ControlWindow::ShowScreenSize() {
    static constexpr float kFactors[] = {1.0f, 0.75f, 0.5f, 0.25f, 0.1f};
    const int index = zoomList_->currentIndex();
    const double factor = (index >= 0 && index < 5) ? kFactors[index] : 1.0f;
    int width = 0, height = 0;
    if (!PrimaryScreenSize(&width, &height)) return;
    const int w = static_cast<int>(width * factor);
    const int h = static_cast<int>(height * factor);
    SetScreenSizeCaption(QStringLiteral("%1x%2").arg(w).arg(h));
}

void ControlWindow::OpenWebSite() {
    const QString web = logo_->toolTip();
    if (!web.isEmpty()) QDesktopServices::openUrl(QUrl(web));
}

void ControlWindow::WriteMail() {
    const QString mail = QStringLiteral(DESKCAST_MAIL_ADDRESS);
    if (!mail.isEmpty()) QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:") + mail));
}

// Closing or destroying the window stops a run that is still going.
void ControlWindow::StopIfRunning() {
    if (run_) StopRun();
}

void ControlWindow::StartOrStop() {
    if (!run_) {
        StartRun();
    } else {
        StopRun();
    }
}

void ControlWindow::FillSettings() {
    settings_ = StreamSettings{};
    settings_.rate = rateUpDown_->position();
    settings_.port = portUpDown_->position();
    settings_.listen = listenOptions_;
    settings_.zoom = zoomList_->currentIndex();
    settings_.quality = quality_->value();
    settings_.gray = gray_->isChecked() ? 1 : 0;
    settings_.smoothing = smoothing_->isChecked() ? 1 : 0;
    settings_.mute = mute_->isChecked() ? 1 : 0;
    settings_.still = still_->isChecked() ? 1 : 0;
    settings_.audioDevice = microphoneList_->currentIndex();
    if (settings_.audioDevice > 0) {
        CopyDeviceName(microphoneList_->currentText(), settings_.audioDeviceName);
        settings_.waveFormat = &audioFormat_;
        settings_.audioBlockBytes = audioFormat_.FrameBytes() * kAudioBlockFrames;
        settings_.aec = echoCanceller_->isChecked() ? 1 : 0;
    }
    settings_.videoDevice = cameraList_->currentIndex();
    if (settings_.videoDevice > 0) {
        cameraWindow_ = new RendererWindow;
        settings_.rendererWindow = cameraWindow_->PictureWindow();
        PlaceCameraWindow();
        CopyDeviceName(cameraList_->currentText(), settings_.videoDeviceName);
    }
}

void ControlWindow::StartRun() {
    FillSettings();
    run_ = std::make_unique<StreamRun>(settings_);
    const RunResult& result = run_->Start();
    grabber_ = run_->grabber();
    // What the engine wrote into the run's record, for those who read the window's.
    settings_.started = run_->settings().started.load();
    settings_.server = run_->settings().server.load();
    settings_.audioSink = run_->settings().audioSink.load();
    statusLine_->setText(QString::fromStdString(run_->StatusText()));
    // A long reason is cut on the line, whole in the tip.
    statusLine_->setToolTip(statusLine_->text());
    if (result.listener.ok()) {
        ShowViewerAddresses();
        if (result.thread.ok()) testButton_->setEnabled(true);
        if (settings_.audioDevice > 0) microphonePropertiesButton_->setEnabled(true);
    }
    startButton_->setText(QStringLiteral("&Stop"));
}

void ControlWindow::StopRun() {
    run_.reset();  // waits for the capture thread, then tears the run down
    grabber_ = nullptr;
    delete cameraWindow_;
    cameraWindow_ = nullptr;
    settings_.rendererWindow = 0;
    settings_.server = nullptr;  // both went with the run
    settings_.audioSink = nullptr;
    testButton_->setEnabled(false);
    microphonePropertiesButton_->setEnabled(false);
    startButton_->setText(QStringLiteral("&Start"));
    statusLine_->setText(QString());
    statusLine_->setToolTip(QString());
    viewerAddresses_->clear();
}

void ControlWindow::ShowViewerAddresses() {
    const std::string scheme = listenOptions_.tlsCertificate.empty() ? "http" : "https";
    QStringList lines{QStringLiteral("Viewers open the player at:")};
    for (const std::string& url :
         ViewerUrls(scheme, listenOptions_.bindAddress, run_->BoundPort(), "/player"))
        lines << QString::fromStdString(url);
    if (lines.size() == 1) {
        lines << QStringLiteral("%1://127.0.0.1:%2/player (this machine only)")
                     .arg(QString::fromStdString(scheme))
                     .arg(run_->BoundPort());
    }
    viewerAddresses_->setText(lines.join(QLatin1Char('\n')));
}

template <typename T>
void ControlWindow::SetLive(Live<T> StreamSettings::*field, T value) {
    settings_.*field = value;
    if (run_) run_->settings().*field = value;
}

void ControlWindow::ApplyQuality() {
    SetLive(&StreamSettings::quality, quality_->value());
    quality_->setToolTip(QString::number(quality_->value()));
}

void ControlWindow::ApplyGray() {
    SetLive(&StreamSettings::gray, gray_->isChecked() ? 1 : 0);
}

void ControlWindow::ApplySmoothing() {
    SetLive(&StreamSettings::smoothing, smoothing_->isChecked() ? 1 : 0);
}

void ControlWindow::ApplyStill() {
    SetLive(&StreamSettings::still, still_->isChecked() ? 1 : 0);
}

void ControlWindow::ApplyMute() {
    SetLive(&StreamSettings::mute, mute_->isChecked() ? 1 : 0);
    pages_->setTabIcon(pages_->indexOf(audioPage_), pageIcons_[mute_->isChecked() ? 2 : 3]);
}

void ControlWindow::ApplyEchoCanceller() {
    SetLive(&StreamSettings::aec, echoCanceller_->isChecked() ? 1 : 0);
}

void ControlWindow::MicrophonePicked() {
    microphonePropertiesButton_->setEnabled(microphoneList_->currentIndex() != 0);
}

void ControlWindow::CameraPicked() {
    cameraPropertiesButton_->setEnabled(cameraList_->currentIndex() != 0);
}

void ControlWindow::ShowMicrophoneProperties() {
    if (grabber_ != nullptr && grabber_->microphone != nullptr) {
        ShowPropertyDialog(winId(), QStringLiteral("AudioCapture"), grabber_->microphone->Device());
    }
}

void ControlWindow::ShowCameraProperties() {
    if (grabber_ != nullptr && grabber_->camera != nullptr) {
        ShowPropertyDialog(winId(), QStringLiteral("VideoCapture"), grabber_->camera->Device());
    }
}

void ControlWindow::PlaceCameraWindow() {
    if (cameraWindow_ == nullptr) return;
    int cx = 0, cy = 0;
    PrimaryScreenSize(&cx, &cy);
    const bool show = !hideCamera_->isChecked();
    const int w = RendererWindow::kWidth, h = RendererWindow::kHeight;
    int x, y;
    if (topLeft_->isChecked()) {
        x = 8, y = 8;
    } else if (topRight_->isChecked()) {
        x = cx - (w + 8), y = 8;
    } else if (bottomLeft_->isChecked()) {
        x = 8, y = cy - (h + 8);
    } else if (bottomRight_->isChecked()) {
        x = cx - (w + 8), y = cy - (h + 8);
    } else if (center_->isChecked()) {
        x = (cx - w) / 2, y = (cy - h) / 2;
    } else {
        return;
    }
    cameraWindow_->Place(x, y, show);
}

QString ControlWindow::TestAddress() const {
    const bool https = !listenOptions_.tlsCertificate.empty();
    return (https ? QStringLiteral("https://") : QStringLiteral("http://")) +
           hostList_->currentText() + QStringLiteral(":") +
           QString::number(portUpDown_->position());
}

void ControlWindow::OpenStreamAddress() {
    QDesktopServices::openUrl(QUrl(TestAddress()));
}

void ControlWindow::closeEvent(QCloseEvent* event) {
    StopIfRunning();
    event->accept();
}

// Enter presses the focused push button, else the default button (Start), as in a dialog.
void ControlWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        QWidget::keyPressEvent(event);
        return;
    }
    auto* focused = qobject_cast<QPushButton*>(focusWidget());
    QPushButton* target = focused != nullptr ? focused : startButton_;
    if (target->isEnabled()) target->click();
}

bool ControlWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (watched == logo_) OpenWebSite();
        if (watched == mailIcon_) WriteMail();
    }
    return QWidget::eventFilter(watched, event);
}
