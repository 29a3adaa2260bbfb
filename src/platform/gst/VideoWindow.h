#pragma once
#include <cstdint>
#include <memory>

#include "platform/Com.h"
#include "platform/WindowHandle.h"

typedef struct _GstElement GstElement;

namespace media {

struct PipelineState;

// Where a graph's video renderer draws: into a window of the program's, at a rectangle of it.
// Thread that builds the graph; best set before the graph runs.
class VideoWindow {
  public:
    VideoWindow(std::shared_ptr<PipelineState> state, GstElement* overlay);  // takes a reference
    ~VideoWindow();
    VideoWindow(const VideoWindow&) = delete;
    VideoWindow& operator=(const VideoWindow&) = delete;

    // The renderer draws into this window (an X11 window id) from now on.
    HRESULT put_Owner(WindowHandle owner);
    // The renderer draws straight into its owner and has no window of its own to style: the
    // style is accepted and has no effect.
    HRESULT put_WindowStyle(int32_t style);
    // The picture's rectangle in the owner's coordinates. E_UNEXPECTED before put_Owner.
    HRESULT SetWindowPosition(int32_t left, int32_t top, int32_t width, int32_t height);

  private:
    std::shared_ptr<PipelineState> state_;
    GstElement* overlay_;
    bool owned_ = false;
};

}  // namespace media
