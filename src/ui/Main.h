#pragma once
// The control window: five pages of settings, the Start/Stop and Test buttons and a status line.
// Start builds a run configuration from the controls into `settings` and hands it to a new run;
// the live controls write single fields of `settings` and, while a run goes, its live controls.
// Everything here runs on the UI thread.
#include <QIcon>
#include <QList>
#include <QWidget>
#include <memory>

#include "engine/LiveControls.h"
#include "engine/RunConfig.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class CDevice;
class CScreenGrabber;
class PageControl;
class StreamRun;
class RendererWindow;
class UpDown;

class TForm1 : public QWidget {
    Q_OBJECT
  public:
    // Builds every control with its design value, fills the device and host lists and the
    // screen-size label. May block on the device catalogue and the resolver.
    explicit TForm1(QWidget* owner = nullptr);
    // Ends a run that is still going (the Stop sequence) before the controls go.
    ~TForm1() override;

    void FillHostList();
    void FormatChange();
    void Image1Click();
    void Image4Click();
    void FormDestroy();

    // Starts a run when idle, stops it otherwise. Stop blocks until the engine's thread ended.
    void StartButtonClick();
    void QualityChange();
    void GrayClick();
    void SmootingClick();
    void StillClick();
    void MuteClick();
    void AecClick();
    void AudioSourcesChange();
    void VideoSourcesChange();
    void AudioButtonClick();
    void VideoButtonClick();
    void ShowRenderer();
    void TestButtonClick();

    // The stream's address as the Test button opens it: "http://" host ":" port.
    QString TestAddress() const;

    // The configuration the last Start handed to the run, its live values as the live controls
    // set them since (idle as well as running).
    RunConfig settings;
    // The listener's address, token and admission pace, from the command line; every Start
    // copies them into the configuration.
    ListenOptions listenOptions;
    // The current run, from Start to Stop, and its engine (null while idle).
    std::unique_ptr<StreamRun> run;
    CScreenGrabber* grabber = nullptr;
    std::unique_ptr<CDevice> device;
    // The camera's host window during a run with a camera.
    RendererWindow* renderer = nullptr;

    // Icons by index: information, network, microphone muted, microphone, camera, binoculars.
    QList<QIcon> ImageList1;
    QWidget* Panel1 = nullptr;
    PageControl* PageControl1 = nullptr;
    QWidget* Panel2 = nullptr;
    QLabel* Status = nullptr;

    QWidget* TabSheet1 = nullptr;  // About
    QLabel* Image1 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Label8 = nullptr;
    QLabel* Image4 = nullptr;

    QWidget* TabSheet2 = nullptr;  // Network
    QLabel* Label1 = nullptr;
    QComboBox* Host = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* Edit1 = nullptr;
    UpDown* Port = nullptr;
    QLabel* viewerAddresses = nullptr;  // during a run: what viewers on the network open

    QWidget* TabSheet5 = nullptr;  // Video
    QLabel* Label3 = nullptr;
    QComboBox* VideoSources = nullptr;
    QPushButton* VideoButton = nullptr;
    QGroupBox* Position = nullptr;
    QRadioButton* TopLeft = nullptr;
    QRadioButton* TopRight = nullptr;
    QRadioButton* BottomLeft = nullptr;
    QRadioButton* BottomRight = nullptr;
    QRadioButton* Center = nullptr;
    QCheckBox* Visible = nullptr;  // captioned "Hide": ticked hides the camera window

    QWidget* TabSheet3 = nullptr;  // Audio
    QLabel* Label9 = nullptr;
    QComboBox* AudioSources = nullptr;
    QCheckBox* Mute = nullptr;
    QCheckBox* Aec = nullptr;
    QPushButton* AudioButton = nullptr;

    QWidget* TabSheet4 = nullptr;  // Screen
    QLabel* Label4 = nullptr;
    QComboBox* Format = nullptr;
    QLabel* Label5 = nullptr;
    QLineEdit* Edit2 = nullptr;
    UpDown* Rate = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label6 = nullptr;
    QSlider* Quality = nullptr;
    QCheckBox* Gray = nullptr;
    QCheckBox* Smooting = nullptr;
    QCheckBox* Still = nullptr;
    QLabel* ScreenSize = nullptr;

    QPushButton* StartButton = nullptr;
    QPushButton* TestButton = nullptr;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void BuildFrame();
    void BuildAboutPage();
    void BuildNetworkPage();
    void BuildVideoPage();
    void BuildRendererGroup();
    void BuildAudioPage();
    void BuildScreenPage();
    void BuildPictureGroup();
    void BuildButtons();
    void ConnectHandlers();
    void FillDeviceLists();

    void FillSettings();
    void StartRun();
    void StopRun();
    // Lists the addresses viewers on the network open, on the Network page.
    void ShowViewerAddresses();
    // Writes a live value into the window's configuration and into the running run's controls.
    template <typename T>
    void SetLive(T RunConfig::*field, Live<T> LiveControls::*control, T value);
    void SetScreenSizeCaption(const QString& caption);
};

// The program's one control window.
extern TForm1* Form1;
