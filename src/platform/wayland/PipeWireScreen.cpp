/*
 * Receives the screen as a PipeWire video stream and keeps its newest frame, as B,G,R,X rows with
 * a damage flag per row, for other threads to read. Open starts PipeWire's own thread loop,
 * connects to the remote behind a file descriptor, and waits under the loop's lock until a format
 * is agreed. From then on State's callbacks run on PipeWire's thread: OnFormat records the size,
 * OnFrame drains buffers, and Take copies changed rows into `frame` under `lock`. CopyRows,
 * CollectDamage and frames read that copy under the same lock. Losing the node, the stream or the
 * connection is reported once through the loss handler, and only after Open has succeeded.
 */
#include "platform/wayland/PipeWireScreen.h"

#include <fcntl.h>
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/utils/result.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

Failure Unreadable(const std::string& reason) {
    return Failure{"read the screen's frames", reason};
}

// The 32-bit layouts we take; the red and blue bytes of the RGB ones are swapped on the copy.
bool RedFirst(spa_video_format format) {
    return format == SPA_VIDEO_FORMAT_RGBx || format == SPA_VIDEO_FORMAT_RGBA;
}

// Four bytes a pixel both ways. A swap exchanges the first and third bytes (R,G,B,X becomes
// B,G,R,X) and keeps the fourth as it is.
void CopyPixels(const uint8_t* from, uint8_t* to, int pixels, bool swap) {
    if (!swap) {
        std::memcpy(to, from, size_t(pixels) * 4);
        return;
    }
    for (int x = 0; x < pixels; ++x, from += 4, to += 4) {
        to[0] = from[2], to[1] = from[1], to[2] = from[0], to[3] = from[3];
    }
}

// Rows begin .. end - 1 marked in `rows`, cut to its size.
void MarkRows(std::vector<uint8_t>& rows, int64_t begin, int64_t end) {
    // Regions are clamped to the rows that exist. With 1080 rows, y 1070 and height 20 marks rows
    // 1070..1079. A region starting at -5 with height 10 marks rows 0..4, and an empty range marks
    // nothing.
    begin = std::clamp<int64_t>(begin, 0, int64_t(rows.size()));
    end = std::clamp<int64_t>(end, begin, int64_t(rows.size()));
    std::fill(rows.begin() + begin, rows.begin() + end, 1);
}

}  // namespace

// Everything PipeWire's callbacks touch lives here, behind a stable pointer. The listener hooks
// inside it are registered with PipeWire, so State must stay where it is for as long as they are.
struct PipeWireScreen::State {
    LossHandler onLoss;
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    pw_registry* registry = nullptr;  // tells when the node goes
    uint32_t node = 0;
    spa_hook coreListener{};
    spa_hook registryListener{};
    spa_hook streamListener{};
    bool lossSaid = false;           // PipeWire's thread only
    std::atomic<bool> armed{false};  // onLoss is called: after Open, until destruction

    // The format, as negotiated (PipeWire's thread; read by Open under the loop's lock).
    bool haveFormat = false;
    // Only the four 32-bit layouts that FormatsWeTake offers can be negotiated here.
    spa_video_format format = SPA_VIDEO_FORMAT_UNKNOWN;
    int formatWidth = 0, formatHeight = 0;

    // The latest frame, B,G,R,X, and the rows drawn on since the last look.
    mutable std::mutex lock;
    std::vector<uint8_t> frame;  // frameWidth * 4 bytes a row
    int frameWidth = 0, frameHeight = 0;
    std::vector<uint8_t> damage;  // one flag per row of the frame
    bool wholeChanged = true;     // at first, and after a size change
    int64_t frames = 0;

    // The loop's thread is stopped first, so no callback runs while the members are torn down. The
    // rest is destroyed in reverse order of creation: the stream and registry, then the core, the
    // context and finally the loop.
    ~State() {
        armed = false;  // disconnecting below ends the stream too
        if (loop) pw_thread_loop_stop(loop);
        if (stream) pw_stream_destroy(stream);
        if (registry) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
        if (core) pw_core_disconnect(core);
        if (context) pw_context_destroy(context);
        if (loop) pw_thread_loop_destroy(loop);
    }

    // Only the first loss is reported. lossSaid also ends WaitForFormat's wait.
    void SayLoss(const std::string& what) {
        if (lossSaid) return;
        lossSaid = true;
        if (armed && onLoss) onLoss(what);
    }

    std::string Connect(int fd, uint32_t node);
    std::string WaitForFormat(int timeoutMs);
    static const pw_core_events& CoreEvents();
    static const pw_registry_events& RegistryEvents();
    static const pw_stream_events& StreamEvents();
    void OnFormat(const spa_pod* param);
    void OnFrame();
    void Take(spa_buffer* newest, const std::vector<uint8_t>& rows, bool whole);
};

namespace {

// Asks for plain memory we can map (no GPU buffers) and for the damage of each frame.
void RequestBuffers(pw_stream* stream) {
    uint8_t storage[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const spa_pod* params[3];
    // Buffers must be memfd or plain memory pointers, the two kinds MAP_BUFFERS can map for the
    // CPU.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    // The header metadata carries the corrupted flag that OnFrame checks.
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    // Room for up to 16 damage regions a frame, 16 preferred and 1 at least.
    params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_VideoDamage), SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(sizeof(spa_meta_region) * 16, sizeof(spa_meta_region) * 1,
                                 sizeof(spa_meta_region) * 16)));
    pw_stream_update_params(stream, params, 3);
}

const spa_pod* FormatsWeTake(spa_pod_builder* b) {
    // The preferred size is 1920 x 1080 within 1 x 1 .. 16384 x 16384. Any frame rate from 0 to
    // 1000 is accepted, 0/1 being the preferred value.
    spa_rectangle size = SPA_RECTANGLE(1920, 1080), least = SPA_RECTANGLE(1, 1),
                  most = SPA_RECTANGLE(16384, 16384);
    spa_fraction rate = SPA_FRACTION(0, 1), slowest = SPA_FRACTION(0, 1),
                 fastest = SPA_FRACTION(1000, 1);
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                               SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &least, &most),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &slowest, &fastest)));
}

}  // namespace

// Anything other than raw video is ignored, so haveFormat stays false and Open's wait goes on
// until its deadline.
void PipeWireScreen::State::OnFormat(const spa_pod* param) {
    uint32_t mediaType = 0, mediaSubtype = 0;
    spa_video_info_raw info{};
    if (!param || spa_format_parse(param, &mediaType, &mediaSubtype) < 0 ||
        mediaType != SPA_MEDIA_TYPE_video || mediaSubtype != SPA_MEDIA_SUBTYPE_raw ||
        spa_format_video_raw_parse(param, &info) < 0)
        return;
    format = info.format;
    formatWidth = int(info.size.width), formatHeight = int(info.size.height);
    haveFormat = true;
    // Buffer parameters are sent only once a format exists.
    RequestBuffers(stream);
    // Wakes WaitForFormat, which sleeps on the loop under its lock.
    pw_thread_loop_signal(loop, false);
}

void PipeWireScreen::State::OnFrame() {
    // Only the newest frame is copied, but every drained frame's damage counts.
    pw_buffer* newest = nullptr;
    // One flag per row of the negotiated height. Take reads only rows below that height.
    std::vector<uint8_t> rows(size_t(std::max(formatHeight, 0)), 0);
    bool whole = false;
    while (pw_buffer* b = pw_stream_dequeue_buffer(stream)) {
        // A newer buffer has arrived, so the one held so far goes straight back to the stream.
        if (newest) pw_stream_queue_buffer(stream, newest);
        newest = b;
        spa_buffer* buffer = b->buffer;
        auto* header = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)));
        if ((header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED)) ||
            buffer->datas[0].chunk->size == 0)
            continue;  // nothing new in it
        spa_meta* damage = spa_buffer_find_meta(buffer, SPA_META_VideoDamage);
        int regions = 0;
        if (damage) {
            spa_meta_region* r;
            spa_meta_for_each(r, damage) {
                if (!spa_meta_region_is_valid(r)) break;
                MarkRows(rows, r->region.position.y,
                         int64_t(r->region.position.y) + r->region.size.height);
                ++regions;
            }
        }
        // One frame with no regions makes the whole newest frame be copied, whatever the others
        // marked.
        if (regions == 0) whole = true;  // no damage told: take it all
    }
    if (!newest) return;
    Take(newest->buffer, rows, whole);
    // The buffer is returned only after Take has copied out of it.
    pw_stream_queue_buffer(stream, newest);
}

void PipeWireScreen::State::Take(spa_buffer* newest, const std::vector<uint8_t>& rows, bool whole) {
    const spa_data& data = newest->datas[0];
    if (!data.data || data.chunk->size == 0) return;
    // A zero stride means tightly packed rows: 1920 pixels give 7680 bytes.
    const int stride = data.chunk->stride > 0 ? data.chunk->stride : formatWidth * 4;
    // A buffer that does not hold what its chunk says is skipped, never read past.
    if (stride < formatWidth * 4 || uint64_t(data.chunk->offset) + data.chunk->size > data.maxsize)
        return;
    // A short chunk limits the rows: 7680 x 540 bytes at stride 7680 give 540 rows even when the
    // format says 1080.
    const int height = std::min<int>(formatHeight, int(data.chunk->size / uint32_t(stride)));
    const auto* source = static_cast<const uint8_t*>(data.data) + data.chunk->offset;
    // The buffer checks need no lock. Only the shared copy is guarded, against CopyRows and
    // CollectDamage.
    std::lock_guard<std::mutex> hold(lock);
    // On a size change the copy is reallocated and cleared, and the whole frame is copied.
    // wholeChanged makes the next CollectDamage mark every row.
    if (frameWidth != formatWidth || frameHeight != formatHeight) {
        frameWidth = formatWidth, frameHeight = formatHeight;
        frame.assign(size_t(frameWidth) * 4 * size_t(frameHeight), 0);
        damage.assign(size_t(frameHeight), 0);
        whole = wholeChanged = true;
    }
    for (int y = 0; y < height; ++y) {
        if (!whole && !rows[size_t(y)]) continue;
        CopyPixels(source + size_t(y) * size_t(stride), &frame[size_t(y) * size_t(frameWidth) * 4],
                   frameWidth, RedFirst(format));
        damage[size_t(y)] = 1;
    }
    // Counts frames taken into the copy, not buffers dequeued. CopyRows treats zero as nothing
    // shown yet.
    ++frames;
}

const pw_core_events& PipeWireScreen::State::CoreEvents() {
    static const pw_core_events events = [] {
        pw_core_events e{};
        e.version = PW_VERSION_CORE_EVENTS;
        // An EPIPE error on the core object is reported as a hang-up; every other error is ignored
        // here.
        e.error = [](void* data, uint32_t id, int, int res, const char* message) {
            if (id == PW_ID_CORE && res == -EPIPE)
                static_cast<State*>(data)->SayLoss(std::string("PipeWire hung up: ") + message);
        };
        return e;
    }();
    return events;
}

// The stream only pauses when its node goes (the compositor or its portal ended): the
// registry says so.
const pw_registry_events& PipeWireScreen::State::RegistryEvents() {
    static const pw_registry_events events = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        // Every removed global comes through here; only the node this stream reads counts as a
        // loss.
        e.global_remove = [](void* data, uint32_t id) {
            auto* s = static_cast<State*>(data);
            if (id == s->node) s->SayLoss("the screen's PipeWire node went away");
        };
        return e;
    }();
    return events;
}

const pw_stream_events& PipeWireScreen::State::StreamEvents() {
    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        // The error string may be null, hence the "?".
        e.state_changed = [](void* data, pw_stream_state, pw_stream_state state,
                             const char* error) {
            auto* s = static_cast<State*>(data);
            if (state == PW_STREAM_STATE_ERROR)
                s->SayLoss(std::string("the screen's stream failed: ") + (error ? error : "?"));
            else if (state == PW_STREAM_STATE_UNCONNECTED)
                s->SayLoss("the screen's stream ended");
            // Any state change wakes WaitForFormat, so it can see lossSaid without waiting out its
            // deadline.
            pw_thread_loop_signal(s->loop, false);
        };
        e.param_changed = [](void* data, uint32_t id, const spa_pod* param) {
            if (id == SPA_PARAM_Format) static_cast<State*>(data)->OnFormat(param);
        };
        e.process = [](void* data) { static_cast<State*>(data)->OnFrame(); };
        return e;
    }();
    return events;
}

// Links a stream to `node` of the remote behind `fd`; what failed, or empty. Under the loop's
// lock.
std::string PipeWireScreen::State::Connect(int fd, uint32_t node) {
    // A duplicate at descriptor 3 or above with close-on-exec, so the caller's own descriptor
    // stays open and under the caller's control.
    const int ours = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (ours < 0) return std::string("cannot take the PipeWire remote: ") + std::strerror(errno);
    core = pw_context_connect_fd(context, ours, nullptr, 0);  // owns `ours` from here
    if (!core) return std::string("cannot connect to PipeWire: ") + std::strerror(errno);
    // All three listener tables are static and shared; `this` is what tells each callback which
    // State it serves.
    pw_core_add_listener(core, &coreListener, &CoreEvents(), this);
    this->node = node;
    // Without a registry, a vanished node goes unnoticed here, but stream state changes are still
    // reported.
    registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    if (registry) pw_registry_add_listener(registry, &registryListener, &RegistryEvents(), this);
    stream = pw_stream_new(core, "deskcast",
                           pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                             "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!stream) return "cannot make a PipeWire stream";
    pw_stream_add_listener(stream, &streamListener, &StreamEvents(), this);
    uint8_t storage[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const spa_pod* formats = FormatsWeTake(&b);
    // AUTOCONNECT links the stream to `node` without further calls. MAP_BUFFERS maps each buffer,
    // so Take can read `data.data` directly.
    const int connected = pw_stream_connect(
        stream, PW_DIRECTION_INPUT, node,
        pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), &formats, 1);
    if (connected < 0) return std::string("cannot link the stream: ") + spa_strerror(connected);
    return {};
}

// Waits until the stream has a format; what went wrong, or empty. Under the loop's lock.
std::string PipeWireScreen::State::WaitForFormat(int timeoutMs) {
    timespec deadline{};
    // The deadline is fixed once, so wake-ups that bring no format do not stretch the wait.
    pw_thread_loop_get_time(loop, &deadline, int64_t(timeoutMs) * SPA_NSEC_PER_MSEC);
    // The loop's wait releases its lock while asleep, which lets PipeWire's thread deliver the
    // format.
    while (!haveFormat && !lossSaid) {
        if (pw_thread_loop_timed_wait_full(loop, &deadline) < 0)
            return "the screen's stream agreed on no format";
    }
    return lossSaid ? "the screen's stream ended before its first frame" : "";
}

Expected<std::unique_ptr<PipeWireScreen>> PipeWireScreen::Open(int fd, uint32_t node,
                                                               LossHandler onLoss,
                                                               int formatTimeoutMs) {
    // pw_init runs once per process, however many screens are opened.
    static std::once_flag initialised;
    std::call_once(initialised, [] { pw_init(nullptr, nullptr); });
    auto s = std::make_unique<State>();
    s->onLoss = std::move(onLoss);
    s->loop = pw_thread_loop_new("dc-pipewire", nullptr);
    if (!s->loop) return Unreadable("cannot make PipeWire's thread");
    s->context = pw_context_new(pw_thread_loop_get_loop(s->loop), nullptr, 0);
    if (!s->context) return Unreadable("cannot make a PipeWire context");
    // On any early return here, `s` is destroyed, and ~State releases whatever was made so far.
    if (pw_thread_loop_start(s->loop) < 0) return Unreadable("cannot start PipeWire's thread");

    // From here the loop's thread is running, so State is touched only under the loop's lock until
    // it is released below.
    pw_thread_loop_lock(s->loop);
    std::string failure = s->Connect(fd, node);
    if (failure.empty()) failure = s->WaitForFormat(formatTimeoutMs);
    // The size is read under the lock, since PipeWire's thread writes it.
    const int width = s->formatWidth, height = s->formatHeight;
    // Armed only on success, so a loss seen during Open is returned as the failure rather than
    // also reported to the handler.
    s->armed = failure.empty();
    pw_thread_loop_unlock(s->loop);
    if (!failure.empty()) return Unreadable(failure);
    return std::unique_ptr<PipeWireScreen>(new PipeWireScreen(std::move(s), width, height));
}

PipeWireScreen::PipeWireScreen(std::unique_ptr<State> state, int width, int height)
    : state_(std::move(state)), width_(width), height_(height) {}

PipeWireScreen::~PipeWireScreen() = default;

bool PipeWireScreen::CopyRows(int top, int bottom, int width, uint8_t* to, int stride) const {
    std::lock_guard<std::mutex> hold(state_->lock);
    const State& s = *state_;
    // Before the first frame, the requested rows come back black, whatever their size.
    if (s.frames == 0) {  // nothing shown yet
        for (int y = top; y < bottom; ++y)
            std::memset(to + size_t(y - top) * size_t(stride), 0, size_t(width) * 4);
        return true;
    }
    // False when asked for more than the current frame holds, for example after the screen shrank;
    // rows are always read from column 0.
    if (width > s.frameWidth || bottom > s.frameHeight) return false;
    for (int y = top; y < bottom; ++y) {
        std::memcpy(to + size_t(y - top) * size_t(stride),
                    &s.frame[size_t(y) * size_t(s.frameWidth) * 4], size_t(width) * 4);
    }
    return true;
}

void PipeWireScreen::CollectDamage(std::vector<uint8_t>& rows) {
    std::lock_guard<std::mutex> hold(state_->lock);
    State& s = *state_;
    // After a size change every row counts, including rows of `rows` beyond the frame.
    if (s.wholeChanged) {
        std::fill(rows.begin(), rows.end(), 1);
    } else {
        const size_t n = std::min(rows.size(), s.damage.size());
        // OR-ed in, so rows the caller has already marked stay marked.
        for (size_t y = 0; y < n; ++y) rows[y] |= s.damage[y];
    }
    // Each call takes the damage gathered since the previous call, and clears it.
    s.wholeChanged = false;
    std::fill(s.damage.begin(), s.damage.end(), 0);
}

int64_t PipeWireScreen::frames() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    return state_->frames;
}
