#pragma once
// The capture loop of one streaming run: its own thread takes a picture of the screen at every
// slot of a fixed timeline of `rate` pictures a second while anybody watches, and sleeps while
// nobody does; the picture pipeline does the work and hands each picture to the listener.
#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/FrameScheduler.h"
#include "engine/LiveControls.h"
#include "engine/PicturePipeline.h"
#include "engine/RunConfig.h"
#include "engine/RunResult.h"
#include "platform/threads/Event.h"
#include "platform/threads/Thread.h"

class CServer;
class CameraFrames;
class WebRtcHub;

class CaptureLoop : public CThread {
  public:
    // Opens the screen and builds the pipeline for the configuration's zoom; screen() says how
    // that went. Pictures go to `server`, whose viewer arrivals wake the loop, and their planes
    // to `webrtc` when there is one (its sessions count as viewers and wake the loop too);
    // `live`, `server` and `webrtc` outlive the loop, and the owner clears the viewer
    // listeners before the loop goes. Does not start the loop's thread. Owner's thread; blocks
    // on the display server (and, on Wayland, on the portal's share dialog the first time).
    CaptureLoop(const RunConfig& config, const LiveControls& live, CServer& server,
                WebRtcHub* webrtc = nullptr);
    // Releases the pipeline. Only after the loop's thread has ended.
    ~CaptureLoop() override;

    // CThread's, and also wakes the loop, which may be waiting for a viewer. Any thread.
    int32_t RequestStop();

    // Draws the camera's frames into the pictures (PicturePipeline::AddCamera); nothing
    // without a screen. Owner's thread, before Start.
    void AddCamera(std::shared_ptr<const CameraFrames> camera);

    // What became of the screen: ok, or the step that failed and why. Fixed at construction.
    const PieceResult& screen() const { return screen_; }
    // The display server the pictures come from (X11 or Wayland). Fixed at construction.
    ScreenKind screenKind() const { return screenKind_; }
    // The pipeline, for its sizes (any thread) and its picture (while nothing changes on the
    // screen, or the loop's thread does not run); null when the run has no screen.
    const PicturePipeline* pipeline() const { return pipeline_.get(); }
    // What the loop did (all zero without a screen); any thread.
    const PicturePipeline::Work& work() const { return pipeline_ ? pipeline_->work() : idle_; }

  protected:
    // The loop, until a stop is requested.
    int32_t Run() override;

  private:
    // Waits until the next picture is due, a viewer arrives or a stop is requested; false on
    // the stop.
    bool WaitForSlot(bool& streaming, bool& arrived);
    int32_t Viewers() const;

    const LiveControls& live_;
    CServer& server_;
    WebRtcHub* const webrtc_;
    PieceResult screen_;
    ScreenKind screenKind_ = ScreenKind::X11;
    std::unique_ptr<PicturePipeline> pipeline_;
    const PicturePipeline::Work idle_;

    FrameScheduler schedule_;
    ManualResetEvent wake_;  // a viewer arrived, or a stop was requested
    std::atomic<bool> viewerArrived_{false};
};
