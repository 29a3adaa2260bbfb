// The listener over TLS with a test authority's certificate: every way a handshake can end
// (or not start) closes that client alone, while curl, trusting the authority, reads /video.
#include <sys/socket.h>

#include <gtest/gtest.h>
#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "StreamReader.h"
#include "Subprocess.h"
#include "TestAuthority.h"
#include "server/Server.h"

namespace {

using fixtures::StreamReader;

// True only when a single send call takes every byte; MSG_NOSIGNAL makes a send to a peer that has
// already gone return an error instead of raising SIGPIPE, which would end the whole test process.
bool Send(StreamReader& client, const std::string& bytes) {
    return ::send(client.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
}

// A record header announcing a 512-byte ClientHello, of which only the start comes.
const std::string kHalfHello("\x16\x03\x01\x02\x00\x01\x00\x01\xFC", 9);

TEST(TlsServer, EachBrokenHandshakeClosesOnlyItsClient) {
    fixtures::TestAuthority authority;
    ASSERT_TRUE(authority.ok()) << authority.error();
    ListenOptions options;
    // Only the loopback address is bound, and the five clients and curl all reach the listener
    // there.
    options.bindAddress = "127.0.0.1";
    // No spacing between admissions, so the five clients below and curl are all admitted without
    // the one-second gap that the default interval puts between connections.
    options.acceptInterval = 0;
    options.tlsCertificate = authority.certificateFile();
    options.tlsKey = authority.keyFile();
    // Port 0 leaves the choice of port to the system; BoundPort() reads back the one it took.
    CServer server(0, options);
    ASSERT_TRUE(server.listening());
    // An empty error means the certificate and key were loaded and the listener speaks TLS.
    ASSERT_TRUE(server.tlsError().empty());
    const int port = server.BoundPort();

    // Pictures of 40 000 bytes, more than two TLS records each, 30 a second.
    std::vector<uint8_t> body(40000, 0x5A);
    body[0] = 0xFF, body[1] = 0xD8, body[body.size() - 2] = 0xFF, body[body.size() - 1] = 0xD9;
    const SharedBytes picture = std::make_shared<const std::vector<uint8_t>>(body);
    std::atomic<bool> producing{true};
    std::thread producer([&] {
        while (producing) {
            // Each round hands over a fresh copy of the same bytes rather than `picture` itself.
            server.BroadcastPicture(std::make_shared<const std::vector<uint8_t>>(*picture));
            // 33 ms apart gives about 30 pictures a second (1000 / 33 is about 30).
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
        }
    });

    struct Case {
        const char* what;
        std::function<void(StreamReader&)> act;
    };
    const Case cases[] = {
        {"closes before a byte", [](StreamReader& c) { c.Close(); }},
        {"closes halfway through its hello",
         [](StreamReader& c) { Send(c, kHalfHello), c.Close(); }},
        {"resets halfway through its hello",
         [](StreamReader& c) { Send(c, kHalfHello), c.Reset(); }},
        {"sends a handshake record that is no hello",
         [](StreamReader& c) {
             Send(c, std::string("\x16\x03\x01\x00\x05hello", 10));
             EXPECT_TRUE(c.WaitClosed(3000));
         }},
        {"speaks plain HTTP",
         [](StreamReader& c) {
             Send(c, "GET /video HTTP/1.1\r\n\r\n");
             // 24 bytes is exactly the length of this status line, so the read takes nothing past
             // it.
             EXPECT_EQ(c.Read(24, 3000), "HTTP/1.1 400 Bad Request");
             EXPECT_TRUE(c.WaitClosed(3000));
         }},
    };
    // One client per case, each kept until the end of the test.
    std::vector<StreamReader> clients(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        ASSERT_TRUE(clients[i].Connect(port));
        cases[i].act(clients[i]);
    }

    fixtures::TempDir folder;
    // curl's --max-time 1 cuts the endless /video stream after a second, when about 30 parts have
    // been sent; -o writes only the response body, without the HTTP headers, so the file starts
    // with the first part.
    fixtures::RunProgram(
        {"curl", "-sN", "--max-time", "1", "--cacert", authority.authorityFile(), "-o",
         folder / "video", "https://localhost:" + std::to_string(port) + "/video"},
        10000);
    std::ifstream in(folder / "video", std::ios::binary);
    std::stringstream video;
    video << in.rdbuf();
    // Content-Length 40000 is body.size(); each part ends with CRLF before the next boundary.
    const std::string part =
        "--deskcastframe\r\nContent-Type: image/jpeg\r\nContent-Length: 40000\r\n\r\n" +
        std::string(body.begin(), body.end()) + "\r\n";
    EXPECT_EQ(video.str().substr(0, part.size()), part);
    // The second part starts right where the first ends: nothing comes between parts and neither
    // picture is cut.
    EXPECT_EQ(video.str().substr(part.size(), part.size()), part);

    // The producer is stopped and joined first; then the server is stopped in the owner's order of
    // request, close and wait.
    producing = false;
    producer.join();
    server.RequestStop();
    server.Close();
    EXPECT_EQ(server.WaitForExit(30000), WAIT_OBJECT_0);
}

}  // namespace
