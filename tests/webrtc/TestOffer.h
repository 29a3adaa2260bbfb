#pragma once
// A browser's offer to receive video (VP8 and H.264) and Opus, as Chromium writes one, with a
// host candidate on a loopback port nobody answers: a session made from it never connects.
#include <string>

namespace webrtc_test {

inline std::string ViewerOffer(const std::string& videoFormats = "96 102") {
    const std::string ice =
        "a=ice-ufrag:Ab1x\r\na=ice-pwd:0123456789abcdefghijklmn\r\n"
        "a=fingerprint:sha-256 "
        "5A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9:0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:"
        "D7:E8:F9\r\na=setup:actpass\r\n";
    return "v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
           "a=group:BUNDLE 0 1\r\na=msid-semantic: WMS\r\n"
           "m=video 9 UDP/TLS/RTP/SAVPF " +
           videoFormats + "\r\nc=IN IP4 0.0.0.0\r\n" + "a=rtcp:9 IN IP4 0.0.0.0\r\n" +
           "a=candidate:1 1 udp 2113937151 127.0.0.1 9 typ host generation 0\r\n" + ice +
           "a=mid:0\r\na=recvonly\r\na=rtcp-mux\r\na=rtcp-rsize\r\n"
           "a=rtpmap:96 VP8/90000\r\na=rtcp-fb:96 nack\r\na=rtcp-fb:96 nack pli\r\n"
           "a=rtpmap:102 H264/90000\r\na=rtcp-fb:102 nack pli\r\n"
           "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n"
           "a=rtpmap:35 AV1/90000\r\n"
           "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=rtcp:9 IN IP4 0.0.0.0\r\n" +
           ice +
           "a=mid:1\r\na=recvonly\r\na=rtcp-mux\r\n"
           "a=rtpmap:111 opus/48000/2\r\na=fmtp:111 minptime=10;useinbandfec=1\r\n";
}

}  // namespace webrtc_test
