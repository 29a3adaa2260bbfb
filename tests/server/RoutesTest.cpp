#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "StreamReader.h"
#include "server/Server.h"

namespace {

using Clock = std::chrono::steady_clock;
using fixtures::StreamReader;
using namespace std::chrono_literals;

const std::string kPicture = "\xFF\xD8 a picture \xFF\xD9";
const std::string kSound = std::string("\xFF\x80\x00", 3);

// A listener that admits without pause, with an optional token and a run that has a
// microphone or not; stopped as its owner would.
class RoutesTest : public ::testing::Test {
protected:
    void Start(const std::string& token = "", bool microphone = true) {
        ListenOptions options;
        options.token = token;
        options.acceptInterval = 0;
        server_ = std::make_unique<CServer>(0, options);
        ASSERT_TRUE(server_->listening());
        port_ = server_->BoundPort();
        server_->SetRunState([this, microphone] {
            RunState run;
            run.running = true;
            run.port = port_;
            run.screenWidth = 800;
            run.pictureWidth = 768;
            if (microphone) run.microphone = "Test \"Mic\"";
            return run;
        });
    }
    void TearDown() override {
        if (!server_) return;
        server_->RequestStop();
        server_->Close();
        EXPECT_EQ(server_->WaitForExit(30000), WAIT_OBJECT_0);
    }

    // Connects and sends `request` (nothing when empty).
    std::unique_ptr<StreamReader> Open(const std::string& request) {
        auto reader = std::make_unique<StreamReader>();
        EXPECT_TRUE(reader->Connect(port_));
        if (!request.empty()) {
            EXPECT_EQ(::send(reader->fd(), request.data(), request.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(request.size()));
        }
        return reader;
    }
    // Everything until the server closes, for answers.
    static std::string ReadAll(StreamReader& reader, int timeoutMs = 5000) {
        return reader.Read(1 << 20, timeoutMs);
    }
    void BroadcastBoth() {
        server_->Broadcast(Image, reinterpret_cast<const uint8_t*>(kPicture.data()),
                           static_cast<int32_t>(kPicture.size()));
        server_->Broadcast(Audio, reinterpret_cast<const uint8_t*>(kSound.data()),
                           static_cast<int32_t>(kSound.size()));
    }
    // Waits until `count` clients receive pictures, so that the next broadcast reaches them.
    void WaitForViewers(int count) {
        for (auto end = Clock::now() + 3s; Clock::now() < end && server_->PictureViewers() < count;)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(server_->PictureViewers(), count);
    }

    std::unique_ptr<CServer> server_;
    int port_ = 0;
};

const std::string kMixedParts =
    "--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: 15\r\n\r\n" + kPicture + "\r\n" +
    "--myboundary\r\nContent-Type: audio/basic\r\nContent-Length: 3\r\n\r\n" + kSound + "\r\n";

TEST_F(RoutesTest, NoRequestAMalformedOneAndGetOfTheRootGetTheOriginalStreamByteForByte) {
    Start();
    const std::pair<const char*, std::string> clients[] = {
        {"nothing", ""},
        {"GET /", "GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"unlisted path", "GET /anything?x=1 HTTP/1.1\r\n\r\n"},
        {"not HTTP", "hello there\r\n\r\n"},
        {"oversized", "GET /video HTTP/1.1\r\nX: " + std::string(9000, 'a')},
        {"binary", std::string("\x00\x01\x02\xFF", 4)},
    };
    std::vector<std::unique_ptr<StreamReader>> readers;
    for (const auto& client : clients) readers.push_back(Open(client.second));
    WaitForViewers(static_cast<int>(readers.size()));
    BroadcastBoth();
    for (size_t i = 0; i < readers.size(); ++i) {
        SCOPED_TRACE(clients[i].first);
        EXPECT_EQ(readers[i]->Read(83 + kMixedParts.size(), 3000),
                  fixtures::kResponseHeader + kMixedParts);
    }
}

TEST_F(RoutesTest, VideoCarriesPicturesOnlyInStandardFraming) {
    Start();
    auto reader = Open("GET /video HTTP/1.1\r\n\r\n");
    WaitForViewers(1);
    // Each boundary line goes out right after the body before it: the same bytes as a
    // boundary line at the start of each part, sent sooner.
    const std::string header =
        "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=deskcastframe\r\n"
        "Cache-Control: no-store\r\nConnection: close\r\n\r\n--deskcastframe\r\n";
    const std::string part = "Content-Type: image/jpeg\r\nContent-Length: 15\r\n\r\n" + kPicture +
                             "\r\n--deskcastframe\r\n";
    BroadcastBoth();
    EXPECT_EQ(reader->Read(header.size() + part.size(), 3000), header + part);
    BroadcastBoth();
    EXPECT_EQ(reader->Read(part.size(), 3000), part);
    // A change is followed by the same picture again when none comes soon; no sound part.
    const std::string rest = reader->Read(3 * part.size(), 500);
    EXPECT_TRUE(rest.empty() || rest == part || rest == part + part) << rest;
}

const std::string kLiveHeader =
    "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
    "X-Content-Type-Options: nosniff\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";

TEST_F(RoutesTest, LiveCarriesPicturesAndSoundEachFollowedByTheNextBoundary) {
    Start();
    auto reader = Open("GET /live HTTP/1.1\r\nHost: x\r\n\r\n");
    WaitForViewers(1);
    const std::string picture = "Content-Type: image/jpeg\r\nContent-Length: 15\r\n\r\n" +
                                kPicture + "\r\n--deskcastframe\r\n";
    const std::string sound = "Content-Type: audio/basic\r\nContent-Length: 3\r\n\r\n" + kSound +
                              "\r\n--deskcastframe\r\n";
    BroadcastBoth();
    const std::string first = kLiveHeader + "--deskcastframe\r\n" + picture + sound;
    EXPECT_EQ(reader->Read(first.size(), 3000), first);
    BroadcastBoth();
    EXPECT_EQ(reader->Read((picture + sound).size(), 3000), picture + sound);
    EXPECT_EQ(reader->Read(1, 300), "") << "nothing waits behind the last boundary";
}

TEST_F(RoutesTest, HeadOfAStreamIsItsResponseHeaderAlone) {
    Start();
    const struct {
        const char* request;
        std::string header;
    } rows[] = {
        {"HEAD /live HTTP/1.1\r\n\r\n", kLiveHeader},
        {"HEAD /video HTTP/1.1\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=deskcastframe\r\n"
         "Cache-Control: no-store\r\nConnection: close\r\n\r\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.request);
        auto reader = Open(row.request);
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(server_->PictureViewers(), 0) << "a HEAD request takes no picture";
        BroadcastBoth();
        EXPECT_EQ(ReadAll(*reader), row.header);
    }
}

const std::string kVideoHeader =
    "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=deskcastframe\r\n"
    "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
const std::string kBoundaryLine = "--deskcastframe\r\n";

std::string BodyOf(const std::optional<StreamReader::Part>& part) {
    return part ? part->body : "(none)";
}

SharedBytes PictureBytes(const std::string& text) {
    return std::make_shared<const std::vector<uint8_t>>(text.begin(), text.end());
}

// The readers of one stream of each kind, past their response headers.
struct EveryStream {
    std::unique_ptr<StreamReader> root, video, live;
};

TEST_F(RoutesTest, AnUnchangedPictureGoesToTheRootEveryTimeAndToVideoAndLiveOnceASecond) {
    Start();
    EveryStream s{Open(""), Open("GET /video HTTP/1.1\r\n\r\n"),
                  Open("GET /live HTTP/1.1\r\n\r\n")};
    WaitForViewers(3);
    // Three seconds of the same buffer at 30 pictures a second, as the engine hands it over
    // while nothing on the screen changes.
    const SharedBytes still = PictureBytes(kPicture);
    int made = 0;
    const auto start = Clock::now();
    for (auto next = start; next - start < 3s; next += 33ms, ++made) {
        std::this_thread::sleep_until(next);
        server_->BroadcastPicture(still);
    }
    auto count = [](StreamReader& reader, bool framed) {
        int parts = 0;
        while (framed ? reader.ReadFramedPart(500) : reader.ReadPart(500)) ++parts;
        return parts;
    };
    ASSERT_EQ(s.root->ReadResponseHeader(), fixtures::kResponseHeader);
    ASSERT_EQ(s.video->Read(kVideoHeader.size() + kBoundaryLine.size()),
              kVideoHeader + kBoundaryLine);
    ASSERT_EQ(s.live->Read(kLiveHeader.size() + kBoundaryLine.size()), kLiveHeader + kBoundaryLine);
    EXPECT_GE(count(*s.root, false), made * 8 / 10) << "the original stream: every picture";
    // About four in three seconds: the first, then one a second; /video one more after the
    // first, as after every change.
    const int video = count(*s.video, true), live = count(*s.live, true);
    EXPECT_GE(live, 2);
    EXPECT_LE(live, 5);
    EXPECT_GE(video, 3);
    EXPECT_LE(video, 6);
}

TEST_F(RoutesTest, AChangeAndANewcomerGetTheirPictureAtOnce) {
    Start();
    auto skipHeaders = [](EveryStream& s) {
        EXPECT_EQ(s.root->ReadResponseHeader(), fixtures::kResponseHeader);
        EXPECT_EQ(s.video->Read(kVideoHeader.size() + kBoundaryLine.size()),
                  kVideoHeader + kBoundaryLine);
        EXPECT_EQ(s.live->Read(kLiveHeader.size() + kBoundaryLine.size()),
                  kLiveHeader + kBoundaryLine);
    };
    EveryStream first{Open(""), Open("GET /video HTTP/1.1\r\n\r\n"),
                      Open("GET /live HTTP/1.1\r\n\r\n")};
    WaitForViewers(3);
    skipHeaders(first);
    const SharedBytes before = PictureBytes(kPicture), after = PictureBytes(kPicture + "!");
    const std::string was = kPicture, now = kPicture + "!";
    // Each broadcast, then the part each stream gets from it ("" for none, checked at the end):
    // the first picture goes to everyone, the same buffer again only to the original stream,
    // and to /video once more after a change, so that an <img> draws the change at once.
    const struct {
        SharedBytes picture;
        std::string video, live;
    } steps[] = {{before, was, was}, {before, was, ""}, {before, "", ""},
                 {after, now, now},  {after, now, ""},  {after, "", ""}};
    for (const auto& step : steps) {
        server_->BroadcastPicture(step.picture);  // nothing else follows: it goes on its own
        EXPECT_EQ(BodyOf(first.root->ReadPart(2000)),
                  std::string(step.picture->begin(), step.picture->end()));
        if (!step.video.empty()) {
            EXPECT_EQ(BodyOf(first.video->ReadFramedPart(2000)), step.video);
        }
        if (!step.live.empty()) {
            EXPECT_EQ(BodyOf(first.live->ReadFramedPart(2000)), step.live);
        }
    }
    // Newcomers get the unchanged picture that comes next; those who have it get nothing.
    EveryStream newcomers{Open(""), Open("GET /video HTTP/1.1\r\n\r\n"),
                          Open("GET /live HTTP/1.1\r\n\r\n")};
    WaitForViewers(6);
    skipHeaders(newcomers);
    server_->BroadcastPicture(after);
    for (auto* reader : {newcomers.video.get(), newcomers.live.get()}) {
        EXPECT_EQ(BodyOf(reader->ReadFramedPart(2000)), kPicture + "!");
    }
    EXPECT_EQ(BodyOf(newcomers.root->ReadPart(2000)), kPicture + "!");
    EXPECT_EQ(BodyOf(first.root->ReadPart(2000)), kPicture + "!");
    EXPECT_EQ(first.video->Read(1, 300), "");
    EXPECT_EQ(first.live->Read(1, 300), "");
}

// A change that no picture follows (a slow rate, or the engine idle): /video still gets the next
// part soon, the same picture again, so that an <img> draws it; /live gets it once.
TEST_F(RoutesTest, AChangeOnVideoIsFollowedByTheSamePictureWhenNoneComes) {
    Start();
    auto video = Open("GET /video HTTP/1.1\r\n\r\n");
    auto live = Open("GET /live HTTP/1.1\r\n\r\n");
    WaitForViewers(2);
    ASSERT_EQ(video->Read(kVideoHeader.size() + kBoundaryLine.size()), kVideoHeader + kBoundaryLine);
    ASSERT_EQ(live->Read(kLiveHeader.size() + kBoundaryLine.size()), kLiveHeader + kBoundaryLine);
    server_->BroadcastPicture(PictureBytes(kPicture));
    EXPECT_EQ(BodyOf(video->ReadFramedPart(2000)), kPicture);
    EXPECT_EQ(BodyOf(video->ReadFramedPart(900)), kPicture) << "no part followed the change";
    EXPECT_EQ(BodyOf(live->ReadFramedPart(2000)), kPicture);
    EXPECT_EQ(video->Read(1, 300), "");
    EXPECT_EQ(live->Read(1, 300), "");
}

TEST_F(RoutesTest, AudioIsAnEndlessWavOfTheDecodedSound) {
    Start();
    auto reader = Open("GET /audio HTTP/1.1\r\n\r\n");
    std::this_thread::sleep_for(300ms);  // routed: sound-only clients do not count as viewers
    BroadcastBoth();
    server_->BroadcastSilence(2);
    const std::string head = reader->Read(1000, 2000);
    ASSERT_NE(head.find("Content-Type: audio/wav\r\n"), std::string::npos) << head;
    const size_t body = head.find("\r\n\r\n") + 4;
    ASSERT_EQ(head.size() - body, 44u + 6u + 4u) << "WAV header, three samples, then silence";
    EXPECT_EQ(head.substr(body, 4), "RIFF");
    EXPECT_EQ(head.substr(body + 44), std::string("\x00\x00\x7C\x7D\x84\x82\0\0\0\0", 10));
}

TEST_F(RoutesTest, AnswersCarryTheirLengthAndClose) {
    Start("", false);
    const struct {
        const char* request;
        const char* status;
        const char* mentions;
    } rows[] = {
        {"GET /audio HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found\r\n", "No microphone"},
        {"GET /state HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\n", "\"screen\":{\"width\":800"},
        {"POST /state HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed\r\n", "Allow: GET, HEAD"},
        {"HEAD /state HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\n", "application/json"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.request);
        auto reader = Open(row.request);
        const std::string answer = ReadAll(*reader);
        EXPECT_EQ(answer.rfind(row.status, 0), 0u) << answer;
        EXPECT_NE(answer.find(row.mentions), std::string::npos) << answer;
        EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
        const size_t length = std::stoul(answer.substr(answer.find("Content-Length: ") + 16));
        const size_t body = answer.size() - answer.find("\r\n\r\n") - 4;
        if (std::string(row.request).rfind("HEAD", 0) == 0) {
            EXPECT_EQ(body, 0u);
        } else {
            EXPECT_EQ(body, length);
        }
    }
}

TEST_F(RoutesTest, StateCountsTheClientsOfEachRoute) {
    Start();
    auto video = Open("GET /video HTTP/1.1\r\n\r\n");
    auto stream = Open("");
    auto live = Open("GET /live HTTP/1.1\r\n\r\n");
    WaitForViewers(3);
    BroadcastBoth();
    auto state = Open("GET /state HTTP/1.1\r\n\r\n");
    const std::string answer = ReadAll(*state);
    EXPECT_NE(answer.find("\"clients\":{\"audio\":0,\"live\":1,\"snapshot\":0,\"stream\":1,"
                          "\"video\":1}"),
              std::string::npos)
        << answer;
    EXPECT_NE(answer.find("\"microphone\":\"Test \\\"Mic\\\"\""), std::string::npos) << answer;
    EXPECT_NE(answer.find("\"picturesSent\":1"), std::string::npos) << answer;
}

TEST_F(RoutesTest, SnapshotIsTheNextPictureThenTheEnd) {
    Start();
    auto reader = Open("GET /snapshot.jpg HTTP/1.1\r\n\r\n");
    auto head = Open("HEAD /snapshot.jpg HTTP/1.1\r\n\r\n");
    WaitForViewers(2);
    BroadcastBoth();
    BroadcastBoth();
    const std::string header =
        "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 15\r\n"
        "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(ReadAll(*reader), header + kPicture);
    EXPECT_EQ(ReadAll(*head), header) << "HEAD: the length the picture has, without it";
}

TEST_F(RoutesTest, ATokenIsRequiredFromEveryClient) {
    Start("s3cret");
    const struct {
        const char* name;
        std::string request;
        const char* begins;
    } rows[] = {
        {"no token", "GET /video HTTP/1.1\r\n\r\n", "HTTP/1.1 401 Unauthorized\r\n"},
        {"live without", "GET /live HTTP/1.1\r\n\r\n", "HTTP/1.1 401 Unauthorized\r\n"},
        {"live with", "GET /live?token=s3cret HTTP/1.1\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream"},
        {"wrong token", "GET /?token=s3cre HTTP/1.1\r\n\r\n", "HTTP/1.1 401 Unauthorized\r\n"},
        {"unlisted path without", "GET /x HTTP/1.1\r\n\r\n", "HTTP/1.1 401 Unauthorized\r\n"},
        {"query token", "GET /?token=s3cret HTTP/1.1\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Type: multipart"},
        {"basic", "GET /state HTTP/1.1\r\nAuthorization: Basic OnMzY3JldA==\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json"},
        {"no request at all", "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto reader = Open(row.request);
        const std::string answer = ReadAll(*reader, 1500);
        EXPECT_EQ(answer.rfind(row.begins, 0), 0u) << answer.substr(0, 100);
        if (row.begins[0] == '\0') {
            EXPECT_EQ(answer, "");
        }
        if (std::string(row.begins).find("401") != std::string::npos) {
            EXPECT_NE(answer.find("WWW-Authenticate: Basic"), std::string::npos);
        }
    }
}

TEST_F(RoutesTest, ASlowRequestHoldsNobodyElse) {
    Start();
    auto slow = Open("GET /vi");  // then nothing more for a long time
    std::this_thread::sleep_for(50ms);
    const auto before = Clock::now();
    auto state = Open("GET /state HTTP/1.1\r\n\r\n");
    EXPECT_EQ(ReadAll(*state).rfind("HTTP/1.1 200 OK", 0), 0u);
    EXPECT_LT(Clock::now() - before, 1s);
    // The slow client gets the original stream once its wait is over: it sent no request.
    EXPECT_EQ(slow->ReadResponseHeader(2000), fixtures::kResponseHeader);
}

}  // namespace
