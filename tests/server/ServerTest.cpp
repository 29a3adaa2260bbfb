#include "server/Server.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <memory>
#include <vector>
#include <thread>

#include "Ports.h"
#include "StreamReader.h"

namespace {

using Clock = std::chrono::steady_clock;
using fixtures::StreamReader;

// The owner's stop sequence.
void Stop(CServer& server) {
    server.RequestStop();
    server.Close();
    EXPECT_EQ(server.WaitForExit(30000), WAIT_OBJECT_0);
}

TEST(Server, ListensAndStreamsToAClientThatSendsNothing) {
    int port = fixtures::FreePort();
    CServer server(port);
    ASSERT_TRUE(server.listening());
    StreamReader reader;
    ASSERT_TRUE(reader.Connect(port));
    EXPECT_EQ(reader.ReadResponseHeader(3000), fixtures::kResponseHeader);
    const uint8_t body[] = {1, 2, 3};
    server.Broadcast(Image, body, 3);
    auto part = reader.ReadPart(2000);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->body, "\x01\x02\x03");
    Stop(server);
}

// A picture shared with its producer: the producer lets go of it at once, the same bytes again
// go out again, and every part is framed like a copied one.
TEST(Server, ASharedPictureGoesOutIntactAndAgainWhenRepeated) {
    int port = fixtures::FreePort();
    CServer server(port);
    ASSERT_TRUE(server.listening());
    StreamReader reader;
    ASSERT_TRUE(reader.Connect(port));
    EXPECT_EQ(reader.ReadResponseHeader(3000), fixtures::kResponseHeader);
    auto first = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{4, 5, 6, 7});
    server.BroadcastPicture(first);
    auto part = reader.ReadPart(2000);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->type, "image/jpeg");
    EXPECT_EQ(part->body, "\x04\x05\x06\x07");
    // Each read before the next picture: a waiting picture gives way to a newer one.
    server.BroadcastPicture(first);  // unchanged: the same part again
    first.reset();
    part = reader.ReadPart(2000);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->body, "\x04\x05\x06\x07");
    server.BroadcastPicture(std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{9}));
    part = reader.ReadPart(2000);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->body, "\x09");
    Stop(server);
}

TEST(Server, APortInUseGivesNoListenerAndNoThread) {
    int port = fixtures::FreePort();
    CServer first(port);
    ASSERT_TRUE(first.listening());
    CServer second(port);
    EXPECT_FALSE(second.listening());
    EXPECT_EQ(second.WaitForExit(0), WAIT_FAILED) << "no thread was started";
    second.Close();
    Stop(first);
}

TEST(Server, AdmitsAtMostOneConnectionASecond) {
    int port = fixtures::FreePort();
    CServer server(port);
    StreamReader a, b;
    ASSERT_TRUE(a.Connect(port));
    ASSERT_TRUE(b.Connect(port));
    // Both connect at once; whichever is admitted first, the other follows a second later.
    Clock::time_point admittedA, admittedB;
    std::thread readA([&] {
        EXPECT_EQ(a.ReadResponseHeader(5000), fixtures::kResponseHeader);
        admittedA = Clock::now();
    });
    EXPECT_EQ(b.ReadResponseHeader(5000), fixtures::kResponseHeader);
    admittedB = Clock::now();
    readA.join();
    auto spread = std::chrono::abs(admittedA - admittedB);
    EXPECT_GT(spread, std::chrono::milliseconds(800));
    EXPECT_LT(spread, std::chrono::milliseconds(1800));
    EXPECT_EQ(server.ClientSockets().size(), 2u);
    Stop(server);
}

TEST(Server, CloseEndsABlockedAcceptAtOnce) {
    CServer server(fixtures::FreePort());
    ASSERT_TRUE(server.listening());
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));  // now blocked in accept
    auto before = Clock::now();
    Stop(server);
    EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(500));
}

TEST(Server, DestroyingTheListenerClosesEveryClient) {
    int port = fixtures::FreePort();
    StreamReader reader;
    {
        CServer server(port);
        ASSERT_TRUE(reader.Connect(port));
        ASSERT_EQ(reader.ReadResponseHeader(3000).size(), 83u);
        Stop(server);
    }
    EXPECT_TRUE(reader.WaitClosed(2000));
}

}  // namespace

namespace {

int OpenDescriptors() {
    int count = 0;
    for (int fd = 0; fd < 4096; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) ++count;
    }
    return count;
}

TEST(Server, WithNoDescriptorLeftWaitingClientsAreRefusedAndTheAdmittedGoOn) {
    ListenOptions options;
    options.acceptInterval = 0;
    CServer server(0, options);
    ASSERT_TRUE(server.listening());
    StreamReader first;
    ASSERT_TRUE(first.Connect(server.BoundPort()));
    ASSERT_EQ(first.ReadResponseHeader(3000), fixtures::kResponseHeader);

    // Sockets made before the limit falls and connected after it: the server can take at most
    // one or two of them.
    std::vector<int> waiting;
    for (int i = 0; i < 20; ++i) waiting.push_back(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(server.BoundPort()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(OpenDescriptors() + 2);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    for (int fd : waiting) connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Every descriptor stays open until all are looked at: closing one would make room.
    int ended = 0;
    for (int fd : waiting) {  // refused: closed at once; admitted: the original stream
        timeval wait{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char byte;
        const ssize_t got = recv(fd, &byte, 1, 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) ++ended;
    }
    for (int fd : waiting) close(fd);
    const uint8_t body[] = {7};
    server.Broadcast(Image, body, 1);
    auto part = first.ReadPart(2000);
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_GE(ended, 15) << "clients beyond the limit are closed, not left waiting";
    ASSERT_TRUE(part) << "the admitted client still receives the stream";
    EXPECT_EQ(part->body, "\x07");
    Stop(server);
}

}  // namespace
