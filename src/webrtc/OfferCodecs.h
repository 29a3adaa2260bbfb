#pragma once
// What a viewer's SDP offer asks for, read from its text: the order of its media sections and,
// for each, the payload type of the codec we send there. Pure; any thread.
#include <string>
#include <vector>

#include "platform/Expected.h"
#include "webrtc/WebRtcCodec.h"

struct OfferCodecs {
    enum class Media { Video, Audio, Other };
    struct Section {
        Media media = Media::Other;
        int payloadType = -1;  // -1: nothing we send fits (or Other)
    };

    std::vector<Section> sections;  // in the offer's order
    WebRtcCodec video = WebRtcCodec::VP8;

    // Video: H.264 constrained baseline with packetization-mode=1 where offered (every
    // browser decodes it in hardware or with little work), else VP8; audio: Opus. Fails with
    // kReadOfferStep when the text is no SDP, or no video section offers either codec.
    static Expected<OfferCodecs> Read(const std::string& sdp);
};
