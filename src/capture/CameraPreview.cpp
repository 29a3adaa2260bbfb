/*
 * Opens a camera as a GStreamer pipeline that draws straight into a given X11 window; the program
 * keeps no copy of the pictures. Open makes the pipeline, adds the device and asks for exactly the
 * requested size and rate. It then picks an X sink that works on this display, links the elements,
 * hands the sink the window and starts playing. Each failure returns its step name and reason.
 * There is no callback and no shared picture, so State holds only the pipeline and the device
 * element.
 */
#include "capture/CameraPreview.h"

#include <gst/video/videooverlay.h>

#include "capture/DeviceLookup.h"
#include "platform/gst/Pipeline.h"

using media::GstPtr;

// The pipeline: camera -> capsfilter -> (jpegdec) -> videoconvert -> videoscale -> X sink.
struct CameraPreview::State {
    std::unique_ptr<media::Pipeline> pipeline;
    GstElement* device = nullptr;  // owned by the pipeline
};

namespace {

constexpr const char* kOpenStep = "make the graph";
constexpr const char* kFormatStep = "set the picture format";
constexpr const char* kRendererStep = "add the video renderer";
constexpr const char* kConnectStep = "connect the camera to the renderer";
constexpr const char* kStartStep = "start the graph";

// The camera's preferred pixel format (its first) at the size and rate; null when the camera
// does not offer that combination.
GstPtr<GstCaps> PictureCaps(const GstCaps* offered, CameraPreview::Size size, int rate) {
    if (gst_caps_get_size(offered) == 0) return nullptr;
    const GstStructure* first = gst_caps_get_structure(offered, 0);
    const bool jpeg = gst_structure_has_name(first, "image/jpeg");
    if (!jpeg && !gst_structure_has_name(first, "video/x-raw")) return nullptr;
    GstPtr<GstCaps> caps = media::Adopt(gst_caps_new_empty_simple(gst_structure_get_name(first)));
    const char* format = gst_structure_get_string(first, "format");
    if (!jpeg && format != nullptr)
        gst_caps_set_simple(caps.get(), "format", G_TYPE_STRING, format, nullptr);
    // Size and rate are fixed together. For example, a camera offering 640x480 only at 15 fails a
    // request for 640x480 at 30.
    gst_caps_set_simple(caps.get(), "width", G_TYPE_INT, size.width, "height", G_TYPE_INT,
                        size.height, "framerate", GST_TYPE_FRACTION, rate, 1, nullptr);
    if (!gst_caps_can_intersect(caps.get(), offered)) return nullptr;
    return caps;
}

// A sink that can reach READY has found its display and, for XVideo, a port.
GstPtr<GstElement> ReadySink(const char* factory) {
    GstPtr<GstElement> sink = media::SinkRef(gst_element_factory_make(factory, nullptr));
    if (!sink) return nullptr;
    // Reaching READY opens the display. The sink is set back to NULL either way, so it joins the
    // pipeline unstarted.
    const bool ready =
        gst_element_set_state(sink.get(), GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
    gst_element_set_state(sink.get(), GST_STATE_NULL);
    return ready ? std::move(sink) : nullptr;
}

// XVideo scales in the server; plain X images are the fallback where the server has no XVideo
// port (virtual frame buffers, some remote displays).
GstPtr<GstElement> VideoSink() {
    GstPtr<GstElement> sink = ReadySink("xvimagesink");
    // ximagesink is tried only when xvimagesink cannot reach READY; the answer is null when
    // neither can.
    return sink ? std::move(sink) : ReadySink("ximagesink");
}

bool Connect(media::Pipeline& pipeline, GstElement* device, GstCaps* caps, GstElement* sink) {
    GstElement* filter = pipeline.Make("capsfilter");
    const bool jpeg = gst_structure_has_name(gst_caps_get_structure(caps, 0), "image/jpeg");
    GstElement* decoder = jpeg ? pipeline.Make("jpegdec") : nullptr;
    GstElement* convert = pipeline.Make("videoconvert");
    GstElement* scale = pipeline.Make("videoscale");
    if (filter == nullptr || (jpeg && decoder == nullptr) || convert == nullptr || scale == nullptr)
        return false;
    g_object_set(filter, "caps", caps, nullptr);
    // The sink goes last in the chain; Open added it to the pipeline before this call.
    return media::Pipeline::Link({device, filter, decoder, convert, scale, sink});
}

void PlaceInWindow(GstElement* sink, WindowHandle window, CameraPreview::Size size) {
    GstVideoOverlay* overlay = GST_VIDEO_OVERLAY(sink);
    // The X11 window id is passed as the overlay handle, so the sink draws there.
    gst_video_overlay_set_window_handle(overlay, static_cast<guintptr>(window));
    gst_video_overlay_set_render_rectangle(overlay, 0, 0, size.width, size.height);
}

}  // namespace

CameraPreview::CameraPreview(std::unique_ptr<State> state) : state_(std::move(state)) {}
CameraPreview::~CameraPreview() = default;
CameraPreview::CameraPreview(CameraPreview&&) noexcept = default;
CameraPreview& CameraPreview::operator=(CameraPreview&&) noexcept = default;

std::string CameraPreview::StreamError() const {
    return state_ ? state_->pipeline->FirstError() : std::string();
}

GstElement* CameraPreview::Device() const {
    return state_ ? state_->device : nullptr;
}

Expected<CameraPreview> CameraPreview::Open(const std::string& name, WindowHandle window, Size size,
                                            int rate) {
    auto pipeline = media::Pipeline::Create("camera '" + name + "'", kOpenStep);
    if (!pipeline) return pipeline.error();
    auto state = std::make_unique<State>();
    state->pipeline = std::move(*pipeline);
    media::Pipeline& graph = *state->pipeline;
    auto device = capture_detail::AddDevice(graph, DeviceKind::Camera, name);
    if (!device) return device.error();
    state->device = device->element;
    // Checked only after the device was added, so a bad size or rate still probes the devices;
    // state and its pipeline are dropped on return.
    if (size.width <= 0 || size.height <= 0 || rate < 1)
        return Failure{kFormatStep, "the picture size and rate must be above 0"};
    GstPtr<GstCaps> caps = PictureCaps(device->offered.get(), size, rate);
    if (!caps) return Failure{kFormatStep, "the camera does not offer that size and rate"};
    GstPtr<GstElement> sink = VideoSink();
    if (!sink || !graph.Add(sink.get()))
        return graph.FailedAt(kRendererStep, "no video sink can draw on this display");
    if (!Connect(graph, state->device, caps.get(), sink.get()))
        return graph.FailedAt(kConnectStep, "the camera's pictures do not fit the renderer");
    // With a window of 0, the sink is given no window handle or rectangle.
    if (window != 0) PlaceInWindow(sink.get(), window, size);
    // The window is set before Play, so the sink draws into it from the first picture.
    if (!graph.Play()) return graph.FailedAt(kStartStep, "the camera refused to start");
    return CameraPreview(std::move(state));
}
