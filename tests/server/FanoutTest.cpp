// The fan-out's rules over real loopback sockets: full-speed readers next to a trickling one,
// a reader that never reads, and producers that must never wait for any of them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "StreamReader.h"
#include "server/FanOut.h"

namespace {

using Clock = std::chrono::steady_clock;
using fixtures::StreamReader;
using std::chrono::milliseconds;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// A body that names its serial in its first bytes and is filled from it, so that a reader can
// tell which part it got and whether it arrived intact.
std::string Body(uint32_t serial, size_t size) {
    std::string body(std::max<size_t>(size, 4), static_cast<char>('a' + serial % 26));
    std::memcpy(body.data(), &serial, 4);
    return body;
}

uint32_t SerialOf(const std::string& body) {
    uint32_t serial = 0;
    if (body.size() >= 4) std::memcpy(&serial, body.data(), 4);
    return serial;
}

bool Intact(const std::string& body) {
    return body == Body(SerialOf(body), body.size());
}

// What a client received, part by part.
struct Received {
    std::vector<uint32_t> pictures, sounds;  // serials in order of arrival
    std::vector<Clock::time_point> pictureTimes;
    bool wellFormed = true;  // every part whole, intact and followed by CR LF

    double WorstPictureGapMs() const {
        double worst = 0;
        for (size_t i = 1; i < pictureTimes.size(); ++i) {
            worst = std::max(worst, Ms(pictureTimes[i] - pictureTimes[i - 1]));
        }
        return worst;
    }
    void Add(const std::string& type, const std::string& body, bool crlf, Clock::time_point at) {
        wellFormed = wellFormed && crlf && Intact(body);
        if (type == "image/jpeg") {
            pictures.push_back(SerialOf(body));
            pictureTimes.push_back(at);
        } else {
            sounds.push_back(SerialOf(body));
        }
    }
};

// Splits bytes received on a stream into parts; a part cut by the end of the bytes is left
// out, anything else that is not a whole part clears `wellFormed`.
Received ParseStream(const std::string& bytes) {
    Received received;
    size_t at = fixtures::kResponseHeader.size();
    received.wellFormed = bytes.compare(0, at, fixtures::kResponseHeader) == 0;
    const std::string start = "--myboundary\r\nContent-Type: ", length = "\r\nContent-Length: ";
    while (received.wellFormed && at < bytes.size()) {
        const size_t end = bytes.find("\r\n\r\n", at);
        if (end == std::string::npos) break;  // header cut by the end
        const std::string header = bytes.substr(at, end - at);
        const size_t lengthAt = header.find(length);
        if (header.rfind(start, 0) != 0 || lengthAt == std::string::npos) {
            received.wellFormed = false;
            break;
        }
        const std::string type = header.substr(start.size(), lengthAt - start.size());
        const size_t size = std::stoul(header.substr(lengthAt + length.size()));
        const size_t body = end + 4;
        if (body + size + 2 > bytes.size()) break;  // body cut by the end
        received.Add(type, bytes.substr(body, size), bytes.compare(body + size, 2, "\r\n") == 0,
                     Clock::now());
        at = body + size + 2;
    }
    return received;
}

// Reads one client at full speed on a thread of its own until the stream has been quiet for a
// while after `done`, or ends.
class FastReader {
  public:
    explicit FastReader(StreamReader& reader) : reader_(reader) {
        thread_ = std::thread([this] { Run(); });
    }
    ~FastReader() { Finish(); }
    // Nothing more is produced: the reader ends once the stream has been quiet for a second.
    void Done() { done_ = true; }
    // Waits for the reader to drain what is still on its way; returns what it received.
    const Received& Finish() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        return received_;
    }

  private:
    void Run() {
        received_.wellFormed = reader_.ReadResponseHeader(3000) == fixtures::kResponseHeader;
        for (;;) {
            auto part = reader_.ReadPart(1000);
            if (!part) {
                if (done_) return;
                continue;
            }
            received_.Add(part->type, part->body, part->crlf, Clock::now());
        }
    }

    StreamReader& reader_;
    std::atomic<bool> done_{false};
    Received received_;
    std::thread thread_;
};

// Clients that read at most 4 KB every half second, all served by one thread.
class Tricklers {
  public:
    ~Tricklers() { Stop(); }
    void Add(int fd) {
        std::lock_guard<std::mutex> lock(mutex_);
        fds_.push_back(fd);
        bytes_.emplace_back();
        if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::string Bytes(size_t i) {
        std::lock_guard<std::mutex> lock(mutex_);
        return bytes_[i];
    }

  private:
    void Run() {
        while (!stop_) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (size_t i = 0; i < fds_.size(); ++i) {
                    char buffer[4096];
                    const ssize_t got = recv(fds_[i], buffer, sizeof buffer, MSG_DONTWAIT);
                    if (got > 0) bytes_[i].append(buffer, static_cast<size_t>(got));
                }
            }
            std::this_thread::sleep_for(milliseconds(500));
        }
    }

    std::mutex mutex_;
    std::vector<int> fds_;
    std::vector<std::string> bytes_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Broadcasts numbered pictures (and sound blocks, if asked) on a fixed timeline from two
// threads, as the engine and the audio thread do; notes how long each call took.
struct Production {
    int pictureRate = 10;
    size_t pictureSize = 0;
    size_t soundSize = 0;  // 0: no sound
    milliseconds length{3000};

    uint32_t picturesMade = 0, soundsMade = 0;
    double slowestSoundCallMs = 0, slowestPictureCallMs = 0;

    void Run(FanOut& clients) {
        std::thread sound([&] {
            if (soundSize == 0) return;
            const Clock::time_point start = Clock::now();
            for (auto next = start; next - start < length; next += milliseconds(200)) {
                std::this_thread::sleep_until(next);
                slowestSoundCallMs =
                    std::max(slowestSoundCallMs, Send(clients, Audio, soundsMade++, soundSize));
            }
        });
        const Clock::time_point start = Clock::now();
        for (auto next = start; next - start < length; next += milliseconds(1000 / pictureRate)) {
            std::this_thread::sleep_until(next);
            slowestPictureCallMs =
                std::max(slowestPictureCallMs, Send(clients, Image, picturesMade++, pictureSize));
        }
        sound.join();
    }

    static double Send(FanOut& clients, int32_t kind, uint32_t serial, size_t size) {
        const std::string body = Body(serial, size);
        const Clock::time_point before = Clock::now();
        clients.Broadcast(kind, reinterpret_cast<const uint8_t*>(body.data()),
                          static_cast<int32_t>(body.size()));
        return Ms(Clock::now() - before);
    }
};

bool InOrderFromZero(const std::vector<uint32_t>& serials, uint32_t count) {
    if (serials.size() != count) return false;
    for (uint32_t i = 0; i < count; ++i) {
        if (serials[i] != i) return false;
    }
    return true;
}

bool Increasing(const std::vector<uint32_t>& serials) {
    return std::adjacent_find(serials.begin(), serials.end(), std::greater_equal<>()) ==
           serials.end();
}

class FanoutTest : public ::testing::Test {
  protected:
    void SetUp() override {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t size = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        ASSERT_EQ(listen(listener_, 64), 0);
    }
    void TearDown() override { close(listener_); }

    // Connects a reader and admits the server side of its connection to the original stream.
    // A slow client gets small socket buffers at both ends and an Ethernet's segment size, as
    // behind a weak link, so that what it cannot take waits in the client set rather than in
    // the kernel.
    StreamReader& Admit(FanOut& clients, bool slow = false) {
        readers_.push_back(std::make_unique<StreamReader>());
        StreamReader& reader = *readers_.back();
        if (slow) {
            reader.SetReceiveBuffer(4096);
            reader.SetMaxSegment(1460);
        }
        EXPECT_TRUE(reader.Connect(port_));
        const int server = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        EXPECT_GE(server, 0);
        if (slow) {
            const int bytes = 4096;
            setsockopt(server, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
        }
        clients.AddClient(server);
        return reader;
    }

    // Five full-speed readers, and a trickler when asked, through one production; `drain` runs
    // after the production, before the client set stops.
    std::vector<Received> FiveFastReaders(Production& production, Tricklers* tricklers,
                                          const std::function<void()>& drain = {}) {
        FanOut clients;
        std::vector<std::unique_ptr<FastReader>> fast;
        for (int i = 0; i < 5; ++i) fast.push_back(std::make_unique<FastReader>(Admit(clients)));
        if (tricklers) tricklers->Add(Admit(clients, true).fd());
        production.Run(clients);
        if (drain) drain();
        std::vector<Received> received;
        for (auto& reader : fast) reader->Done();
        for (auto& reader : fast) received.push_back(reader->Finish());
        if (tricklers) {
            EXPECT_EQ(clients.Sockets().size(), 6u) << "a trickler takes bytes: it stays";
        }
        return received;
    }

    int listener_ = -1;
    int port_ = 0;
    std::vector<std::unique_ptr<StreamReader>> readers_;
};

TEST_F(FanoutTest, ATricklerHoldsBackNoFullSpeedReader) {
    Production alone{10, 60000, 0, milliseconds(4000)};
    const std::vector<Received> baseline = FiveFastReaders(alone, nullptr);
    Production beside{10, 60000, 0, milliseconds(4000)};
    Tricklers trickler;
    const std::vector<Received> withTrickler = FiveFastReaders(beside, &trickler);
    trickler.Stop();

    const double interval = 1000.0 / alone.pictureRate;
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE("reader " + std::to_string(i));
        EXPECT_TRUE(withTrickler[i].wellFormed);
        EXPECT_TRUE(Increasing(withTrickler[i].pictures));
        EXPECT_GE(baseline[i].pictures.size(), alone.picturesMade * 8 / 10);
        EXPECT_GE(withTrickler[i].pictures.size(), baseline[i].pictures.size() * 8 / 10);
        EXPECT_LE(withTrickler[i].WorstPictureGapMs(), 3 * interval);
    }
    // What the trickler got so far is whole parts, as far as they arrived.
    EXPECT_TRUE(ParseStream(trickler.Bytes(0)).wellFormed);
}

TEST_F(FanoutTest, ATricklerSkipsPicturesButGetsEverySoundPartItKeepsUpWith) {
    // 2 KB pictures ten times a second and 400-byte sound blocks five times a second: more
    // than 4 KB every half second in all, but the sound alone fits.
    Production production{10, 2000, 400, milliseconds(4000)};
    Tricklers trickler;
    Received slow;
    // The trickler drains what its queue and buffers still hold (bounded).
    const std::vector<Received> fast = FiveFastReaders(production, &trickler, [&] {
        for (int i = 0; i < 20; ++i) {
            slow = ParseStream(trickler.Bytes(0));
            if (!slow.sounds.empty() && slow.sounds.back() + 1 == production.soundsMade) break;
            std::this_thread::sleep_for(milliseconds(500));
        }
    });
    trickler.Stop();

    EXPECT_TRUE(slow.wellFormed);
    EXPECT_TRUE(InOrderFromZero(slow.sounds, production.soundsMade));
    EXPECT_TRUE(Increasing(slow.pictures));
    EXPECT_LT(slow.pictures.size(), production.picturesMade / 2) << "it skips pictures";
    EXPECT_GT(slow.pictures.size(), 0u);
    for (size_t i = 0; i < fast.size(); ++i) {
        SCOPED_TRACE("reader " + std::to_string(i));
        EXPECT_TRUE(fast[i].wellFormed);
        EXPECT_TRUE(InOrderFromZero(fast[i].sounds, production.soundsMade));
        EXPECT_TRUE(Increasing(fast[i].pictures));
    }
}

TEST_F(FanoutTest, AClientThatNeverReadsIsDroppedAfterTheStallTimeAndOthersGoOn) {
    FanOut clients;
    Admit(clients, true);  // never read
    FastReader fast(Admit(clients));
    Production production{10, 64000, 0, milliseconds(3000)};
    const Clock::time_point start = Clock::now();
    std::thread producer([&] { production.Run(clients); });
    Clock::time_point dropped{};
    while (Clock::now() - start < milliseconds(3000) && dropped == Clock::time_point{}) {
        if (clients.Sockets().size() == 1) dropped = Clock::now();
        std::this_thread::sleep_for(milliseconds(20));
    }
    producer.join();
    const Received& received = fast.Finish();

    ASSERT_NE(dropped, Clock::time_point{}) << "still admitted after 3 s";
    // Its buffers fill with the first picture; from then on it takes no byte.
    EXPECT_GE(Ms(dropped - start), 0.9 * kSendStallMilliseconds);
    EXPECT_TRUE(readers_[0]->WaitClosed(1000));
    EXPECT_TRUE(received.wellFormed);
    EXPECT_GE(received.pictures.size(), production.picturesMade * 8 / 10);
}

TEST_F(FanoutTest, StopWithAClientThatNeverReadsTakesUnderTwoSeconds) {
    auto clients = std::make_unique<FanOut>();
    Admit(*clients, true);  // never reads
    StreamReader& reading = Admit(*clients);
    ASSERT_EQ(reading.ReadResponseHeader(), fixtures::kResponseHeader);
    // More than the stuck client's buffers hold, so a part to it is under way at Stop.
    const std::string body = Body(0, 256 * 1024);
    clients->Broadcast(Image, reinterpret_cast<const uint8_t*>(body.data()),
                       static_cast<int32_t>(body.size()));
    auto part = reading.ReadPart(3000);
    ASSERT_TRUE(part);
    EXPECT_TRUE(Intact(part->body));

    const Clock::time_point before = Clock::now();
    clients.reset();
    EXPECT_LT(Ms(Clock::now() - before), 2000.0);
    for (auto& reader : readers_) EXPECT_TRUE(reader->WaitClosed(1000));
}

TEST_F(FanoutTest, ProducersNeverWaitForSlowClients) {
    // Twenty clients that trickle and ten that never read, beside one full-speed reader, with
    // pictures much larger than their buffers: every Broadcast still returns at once, far
    // under the stall time that a blocking send would wait for.
    FanOut clients;
    Tricklers tricklers;
    for (int i = 0; i < 20; ++i) tricklers.Add(Admit(clients, true).fd());
    for (int i = 0; i < 10; ++i) Admit(clients, true);
    FastReader fast(Admit(clients));
    Production production{10, 256 * 1024, 1600, milliseconds(3000)};
    production.Run(clients);
    const Received& received = fast.Finish();
    tricklers.Stop();

    EXPECT_LT(production.slowestSoundCallMs, 0.25 * kSendStallMilliseconds);
    EXPECT_LT(production.slowestPictureCallMs, 0.25 * kSendStallMilliseconds);
    EXPECT_TRUE(received.wellFormed);
    EXPECT_TRUE(InOrderFromZero(received.sounds, production.soundsMade));
    EXPECT_GE(received.pictures.size(), production.picturesMade * 8 / 10);
}

}  // namespace
