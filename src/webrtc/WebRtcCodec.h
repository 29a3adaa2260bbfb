#pragma once
// The video codecs the WebRTC sessions send.
enum class WebRtcCodec { H264, VP8 };

inline const char* CodecName(WebRtcCodec codec) {
    return codec == WebRtcCodec::H264 ? "H.264" : "VP8";
}
