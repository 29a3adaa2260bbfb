/*
 * Implements a capture pin's format and buffer-size settings by writing them into a FilterState
 * shared with the rest of the filter. StreamConfig::SetFormat checks the asked type against the
 * device's offered caps in deviceCaps and stores the fixed caps in format, along with whether
 * converters are needed. BufferNegotiation stores bufferBytes and pushes the block size and, for
 * sound, the matching latency onto the device's source elements. Both read state that must be
 * filled in before they are called.
 */
#include "platform/gst/StreamConfig.h"

#include <gst/audio/audio.h>

#include "platform/gst/MediaInternal.h"

namespace media {

namespace {

// True when any structure in caps is raw audio, the only kind of sound that converters can bring
// to another rate, channel count or sample format.
bool DeliversRawAudio(const GstCaps* caps) {
    for (guint i = 0; i < gst_caps_get_size(caps); ++i)
        if (gst_structure_has_name(gst_caps_get_structure(caps, i), "audio/x-raw")) return true;
    return false;
}

// Applies a property to every source element of a device: the element itself, or inside a bin.
template <typename Apply>
void ForEachSource(GstElement* element, Apply apply) {
    // An element that is not a bin is the source itself.
    if (!GST_IS_BIN(element)) {
        apply(element);
        return;
    }
    GstIterator* it = gst_bin_iterate_sources(GST_BIN(element));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        apply(GST_ELEMENT(g_value_get_object(&item)));
        // Releases this item's reference before the next one is fetched.
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
}

bool HasProperty(GstElement* element, const char* name) {
    return g_object_class_find_property(G_OBJECT_GET_CLASS(element), name) != nullptr;
}

}  // namespace

StreamConfig::StreamConfig(std::shared_ptr<FilterState> state, MajorType major)
    : state_(std::move(state)), major_(major) {}

HRESULT StreamConfig::GetFormat(MediaType* type) {
    if (type == nullptr) return E_POINTER;
    if (state_->format) {
        *type = MediaTypeFromCaps(state_->format.get());
        return S_OK;
    }
    // A device that offers no formats has no first format to report.
    if (gst_caps_get_size(state_->deviceCaps.get()) == 0) return E_FAIL;
    GstPtr<GstCaps> first = Adopt(gst_caps_copy_nth(state_->deviceCaps.get(), 0));
    // Fixation picks one value from each range or list, so the reported type is a single format.
    first = Adopt(gst_caps_fixate(first.release()));
    *type = MediaTypeFromCaps(first.get());
    type->majortype = major_;
    return S_OK;
}

HRESULT StreamConfig::SetFormat(const MediaType& type) {
    if (type.majortype != major_) return E_TYPE_NOT_ACCEPTED;
    GstPtr<GstCaps> wanted = CapsFromMediaType(type);
    // Only a single, fully fixed format can be stored as the pin's format.
    if (!wanted || !gst_caps_is_fixed(wanted.get())) return E_TYPE_NOT_ACCEPTED;
    const GstCaps* offered = state_->deviceCaps.get();
    bool convert = false;
    // When the device cannot deliver the format directly, only a raw-audio microphone is accepted,
    // and only because converters will bridge the gap.
    if (!gst_caps_can_intersect(wanted.get(), offered)) {
        if (major_ != MajorType::Audio || !DeliversRawAudio(offered)) return E_TYPE_NOT_ACCEPTED;
        convert = true;
    }
    state_->format = std::move(wanted);
    state_->convert = convert;
    return S_OK;
}

BufferNegotiation::BufferNegotiation(std::shared_ptr<FilterState> state)
    : state_(std::move(state)) {}

HRESULT BufferNegotiation::SuggestAllocatorProperties(const AllocatorProperties& properties) {
    // Zero or a negative size leaves every setting as it was and still succeeds.
    if (properties.cbBuffer <= 0) return S_OK;
    state_->bufferBytes = properties.cbBuffer;
    GstAudioInfo info;
    // Audio timing applies only when a stored format parses as raw audio.
    const bool audio = state_->format && gst_audio_info_from_caps(&info, state_->format.get());
    const guint blockBytes = static_cast<guint>(properties.cbBuffer);
    ForEachSource(state_->element.get(), [&](GstElement* source) {
        if (HasProperty(source, "blocksize"))
            g_object_set(source, "blocksize", blockBytes, nullptr);
        // A sound source cuts its buffers by time: one buffer's worth, with room for five.
        if (audio && HasProperty(source, "latency-time") && HasProperty(source, "buffer-time")) {
            // The latency in microseconds is the block's bytes divided by the bytes per second.
            // For example, 3528 bytes at 44100 Hz with 4 bytes per frame gives 3528 * 1000000 /
            // 176400 = 20000, and a buffer-time of 100000.
            const gint64 latency = static_cast<gint64>(gst_util_uint64_scale(
                blockBytes, 1000000, static_cast<guint64>(info.rate) * info.bpf));
            g_object_set(source, "latency-time", latency, "buffer-time", 5 * latency, nullptr);
        }
    });
    return S_OK;
}

}  // namespace media
