#pragma once
// The control window: five pages of settings, the Start/Stop and Test buttons and a status line.
// Start builds a run configuration from the controls and hands it to a new run; the live
// controls write single fields of the configuration and, while a run goes, its live controls.
// The controls are private: each carries the object name of the window's design, by which tools
// and tests find it. Everything here runs on the UI thread.
#include <QIcon>
#include <QList>
#include <QWidget>
#include <memory>
#include <optional>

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
class CaptureLoop;
class PageControl;
class StreamRun;
class RendererWindow;
class UpDown;

class ControlWindow : public QWidget {
    Q_OBJECT
  public:
    // Builds every control with its design value, fills the device and host lists and the
    // screen-size label. `listenOptions` (address, token, admission pace, TLS files) and
    // `webrtc` (from the command line) are copied into the record at every Start. May block on
    // the device catalogue and the resolver.
    explicit ControlWindow(ListenOptions listenOptions = {}, WebRtcConfig webrtc = {},
                           QWidget* owner = nullptr);
    // Ends a run that is still going (the Stop sequence) before the controls go.
    ~ControlWindow() override;

    // The stream's address as the Test button opens it: "http://" host ":" port.
    QString TestAddress() const;
    // The configuration the last Start handed to the run, its live values as the live controls
    // set them since (idle as well as running).
    const RunConfig& settings() const { return settings_; }
    // The engine of the current run; null while idle.
    CaptureLoop* grabber() const { return grabber_; }
    // The current run, from Start to Stop; null while idle.
    const StreamRun* run() const { return run_.get(); }
    // The camera's host window during a run with a camera; null otherwise.
    RendererWindow* cameraWindow() const { return cameraWindow_; }
    // The pages' icons by index: information, network, microphone muted, microphone, camera,
    // binoculars.
    const QList<QIcon>& pageIcons() const { return pageIcons_; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void FillHostList();
    void ShowScreenSize();
    void OpenWebSite();
    void WriteMail();
    void StopIfRunning();

    // Starts a run when idle, stops it otherwise. Stop blocks until the engine's thread ended.
    void StartOrStop();
    void ApplyQuality();
    void ApplyGray();
    void ApplySmoothing();
    void ApplyStill();
    void ApplyMute();
    void ApplyEchoCanceller();
    void MicrophonePicked();
    void CameraPicked();
    void ShowMicrophoneProperties();
    void ShowCameraProperties();
    void PlaceCameraWindow();
    void OpenStreamAddress();

    void BuildFrame();
    void BuildAboutPage();
    void BuildNetworkPage();
    void BuildVideoPage();
    void BuildCameraCornerGroup();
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
    // The corner the camera buttons say; none when none is checked.
    std::optional<CameraPlace> CheckedPlace() const;
    void SetScreenSizeCaption(const QString& caption);

    // The run works on its own copy of the record, which the live handlers write as well.
    RunConfig settings_;
    ListenOptions listenOptions_;
    WebRtcConfig webrtc_;
    // The current run, from Start to Stop, and its engine (null while idle).
    std::unique_ptr<StreamRun> run_;
    CaptureLoop* grabber_ = nullptr;
    // The camera's host window during a run with a camera.
    RendererWindow* cameraWindow_ = nullptr;

    QList<QIcon> pageIcons_;
    QWidget* topStrip_ = nullptr;
    PageControl* pages_ = nullptr;
    QWidget* buttonStrip_ = nullptr;
    QLabel* statusLine_ = nullptr;

    QWidget* aboutPage_ = nullptr;
    QLabel* logo_ = nullptr;
    QLabel* copyrightLabel_ = nullptr;
    QLabel* rightsLabel_ = nullptr;
    QLabel* mailIcon_ = nullptr;

    QWidget* networkPage_ = nullptr;
    QLabel* schemeLabel_ = nullptr;
    QComboBox* hostList_ = nullptr;
    QLabel* portSeparator_ = nullptr;
    QLineEdit* portEdit_ = nullptr;
    UpDown* portUpDown_ = nullptr;
    QLabel* viewerAddresses_ = nullptr;  // during a run: what viewers on the network open

    QWidget* videoPage_ = nullptr;
    QLabel* cameraLabel_ = nullptr;
    QComboBox* cameraList_ = nullptr;
    QPushButton* cameraPropertiesButton_ = nullptr;
    QGroupBox* cameraCornerGroup_ = nullptr;
    QRadioButton* topLeft_ = nullptr;
    QRadioButton* topRight_ = nullptr;
    QRadioButton* bottomLeft_ = nullptr;
    QRadioButton* bottomRight_ = nullptr;
    QRadioButton* center_ = nullptr;
    QCheckBox* hideCamera_ = nullptr;  // captioned "Hide": ticked hides the camera window

    QWidget* audioPage_ = nullptr;
    QLabel* microphoneLabel_ = nullptr;
    QComboBox* microphoneList_ = nullptr;
    QCheckBox* mute_ = nullptr;
    QCheckBox* echoCanceller_ = nullptr;
    QPushButton* microphonePropertiesButton_ = nullptr;

    QWidget* screenPage_ = nullptr;
    QLabel* captureLabel_ = nullptr;
    QComboBox* zoomList_ = nullptr;
    QLabel* rateSeparator_ = nullptr;
    QLineEdit* rateEdit_ = nullptr;
    UpDown* rateUpDown_ = nullptr;
    QGroupBox* pictureGroup_ = nullptr;
    QLabel* qualityLabel_ = nullptr;
    QSlider* quality_ = nullptr;
    QCheckBox* gray_ = nullptr;
    QCheckBox* smoothing_ = nullptr;
    QCheckBox* still_ = nullptr;
    QLabel* screenSize_ = nullptr;

    QPushButton* startButton_ = nullptr;
    QPushButton* testButton_ = nullptr;
};
