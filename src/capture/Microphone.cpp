/*
 * Opens a named microphone through GStreamer and hands its sound to a callback in blocks of a
 * fixed size. Open builds the pipeline in State and adds the device. It checks the requested
 * format against what the device offers and asks the source for block-sized buffers. It then links
 * the device, the converters when they are needed, a capsfilter and an appsink. The appsink calls
 * OnSample on the streaming thread, which gathers the buffers in an adapter and cuts them into
 * blocks of blockBytes. State lives on the heap, so its address, given to the appsink as callback
 * data, stays the same when a Microphone is moved.
 */
#include "capture/Microphone.h"

#include <gst/app/gstappsink.h>
#include <gst/audio/audio.h>

#include <optional>

#include "capture/DeviceLookup.h"
#include "platform/gst/Pipeline.h"

using media::GstPtr;

// The pipeline: device -> (audioconvert -> audioresample) -> capsfilter -> appsink.
struct Microphone::State {
    std::unique_ptr<media::Pipeline> pipeline;
    GstElement* device = nullptr;  // owned by the pipeline
    // Set by Open before Connect, so it is fixed before any sample can arrive; it is non-zero and
    // a whole number of frames.
    size_t blockBytes = 0;
    BlockCallback onBlock;
    // Streaming thread only.
    GstPtr<GstAdapter> adapter{gst_adapter_new()};

    // Needed because members go in reverse order of declaration: without it, the adapter and
    // onBlock would be destroyed before the pipeline while the streaming thread could still use
    // them.
    ~State() { pipeline.reset(); }  // joins the streaming thread before the rest goes
    // Joins the device through converters (when asked) and the format to the block sink.
    bool Connect(GstCaps* caps, bool convert);
    GstFlowReturn OnSample(GstAppSink* sink);
    // Trampoline for the appsink's C callback table; `state` is the pointer that Connect hands to
    // gst_app_sink_set_callbacks.
    static GstFlowReturn NewSample(GstAppSink* sink, gpointer state) {
        return static_cast<State*>(state)->OnSample(sink);
    }
};

namespace {

// GStreamer's name for the little-endian PCM format of that width: 8-bit is unsigned and the wider
// ones are signed. Returns null for any other width, which makes FormatCaps fail.
const char* PcmFormat(int32_t bits) {
    switch (bits) {
        case 8:
            return "U8";
        case 16:
            return "S16LE";
        case 24:
            return "S24LE";
        case 32:
            return "S32LE";
        default:
            return nullptr;
    }
}

GstPtr<GstCaps> FormatCaps(const AudioFormat& format) {
    const char* sampleFormat = PcmFormat(format.bits);
    // Unknown widths and non-positive channel counts or rates are refused before they reach
    // gst_audio_info_set_format.
    if (sampleFormat == nullptr || format.channels <= 0 || format.rate <= 0) return nullptr;
    GstAudioInfo info;
    gst_audio_info_set_format(&info, gst_audio_format_from_string(sampleFormat), format.rate,
                              format.channels, nullptr);
    return media::Adopt(gst_audio_info_to_caps(&info));
}

// True when any structure of the caps is raw audio, the only output that the converters are asked
// to reshape.
bool DeliversRawAudio(const GstCaps* caps) {
    for (guint i = 0; i < gst_caps_get_size(caps); ++i)
        if (gst_structure_has_name(gst_caps_get_structure(caps, i), "audio/x-raw")) return true;
    return false;
}

// Applies f to every source element of a device: the element itself, or those inside its bin.
template <typename F>
void ForEachSource(GstElement* element, F f) {
    // An element that is not a bin is its own only source.
    if (!GST_IS_BIN(element)) return f(element);
    GstIterator* it = gst_bin_iterate_sources(GST_BIN(element));
    GValue item = G_VALUE_INIT;
    // The walk ends at the end of the list and on any result other than OK.
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        f(GST_ELEMENT(g_value_get_object(&item)));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
}

bool HasProperty(GstElement* element, const char* name) {
    return g_object_class_find_property(G_OBJECT_GET_CLASS(element), name) != nullptr;
}

// Asks the device for buffers of one block, and a sound source (which cuts its buffers by
// time) for one block's latency with room for five.
void AskForBlocks(GstElement* device, const AudioFormat& format, size_t blockBytes) {
    // The length of one block in microseconds. For example, 3840 bytes at 48000 Hz with 4-byte
    // frames give 3840 * 1000000 / 192000 = 20000.
    const gint64 latency = static_cast<gint64>(gst_util_uint64_scale(
        blockBytes, 1000000, static_cast<guint64>(format.rate) * format.FrameBytes()));
    ForEachSource(device, [&](GstElement* source) {
        // Each property is looked up first because sources differ in which of these properties
        // they have; a source without them keeps its own buffer sizes.
        if (HasProperty(source, "blocksize"))
            g_object_set(source, "blocksize", static_cast<guint>(blockBytes), nullptr);
        if (HasProperty(source, "latency-time") && HasProperty(source, "buffer-time"))
            g_object_set(source, "latency-time", latency, "buffer-time", 5 * latency, nullptr);
    });
}

}  // namespace

bool Microphone::State::Connect(GstCaps* caps, bool convert) {
    // Converters are made only when the device cannot deliver the requested caps as they are.
    GstElement* convertFormat = convert ? pipeline->Make("audioconvert") : nullptr;
    GstElement* resample = convert ? pipeline->Make("audioresample") : nullptr;
    GstElement* filter = pipeline->Make("capsfilter");
    GstElement* sink = pipeline->Make("appsink");
    // If any element could not be made, the connection fails before anything is set or linked.
    if ((convert && (convertFormat == nullptr || resample == nullptr)) || filter == nullptr ||
        sink == nullptr)
        return false;
    g_object_set(filter, "caps", caps, nullptr);
    // Blocks go out as they come: no clock to wait for, no preroll to hold the start.
    g_object_set(sink, "sync", FALSE, "async", FALSE, "enable-last-sample", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &State::NewSample;
    // `this` is the callback data; the destructor of State keeps it alive until the streaming
    // thread has been joined.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
    return media::Pipeline::Link({device, convertFormat, resample, filter, sink});
}

GstFlowReturn Microphone::State::OnSample(GstAppSink* sink) {
    GstPtr<GstSample> sample = media::Adopt(gst_app_sink_pull_sample(sink));
    GstBuffer* buffer = sample ? gst_sample_get_buffer(sample.get()) : nullptr;
    // A missing sample or buffer is passed over, and streaming goes on.
    if (buffer == nullptr) return GST_FLOW_OK;
    // A discontinuity drops the partial block, so that no block joins sound from both sides of the
    // gap.
    if (GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT)) gst_adapter_clear(adapter.get());
    gst_adapter_push(adapter.get(), gst_buffer_ref(buffer));
    // Bytes short of a block wait in the adapter for the next sample. For example, with blocks of
    // 3840 bytes, a first buffer of 5000 bytes yields one block and keeps 1160 bytes.
    while (gst_adapter_available(adapter.get()) >= blockBytes) {
        // In place when the block lies in one buffer; the adapter joins it otherwise.
        const auto* bytes = static_cast<const uint8_t*>(gst_adapter_map(adapter.get(), blockBytes));
        onBlock(std::span<const uint8_t>(bytes, blockBytes));
        gst_adapter_unmap(adapter.get());
        // Flushed only after the callback has returned, because the mapped bytes belong to the
        // adapter until the unmap.
        gst_adapter_flush(adapter.get(), blockBytes);
    }
    return GST_FLOW_OK;
}

namespace {

constexpr const char* kOpenStep = "make the graph";
constexpr const char* kFormatStep = "set the capture format";
constexpr const char* kBufferStep = "set the buffer size";
constexpr const char* kConnectStep = "connect the microphone to the grabber";
constexpr const char* kStartStep = "start the graph";

// A failure at step: what the elements said, else `otherwise`.
// The format's caps; *convert: the device delivers other raw PCM, which converters bring to it.
std::optional<Failure> CheckFormat(const AudioFormat& format, const GstCaps* offered,
                                   GstPtr<GstCaps>* caps, bool* convert) {
    *caps = FormatCaps(format);
    if (!*caps) return Failure{kFormatStep, "the format is not 8, 16, 24 or 32-bit PCM"};
    *convert = !gst_caps_can_intersect(caps->get(), offered);
    // Caps that do not intersect are accepted only when the device delivers raw audio that
    // audioconvert and audioresample can reshape.
    if (*convert && !DeliversRawAudio(offered))
        return Failure{kFormatStep, "the device does not offer that format"};
    return std::nullopt;
}

}  // namespace

Microphone::Microphone(std::unique_ptr<State> state) : state_(std::move(state)) {}
Microphone::~Microphone() = default;
Microphone::Microphone(Microphone&&) noexcept = default;
Microphone& Microphone::operator=(Microphone&&) noexcept = default;

// Empty for a moved-from Microphone, whose state_ is null.
std::string Microphone::StreamError() const {
    return state_ ? state_->pipeline->FirstError() : std::string();
}

GstElement* Microphone::Device() const {
    return state_ ? state_->device : nullptr;
}

Expected<Microphone> Microphone::Open(const std::string& name, const AudioFormat& format,
                                      size_t blockBytes, BlockCallback onBlock) {
    auto state = std::make_unique<State>();
    // The pipeline goes into state at once, so every failure return after this point destroys it
    // together with the state.
    auto pipeline = media::Pipeline::Create("microphone '" + name + "'", kOpenStep);
    if (!pipeline) return pipeline.error();
    // `graph` refers to the Pipeline object itself, which stays in place when its unique_ptr moves
    // into state.
    media::Pipeline& graph = **pipeline;
    state->pipeline = std::move(*pipeline);
    auto device = capture_detail::AddDevice(graph, DeviceKind::Microphone, name);
    if (!device) return device.error();
    state->device = device->element;
    GstPtr<GstCaps> caps;
    bool convert = false;
    if (auto failed = CheckFormat(format, device->offered.get(), &caps, &convert)) return *failed;
    // Checked after CheckFormat, so FrameBytes comes from a format already known to be valid. For
    // example, with 4-byte frames a block of 3840 passes and 3842 fails.
    if (blockBytes == 0 || blockBytes % static_cast<size_t>(format.FrameBytes()) != 0)
        return Failure{kBufferStep, "a block must be a whole number of frames"};
    // Asked for before linking and playing, so the source starts with these sizes.
    AskForBlocks(state->device, format, blockBytes);
    state->blockBytes = blockBytes;
    state->onBlock = std::move(onBlock);
    if (!state->Connect(caps.get(), convert))
        return graph.FailedAt(kConnectStep, "the device's output does not fit the format");
    // Playing starts only once the callback, block size and links are all in place.
    if (!graph.Play()) return graph.FailedAt(kStartStep, "the device refused to start");
    return Microphone(std::move(state));
}
