#pragma once
// One streaming run, apart from any window: what the control window's Start and Stop and the
// headless mode both use. It keeps its configuration and the live controls, builds the engine
// from them, starts and stops the capture thread, owns every handle of the run and says what
// became of each piece. Everything here runs on the owner's thread, except that the live
// controls may be written from it at any time (see LiveControls).
#include <memory>
#include <string>

#include "engine/Listener.h"
#include "engine/LiveControls.h"
#include "engine/RunConfig.h"
#include "engine/RunResult.h"
#include "server/RunState.h"

class CAudioIn;
class Microphone;
class CServer;
class CaptureLoop;
class CameraPreview;
class CameraFrames;
class WebRtcHub;

class StreamRun {
  public:
    // Keeps the configuration and starts the live controls from it; builds nothing yet.
    explicit StreamRun(RunConfig config);
    // Stops a run that is still going.
    ~StreamRun();
    StreamRun(const StreamRun&) = delete;
    StreamRun& operator=(const StreamRun&) = delete;

    // Opens the listener and, when it listens, builds the capture loop (screen and surfaces),
    // the microphone and the camera, and starts the loop's thread. Logs the start with its settings
    // (never the token) and each piece that failed with what was being done. Once per object. May
    // block while devices and the X server answer.
    const RunResult& Start();
    // Requests the capture thread's stop, waits for its end however long it takes (saying so
    // every 30 s), then tears the run down, closing every client. Logs the stop. Idempotent.
    void Stop();

    // What the run was started with.
    const RunConfig& config() const { return config_; }
    // What may change while it runs; read by the capture thread and the microphone.
    LiveControls& live() { return live_; }
    const LiveControls& live() const { return live_; }
    // What Start made of each piece.
    const RunResult& result() const { return result_; }
    // The same, with a device that reported a failure while streaming marked failed.
    RunResult CurrentResult() const;
    // The status line for the result: "OK." (followed by what is missing and why when a run
    // has no pictures, no sound or no camera picture), "Network error. Cannot start server."
    // or "System error. Cannot start capture.".
    std::string StatusText() const;
    // The port the listener is bound to (the system's pick when port 0 was asked for); the
    // asked port when there is no listener.
    int BoundPort() const;
    // The capture loop while the run is built; null before Start, after Stop, and when the
    // listener did not listen.
    CaptureLoop* grabber() const { return grabber_.get(); }
    // The microphone's and the camera's graphs while the run has them (the window's Properties
    // buttons show their pages); null otherwise.
    const Microphone* microphone() const { return microphone_.get(); }
    const CameraPreview* camera() const { return camera_.get(); }
    // The camera's frames while the run draws them into the pictures (see CameraInPicture);
    // null otherwise, camera() then being the camera's graph.
    const CameraFrames* cameraFrames() const { return cameraFrames_.get(); }
    // The listener from Start to Stop (benchmarks count its clients); null otherwise.
    CServer* server() const { return server_.get(); }
    // The WebRTC sessions from Start to Stop when WebRTC is on; null otherwise.
    WebRtcHub* webrtc() const { return webrtc_.get(); }

  private:
    WhepEndpoint MakeWebRtc();
    void MakeRtpCopies();
    bool OpenTheListener();
    void AttachMedia();
    void AttachCamera();
    void DetachMedia();
    // What the state document says of this run. Any server thread, until the listener closes.
    RunState DescribeRun() const;
    void LogStart() const;
    void LogFailures() const;

    const RunConfig config_;
    LiveControls live_;  // the loop and the microphone keep its address: this object never moves
    std::shared_ptr<WebRtcHub> webrtc_;  // shared with the listener, which answers /whep
    Listener server_;
    std::unique_ptr<CaptureLoop> grabber_;
    std::unique_ptr<CAudioIn> audioSink_;  // what the microphone graph calls
    std::unique_ptr<Microphone> microphone_;
    std::unique_ptr<CameraPreview> camera_;
    std::shared_ptr<const CameraFrames> cameraFrames_;  // shared with the pipeline that draws them
    // The loop's sizes, fixed once it is built: the state document reads them from any thread.
    int32_t screenWidth_ = 0, screenHeight_ = 0, pictureWidth_ = 0, pictureHeight_ = 0;
    RunResult result_;
    bool started_ = false;
};

// The status line's text for a result (see StreamRun::StatusText).
std::string StatusTextOf(const RunResult& result);
