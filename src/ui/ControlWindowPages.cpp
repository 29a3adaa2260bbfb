// The window's design: every control with its place, size, caption, hint and starting value.
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSvgRenderer>

#include "engine/RunConfig.h"
#include "ui/BuildConfig.h"
#include "ui/ControlWindow.h"
#include "ui/PageControl.h"
#include "ui/UpDown.h"
#include "ui/WindowFont.h"
#include "ui/WindowStyle.h"

namespace {

// The window's fixed client size. Every strip below is laid out inside it, kBorder pixels from
// each edge.
constexpr int kClientWidth = 426;
constexpr int kClientHeight = 312;
constexpr int kBorder = 4;

const QString kCaption = QStringLiteral("Deskcast, Copyright \u00A9 2026 Deskcast authors");

// Paints the SVG stretched over a transparent pixmap of exactly `size`, so no background shows
// around the shape.
QPixmap RenderSvg(const QString& resource, QSize size) {
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QSvgRenderer(resource).render(&painter);
    return pixmap;
}

// A label takes the size of its text, so only its top-left corner is placed.
QLabel* MakeLabel(QWidget* parent, const char* name, int x, int y, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->move(x, y);
    label->adjustSize();
    return label;
}

QCheckBox* MakeCheckBox(QWidget* parent, const char* name, QRect geometry, const QString& text,
                        bool checked) {
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(QLatin1String(name));
    box->setGeometry(geometry);
    box->setChecked(checked);
    return box;
}

QRadioButton* MakeRadio(QWidget* parent, const char* name, QRect geometry, const QString& text) {
    auto* radio = new QRadioButton(text, parent);
    radio->setObjectName(QLatin1String(name));
    radio->setGeometry(geometry);
    return radio;
}

// The lists are never editable: an entry can only be picked from the items.
QComboBox* MakeList(QWidget* parent, const char* name, QRect geometry, const QString& hint) {
    auto* list = new QComboBox(parent);
    list->setObjectName(QLatin1String(name));
    list->setGeometry(geometry);
    list->setEditable(false);
    list->setToolTip(hint);
    return list;
}

QPushButton* MakeButton(QWidget* parent, const char* name, QRect geometry, const QString& text,
                        bool enabled) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(geometry);
    button->setEnabled(enabled);
    return button;
}

// A group box with a bold caption whose controls keep the window's regular font.
QGroupBox* MakeGroup(QWidget* parent, const char* name, QRect geometry, const QString& caption) {
    auto* group = new QGroupBox(caption, parent);
    group->setObjectName(QLatin1String(name));
    group->setGeometry(geometry);
    // The bold font would pass to the group's children; UseRegularFont undoes that once they
    // exist.
    group->setFont(WindowFont(true));
    return group;
}

// Must run after the group's controls are made, as it reaches only the children present then.
// findChildren also finds nested widgets.
void UseRegularFont(QGroupBox* group) {
    for (QWidget* child : group->findChildren<QWidget*>()) child->setFont(WindowFont());
}

}  // namespace

void ControlWindow::BuildFrame() {
    // A title bar with system menu, minimize and close, but no maximize button, for a window of
    // fixed size.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(kCaption);
    setWindowIcon(QIcon(RenderSvg(QStringLiteral(":/icons/deskcast.svg"), QSize(32, 32))));
    setFont(WindowFont());
    // The layout below uses absolute positions inside this size.
    setFixedSize(kClientWidth, kClientHeight);
    move(0, 0);
    // Loaded in this order so that indices 0..5 follow the names. The tabs, pageIcons() and
    // ApplyMute pick icons by these indices.
    for (const char* name :
         {"info", "network", "microphone-muted", "microphone", "camera", "binoculars"}) {
        const QString resource = QStringLiteral(":/icons/%1.svg").arg(QLatin1String(name));
        pageIcons_.append(QIcon(RenderSvg(resource, QSize(16, 16))));
    }

    // 426 - 2 * 4 = 418 pixels: the client width less one border on each side.
    const int inner = kClientWidth - 2 * kBorder;
    topStrip_ = new QWidget(this);
    topStrip_->setObjectName(QStringLiteral("Panel1"));
    // A strip 8 pixels high at the top, above the page control.
    topStrip_->setGeometry(kBorder, kBorder, inner, 8);
    statusLine_ = new QLabel(this);
    statusLine_->setObjectName(QStringLiteral("Status"));
    // The status line sits at the bottom: y = 312 - 4 - 13 = 295.
    statusLine_->setGeometry(kBorder, kClientHeight - kBorder - 13, inner, 13);
    statusLine_->setAutoFillBackground(true);
    buttonStrip_ = new QWidget(this);
    buttonStrip_->setObjectName(QStringLiteral("Panel2"));
    // The button strip sits right above the status line, at y = 295 - 36 = 259.
    buttonStrip_->setGeometry(kBorder, statusLine_->y() - 36, inner, 36);
    pages_ = new PageControl(this, QSize(80, 24));
    pages_->setObjectName(QStringLiteral("PageControl1"));
    // The pages fill the rest: from y = 4 + 8 = 12 down to the button strip, 259 - 4 - 8 = 247
    // pixels high.
    pages_->setGeometry(kBorder, kBorder + 8, inner, buttonStrip_->y() - kBorder - 8);

    // Each page must be built before its tab is added. The tabs' order below differs from the
    // order in which the pages are built.
    BuildAboutPage();
    BuildNetworkPage();
    BuildVideoPage();
    BuildAudioPage();
    BuildScreenPage();
    // The tabs take icons by index: Video gets the camera (4), Audio the muted microphone (2) and
    // Screen the binoculars (5).
    pages_->addTab(aboutPage_, pageIcons_[0], QStringLiteral("&About"));
    pages_->addTab(networkPage_, pageIcons_[1], QStringLiteral("&Network"));
    pages_->addTab(videoPage_, pageIcons_[4], QStringLiteral("&Video"));
    pages_->addTab(audioPage_, pageIcons_[2], QStringLiteral("&Audio"));
    pages_->addTab(screenPage_, pageIcons_[5], QStringLiteral("&Screen"));
    pages_->setCurrentWidget(aboutPage_);
    // The buttons are built after the pages and go into buttonStrip_, made above.
    BuildButtons();
    // One style object for the window and all its controls, owned by the window.
    auto* style = new WindowStyle;
    style->setParent(this);
    setStyle(style);
    // Set on every child present now, so all the controls built above use it.
    for (QWidget* child : findChildren<QWidget*>()) child->setStyle(style);
}

void ControlWindow::BuildAboutPage() {
    // Made without a parent until BuildFrame adds it as a tab.
    aboutPage_ = new QWidget;
    aboutPage_->setObjectName(QStringLiteral("TabSheet1"));
    logo_ = new QLabel(aboutPage_);
    logo_->setObjectName(QStringLiteral("Image1"));
    logo_->setGeometry(116, 35, 186, 78);
    logo_->setAlignment(Qt::AlignCenter);
    logo_->setPixmap(RenderSvg(QStringLiteral(":/icons/logo.svg"), QSize(186, 78)));
    const QString web = QStringLiteral(DESKCAST_WEB_URL);
    // The tooltip is also the address that OpenWebSite opens. With an empty address the logo keeps
    // the arrow cursor and a click opens nothing.
    logo_->setToolTip(web);
    if (!web.isEmpty()) logo_->setCursor(Qt::PointingHandCursor);
    // The window's eventFilter turns a left-button release on the logo into opening that address.
    logo_->installEventFilter(this);
    copyrightLabel_ = MakeLabel(aboutPage_, "Label7", 99, 116, kCaption);
    rightsLabel_ =
        MakeLabel(aboutPage_, "Label8", 164, 133, QStringLiteral("All rights reserved."));
    mailIcon_ = new QLabel(aboutPage_);
    mailIcon_->setObjectName(QStringLiteral("Image4"));
    mailIcon_->setGeometry(193, 152, 32, 32);
    mailIcon_->setPixmap(RenderSvg(QStringLiteral(":/icons/mail.svg"), QSize(32, 32)));
    mailIcon_->setCursor(Qt::PointingHandCursor);
    mailIcon_->setToolTip(QStringLiteral(DESKCAST_MAIL_ADDRESS));
    // Hidden when no mail address is built in, so it offers nothing to click.
    mailIcon_->setVisible(!QStringLiteral(DESKCAST_MAIL_ADDRESS).isEmpty());
    mailIcon_->installEventFilter(this);
}

void ControlWindow::BuildNetworkPage() {
    networkPage_ = new QWidget;
    networkPage_->setObjectName(QStringLiteral("TabSheet2"));
    schemeLabel_ = MakeLabel(networkPage_, "Label1", 102, 104, QStringLiteral("http://"));
    hostList_ = MakeList(networkPage_, "Host", QRect(138, 100, 116, 21), QStringLiteral("Host"));
    portSeparator_ = MakeLabel(networkPage_, "Label2", 256, 102, QStringLiteral(":"));
    portSeparator_->setAlignment(Qt::AlignCenter);
    portEdit_ = new QLineEdit(networkPage_);
    portEdit_->setObjectName(QStringLiteral("Edit1"));
    portEdit_->setGeometry(262, 100, 38, 21);
    // The up-down control is tied to portEdit_, with range 0..32000, and starts at the default
    // port. FillSettings and TestAddress read its position.
    portUpDown_ = new UpDown(networkPage_, portEdit_, 0, 32000, DefaultRunConfig().port);
    portUpDown_->setObjectName(QStringLiteral("Port"));
    portUpDown_->setGeometry(300, 100, 16, 21);
    portUpDown_->setToolTip(QStringLiteral("Port"));
    viewerAddresses_ = new QLabel(networkPage_);
    viewerAddresses_->setObjectName(QStringLiteral("ViewerAddresses"));
    viewerAddresses_->setGeometry(16, 132, 378, 96);
    viewerAddresses_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // The addresses can be selected with the mouse, so a viewer address can be copied.
    viewerAddresses_->setTextInteractionFlags(Qt::TextSelectableByMouse);
}

void ControlWindow::BuildVideoPage() {
    videoPage_ = new QWidget;
    videoPage_->setObjectName(QStringLiteral("TabSheet5"));
    cameraLabel_ = MakeLabel(videoPage_, "Label3", 53, 36, QStringLiteral("Camera:"));
    cameraList_ = MakeList(videoPage_, "VideoSources", QRect(99, 32, 186, 21),
                           QStringLiteral("Video Sources"));
    // Starts disabled; CameraPicked enables it once a camera is picked.
    cameraPropertiesButton_ = MakeButton(videoPage_, "VideoButton", QRect(291, 30, 74, 25),
                                         QStringLiteral("&Properties"), false);
    BuildCameraCornerGroup();
}

void ControlWindow::BuildCameraCornerGroup() {
    cameraCornerGroup_ =
        MakeGroup(videoPage_, "Position", QRect(99, 59, 186, 133), QStringLiteral(" Renderer "));
    topLeft_ =
        MakeRadio(cameraCornerGroup_, "TopLeft", QRect(8, 16, 86, 17), QStringLiteral("Top-Left"));
    // Top-Left starts checked, so CheckedPlace finds a corner from the start.
    topLeft_->setChecked(true);
    topRight_ = MakeRadio(cameraCornerGroup_, "TopRight", QRect(8, 32, 86, 17),
                          QStringLiteral("Top-Right"));
    bottomLeft_ = MakeRadio(cameraCornerGroup_, "BottomLeft", QRect(8, 48, 86, 17),
                            QStringLiteral("Bottom-Left"));
    bottomRight_ = MakeRadio(cameraCornerGroup_, "BottomRight", QRect(8, 64, 86, 17),
                             QStringLiteral("Bottom-Right"));
    center_ =
        MakeRadio(cameraCornerGroup_, "Center", QRect(8, 80, 54, 17), QStringLiteral("Center"));
    hideCamera_ = MakeCheckBox(cameraCornerGroup_, "Visible", QRect(16, 103, 54, 17),
                               QStringLiteral("Hide"), false);
    // Called after every radio and the box exist, so all of them get the regular font back.
    UseRegularFont(cameraCornerGroup_);
}

void ControlWindow::BuildAudioPage() {
    audioPage_ = new QWidget;
    audioPage_->setObjectName(QStringLiteral("TabSheet3"));
    microphoneLabel_ = MakeLabel(audioPage_, "Label9", 85, 84, QStringLiteral("Microphone:"));
    microphoneList_ = MakeList(audioPage_, "AudioSources", QRect(146, 81, 186, 21),
                               QStringLiteral("Audio Sources"));
    // Mute and AEC start at the run defaults, so the first Start matches them unless the user
    // changes a box.
    const RunConfig defaults = DefaultRunConfig();
    mute_ = MakeCheckBox(audioPage_, "Mute", QRect(146, 108, 49, 17), QStringLiteral("Mute"),
                         defaults.mute);
    echoCanceller_ = MakeCheckBox(audioPage_, "Aec", QRect(146, 124, 49, 17), QStringLiteral("AEC"),
                                  defaults.aec);
    // Disabled until a microphone is picked or a run with one starts.
    microphonePropertiesButton_ = MakeButton(audioPage_, "AudioButton", QRect(258, 107, 74, 25),
                                             QStringLiteral("&Properties"), false);
}

void ControlWindow::BuildScreenPage() {
    screenPage_ = new QWidget;
    screenPage_->setObjectName(QStringLiteral("TabSheet4"));
    captureLabel_ = MakeLabel(screenPage_, "Label4", 104, 32, QStringLiteral("Capture:"));
    zoomList_ = MakeList(screenPage_, "Format", QRect(153, 29, 98, 21), QStringLiteral("Zoom"));
    // The list index is what FillSettings stores as zoom and what ZoomedSize takes, so the items
    // must follow the zoom table's order.
    for (int32_t percent : kZoomPercents) zoomList_->addItem(QString::number(percent) + "%");
    zoomList_->setCurrentIndex(DefaultRunConfig().zoom);
    rateSeparator_ = MakeLabel(screenPage_, "Label5", 254, 32, QStringLiteral(":"));
    rateEdit_ = new QLineEdit(screenPage_);
    rateEdit_->setObjectName(QStringLiteral("Edit2"));
    rateEdit_->setGeometry(260, 29, 34, 21);
    rateEdit_->setToolTip(QStringLiteral("Capture Rate"));
    // The rate runs from 1 to 30 pictures per second and starts at the default rate.
    rateUpDown_ = new UpDown(screenPage_, rateEdit_, 1, 30, DefaultRunConfig().rate);
    rateUpDown_->setObjectName(QStringLiteral("Rate"));
    rateUpDown_->setGeometry(294, 29, 16, 21);
    rateUpDown_->setToolTip(QStringLiteral("Capture Rate"));
    BuildPictureGroup();
}

void ControlWindow::BuildPictureGroup() {
    pictureGroup_ =
        MakeGroup(screenPage_, "GroupBox1", QRect(104, 56, 209, 136), QStringLiteral(" Picture: "));
    qualityLabel_ = MakeLabel(pictureGroup_, "Label6", 87, 21, QStringLiteral("Quality"));
    quality_ = new QSlider(Qt::Horizontal, pictureGroup_);
    quality_->setObjectName(QStringLiteral("Quality"));
    quality_->setGeometry(29, 40, 150, 16);
    quality_->setRange(0, 100);
    // A page step of 2 and a tick every 10 over the range 0..100.
    quality_->setPageStep(2);
    const RunConfig defaults = DefaultRunConfig();
    quality_->setValue(defaults.quality);
    quality_->setTickInterval(10);
    quality_->setTickPosition(QSlider::TicksBelow);
    // ApplyQuality keeps this tooltip on the current value afterwards.
    quality_->setToolTip(QString::number(defaults.quality));
    gray_ =
        MakeCheckBox(pictureGroup_, "Gray", QRect(36, 72, 45, 17), QStringLiteral("Gray"), defaults.gray);
    smoothing_ = MakeCheckBox(pictureGroup_, "Smooting", QRect(36, 88, 62, 17),
                              QStringLiteral("Smooting"), defaults.smoothing);
    still_ = MakeCheckBox(pictureGroup_, "Still", QRect(36, 104, 48, 17), QStringLiteral("Still"),
                          defaults.still);
    // The size label gets no geometry here; SetScreenSizeCaption sizes and places it.
    screenSize_ = new QLabel(pictureGroup_);
    screenSize_->setObjectName(QStringLiteral("ScreenSize"));
    screenSize_->setAlignment(Qt::AlignRight);
    // Runs after every control of the group exists, screenSize_ included.
    UseRegularFont(pictureGroup_);
    // A placeholder until ShowScreenSize reads the screen. It keeps this text when the screen size
    // cannot be read.
    SetScreenSizeCaption(QStringLiteral("???"));
}

void ControlWindow::BuildButtons() {
    startButton_ = MakeButton(buttonStrip_, "StartButton", QRect(130, 8, 80, 25),
                              QStringLiteral("&Start"), true);
    // Start is the default button, the one keyPressEvent falls back to on Enter.
    startButton_->setDefault(true);
    // Test starts disabled; StartRun enables it once the listener and the capture thread are up.
    testButton_ = MakeButton(buttonStrip_, "TestButton", QRect(216, 8, 80, 25),
                             QStringLiteral("&Test"), false);
}

// The label grows to the left: its right edge stays at 195.
void ControlWindow::SetScreenSizeCaption(const QString& caption) {
    screenSize_->setText(caption);
    screenSize_->adjustSize();
    // For example, a caption 58 pixels wide lands at x = 195 - 58 = 137, at y = 110.
    screenSize_->move(195 - screenSize_->width(), 110);
}
