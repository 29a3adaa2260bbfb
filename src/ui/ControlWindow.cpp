/*
 * Wires the control window's buttons, boxes and lists to the run. Start reads every control into
 * settings_ through FillSettings and hands that record to a new StreamRun, whose result decides
 * which buttons come alive; Stop destroys the run and resets those buttons and labels. The live
 * handlers write settings_ and, while a run exists, its LiveControls, so a change reaches the
 * engine at once. The camera window exists only from Start to Stop and is placed again whenever a
 * corner button or the Hide box changes. Closing or destroying the window ends a run first.
 */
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
#include <optional>
#include <utility>

#include "capture/CameraPreview.h"
#include "capture/DeviceList.h"
#include "capture/Microphone.h"
#include "engine/CaptureLoop.h"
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

// Index 0 of every device list is "(none)", so the device at position i of ListDevices shows at
// index i + 1, and any index above 0 means a device was picked.
void FillList(QComboBox* list, DeviceKind kind) {
    list->clear();
    list->addItem(QStringLiteral("(none)"));
    for (const std::string& name : ListDevices(kind)) list->addItem(QString::fromStdString(name));
    list->setCurrentIndex(0);
}

}  // namespace

ControlWindow::ControlWindow(ListenOptions listenOptions, WebRtcConfig webrtc, QWidget* owner)
    : QWidget(owner), listenOptions_(std::move(listenOptions)), webrtc_(std::move(webrtc)) {
    // The controls must exist before anything below reads or connects them.
    BuildFrame();
    grabber_ = nullptr;
    ShowScreenSize();
    FillDeviceLists();
    // The list is cleared first because FillHostList only appends.
    hostList_->clear();
    FillHostList();
    // Handlers are connected last, so the values set while building and filling the controls raise
    // no handler.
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
    // Unlike the device lists, a zoom change made from code also updates the size label.
    connect(zoomList_, &QComboBox::currentIndexChanged, this, &ControlWindow::ShowScreenSize);
    connect(microphonePropertiesButton_, &QPushButton::clicked, this,
            &ControlWindow::ShowMicrophoneProperties);
    connect(cameraPropertiesButton_, &QPushButton::clicked, this,
            &ControlWindow::ShowCameraProperties);
    // Each change toggles two radios, off for the old one and on for the new. Acting only on `on`
    // places the window once.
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
    // When no address is found the list stays empty, and TestAddress then has no host.
    if (hostList_->count() > 0) hostList_->setCurrentIndex(0);
}

void ControlWindow::ShowScreenSize() {
    const int index = zoomList_->currentIndex();
    int width = 0, height = 0;
    if (!PrimaryScreenSize(&width, &height)) return;
    // For example, a 1920x1080 screen at index 2 shows 960x540.
    const int w = ZoomedSize(width, index);
    const int h = ZoomedSize(height, index);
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
    // Starts from DefaultRunConfig each time, then copies in each control and the command-line
    // options.
    settings_ = DefaultRunConfig();
    settings_.rate = rateUpDown_->position();
    settings_.port = portUpDown_->position();
    settings_.listen = listenOptions_;
    settings_.webrtc = webrtc_;
    settings_.zoom = zoomList_->currentIndex();
    settings_.quality = quality_->value();
    settings_.gray = gray_->isChecked();
    settings_.smoothing = smoothing_->isChecked();
    settings_.mute = mute_->isChecked();
    settings_.still = still_->isChecked();
    settings_.aec = false;  // without a microphone the AEC box is not read
    // Index 0 is "(none)": with no microphone the choice stays unset and AEC stays off, whatever
    // the box says.
    if (microphoneList_->currentIndex() > 0) {
        settings_.microphone = MicrophoneChoice{DeviceChoiceName(microphoneList_->currentText())};
        settings_.aec = echoCanceller_->isChecked();
    }
    if (cameraList_->currentIndex() > 0) {
        // The host window is made before the record so its picture window can go into the camera
        // choice. StopRun deletes it.
        cameraWindow_ = new RendererWindow;
        settings_.camera = CameraChoice{DeviceChoiceName(cameraList_->currentText()),
                                       CheckedPlace().value_or(CameraPlace::TopLeft),
                                       cameraWindow_->PictureWindow()};
        // Shows the new window at the checked corner, unless Hide is ticked.
        PlaceCameraWindow();
    }
}

void ControlWindow::StartRun() {
    FillSettings();
    run_ = std::make_unique<StreamRun>(settings_);
    // The run object stays even when Start fails, so the button still turns to Stop and a second
    // click tears the run down.
    const RunResult& result = run_->Start();
    grabber_ = run_->grabber();
    statusLine_->setText(QString::fromStdString(run_->StatusText()));
    statusLine_->setToolTip(statusLine_->text());  // a long reason is cut on the line, whole in the tip
    // Test needs both the listener and the capture thread. The microphone's Properties button
    // needs the listener and a picked microphone.
    if (result.listener.ok()) {
        ShowViewerAddresses();
        if (result.thread.ok()) testButton_->setEnabled(true);
        if (settings_.microphone) microphonePropertiesButton_->setEnabled(true);
    }
    startButton_->setText(QStringLiteral("&Stop"));
}

void ControlWindow::StopRun() {
    run_.reset();  // waits for the capture thread, then tears the run down
    grabber_ = nullptr;
    delete cameraWindow_;
    cameraWindow_ = nullptr;
    if (settings_.camera) settings_.camera->window = 0;  // went with the run
    testButton_->setEnabled(false);
    microphonePropertiesButton_->setEnabled(false);
    startButton_->setText(QStringLiteral("&Start"));
    statusLine_->setText(QString());
    statusLine_->setToolTip(QString());
    viewerAddresses_->clear();
}

void ControlWindow::ShowViewerAddresses() {
    // A configured TLS certificate switches every shown address to https.
    const std::string scheme = listenOptions_.tlsCertificate.empty() ? "http" : "https";
    QStringList lines{QStringLiteral("Viewers open the player at:")};
    for (const std::string& url :
         ViewerUrls(scheme, listenOptions_.bindAddress, run_->BoundPort(), "/player"))
        lines << QString::fromStdString(url);
    // Only the heading is present when ViewerUrls found no address. The loopback address is then
    // shown instead, with the port the run actually bound.
    if (lines.size() == 1) {
        lines << QStringLiteral("%1://127.0.0.1:%2/player (this machine only)")
                     .arg(QString::fromStdString(scheme))
                     .arg(run_->BoundPort());
    }
    viewerAddresses_->setText(lines.join(QLatin1Char('\n')));
}

template <typename T>
void ControlWindow::SetLive(T RunConfig::*field, Live<T> LiveControls::*control, T value) {
    // The record is written even with no run, so settings() shows the value that was set last.
    settings_.*field = value;
    if (run_) run_->live().*control = value;
}

void ControlWindow::ApplyQuality() {
    // The tooltip follows the value, as it does for the design value when the slider is built.
    SetLive(&RunConfig::quality, &LiveControls::quality, int32_t(quality_->value()));
    quality_->setToolTip(QString::number(quality_->value()));
}

void ControlWindow::ApplyGray() {
    SetLive(&RunConfig::gray, &LiveControls::gray, gray_->isChecked());
}

void ControlWindow::ApplySmoothing() {
    SetLive(&RunConfig::smoothing, &LiveControls::smoothing, smoothing_->isChecked());
}

void ControlWindow::ApplyStill() {
    SetLive(&RunConfig::still, &LiveControls::still, still_->isChecked());
}

void ControlWindow::ApplyMute() {
    SetLive(&RunConfig::mute, &LiveControls::mute, mute_->isChecked());
    // Icon 2 is the muted microphone and icon 3 the plain one, by the order in which BuildFrame
    // loads them.
    pages_->setTabIcon(pages_->indexOf(audioPage_),
                             pageIcons_[mute_->isChecked() ? 2 : 3]);
}

void ControlWindow::ApplyEchoCanceller() {
    SetLive(&RunConfig::aec, &LiveControls::aec, echoCanceller_->isChecked());
}

void ControlWindow::MicrophonePicked() {
    // Enables Properties for any real device, though the dialog opens only while a run has one.
    microphonePropertiesButton_->setEnabled(microphoneList_->currentIndex() != 0);
}

void ControlWindow::CameraPicked() {
    cameraPropertiesButton_->setEnabled(cameraList_->currentIndex() != 0);
}

void ControlWindow::ShowMicrophoneProperties() {
    // Without a run, or without its microphone, the click does nothing.
    if (run_ && run_->microphone() != nullptr) {
        ShowPropertyDialog(winId(), QStringLiteral("AudioCapture"), run_->microphone()->Device());
    }
}

void ControlWindow::ShowCameraProperties() {
    if (run_ && run_->camera() != nullptr) {
        ShowPropertyDialog(winId(), QStringLiteral("VideoCapture"), run_->camera()->Device());
    }
}

std::optional<CameraPlace> ControlWindow::CheckedPlace() const {
    // Radios that share the group box exclude one another, so at most one entry matches.
    const std::pair<QRadioButton*, CameraPlace> buttons[] = {
        {topLeft_, CameraPlace::TopLeft},
        {topRight_, CameraPlace::TopRight},
        {bottomLeft_, CameraPlace::BottomLeft},
        {bottomRight_, CameraPlace::BottomRight},
        {center_, CameraPlace::Center}};
    for (const auto& [button, place] : buttons)
        if (button->isChecked()) return place;
    return std::nullopt;
}

void ControlWindow::PlaceCameraWindow() {
    // There is nothing to place while idle or during a run without a camera.
    if (cameraWindow_ == nullptr) return;
    const std::optional<CameraPlace> place = CheckedPlace();
    if (!place) return;
    int cx = 0, cy = 0;
    // The screen size is read for each placement. When the read fails, cx and cy stay 0.
    PrimaryScreenSize(&cx, &cy);
    int x = 0, y = 0;
    CameraWindowCorner(*place, cx, cy, RendererWindow::kWidth, RendererWindow::kHeight, &x, &y);
    // A ticked Hide passes false, so the window is placed but not shown.
    cameraWindow_->Place(x, y, !hideCamera_->isChecked());
}

QString ControlWindow::TestAddress() const {
    const bool https = !listenOptions_.tlsCertificate.empty();
    // Built from the host list and the port control, not from the port the run bound. It uses
    // https when a TLS certificate is set.
    return (https ? QStringLiteral("https://") : QStringLiteral("http://")) +
           hostList_->currentText() + QStringLiteral(":") +
           QString::number(portUpDown_->position());
}

void ControlWindow::OpenStreamAddress() {
    QDesktopServices::openUrl(QUrl(TestAddress()));
}

void ControlWindow::closeEvent(QCloseEvent* event) {
    // Runs the Stop sequence before the window goes. The close is always accepted.
    StopIfRunning();
    event->accept();
}

// Enter presses the focused push button, else the default button (Start), as in a dialog.
void ControlWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        QWidget::keyPressEvent(event);
        return;
    }
    // A focused widget that is not a push button counts as none.
    auto* focused = qobject_cast<QPushButton*>(focusWidget());
    QPushButton* target = focused != nullptr ? focused : startButton_;
    // A disabled target, such as Test while idle, ignores Enter.
    if (target->isEnabled()) target->click();
}

bool ControlWindow::eventFilter(QObject* watched, QEvent* event) {
    // Only the logo and the mail icon have this filter installed. The event is passed on to the
    // base class afterwards either way.
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (watched == logo_) OpenWebSite();
        if (watched == mailIcon_) WriteMail();
    }
    return QWidget::eventFilter(watched, event);
}
