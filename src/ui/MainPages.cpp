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
#include "ui/FormFont.h"
#include "ui/FormStyle.h"
#include "ui/Main.h"
#include "ui/PageControl.h"
#include "ui/UpDown.h"

namespace {

// The window's size is fixed, and BuildFrame derives the whole outer layout from these three
// values.
constexpr int kClientWidth = 426;
constexpr int kClientHeight = 312;
constexpr int kBorder = 4;

const QString kCaption = QStringLiteral("Deskcast, Copyright \u00A9 2026 Deskcast authors");

QPixmap RenderSvg(const QString& resource, QSize size) {
    QPixmap pixmap(size);
    // The transparent fill comes first so that parts the drawing leaves untouched show no
    // uninitialised pixels.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    // QSvgRenderer scales the drawing to the painter's whole device, so the requested size is the
    // rendered size.
    QSvgRenderer(resource).render(&painter);
    return pixmap;
}

QLabel* MakeLabel(QWidget* parent, int x, int y, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->move(x, y);
    // The label is fitted to its text, so only its top-left position is given.
    label->adjustSize();
    return label;
}

QCheckBox* MakeCheckBox(QWidget* parent, QRect geometry, const QString& text, bool checked) {
    auto* box = new QCheckBox(text, parent);
    box->setGeometry(geometry);
    box->setChecked(checked);
    return box;
}

QRadioButton* MakeRadio(QWidget* parent, QRect geometry, const QString& text) {
    auto* radio = new QRadioButton(text, parent);
    radio->setGeometry(geometry);
    return radio;
}

QComboBox* MakeList(QWidget* parent, QRect geometry, const QString& hint) {
    auto* list = new QComboBox(parent);
    list->setGeometry(geometry);
    // Because the list is not editable, a choice can only be one of the listed entries.
    list->setEditable(false);
    list->setToolTip(hint);
    return list;
}

QPushButton* MakeButton(QWidget* parent, QRect geometry, const QString& text, bool enabled) {
    auto* button = new QPushButton(text, parent);
    button->setGeometry(geometry);
    button->setEnabled(enabled);
    return button;
}

// A group box with a bold caption whose controls keep the window's regular font.
QGroupBox* MakeGroup(QWidget* parent, QRect geometry, const QString& caption) {
    auto* group = new QGroupBox(caption, parent);
    group->setGeometry(geometry);
    // Child widgets inherit this bold font, so UseRegularFont must run after the group's controls
    // exist.
    group->setFont(FormFont(true));
    return group;
}

void UseRegularFont(QGroupBox* group) {
    // Only the children present at the time of the call are reset.
    for (QWidget* child : group->findChildren<QWidget*>()) child->setFont(FormFont());
}

}  // namespace

void TForm1::BuildFrame() {
    // The window gets no maximise button, and with setFixedSize it cannot be resized.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(kCaption);
    setWindowIcon(QIcon(RenderSvg(QStringLiteral(":/icons/deskcast.svg"), QSize(32, 32))));
    setFont(FormFont());
    setFixedSize(kClientWidth, kClientHeight);
    move(0, 0);
    // This order fixes the icon indices that addTab and MuteClick use: 0 info, 1 network, 2 muted
    // microphone, 3 microphone, 4 camera, 5 binoculars.
    for (const char* name :
         {"info", "network", "microphone-muted", "microphone", "camera", "binoculars"}) {
        const QString resource = QStringLiteral(":/icons/%1.svg").arg(QLatin1String(name));
        ImageList1.append(QIcon(RenderSvg(resource, QSize(16, 16))));
    }

    // inner is 426 - 2*4 = 418, and the status line sits at y = 312 - 4 - 13 = 295.
    const int inner = kClientWidth - 2 * kBorder;
    Panel1 = new QWidget(this);
    Panel1->setGeometry(kBorder, kBorder, inner, 8);
    Status = new QLabel(this);
    Status->setGeometry(kBorder, kClientHeight - kBorder - 13, inner, 13);
    Status->setAutoFillBackground(true);
    Panel2 = new QWidget(this);
    // Panel2 is 36 high and sits directly above the status line, at y = 295 - 36 = 259.
    Panel2->setGeometry(kBorder, Status->y() - 36, inner, 36);
    PageControl1 = new PageControl(this, QSize(80, 24));
    // The pages fill the space between the top strip and Panel2: y = 12, height = 259 - 4 - 8 =
    // 247.
    PageControl1->setGeometry(kBorder, kBorder + 8, inner, Panel2->y() - kBorder - 8);

    BuildAboutPage();
    BuildNetworkPage();
    BuildVideoPage();
    BuildAudioPage();
    BuildScreenPage();
    // The tab order is About, Network, Video, Audio, Screen, which differs from the TabSheet
    // numbers. Each tab's icon is picked by its ImageList1 index.
    PageControl1->addTab(TabSheet1, ImageList1[0], QStringLiteral("&About"));
    PageControl1->addTab(TabSheet2, ImageList1[1], QStringLiteral("&Network"));
    PageControl1->addTab(TabSheet5, ImageList1[4], QStringLiteral("&Video"));
    PageControl1->addTab(TabSheet3, ImageList1[2], QStringLiteral("&Audio"));
    PageControl1->addTab(TabSheet4, ImageList1[5], QStringLiteral("&Screen"));
    PageControl1->setCurrentWidget(TabSheet1);
    // The buttons are built before the style loop so that they receive the style too.
    BuildButtons();
    // One style object for the window and all its controls, owned by the window.
    auto* style = new FormStyle;
    style->setParent(this);
    setStyle(style);
    // A control created after this loop would keep the default style.
    for (QWidget* child : findChildren<QWidget*>()) child->setStyle(style);
}

void TForm1::BuildAboutPage() {
    // The pages are made without a parent and go to the page control through addTab in BuildFrame.
    TabSheet1 = new QWidget;
    Image1 = new QLabel(TabSheet1);
    Image1->setGeometry(116, 35, 186, 78);
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setPixmap(RenderSvg(QStringLiteral(":/icons/logo.svg"), QSize(186, 78)));
    const QString web = QStringLiteral(DESKCAST_WEB_URL);
    // The tooltip doubles as the link that Image1Click opens, and the hand cursor appears only
    // when there is a link.
    Image1->setToolTip(web);
    if (!web.isEmpty()) Image1->setCursor(Qt::PointingHandCursor);
    // A QLabel has no click signal, so its mouse events are routed to eventFilter.
    Image1->installEventFilter(this);
    Label7 = MakeLabel(TabSheet1, 99, 116, kCaption);
    Label8 = MakeLabel(TabSheet1, 164, 133, QStringLiteral("All rights reserved."));
    Image4 = new QLabel(TabSheet1);
    Image4->setGeometry(193, 152, 32, 32);
    Image4->setPixmap(RenderSvg(QStringLiteral(":/icons/mail.svg"), QSize(32, 32)));
    Image4->setCursor(Qt::PointingHandCursor);
    Image4->setToolTip(QStringLiteral(DESKCAST_MAIL_ADDRESS));
    // The mail icon is hidden when no mail address is configured.
    Image4->setVisible(!QStringLiteral(DESKCAST_MAIL_ADDRESS).isEmpty());
    Image4->installEventFilter(this);
}

void TForm1::BuildNetworkPage() {
    TabSheet2 = new QWidget;
    Label1 = MakeLabel(TabSheet2, 102, 104, QStringLiteral("http://"));
    Host = MakeList(TabSheet2, QRect(138, 100, 116, 21), QStringLiteral("Host"));
    Label2 = MakeLabel(TabSheet2, 256, 102, QStringLiteral(":"));
    Label2->setAlignment(Qt::AlignCenter);
    Edit1 = new QLineEdit(TabSheet2);
    Edit1->setGeometry(262, 100, 38, 21);
    // The Port spin is bound to Edit1, ranges 0 to 32000 and starts at the default port.
    // FillSettings and TestAddress read its position.
    Port = new UpDown(TabSheet2, Edit1, 0, 32000, DefaultRunConfig().port);
    Port->setGeometry(300, 100, 16, 21);
    Port->setToolTip(QStringLiteral("Port"));
    viewerAddresses = new QLabel(TabSheet2);
    viewerAddresses->setObjectName(QStringLiteral("ViewerAddresses"));
    viewerAddresses->setGeometry(16, 132, 378, 96);
    viewerAddresses->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // The text is selectable so that a viewer address can be copied.
    viewerAddresses->setTextInteractionFlags(Qt::TextSelectableByMouse);
}

void TForm1::BuildVideoPage() {
    TabSheet5 = new QWidget;
    Label3 = MakeLabel(TabSheet5, 53, 36, QStringLiteral("Camera:"));
    VideoSources = MakeList(TabSheet5, QRect(99, 32, 186, 21), QStringLiteral("Video Sources"));
    VideoButton =
        MakeButton(TabSheet5, QRect(291, 30, 74, 25), QStringLiteral("&Properties"), false);
    BuildRendererGroup();
}

void TForm1::BuildRendererGroup() {
    Position = MakeGroup(TabSheet5, QRect(99, 59, 186, 133), QStringLiteral(" Renderer "));
    TopLeft = MakeRadio(Position, QRect(8, 16, 86, 17), QStringLiteral("Top-Left"));
    // Top-left is checked at the start, which matches the fallback when none is checked.
    TopLeft->setChecked(true);
    TopRight = MakeRadio(Position, QRect(8, 32, 86, 17), QStringLiteral("Top-Right"));
    BottomLeft = MakeRadio(Position, QRect(8, 48, 86, 17), QStringLiteral("Bottom-Left"));
    BottomRight = MakeRadio(Position, QRect(8, 64, 86, 17), QStringLiteral("Bottom-Right"));
    Center = MakeRadio(Position, QRect(8, 80, 54, 17), QStringLiteral("Center"));
    // Unticked at the start, so the camera window is shown.
    Visible = MakeCheckBox(Position, QRect(16, 103, 54, 17), QStringLiteral("Hide"), false);
    UseRegularFont(Position);
}

void TForm1::BuildAudioPage() {
    TabSheet3 = new QWidget;
    Label9 = MakeLabel(TabSheet3, 85, 84, QStringLiteral("Microphone:"));
    AudioSources = MakeList(TabSheet3, QRect(146, 81, 186, 21), QStringLiteral("Audio Sources"));
    const RunConfig defaults = DefaultRunConfig();
    Mute = MakeCheckBox(TabSheet3, QRect(146, 108, 49, 17), QStringLiteral("Mute"), defaults.mute);
    Aec = MakeCheckBox(TabSheet3, QRect(146, 124, 49, 17), QStringLiteral("AEC"), defaults.aec);
    AudioButton =
        MakeButton(TabSheet3, QRect(258, 107, 74, 25), QStringLiteral("&Properties"), false);
}

void TForm1::BuildScreenPage() {
    TabSheet4 = new QWidget;
    Label4 = MakeLabel(TabSheet4, 104, 32, QStringLiteral("Capture:"));
    Format = MakeList(TabSheet4, QRect(153, 29, 98, 21), QStringLiteral("Zoom"));
    // Entry i shows kZoomPercents[i], so the list index is the zoom index that FormatChange and
    // FillSettings use.
    for (int32_t percent : kZoomPercents) Format->addItem(QString::number(percent) + "%");
    // The Format signal is not connected yet, so this does not run FormatChange before ScreenSize
    // exists.
    Format->setCurrentIndex(DefaultRunConfig().zoom);
    Label5 = MakeLabel(TabSheet4, 254, 32, QStringLiteral(":"));
    Edit2 = new QLineEdit(TabSheet4);
    Edit2->setGeometry(260, 29, 34, 21);
    Edit2->setToolTip(QStringLiteral("Capture Rate"));
    // The capture rate ranges from 1 to 30 and starts at the default rate.
    Rate = new UpDown(TabSheet4, Edit2, 1, 30, DefaultRunConfig().rate);
    Rate->setGeometry(294, 29, 16, 21);
    Rate->setToolTip(QStringLiteral("Capture Rate"));
    BuildPictureGroup();
}

void TForm1::BuildPictureGroup() {
    GroupBox1 = MakeGroup(TabSheet4, QRect(104, 56, 209, 136), QStringLiteral(" Picture: "));
    Label6 = MakeLabel(GroupBox1, 87, 21, QStringLiteral("Quality"));
    Quality = new QSlider(Qt::Horizontal, GroupBox1);
    Quality->setGeometry(29, 40, 150, 16);
    Quality->setRange(0, 100);
    // Page Up and Page Down move the slider by 2, and the ticks mark every 10 of the 0 to 100
    // range.
    Quality->setPageStep(2);
    const RunConfig defaults = DefaultRunConfig();
    Quality->setValue(defaults.quality);
    Quality->setTickInterval(10);
    Quality->setTickPosition(QSlider::TicksBelow);
    Quality->setToolTip(QString::number(defaults.quality));
    Gray = MakeCheckBox(GroupBox1, QRect(36, 72, 45, 17), QStringLiteral("Gray"), defaults.gray);
    Smooting = MakeCheckBox(GroupBox1, QRect(36, 88, 62, 17), QStringLiteral("Smooting"),
                            defaults.smoothing);
    Still =
        MakeCheckBox(GroupBox1, QRect(36, 104, 48, 17), QStringLiteral("Still"), defaults.still);
    ScreenSize = new QLabel(GroupBox1);
    ScreenSize->setAlignment(Qt::AlignRight);
    UseRegularFont(GroupBox1);
    // This placeholder stays until FormatChange can read the screen size.
    SetScreenSizeCaption(QStringLiteral("???"));
}

void TForm1::BuildButtons() {
    StartButton = MakeButton(Panel2, QRect(130, 8, 80, 25), QStringLiteral("&Start"), true);
    // keyPressEvent also falls back to StartButton when no push button has focus.
    StartButton->setDefault(true);
    // Test stays disabled until StartRun finds the listener and the engine thread up.
    TestButton = MakeButton(Panel2, QRect(216, 8, 80, 25), QStringLiteral("&Test"), false);
}

// The label grows to the left: its right edge stays at 195.
void TForm1::SetScreenSizeCaption(const QString& caption) {
    ScreenSize->setText(caption);
    ScreenSize->adjustSize();
    // For example, a 60-pixel-wide caption lands at x = 135, so its right edge stays at 195.
    ScreenSize->move(195 - ScreenSize->width(), 110);
}
