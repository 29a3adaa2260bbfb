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

#include "capture/Capture.h"
#include "capture/Device.h"
#include "capture/VideoCapture.h"
#include "engine/ScreenGrabber.h"
#include "platform/x11/ScreenCapture.h"
#include "ui/BuildConfig.h"
#include "ui/DeviceName.h"
#include "ui/HostAddresses.h"
#include "ui/PageControl.h"
#include "ui/RendererWindow.h"
#include "ui/UpDown.h"

TForm1* Form1 = nullptr;

namespace {

constexpr int kAudioBlockFrames = 1600;  // 200 ms at 8000 frames per second

void FillList(QComboBox* list, int32_t kind) {
    list->clear();
    list->addItem(QStringLiteral("(none)"));
    std::vector<std::u16string> names;
    CDevice::ListDevices(&names, kind);
    for (const std::u16string& name : names) list->addItem(QString::fromStdU16String(name));
    list->setCurrentIndex(0);
}

}  // namespace

TForm1::TForm1(QWidget* owner) : QWidget(owner) {
    BuildFrame();
    device = std::make_unique<CDevice>();
    grabber = nullptr;
    FormatChange();
    audioFormat = WAVEFORMATEX{};
    audioFormat.wFormatTag = WAVE_FORMAT_PCM;
    audioFormat.nChannels = 2;
    audioFormat.nSamplesPerSec = 8000;
    audioFormat.wBitsPerSample = 16;
    audioFormat.nBlockAlign = 4;
    audioFormat.nAvgBytesPerSec = audioFormat.nSamplesPerSec * audioFormat.nBlockAlign;
    audioFormat.cbSize = 0;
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
    FillList(VideoSources, 0);
    FillList(AudioSources, 1);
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
    if (grabber != nullptr) StopRun();
}

void TForm1::StartButtonClick() {
    if (grabber == nullptr) {
        StartRun();
    } else {
        StopRun();
    }
}

void TForm1::StartRun() {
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
    grabber = new CScreenGrabber(&settings);
    if (settings.started != 0) {
        // A capture thread that cannot be made is a failed Start, not "OK." without pictures.
        if (grabber->Start(THREAD_PRIORITY_NORMAL)) {
            Status->setText(QStringLiteral("OK."));
            TestButton->setEnabled(true);
        } else {
            Status->setText(QStringLiteral("System error. Cannot start capture."));
        }
        if (settings.audioDevice > 0) AudioButton->setEnabled(true);
    } else {
        Status->setText(QStringLiteral("Network error. Cannot start server."));
    }
    StartButton->setText(QStringLiteral("&Stop"));
}

void TForm1::StopRun() {
    grabber->RequestStop();
    // The engine is destroyed only after its thread has ended. Its sends are bounded, so the
    // first wait normally suffices; should it not, waiting on is the only safe course.
    while (grabber->WaitForExit(30000) == WAIT_TIMEOUT) {
    }
    delete grabber;
    grabber = nullptr;
    delete renderer;
    renderer = nullptr;
    settings.rendererWindow = 0;
    TestButton->setEnabled(false);
    AudioButton->setEnabled(false);
    StartButton->setText(QStringLiteral("&Start"));
    Status->setText(QString());
}

void TForm1::QualityChange() {
    settings.quality = Quality->value();
    Quality->setToolTip(QString::number(Quality->value()));
}

void TForm1::GrayClick() {
    settings.gray = Gray->isChecked() ? 1 : 0;
}

void TForm1::SmootingClick() {
    settings.smoothing = Smooting->isChecked() ? 1 : 0;
}

void TForm1::StillClick() {
    settings.still = Still->isChecked() ? 1 : 0;
}

void TForm1::MuteClick() {
    settings.mute = Mute->isChecked() ? 1 : 0;
    PageControl1->setTabIcon(PageControl1->indexOf(TabSheet3),
                             ImageList1[Mute->isChecked() ? 2 : 3]);
}

void TForm1::AecClick() {
    settings.aec = Aec->isChecked() ? 1 : 0;
}

void TForm1::AudioSourcesChange() {
    AudioButton->setEnabled(AudioSources->currentIndex() != 0);
}

void TForm1::VideoSourcesChange() {
    VideoButton->setEnabled(VideoSources->currentIndex() != 0);
}

void TForm1::AudioButtonClick() {
    if (grabber != nullptr && grabber->microphoneGraph != nullptr) {
        grabber->microphoneGraph->ShowProperties(winId());
    }
}

void TForm1::VideoButtonClick() {
    if (grabber != nullptr && grabber->cameraGraph != nullptr) {
        grabber->cameraGraph->ShowProperties(winId());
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
    return QStringLiteral("http://") + Host->currentText() + QStringLiteral(":") +
           QString::number(Port->position());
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
