/*
 * Starts GStreamer once, stops pipelines and lone elements as their state goes, and converts text
 * between UTF-8 and UTF-16. It also translates between MediaType and GStreamer caps in both
 * directions. MediaTypeFromCaps reads only the first structure of the caps. CapsFromMediaType
 * builds fixed caps from a full format, or open caps from a type without a format block. Frame
 * rates travel as frame times in 100 ns units, which FrameRate turns back into fractions.
 */
#include <gst/audio/audio.h>
#include <gst/video/video.h>

#include <cmath>
#include <mutex>

#include "platform/gst/MediaInternal.h"

namespace media {

bool Initialize() {
    static std::once_flag once;
    static bool started = false;
    // call_once makes concurrent first callers wait for the single gst_init_check; a failed start
    // is remembered and never retried.
    std::call_once(once, [] {
        GError* error = nullptr;
        started = gst_init_check(nullptr, nullptr, &error) == TRUE;
        if (error != nullptr) g_error_free(error);
    });
    return started;
}

PipelineState::~PipelineState() {
    if (!pipeline) return;
    // Going to NULL first stops the streaming threads before the bus handler is removed and the
    // pipeline reference dropped.
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    UnwatchBus(this);
}

FilterState::~FilterState() {
    // An element outside any pipeline is ours alone: stop it before it goes.
    if (element && GST_OBJECT_PARENT(element.get()) == nullptr)
        gst_element_set_state(element.get(), GST_STATE_NULL);
}

bool InPipeline(const FilterState& filter, const PipelineState& pipeline) {
    return filter.element && pipeline.pipeline &&
           GST_OBJECT_PARENT(filter.element.get()) == GST_OBJECT(pipeline.pipeline.get());
}

std::u16string Utf16(const char* text) {
    if (text == nullptr) return {};
    glong units = 0;
    // Length -1 means the text ends at its NUL, and units receives the count of UTF-16 code units
    // without the terminator. Invalid UTF-8 gives null and so an empty string.
    GstPtr<gunichar2> wide(g_utf8_to_utf16(text, -1, nullptr, &units, nullptr));
    if (!wide) return {};
    return std::u16string(reinterpret_cast<const char16_t*>(wide.get()), units);
}

std::string Utf8(const std::u16string& text) {
    glong bytes = 0;
    GstPtr<gchar> narrow(g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(text.data()),
                                         static_cast<glong>(text.size()), nullptr, &bytes,
                                         nullptr));
    if (!narrow) return {};
    return std::string(narrow.get(), bytes);
}

namespace {

int64_t FrameTime(const GstStructure* s) {
    int num = 0, den = 0;
    if (!gst_structure_get_fraction(s, "framerate", &num, &den) || num <= 0) return 0;
    // Truncates: 30000/1001 gives 10000000 * 1001 / 30000 = 333666.67, stored as 333666. A missing
    // or non-positive rate gives 0.
    return static_cast<int64_t>(10000000.0 * den / num);
}

// The frame rate whose frame time, cut to whole 100 ns units, is frameTime: 666666 is 15/1 and
// 333666 is 30000/1001, as camera drivers read them.
void FrameRate(int64_t frameTime, int* num, int* den) {
    // Tries whole rates first, then rates over 1001. For 333666, d = 1 rounds to 30, whose frame
    // time 333333 differs. d = 1001 rounds to 30000, whose frame time 333666.67 cuts to 333666, so
    // 30000/1001 is chosen.
    for (int d : {1, 1001}) {
        const int n = static_cast<int>(std::lround(10000000.0 * d / frameTime));
        if (n > 0 && static_cast<int64_t>(10000000.0 * d / n) == frameTime) {
            *num = n;
            *den = d;
            return;
        }
    }
    // Any other frame time gets the nearest fraction the library finds for its rate.
    gst_util_double_to_fraction(10000000.0 / frameTime, num, den);
}

MediaType AudioType(const GstCaps* caps) {
    MediaType type;
    type.majortype = MajorType::Audio;
    GstAudioInfo info;
    // Unfixed or unreadable caps leave only the major type, which MediaType reads as any format.
    if (!gst_caps_is_fixed(caps) || !gst_audio_info_from_caps(&info, caps)) return type;
    type.subtype = gst_audio_format_to_string(GST_AUDIO_INFO_FORMAT(&info));
    type.formattype = FormatType::WaveFormatEx;
    WAVEFORMATEX wave{};
    // Tag 3 marks float samples here, matching what PcmFormat reads back.
    wave.wFormatTag = GST_AUDIO_INFO_IS_FLOAT(&info) ? 3 : WAVE_FORMAT_PCM;
    wave.nChannels = static_cast<uint16_t>(GST_AUDIO_INFO_CHANNELS(&info));
    wave.nSamplesPerSec = static_cast<uint32_t>(GST_AUDIO_INFO_RATE(&info));
    wave.wBitsPerSample = static_cast<uint16_t>(GST_AUDIO_INFO_WIDTH(&info));
    wave.nBlockAlign = static_cast<uint16_t>(GST_AUDIO_INFO_BPF(&info));
    // For 48000 Hz stereo S16LE, a block align of 4 gives 192000 bytes per second.
    wave.nAvgBytesPerSec = wave.nSamplesPerSec * wave.nBlockAlign;
    type.wave = wave;
    return type;
}

MediaType VideoType(const GstStructure* s) {
    MediaType type;
    type.majortype = MajorType::Video;
    const bool jpeg = gst_structure_has_name(s, "image/jpeg");
    // Other video media types keep an empty subtype and no format block.
    if (!jpeg && !gst_structure_has_name(s, "video/x-raw")) return type;
    const char* format = gst_structure_get_string(s, "format");
    type.subtype = jpeg ? "image/jpeg" : (format != nullptr ? format : "");
    type.formattype = FormatType::VideoInfo;
    VideoInfo video;
    gst_structure_get_int(s, "width", &video.biWidth);
    gst_structure_get_int(s, "height", &video.biHeight);
    video.AvgTimePerFrame = FrameTime(s);
    type.video = video;
    return type;
}

const char* PcmFormat(const WAVEFORMATEX& wave) {
    if (wave.wFormatTag == WAVE_FORMAT_PCM) {
        switch (wave.wBitsPerSample) {
            case 8:
                return "U8";
            case 16:
                return "S16LE";
            case 24:
                return "S24LE";
            case 32:
                return "S32LE";
        }
    } else if (wave.wFormatTag == 3) {
        if (wave.wBitsPerSample == 32) return "F32LE";
        if (wave.wBitsPerSample == 64) return "F64LE";
    }
    return nullptr;
}

GstPtr<GstCaps> AudioCaps(const MediaType& type) {
    if (type.formattype != FormatType::WaveFormatEx) return nullptr;
    if (!type.wave) return Adopt(gst_caps_new_empty_simple("audio/x-raw"));
    const WAVEFORMATEX& wave = *type.wave;
    const char* format = PcmFormat(wave);
    // Block align must equal channels times bytes per sample; stereo 16-bit needs 4. Any other
    // value yields null rather than caps that disagree with the stated format.
    if (format == nullptr || wave.nChannels == 0 || wave.nSamplesPerSec == 0 ||
        wave.nBlockAlign != wave.nChannels * wave.wBitsPerSample / 8)
        return nullptr;
    GstAudioInfo info;
    gst_audio_info_set_format(&info, gst_audio_format_from_string(format),
                              static_cast<gint>(wave.nSamplesPerSec), wave.nChannels, nullptr);
    return Adopt(gst_audio_info_to_caps(&info));
}

GstPtr<GstCaps> VideoCaps(const MediaType& type) {
    if (type.formattype != FormatType::VideoInfo) return nullptr;
    const bool jpeg = type.subtype == "image/jpeg";
    GstPtr<GstCaps> caps = Adopt(gst_caps_new_empty_simple(jpeg ? "image/jpeg" : "video/x-raw"));
    // An empty subtype leaves the format field out, so any raw format matches.
    if (!jpeg && !type.subtype.empty())
        gst_caps_set_simple(caps.get(), "format", G_TYPE_STRING, type.subtype.c_str(), nullptr);
    // Without a format block, the caps stay open in size and rate.
    if (!type.video) return caps;
    const VideoInfo& video = *type.video;
    // A zero frame time would make FrameRate divide by zero, so such types yield null.
    if (video.biWidth <= 0 || video.biHeight == 0 || video.AvgTimePerFrame <= 0) return nullptr;
    int num = 0, den = 1;
    FrameRate(video.AvgTimePerFrame, &num, &den);
    // A negative height only says the rows run top-down; the picture is as high either way.
    gst_caps_set_simple(caps.get(), "width", G_TYPE_INT, video.biWidth, "height", G_TYPE_INT,
                        std::abs(video.biHeight), "framerate", GST_TYPE_FRACTION, num, den,
                        nullptr);
    return caps;
}

}  // namespace

MediaType MediaTypeFromCaps(const GstCaps* caps) {
    MediaType type;
    // Empty or ANY caps carry no format to read, so they give a default MediaType.
    if (caps == nullptr || gst_caps_is_empty(caps) || gst_caps_is_any(caps)) return type;
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    const char* name = gst_structure_get_name(s);
    if (g_str_has_prefix(name, "audio/")) return AudioType(caps);
    if (g_str_has_prefix(name, "video/") || g_str_has_prefix(name, "image/")) return VideoType(s);
    return type;
}

GstPtr<GstCaps> CapsFromMediaType(const MediaType& type) {
    // Any non-audio major type goes through VideoCaps, which gives null unless the format type is
    // VideoInfo.
    return type.majortype == MajorType::Audio ? AudioCaps(type) : VideoCaps(type);
}

}  // namespace media
