// The RTP copy on real loopback sockets: the real encoders' video and Opus arrive as RTP on the
// target's ports, RTCP sender reports on the next port, and a PLI sent back to where the
// reports came from becomes a keyframe request.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "webrtc/RtpSender.h"
#include "webrtc/SoundEncoder.h"
#include "webrtc/VideoEncoder.h"

namespace {

using namespace std::chrono_literals;

// A non-blocking UDP socket on 127.0.0.1:port, closed with the object.
class Receiver {
  public:
    explicit Receiver(uint16_t port) : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Receiver() { close(fd_); }
    bool bound() const { return bound_; }
    // The next datagram, empty when none waits; `from` gets its sender.
    std::vector<uint8_t> Next(sockaddr_in* from = nullptr) {
        std::vector<uint8_t> data(2048);
        sockaddr_in source{};
        socklen_t length = sizeof source;
        const ssize_t got = recvfrom(fd_, data.data(), data.size(), 0,
                                     reinterpret_cast<sockaddr*>(&source), &length);
        data.resize(got > 0 ? size_t(got) : 0);
        if (from != nullptr) *from = source;
        return data;
    }
    void SendTo(const sockaddr_in& to, const std::vector<uint8_t>& data) {
        sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

  private:
    int fd_;
    bool bound_ = false;
};

uint32_t Word(const std::vector<uint8_t>& d, size_t at) {
    return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3];
}

void PutWord(std::vector<uint8_t>* d, uint32_t word) {
    for (int shift = 24; shift >= 0; shift -= 8) d->push_back(uint8_t(word >> shift));
}

// RTCP payload-specific feedback from SSRC 1: FMT 1, picture loss for `media`.
std::vector<uint8_t> Pli(uint32_t media) {
    std::vector<uint8_t> p = {0x81, 206, 0, 2, 0, 0, 0, 1};
    PutWord(&p, media);
    return p;
}

// FMT 4, a full intra request (the media source in the request itself, sequence number 1),
// after an empty receiver report from the same SSRC: feedback is taken from known sources.
std::vector<uint8_t> Fir(uint32_t media) {
    std::vector<uint8_t> p = {0x80, 201, 0, 1, 0, 0, 0, 1};
    for (uint8_t byte : {0x84, 206, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0}) p.push_back(byte);
    PutWord(&p, media);
    PutWord(&p, 0x01000000);
    return p;
}

struct Case {
    WebRtcCodec codec;
    const char* feedback;  // "PLI" or "FIR"
};

struct Stream {
    int packets = 0;
    int payloadType = -1;
    uint32_t ssrc = 0;
    std::vector<uint32_t> steps;  // between one packet's RTP time and the next's
    void Take(const std::vector<uint8_t>& d) {
        if (d.size() < 12 || d[0] >> 6 != 2) return;
        if (packets++ > 0) steps.push_back(Word(d, 4) - time);
        payloadType = d[1] & 0x7F;
        ssrc = Word(d, 8);
        time = Word(d, 4);
    }

  private:
    uint32_t time = 0;
};

class RtpSenderTest : public ::testing::TestWithParam<Case> {};

TEST_P(RtpSenderTest, SendsVideoAndOpusAndTurnsKeyframeFeedbackIntoARequest) {
    const WebRtcCodec codec = GetParam().codec;
    const bool pli = std::string(GetParam().feedback) == "PLI";
    Receiver video(5004), videoRtcp(5005), sound(5002), soundRtcp(5003);
    ASSERT_TRUE(video.bound() && videoRtcp.bound() && sound.bound() && soundRtcp.bound());
    std::atomic<int> keyframes{0};
    auto sender = RtpSender::Open({{{"127.0.0.1", 5004, 5002}}, codec}, [&] { ++keyframes; });
    ASSERT_TRUE(sender) << sender.error().step << ": " << sender.error().reason;
    RtpSender* to = sender->get();
    auto pictures = VideoEncoder::Open({codec, 64, 64, 10, 300}, [to](GstSample* sample) {
        to->PushVideo(sample);
        gst_sample_unref(sample);
    });
    ASSERT_TRUE(pictures);
    auto opus = SoundEncoder::Open([to](GstSample* sample) {
        to->PushSound(sample);
        gst_sample_unref(sample);
    });
    ASSERT_TRUE(opus);

    PlanarPicture picture(64, 64);
    const std::vector<int16_t> block(160, 1000);
    Stream videoStream, soundStream;
    bool pliSent = false;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (keyframes == 0 && std::chrono::steady_clock::now() < deadline) {
        (*pictures)->Push(picture, true);
        for (int i = 0; i < 5; ++i) (*opus)->Push(block);
        std::this_thread::sleep_for(100ms);
        for (auto d = video.Next(); !d.empty(); d = video.Next()) videoStream.Take(d);
        for (auto d = sound.Next(); !d.empty(); d = sound.Next()) soundStream.Take(d);
        sockaddr_in from{};
        for (auto d = videoRtcp.Next(&from); !d.empty(); d = videoRtcp.Next(&from)) {
            // A sender report: the feedback goes back where it came from.
            if (d.size() >= 8 && d[1] == 200 && videoStream.packets > 0 && !pliSent) {
                EXPECT_EQ(Word(d, 4), videoStream.ssrc);
                videoRtcp.SendTo(from, pli ? Pli(videoStream.ssrc) : Fir(videoStream.ssrc));
                pliSent = true;
            }
        }
    }
    EXPECT_GT(videoStream.packets, 0);
    EXPECT_EQ(videoStream.payloadType, RtpSender::kVideoPayloadType);
    EXPECT_GT(soundStream.packets, 0);
    EXPECT_EQ(soundStream.payloadType, RtpSender::kSoundPayloadType);
    // The sound came in bursts of five blocks; its RTP time still advances by one 20 ms packet
    // at 48 kHz each time, as the samples do (after the first packet, which the encoder's
    // look-ahead shortens).
    ASSERT_GT(soundStream.steps.size(), 5u);
    EXPECT_EQ(std::count(soundStream.steps.begin() + 1, soundStream.steps.end(), 960u),
              std::ptrdiff_t(soundStream.steps.size() - 1))
        << ::testing::PrintToString(soundStream.steps);
    EXPECT_TRUE(pliSent);
    EXPECT_GE(keyframes, 1);
    EXPECT_EQ((*sender)->keyframeRequests(), keyframes);
}

INSTANTIATE_TEST_SUITE_P(Codecs, RtpSenderTest,
                         ::testing::Values(Case{WebRtcCodec::H264, "PLI"},
                                           Case{WebRtcCodec::VP8, "FIR"}),
                         [](const auto& info) {
                             return std::string(info.param.codec == WebRtcCodec::H264 ? "H264"
                                                                                      : "VP8") +
                                    "_" + info.param.feedback;
                         });

TEST(RtpSenderOpenTest, RefusesTargetsItCannotSendTo) {
    struct Case {
        RtpSender::Target target;
        const char* reason;
    };
    const Case cases[] = {{{"deskcast.test", 5004, 5002}, "not a numeric address"},
                          {{"127.0.0.1", 0, 5002}, "ports must be"},
                          {{"::1", 5004, 65535}, "ports must be"}};
    for (const Case& c : cases) {
        auto sender = RtpSender::Open({{c.target}, WebRtcCodec::VP8}, [] {});
        ASSERT_FALSE(sender) << c.target.host;
        EXPECT_EQ(sender.error().step, "send RTP to " + c.target.host);
        EXPECT_NE(sender.error().reason.find(c.reason), std::string::npos) << sender.error().reason;
    }
}

}  // namespace
