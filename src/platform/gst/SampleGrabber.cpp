/*
 * Builds the sample grabber: a bin whose tee splits the stream into an appsink tap and the
 * grabber's output pad. Each sample pulled on the streaming thread goes to the registered
 * callback, either buffer by buffer or cut into fixed-size blocks by an adapter. When asked, the
 * last block handed on is kept for GetCurrentBuffer. SampleGrabber's setters write atomic fields
 * of the GrabberSink, which the streaming thread reads on each sample, so they may change while
 * the graph runs.
 */
#include "platform/gst/SampleGrabber.h"

#include <gst/app/gstappsink.h>
#include <gst/audio/audio.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/gst/MediaInternal.h"

namespace media {

// The tap at the end of the grabber's branch. Lives as long as the tap element (it is the
// element's callback data), so a streaming thread never sees it freed.
class GrabberSink {
  public:
    // Read on every sample; while null, samples are pulled and dropped unseen.
    std::atomic<ISampleGrabberCB*> callback{nullptr};
    // Written by SetGrabberBlockBytes, never negative there.
    std::atomic<int32_t> blockBytes{0};
    std::atomic<bool> oneShot{false};
    std::atomic<bool> bufferSamples{false};
    // Cleared by SetOneShot, so a new one-shot delivers once more.
    std::atomic<bool> shotTaken{false};  // with oneShot: the one block has gone out

    GstFlowReturn OnSample(GstAppSink* tap);
    HRESULT CopyLast(int32_t* size, uint8_t* buffer);

  private:
    void Deliver(double sampleTime, int32_t length);
    double BlockTime(const GstSample* sample, uint64_t* bytesPerSecond);

    // Streaming thread only.
    GstPtr<GstAdapter> adapter_{gst_adapter_new()};
    // Reused for every block, so steady streaming does not reallocate; the callback gets this
    // buffer.
    std::vector<uint8_t> block_;

    std::mutex lastMutex_;
    std::vector<uint8_t> last_;  // guarded by lastMutex_
};

namespace {

// Trampoline from the appsink's C callback to the sink passed as its data.
GstFlowReturn NewSample(GstAppSink* tap, gpointer data) {
    return static_cast<GrabberSink*>(data)->OnSample(tap);
}

// Destroy notify for the callback data: the sink goes with the tap's callbacks.
void FreeSink(gpointer data) {
    delete static_cast<GrabberSink*>(data);
}

// Stream time in seconds of a position in the segment, 0 when unknown.
double Seconds(const GstSegment* segment, GstClockTime position) {
    if (!GST_CLOCK_TIME_IS_VALID(position) || segment == nullptr) return 0.0;
    // Maps the buffer time through the segment, so times count in stream time.
    const guint64 streamTime = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, position);
    return GST_CLOCK_TIME_IS_VALID(streamTime) ? static_cast<double>(streamTime) / GST_SECOND : 0.0;
}

}  // namespace

GstFlowReturn GrabberSink::OnSample(GstAppSink* tap) {
    GstPtr<GstSample> sample = Adopt(gst_app_sink_pull_sample(tap));
    // Returning OK even without a sample or a callback keeps upstream running.
    if (!sample) return GST_FLOW_OK;
    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    if (buffer == nullptr || callback.load() == nullptr) return GST_FLOW_OK;
    const int32_t size = blockBytes.load();
    // A gap in the stream starts the blocks afresh, so no block spans it.
    if (size <= 0 || GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT))
        gst_adapter_clear(adapter_.get());
    if (size <= 0) {
        const gsize length = gst_buffer_get_size(buffer);
        block_.resize(length);
        gst_buffer_extract(buffer, 0, block_.data(), length);
        Deliver(Seconds(gst_sample_get_segment(sample.get()), GST_BUFFER_PTS(buffer)),
                static_cast<int32_t>(length));
        return GST_FLOW_OK;
    }
    // The adapter takes a reference of its own, since the sample still owns the buffer.
    gst_adapter_push(adapter_.get(), gst_buffer_ref(buffer));
    uint64_t bytesPerSecond = 0;
    // One buffer may yield several blocks or none, and leftover bytes wait for the next buffer.
    // For example, with blocks of 3840 bytes and buffers of 1000, the fourth buffer completes the
    // first block and leaves 160.
    while (gst_adapter_available(adapter_.get()) >= static_cast<gsize>(size)) {
        // Computed before the flush, while the adapter's first byte is still the block's first
        // byte.
        const double time = BlockTime(sample.get(), &bytesPerSecond);
        block_.resize(size);
        gst_adapter_copy(adapter_.get(), block_.data(), 0, size);
        gst_adapter_flush(adapter_.get(), size);
        Deliver(time, size);
    }
    return GST_FLOW_OK;
}

// The time of the adapter's first byte: its buffer's time plus the bytes before it.
double GrabberSink::BlockTime(const GstSample* sample, uint64_t* bytesPerSecond) {
    // Worked out once per OnSample call, on its first block. Non-audio caps leave it 0, and the
    // time falls back to the buffer's own.
    if (*bytesPerSecond == 0) {
        GstAudioInfo info;
        GstCaps* caps = gst_sample_get_caps(const_cast<GstSample*>(sample));
        if (caps != nullptr && gst_audio_info_from_caps(&info, caps))
            *bytesPerSecond = static_cast<uint64_t>(info.rate) * info.bpf;
    }
    guint64 distance = 0;
    GstClockTime pts = gst_adapter_prev_pts(adapter_.get(), &distance);
    if (GST_CLOCK_TIME_IS_VALID(pts) && *bytesPerSecond != 0)
        pts += gst_util_uint64_scale(distance, GST_SECOND, *bytesPerSecond);
    return Seconds(gst_sample_get_segment(const_cast<GstSample*>(sample)), pts);
}

void GrabberSink::Deliver(double sampleTime, int32_t length) {
    // With one-shot on, the first call sets the flag and passes; every later one returns before
    // copying or calling back.
    if (oneShot.load() && shotTaken.exchange(true)) return;
    if (bufferSamples.load()) {
        std::lock_guard<std::mutex> lock(lastMutex_);
        last_.assign(block_.begin(), block_.begin() + length);
    }
    // The callback gets a private copy: it may work on the bytes in place.
    if (ISampleGrabberCB* target = callback.load())
        target->BufferCB(sampleTime, block_.data(), length);
}

HRESULT GrabberSink::CopyLast(int32_t* size, uint8_t* buffer) {
    std::lock_guard<std::mutex> lock(lastMutex_);
    if (last_.empty()) return E_UNEXPECTED;
    if (buffer != nullptr) {
        // size carries the caller's capacity in and the byte count out; a null buffer only asks
        // for the count.
        if (*size < static_cast<int32_t>(last_.size())) return E_OUTOFMEMORY;
        std::copy(last_.begin(), last_.end(), buffer);
    }
    *size = static_cast<int32_t>(last_.size());
    return S_OK;
}

HRESULT MakeSampleGrabber(FilterState* state) {
    // tee -> tap (appsink) first, so the callback sees a buffer before the renderer does;
    // the tee's second branch is the grabber's output.
    GstPtr<GstElement> bin = SinkRef(gst_bin_new(nullptr));
    GstElement* tee = gst_element_factory_make("tee", "split");
    GstElement* tap = gst_element_factory_make("appsink", "tap");
    if (tee == nullptr || tap == nullptr) {
        // Not yet in a bin, each element still has its floating reference, so sinking and then
        // unreffing frees it.
        if (tee != nullptr) gst_object_unref(gst_object_ref_sink(tee));
        if (tap != nullptr) gst_object_unref(gst_object_ref_sink(tap));
        return E_FAIL;
    }
    // From here the bin owns both elements, so dropping bin on a later failure frees them too.
    gst_bin_add_many(GST_BIN(bin.get()), tee, tap, nullptr);
    // With sync off, the tap does not wait on the clock; with async off, it does not hold up
    // preroll. Null caps accept any format until SetMediaType sets some.
    g_object_set(tap, "sync", FALSE, "async", FALSE, "enable-last-sample", FALSE, "caps", nullptr,
                 nullptr);
    if (!gst_element_link(tee, tap)) return E_FAIL;
    GstPtr<GstPad> teeIn = Adopt(gst_element_get_static_pad(tee, "sink"));
    // A requested tee pad becomes the grabber's output, beside the pad linked to the tap.
    GstPtr<GstPad> teeOut = Adopt(gst_element_request_pad_simple(tee, "src_%u"));
    if (!teeOut) return E_FAIL;
    // Ghost pads expose the tee's input and second output as the bin's "sink" and "src".
    gst_element_add_pad(bin.get(), gst_ghost_pad_new("sink", teeIn.get()));
    gst_element_add_pad(bin.get(), gst_ghost_pad_new("src", teeOut.get()));

    auto* sink = new GrabberSink;
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = NewSample;
    // FreeSink deletes the sink when the tap drops these callbacks, so the sink lives exactly as
    // long as the tap's callback data.
    gst_app_sink_set_callbacks(GST_APP_SINK(tap), &callbacks, sink, FreeSink);
    // state keeps a borrowed pointer; the bin in state->element keeps the tap and so the sink.
    state->grabber = sink;
    state->element = std::move(bin);
    return S_OK;
}

void SetGrabberBlockBytes(GrabberSink* grabber, int32_t bytes) {
    // Negative sizes become 0, the buffer-by-buffer mode.
    if (grabber != nullptr) grabber->blockBytes = bytes > 0 ? bytes : 0;
}

SampleGrabber::SampleGrabber(std::shared_ptr<FilterState> state) : state_(std::move(state)) {}

HRESULT SampleGrabber::SetMediaType(const MediaType& type) {
    // Only audio formats can restrict the tap.
    if (type.majortype != MajorType::Audio) return E_TYPE_NOT_ACCEPTED;
    GstPtr<GstCaps> caps = CapsFromMediaType(type);
    if (!caps) return E_TYPE_NOT_ACCEPTED;
    GstPtr<GstElement> tap = Adopt(gst_bin_get_by_name(GST_BIN(state_->element.get()), "tap"));
    // The tap's caps limit what it accepts in negotiation.
    g_object_set(tap.get(), "caps", caps.get(), nullptr);
    return S_OK;
}

HRESULT SampleGrabber::SetOneShot(bool oneShot) {
    state_->grabber->shotTaken = false;
    state_->grabber->oneShot = oneShot;
    return S_OK;
}

HRESULT SampleGrabber::SetBufferSamples(bool bufferSamples) {
    state_->grabber->bufferSamples = bufferSamples;
    return S_OK;
}

HRESULT SampleGrabber::SetCallback(ISampleGrabberCB* callback, int32_t mode) {
    // Only mode 1 is accepted, and BufferCB is the only method called. Clearing the callback
    // accepts any mode.
    if (mode != 1 && callback != nullptr) return E_INVALIDARG;
    state_->grabber->callback = callback;
    return S_OK;
}

HRESULT SampleGrabber::GetCurrentBuffer(int32_t* size, uint8_t* buffer) {
    if (size == nullptr) return E_POINTER;
    return state_->grabber->CopyLast(size, buffer);
}

}  // namespace media
