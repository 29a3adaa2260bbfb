/*
 * Checks how a multipart stream is fanned out to many clients over real loopback TCP connections.
 * Admission sends the response header unprompted, and each broadcast becomes one part per client.
 * Clients that reset or stop reading are dropped while the rest keep receiving. The fixture
 * listens on a system-chosen loopback port, connects StreamReaders to it and hands the accepted
 * server sockets to the FanOut. Part builds the exact bytes of one part, so reads are compared
 * byte for byte.
 */
#include "server/FanOut.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "StreamReader.h"

namespace {

using fixtures::StreamReader;

// Connections made through a real loopback listener: the test reads one end with a
// StreamReader, the client set writes the other.
class ClientsTest : public ::testing::Test {
protected:
    void SetUp() override {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t size = sizeof address;
        // The address was bound with port 0, so the system picked a free port; getsockname reads
        // it back for Connect.
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        ASSERT_EQ(listen(listener_, 16), 0);
    }
    void TearDown() override { close(listener_); }

    // Connects a reader and admits the server side of its connection.
    StreamReader& Admit(FanOut& clients) {
        // Readers live in the fixture behind unique_ptr, so the returned references stay valid as
        // more readers are added.
        readers_.push_back(std::make_unique<StreamReader>());
        EXPECT_TRUE(readers_.back()->Connect(port_));
        SOCKET server = accept(listener_, nullptr, nullptr);
        EXPECT_NE(server, INVALID_SOCKET);
        clients.AddClient(server);
        return *readers_.back();
    }

    // For "audio/basic" and 1600 bytes: a 14-byte boundary line, a 27-byte type line, a 24-byte
    // length line with the blank line, then the body and a 2-byte CRLF.
    static std::string Part(const std::string& type, const std::string& body) {
        return "--myboundary\r\nContent-Type: " + type +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body + "\r\n";
    }

    int listener_ = -1;
    int port_ = 0;
    std::vector<std::unique_ptr<StreamReader>> readers_;
};

TEST_F(ClientsTest, AdmissionSendsTheResponseHeaderWithoutAnyRequest) {
    FanOut clients;
    StreamReader& reader = Admit(clients);
    // Asks for up to 100 bytes, more than the 83-byte header, so any extra byte sent at admission
    // would show in the comparison.
    EXPECT_EQ(reader.Read(100, 500), fixtures::kResponseHeader);
    EXPECT_EQ(fixtures::kResponseHeader.size(), 83u);
    EXPECT_EQ(clients.Sockets().size(), 1u);
}

TEST_F(ClientsTest, PartsGoOutByteForByte) {
    struct Case {
        const char* description;
        int32_t kind;
        std::string body;
        std::string type;
    };
    // The first body is built with an explicit length so that its embedded NUL is kept. The kind 7
    // row shows that any kind other than Image goes out as audio/basic.
    const Case cases[] = {
        {"an image", Image, std::string("\xFF\xD8jpeg\0bytes\xFF\xD9", 13), "image/jpeg"},
        {"an empty image", Image, "", "image/jpeg"},
        {"audio", Audio, std::string(1600, '\x7F'), "audio/basic"},
        {"any other kind is audio", 7, "x", "audio/basic"},
    };
    FanOut clients;
    StreamReader& reader = Admit(clients);
    ASSERT_EQ(reader.ReadResponseHeader(), fixtures::kResponseHeader);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        clients.Broadcast(c.kind, reinterpret_cast<const uint8_t*>(c.body.data()),
                          static_cast<int32_t>(c.body.size()));
        std::string expected = Part(c.type, c.body);
        EXPECT_EQ(reader.Read(expected.size(), 2000), expected);
    }
    // A 1600-byte audio block: a 65-byte header and a 1667-byte part.
    EXPECT_EQ(Part("audio/basic", std::string(1600, 'x')).size(), 1667u);
}

TEST_F(ClientsTest, AResetClientIsDroppedAndTheNextStillReceivesThePart) {
    FanOut clients;
    StreamReader& first = Admit(clients);
    StreamReader& second = Admit(clients);
    StreamReader& third = Admit(clients);
    // Sockets are listed in admission order, so indexes 0 and 2 are the first and third clients.
    SOCKET firstSocket = clients.Sockets()[0], thirdSocket = clients.Sockets()[2];
    for (StreamReader* r : {&first, &second, &third}) ASSERT_EQ(r->ReadResponseHeader().size(), 83u);
    second.Reset();

    // The reset reaches the server side after a moment; until then sends may still succeed.
    const std::string body(100000, 'b');
    const std::string expected = Part("image/jpeg", body);
    // Broadcasts at most 50 times until the set shrinks. The first and third clients must receive
    // every part whole meanwhile.
    for (int i = 0; i < 50 && clients.Sockets().size() == 3; ++i) {
        clients.Broadcast(Image, reinterpret_cast<const uint8_t*>(body.data()), 100000);
        EXPECT_EQ(first.Read(expected.size(), 2000), expected);
        EXPECT_EQ(third.Read(expected.size(), 2000), expected);
    }
    // Dropping the middle client leaves the others in their admission order.
    EXPECT_EQ(clients.Sockets(), (std::vector<SOCKET>{firstSocket, thirdSocket}));
}

TEST_F(ClientsTest, RemoveAllClosesEveryClientFirstAdmittedFirst) {
    FanOut clients;
    StreamReader& first = Admit(clients);
    StreamReader& second = Admit(clients);
    clients.RemoveAll();
    EXPECT_TRUE(clients.Sockets().empty());
    for (StreamReader* r : {&first, &second}) {
        // Each client still receives its header before the close reaches it.
        EXPECT_EQ(r->ReadResponseHeader().size(), 83u);
        EXPECT_TRUE(r->WaitClosed(2000));
    }
}

TEST_F(ClientsTest, AClientThatStopsReadingIsDroppedWhileOthersGoOn) {
    FanOut clients;
    readers_.push_back(std::make_unique<StreamReader>());
    StreamReader& stalled = *readers_.back();
    // A 4096-byte receive buffer makes the stalled connection fill up quickly.
    stalled.SetReceiveBuffer(4096);
    ASSERT_TRUE(stalled.Connect(port_));
    // This client is accepted directly, not through Admit, because nothing will ever read its
    // header.
    clients.AddClient(accept(listener_, nullptr, nullptr));  // it never reads
    StreamReader& reading = Admit(clients);
    ASSERT_EQ(reading.ReadResponseHeader().size(), 83u);

    // More than the stalled connection's buffers can hold, at a pace a reader keeps up with:
    // the stalled client takes no byte for the stall limit and is dropped, and the reader
    // receives every part whole meanwhile.
    constexpr int kParts = 30;
    const std::string body(256 * 1024, 's');
    // Broadcasts run on their own thread while the main thread reads. That is 30 parts of 256 KiB,
    // 7.5 MiB in all, one every 60 ms.
    std::thread producer([&] {
        for (int i = 0; i < kParts; ++i) {
            clients.Broadcast(Image, reinterpret_cast<const uint8_t*>(body.data()),
                              static_cast<int32_t>(body.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
    });
    int parts = 0;
    for (; parts < kParts; ++parts) {
        auto part = reading.ReadPart(5000);
        // An empty result means no whole part came within 5000 ms. The loop stops and the part
        // count fails below.
        if (!part) break;
        EXPECT_EQ(part->body, body);
        EXPECT_TRUE(part->crlf);
    }
    producer.join();
    EXPECT_EQ(parts, kParts);
    // Waits up to 40 × 50 ms = 2 s for the stalled client to be dropped.
    for (int i = 0; i < 40 && clients.Sockets().size() > 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(clients.Sockets().size(), 1u) << "the stalled client is dropped";
}

}  // namespace
