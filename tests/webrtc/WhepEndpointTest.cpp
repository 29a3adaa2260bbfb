// The WHEP endpoint as a browser on another origin meets it: the real listener and the real
// WebRTC hub (webrtcbin sessions), read by curl over loopback inside the test's own network
// namespace.
#include <dirent.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>

#include "StreamReader.h"
#include "Subprocess.h"
#include "TestOffer.h"
#include "XvfbServer.h"
#include "server/Server.h"
#include "webrtc/WebRtcHub.h"

namespace {

using namespace std::chrono_literals;

// The TURN entry carries a user and password; the endpoint must turn them into username and
// credential Link parameters and write the scheme as "turn:", as kLinks expects.
const std::vector<std::string> kIceServers = {"stun:127.0.0.1:3478",
                                              "turn://ann:pw@127.0.0.1:3478?transport=udp"};

struct Response {
    int status = 0;
    std::string head;  // status line and headers
    std::string body;
};

// Counts the entries of a /proc folder of this process.
size_t Entries(const char* folder) {
    // Names starting with '.' are skipped so "." and ".." are not counted; the bool adds 0 or 1.
    size_t count = 0;
    if (DIR* dir = ::opendir(folder)) {
        while (dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return count;
}

class WhepEndpointTest : public ::testing::Test {
  protected:
    // A listener on loopback whose /whep goes to a hub (none: WebRTC off).
    void Start(bool webrtc, const std::string& token = "") {
        // Without a hub, hub_ stays null and the endpoint gets null, which the last test expects
        // to answer every /whep request with 404.
        if (webrtc) {
            // The ICE servers go to the viewers only: none answers here, and the hub would wait
            // for each before answering.
            WebRtcHub::Settings settings;
            settings.bindAddress = "127.0.0.1";
            hub_ = std::make_shared<WebRtcHub>(settings);
        }
        ListenOptions options;
        options.bindAddress = "127.0.0.1";
        options.token = token;
        options.acceptInterval = 0;
        // Port 0 lets the server take any free port; Curl reads it back with BoundPort.
        server_ = std::make_unique<CServer>(0, options, WhepEndpoint{hub_, kIceServers});
        ASSERT_TRUE(server_->listening());
    }
    // The server is stopped, closed and waited on (up to 30 s) before the hub is released, so no
    // request is still being served when the test ends.
    void TearDown() override {
        if (server_) {
            server_->RequestStop();
            server_->Close();
            EXPECT_EQ(server_->WaitForExit(30000), WAIT_OBJECT_0);
            server_.reset();
        }
        hub_.reset();
    }

    // Runs curl as a child process with -i, so the output is the head, a blank line, then the
    // body. The status is read from the first line and stays 0 if there is none, for example when
    // curl fails or times out.
    Response Curl(const std::string& method, const std::string& path, const std::string& body = "",
                  std::vector<std::string> headers = {}) {
        // curl's own 10 s limit ends before RunProgram's 20 s one, so a slow server shows as a
        // response without a status, not as a killed child.
        std::vector<std::string> argv = {"curl", "-s", "-i", "--max-time", "10", "-X", method};
        for (const std::string& header : headers) argv.insert(argv.end(), {"-H", header});
        if (!body.empty()) {
            // The body is written to a file and sent with --data-binary so its CRLF line ends
            // reach the server byte for byte.
            std::ofstream(dir_ / "body", std::ios::binary) << body;
            argv.insert(argv.end(), {"-H", "Content-Type: application/sdp", "--data-binary",
                                     "@" + (dir_ / "body")});
        }
        // The path goes in as written, so a query such as ?token=... is part of the URL.
        argv.push_back("http://127.0.0.1:" + std::to_string(server_->BoundPort()) + path);
        std::string output;
        fixtures::RunProgram(argv, 20000, &output);
        Response response;
        const size_t end = output.find("\r\n\r\n");
        response.head = output.substr(0, end);
        // Without a blank line, the whole output is the head and the body is empty.
        response.body = end == std::string::npos ? "" : output.substr(end + 4);
        std::smatch match;
        if (std::regex_search(response.head, match, std::regex("^HTTP/1.1 (\\d+)")))
            response.status = std::stoi(match[1]);
        return response;
    }

    fixtures::TempDir dir_;
    std::shared_ptr<WebRtcHub> hub_;
    std::unique_ptr<CServer> server_;
};

// Headers every response must carry, errors included, so a page on another origin can read the
// reply.
constexpr const char* kCors[] = {
    "Access-Control-Allow-Origin: *",
    "Access-Control-Allow-Methods: POST, DELETE, PATCH, OPTIONS",
    "Access-Control-Allow-Headers: Content-Type, Authorization",
    "Access-Control-Expose-Headers: Location, Link",
};
const char* const kLinks[] = {
    "Link: <stun:127.0.0.1:3478>; rel=\"ice-server\"",
    "Link: <turn:127.0.0.1:3478?transport=udp>; rel=\"ice-server\"; username=\"ann\"; "
    "credential=\"pw\"; credential-type=\"password\"",
};

void ExpectCors(const Response& response) {
    for (const char* header : kCors)
        EXPECT_NE(response.head.find(header), std::string::npos) << header;
}

// One viewer session is created, then the same fixture runs the other methods and error cases
// against it.
TEST_F(WhepEndpointTest, AnOfferGetsItsAnswerWithCandidatesALocationAndCors) {
    Start(true);
    const Response preflight = Curl("OPTIONS", "/whep");
    EXPECT_EQ(preflight.status, 204);
    ExpectCors(preflight);
    for (const char* link : kLinks) EXPECT_NE(preflight.head.find(link), std::string::npos) << link;
    // The preflight answers 204 with no Content-Length header at all.
    EXPECT_EQ(preflight.head.find("Content-Length"), std::string::npos);

    const Response created = Curl("POST", "/whep", webrtc_test::ViewerOffer());
    ASSERT_EQ(created.status, 201) << created.head << created.body;
    ExpectCors(created);
    for (const char* link : kLinks) EXPECT_NE(created.head.find(link), std::string::npos) << link;
    EXPECT_NE(created.head.find("Content-Type: application/sdp"), std::string::npos);
    std::smatch location;
    // The session path is /whep/ followed by letters and digits; the \r ends the match at the end
    // of the header line.
    ASSERT_TRUE(
        std::regex_search(created.head, location, std::regex("Location: (/whep/[A-Za-z0-9]+)\r")));
    // Non-trickle: the loopback candidate is in the answer; H.264 on the viewer's type, sent only.
    EXPECT_TRUE(
        std::regex_search(created.body, std::regex("a=candidate:.* 127\\.0\\.0\\.1 \\d+ typ host")))
        << created.body;
    EXPECT_NE(created.body.find("a=rtpmap:102 H264/90000"), std::string::npos) << created.body;
    // The answer writes the Opus encoding name in upper case.
    EXPECT_NE(created.body.find("a=rtpmap:111 OPUS/48000/2"), std::string::npos) << created.body;
    EXPECT_NE(created.body.find("a=sendonly"), std::string::npos);
    EXPECT_EQ(hub_->Viewers(), 1);

    const struct {
        const char* name;
        std::string method, path, body;
        int status;
    } rows[] = {
        {"trickle is not taken", "PATCH", location[1], "a=candidate:x", 405},
        {"GET of the endpoint", "GET", "/whep", "", 405},
        {"an unknown session", "DELETE", "/whep/nosuchsession", "", 404},
        {"the session ends", "DELETE", location[1], "", 200},
        {"and is gone", "DELETE", location[1], "", 404},
        {"not SDP", "POST", "/whep", "hello", 400},
        {"no video we send", "POST", "/whep", webrtc_test::ViewerOffer("35"), 400},
        {"no offer", "POST", "/whep", "", 400},
    };
    // The rows run in order: the first DELETE of the session gives 200, the next gives 404 because
    // it is gone.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Response response = Curl(row.method, row.path, row.body);
        EXPECT_EQ(response.status, row.status) << response.head << "\n" << response.body;
        ExpectCors(response);
        if (row.status >= 400) {
            // Error responses carry a text body ending in a newline.
            EXPECT_EQ(response.body.back(), '\n');
        }
    }
    // The DELETE row ended the one session and the refused POSTs made none, so no viewer is left.
    EXPECT_EQ(hub_->Viewers(), 0);
}

TEST_F(WhepEndpointTest, AnOfferWhoseBodyComesLateIsStillAnswered) {
    Start(true);
    const std::string offer = webrtc_test::ViewerOffer();
    const std::string head =
        "POST /whep HTTP/1.1\r\nContent-Type: application/sdp\r\n"
        "Content-Length: " +
        std::to_string(offer.size()) + "\r\n\r\n";
    fixtures::StreamReader reader;
    ASSERT_TRUE(reader.Connect(server_->BoundPort()));
    // The head, then the body in two pieces a second apart: longer than a request may take
    // to arrive without a body.
    for (const std::string& piece : {head, offer.substr(0, 100), offer.substr(100)}) {
        // MSG_NOSIGNAL makes a closed connection fail the send instead of raising SIGPIPE in the
        // test process.
        ASSERT_EQ(::send(reader.fd(), piece.data(), piece.size(), MSG_NOSIGNAL),
                  ssize_t(piece.size()));
        // The sleep after each piece puts the body's two pieces 600 ms and 1.2 s after the head.
        std::this_thread::sleep_for(600ms);
    }
    // Reads 21 bytes, exactly "HTTP/1.1 201 Created" and its \r.
    EXPECT_EQ(reader.Read(21), "HTTP/1.1 201 Created\r");
}

TEST_F(WhepEndpointTest, TheTokenIsABearerTokenOrAQueryValueAndThePreflightNeedsNone) {
    Start(true, "s3cret");
    const struct {
        const char* name;
        std::string method, path;
        std::vector<std::string> headers;
        int status;
        bool links;
    } rows[] = {
        {"preflight without the token: no ICE servers", "OPTIONS", "/whep", {}, 204, false},
        {"preflight with it", "OPTIONS", "/whep?token=s3cret", {}, 204, true},
        {"offer without", "POST", "/whep", {}, 401, false},
        {"offer with a wrong bearer token",
         "POST",
         "/whep",
         {"Authorization: Bearer nope"},
         401,
         false},
        {"bearer token", "POST", "/whep", {"Authorization: Bearer s3cret"}, 201, true},
        {"query value", "POST", "/whep?token=s3cret", {}, 201, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Only POST rows carry an offer; the preflight has no body.
        const std::string body = row.method == "POST" ? webrtc_test::ViewerOffer() : "";
        const Response response = Curl(row.method, row.path, body, row.headers);
        EXPECT_EQ(response.status, row.status) << response.head;
        ExpectCors(response);
        // ICE servers, with the TURN credential, go only to requests that carry the token; a
        // tokenless preflight still gets 204 and CORS but no Link headers.
        EXPECT_EQ(response.head.find("Link: ") != std::string::npos, row.links);
    }
}

TEST_F(WhepEndpointTest, WithWebRtcOffEveryWhepRequestIsNotFound) {
    Start(false);
    for (const char* method : {"OPTIONS", "POST", "DELETE", "PATCH"}) {
        SCOPED_TRACE(method);
        // POST goes to the endpoint itself; the other methods go to a session path that would
        // exist if WebRTC were on.
        const Response response =
            Curl(method, std::string(method) == "POST" ? "/whep" : "/whep/abc",
                 std::string(method) == "POST" ? webrtc_test::ViewerOffer() : "");
        EXPECT_EQ(response.status, 404);
        EXPECT_NE(response.body.find("WebRTC is off"), std::string::npos);
    }
}

TEST_F(WhepEndpointTest, OffersThatNeverConnectLeaveNoSessionThreadOrDescriptorBehind) {
    Start(true);
    // One session first, ended: whatever GStreamer keeps for the process from then on is there.
    const Response first = Curl("POST", "/whep", webrtc_test::ViewerOffer());
    std::smatch firstLocation;
    ASSERT_TRUE(std::regex_search(first.head, firstLocation, std::regex("Location: (\\S+)\r")));
    ASSERT_EQ(Curl("DELETE", firstLocation[1]).status, 200);
    // Polls the viewer count every 100 ms until it reaches zero or the limit passes, then returns
    // whether it reached zero.
    const auto ended = [this](std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (hub_->Viewers() > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(100ms);
        return hub_->Viewers() == 0;
    };
    ASSERT_TRUE(ended(15s));
    // A further second so the first session's threads and descriptors can go before the baseline
    // is counted.
    std::this_thread::sleep_for(1s);
    const size_t threads = Entries("/proc/self/task"), descriptors = Entries("/proc/self/fd");

    std::vector<std::string> sessions;
    for (int i = 0; i < 20; ++i) {
        const Response response = Curl("POST", "/whep", webrtc_test::ViewerOffer());
        ASSERT_EQ(response.status, 201);
        std::smatch location;
        ASSERT_TRUE(std::regex_search(response.head, location, std::regex("Location: (\\S+)\r")));
        sessions.push_back(location[1]);
    }
    EXPECT_EQ(hub_->Viewers(), 20);
    // Open sessions add threads, which shows the count does see per-session resources.
    EXPECT_GT(Entries("/proc/self/task"), threads);
    // Never connected: each ends within seconds of its answer.
    ASSERT_TRUE(ended(15s));
    // Threads and descriptors can outlive the viewer count, so both counts get up to 10 s more to
    // drop back to the baseline.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while ((Entries("/proc/self/task") > threads || Entries("/proc/self/fd") > descriptors) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_LE(Entries("/proc/self/task"), threads);
    EXPECT_LE(Entries("/proc/self/fd"), descriptors);
    // Each session ended by itself, so deleting it now finds nothing.
    for (const std::string& session : sessions) EXPECT_EQ(Curl("DELETE", session).status, 404);
}

}  // namespace
