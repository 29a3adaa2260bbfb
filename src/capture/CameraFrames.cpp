/*
 * Opens a camera as a GStreamer pipeline ending in an appsink, and keeps the newest picture,
 * converted to B,G,R,X at a fixed size, for any thread to read. Open checks the size and rate,
 * makes the pipeline, adds the device, picks the camera's caps, links the elements and starts
 * playing; each failure returns the name of its step. The appsink callback runs on the streaming
 * thread. It copies each picture into a fresh vector and swaps it into State::newest under the
 * mutex, so readers share the pixels without further locking. State lives on the heap, so the
 * pointer given to the callback stays put when CameraFrames is moved.
 */
#include "capture/CameraFrames.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <cstring>
#include <mutex>

#include "capture/DeviceLookup.h"
#include "platform/gst/Pipeline.h"

using media::GstPtr;

// The pipeline: camera -> capsfilter -> (jpegdec) -> videoscale -> videoconvert -> capsfilter
// (B,G,R,X at the size) -> appsink, whose callback keeps the newest picture.
struct CameraFrames::State {
    // Destroyed first in ~State, before the mutex and newest that its streaming thread uses.
    std::unique_ptr<media::Pipeline> pipeline;
    GstElement* device = nullptr;  // owned by the pipeline
    // The size the grabber caps ask for; OnSample drops any picture of another size.
    Size size;

    mutable std::mutex lock;
    Frame newest;  // under lock

    // The pipeline stops first: its streaming thread writes `newest` until it has stopped.
    ~State() { pipeline.reset(); }

    // A plain function for the appsink's C callback table; self is the State that Open passes to
    // Connect.
    static GstFlowReturn NewSample(GstAppSink* sink, gpointer self) {
        return static_cast<State*>(self)->OnSample(sink);
    }
    // The camera's streaming thread.
    GstFlowReturn OnSample(GstAppSink* sink);
};

namespace {

constexpr const char* kOpenStep = "make the graph";
constexpr const char* kFormatStep = "set the picture format";
constexpr const char* kConnectStep = "connect the camera to the grabber";
constexpr const char* kStartStep = "start the graph";

// The camera's preferred pixel format (its first): at the size and rate where it offers them,
// else at the rate, else as it likes; null when that format is neither raw nor JPEG.
GstPtr<GstCaps> CameraCaps(const GstCaps* offered, CameraFrames::Size size, int rate) {
    // A camera that offers no caps at all gets no format.
    if (gst_caps_get_size(offered) == 0) return nullptr;
    const GstStructure* first = gst_caps_get_structure(offered, 0);
    const bool jpeg = gst_structure_has_name(first, "image/jpeg");
    if (!jpeg && !gst_structure_has_name(first, "video/x-raw")) return nullptr;
    // Only the media type of the first structure is kept, plus the pixel format for raw video;
    // width, height and rate are added below.
    GstPtr<GstCaps> format = media::Adopt(gst_caps_new_empty_simple(gst_structure_get_name(first)));
    const char* pixels = gst_structure_get_string(first, "format");
    // JPEG has no format field to copy; raw caps without one leave any raw format open.
    if (!jpeg && pixels != nullptr)
        gst_caps_set_simple(format.get(), "format", G_TYPE_STRING, pixels, nullptr);
    GstPtr<GstCaps> atRate = media::Adopt(gst_caps_copy(format.get()));
    gst_caps_set_simple(atRate.get(), "framerate", GST_TYPE_FRACTION, rate, 1, nullptr);
    GstPtr<GstCaps> exact = media::Adopt(gst_caps_copy(atRate.get()));
    gst_caps_set_simple(exact.get(), "width", G_TYPE_INT, size.width, "height", G_TYPE_INT,
                        size.height, nullptr);
    // Tried from strictest to loosest. For example, a camera offering only 640x480 at 30, asked
    // for 320x240 at 30, fails exact, matches atRate, and videoscale then brings 640x480 down to
    // 320x240.
    for (GstPtr<GstCaps>* caps : {&exact, &atRate})
        if (gst_caps_can_intersect(caps->get(), offered)) return std::move(*caps);
    // Neither fits, so the bare format lets the camera choose size and rate; videoscale still
    // brings the size to the requested one.
    return format;
}

GstPtr<GstCaps> GrabberCaps(CameraFrames::Size size) {
    // BGRx is four bytes a pixel, which is why OnSample copies width * 4 bytes a row.
    return media::Adopt(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width",
                                            G_TYPE_INT, size.width, "height", G_TYPE_INT,
                                            size.height, nullptr));
}

}  // namespace

GstFlowReturn CameraFrames::State::OnSample(GstAppSink* sink) {
    // Every early return below answers GST_FLOW_OK, so one unusable picture is dropped without
    // stopping the stream.
    GstPtr<GstSample> sample = media::Adopt(gst_app_sink_pull_sample(sink));
    GstBuffer* buffer = sample ? gst_sample_get_buffer(sample.get()) : nullptr;
    GstCaps* caps = sample ? gst_sample_get_caps(sample.get()) : nullptr;
    GstVideoInfo info;
    if (buffer == nullptr || caps == nullptr || !gst_video_info_from_caps(&info, caps))
        return GST_FLOW_OK;
    // A picture of another size would not fit the row * height buffer, so it is skipped.
    if (GST_VIDEO_INFO_WIDTH(&info) != size.width || GST_VIDEO_INFO_HEIGHT(&info) != size.height)
        return GST_FLOW_OK;
    GstVideoFrame mapped;
    if (!gst_video_frame_map(&mapped, &info, buffer, GST_MAP_READ)) return GST_FLOW_OK;
    // The copy packs rows to width * 4 bytes, while the mapped plane may have a larger stride. For
    // example, width 100 gives row 400, so each row is copied on its own from its stride offset.
    const size_t row = size_t(size.width) * 4;
    // A new vector each time, so frames already handed out keep their own pixels and are never
    // written again.
    auto pixels = std::make_shared<std::vector<uint8_t>>(row * size_t(size.height));
    const auto* from = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, 0));
    const size_t stride = size_t(GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, 0));
    for (size_t y = 0; y < size_t(size.height); ++y)
        std::memcpy(pixels->data() + y * row, from + y * stride, row);
    gst_video_frame_unmap(&mapped);
    // The lock covers only the pointer swap and the serial, not the copy, so Newest waits for
    // nothing longer than that.
    std::lock_guard<std::mutex> hold(lock);
    newest.pixels = std::move(pixels);
    ++newest.serial;
    return GST_FLOW_OK;
}

CameraFrames::CameraFrames(std::unique_ptr<State> state) : state_(std::move(state)) {}
CameraFrames::~CameraFrames() = default;
CameraFrames::CameraFrames(CameraFrames&&) noexcept = default;
CameraFrames& CameraFrames::operator=(CameraFrames&&) noexcept = default;

CameraFrames::Size CameraFrames::size() const {
    return state_ ? state_->size : Size{};
}

CameraFrames::Frame CameraFrames::Newest() const {
    if (!state_) return {};
    std::lock_guard<std::mutex> hold(state_->lock);
    // Copies the shared_ptr and the serial under the lock; the pixels themselves are shared, not
    // copied.
    return state_->newest;
}

std::string CameraFrames::StreamError() const {
    // A moved-from object has no state and reports no error.
    return state_ ? state_->pipeline->FirstError() : std::string();
}

GstElement* CameraFrames::Device() const {
    return state_ ? state_->device : nullptr;
}

namespace {

bool Connect(media::Pipeline& pipeline, GstElement* device, GstCaps* caps, CameraFrames::Size size,
             GstAppSinkCallbacks* callbacks, void* state) {
    GstElement* filter = pipeline.Make("capsfilter");
    const bool jpeg = gst_structure_has_name(gst_caps_get_structure(caps, 0), "image/jpeg");
    GstElement* decoder = jpeg ? pipeline.Make("jpegdec") : nullptr;
    GstElement* scale = pipeline.Make("videoscale");
    GstElement* convert = pipeline.Make("videoconvert");
    GstElement* grabberFilter = pipeline.Make("capsfilter");
    GstElement* sink = pipeline.Make("appsink");
    if (filter == nullptr || (jpeg && decoder == nullptr) || scale == nullptr ||
        convert == nullptr || grabberFilter == nullptr || sink == nullptr)
        return false;
    // The first capsfilter pins the camera to the chosen format. The second makes videoscale and
    // videoconvert produce BGRx at the requested size.
    g_object_set(filter, "caps", caps, nullptr);
    g_object_set(grabberFilter, "caps", GrabberCaps(size).get(), nullptr);
    // Pictures are kept as they come: no clock to wait for, no preroll to hold the start.
    g_object_set(sink, "sync", FALSE, "async", FALSE, "enable-last-sample", FALSE, nullptr);
    // No destroy notify is given, because ~State stops the pipeline before the State it points to
    // goes away.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), callbacks, state, nullptr);
    return media::Pipeline::Link({device, filter, decoder, scale, convert, grabberFilter, sink});
}

}  // namespace

Expected<CameraFrames> CameraFrames::Open(const std::string& name, Size size, int rate) {
    // Checked before anything is made, so a bad request never opens the camera.
    if (size.width <= 0 || size.height <= 0 || rate < 1)
        return Failure{kFormatStep, "the picture size and rate must be above 0"};
    auto pipeline = media::Pipeline::Create("camera '" + name + "'", kOpenStep);
    if (!pipeline) return pipeline.error();
    auto state = std::make_unique<State>();
    state->pipeline = std::move(*pipeline);
    state->size = size;
    media::Pipeline& graph = *state->pipeline;
    auto device = capture_detail::AddDevice(graph, DeviceKind::Camera, name);
    if (!device) return device.error();
    state->device = device->element;
    GstPtr<GstCaps> caps = CameraCaps(device->offered.get(), size, rate);
    if (!caps) return Failure{kFormatStep, "the camera offers neither raw nor JPEG pictures"};
    GstAppSinkCallbacks callbacks{};
    // Only new_sample is set; the other callbacks stay null from the value-initialized struct.
    callbacks.new_sample = &State::NewSample;
    if (!Connect(graph, state->device, caps.get(), size, &callbacks, state.get()))
        return graph.FailedAt(kConnectStep, "the camera's pictures cannot be converted");
    // On any failure after this point, state is dropped on return, which destroys the pipeline and
    // its elements.
    if (!graph.Play()) return graph.FailedAt(kStartStep, "the camera refused to start");
    return CameraFrames(std::move(state));
}
