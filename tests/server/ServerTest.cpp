#include "server/Server.h"

#include <gtest/gtest.h>

#include <chrono>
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
    ASSERT_EQ(server.listening, 1);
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

TEST(Server, APortInUseGivesNoListenerAndNoThread) {
    int port = fixtures::FreePort();
    CServer first(port);
    ASSERT_EQ(first.listening, 1);
    CServer second(port);
    EXPECT_EQ(second.listening, 0);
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
    server.clients.Lock();
    EXPECT_EQ(server.clients.Sockets().size(), 2u);
    server.clients.Unlock();
    Stop(server);
}

TEST(Server, CloseEndsABlockedAcceptAtOnce) {
    CServer server(fixtures::FreePort());
    ASSERT_EQ(server.listening, 1);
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
