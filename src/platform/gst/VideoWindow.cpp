/*
 * Points a renderer's video overlay at a window of the program's and sets where the picture goes
 * inside it. put_Owner must come first, because it enables SetWindowPosition.
 */
#include "platform/gst/VideoWindow.h"

#include <gst/video/videooverlay.h>

#include "platform/gst/MediaInternal.h"

namespace media {

VideoWindow::VideoWindow(std::shared_ptr<PipelineState> state, GstElement* overlay)
    : state_(std::move(state)), overlay_(overlay) {}

VideoWindow::~VideoWindow() {
    // Drops the reference the constructor took over.
    gst_object_unref(overlay_);
}

HRESULT VideoWindow::put_Owner(WindowHandle owner) {
    gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(overlay_), static_cast<guintptr>(owner));
    // An owner of 0 detaches the renderer and makes SetWindowPosition fail again.
    owned_ = owner != 0;
    return S_OK;
}

HRESULT VideoWindow::put_WindowStyle(int32_t) {
    return S_OK;
}

HRESULT VideoWindow::SetWindowPosition(int32_t left, int32_t top, int32_t width, int32_t height) {
    if (!owned_) return E_UNEXPECTED;
    if (width <= 0 || height <= 0) return E_INVALIDARG;
    // When the overlay refuses the rectangle, the call reports E_FAIL.
    return gst_video_overlay_set_render_rectangle(GST_VIDEO_OVERLAY(overlay_), left, top, width,
                                                  height)
               ? S_OK
               : E_FAIL;
}

}  // namespace media
