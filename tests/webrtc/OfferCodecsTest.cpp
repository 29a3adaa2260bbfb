/*
 * Checks how OfferCodecs::Read turns a viewer's SDP offer into the video codec to send and one
 * section per m-line, in offer order, carrying the viewer's own payload type. The first test
 * varies only the video formats and H.264 parameters of one offer from TestOffer.h. The second
 * test feeds input Read must refuse, each reported under the step kReadOfferStep.
 */
#include "webrtc/OfferCodecs.h"

#include <gtest/gtest.h>

#include "TestOffer.h"
#include "server/WebRtcSessions.h"

namespace {

using Media = OfferCodecs::Media;

TEST(OfferCodecsTest, PicksH264WhereOfferedElseVp8AndTheViewersPayloadTypes) {
    // Each row is one offer and what Read must return for it; 111 is the Opus type in every offer
    // from ViewerOffer.
    const struct {
        const char* name;
        std::string offer;
        WebRtcCodec codec;
        int videoType, audioType;
    } rows[] = {
        {"both: H.264", webrtc_test::ViewerOffer("96 102"), WebRtcCodec::H264, 102, 111},
        {"VP8 only (Firefox ESR)", webrtc_test::ViewerOffer("96"), WebRtcCodec::VP8, 96, 111},
        {"H.264 without packetization-mode 1: VP8",
         [] {
             std::string o = webrtc_test::ViewerOffer("96 102");
             // 20 is the length of "packetization-mode=1", so only the mode digit changes and
             // H.264 must then lose to VP8.
             o.replace(o.find("packetization-mode=1"), 20, "packetization-mode=0");
             return o;
         }(),
         WebRtcCodec::VP8, 96, 111},
        {"high profile only: VP8",
         [] {
             std::string o = webrtc_test::ViewerOffer("96 102");
             // Swaps only the 6-character profile-level-id; the row expects VP8 once the offered
             // H.264 carries this profile.
             o.replace(o.find("42e01f"), 6, "64001f");
             return o;
         }(),
         WebRtcCodec::VP8, 96, 111},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Expected<OfferCodecs> read = OfferCodecs::Read(row.offer);
        ASSERT_TRUE(read) << read.error().reason;
        EXPECT_EQ(read->video, row.codec);
        // The offer has one video and one audio m-line, so exactly two sections, video first.
        ASSERT_EQ(read->sections.size(), 2u);
        EXPECT_EQ(read->sections[0].media, Media::Video);
        // The payload type is the viewer's: 102 when H.264 is chosen, 96 for VP8.
        EXPECT_EQ(read->sections[0].payloadType, row.videoType);
        EXPECT_EQ(read->sections[1].media, Media::Audio);
        EXPECT_EQ(read->sections[1].payloadType, row.audioType);
    }
}

TEST(OfferCodecsTest, RefusesWhatCannotBeAnswered) {
    const struct {
        const char* name;
        std::string offer;
    } rows[] = {
        {"not SDP", "hello"},
        {"empty", ""},
        {"no video",
         "v=0\r\ns=-\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=rtpmap:111 opus/48000/2\r\n"},
        {"AV1 only", webrtc_test::ViewerOffer("35")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Expected<OfferCodecs> read = OfferCodecs::Read(row.offer);
        // Rows cover text that is not SDP, an empty offer, an offer with audio only, and video in
        // AV1 alone.
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().step, kReadOfferStep);
    }
}

}  // namespace
