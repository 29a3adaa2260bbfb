// HTTPS on the stream's port: the real program, headless under Xvfb, with a certificate of a
// test authority, read by curl (which trusts only that authority) and by raw sockets.
#include <sys/socket.h>

#include <gtest/gtest.h>
#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "StreamReader.h"
#include "Subprocess.h"
#include "TestAuthority.h"
#include "XvfbServer.h"

namespace {

using fixtures::RunProgram;
using fixtures::Subprocess;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The port in the program's first line, its https:// address; 0 when none came in time.
int PortOf(Subprocess& program) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline &&
           program.Running()) {
        text = program.ReadStdout(100);
    }
    std::smatch match;
    const std::string line = text.substr(0, text.find('\n'));
    return std::regex_match(line, match, std::regex("https://127\\.0\\.0\\.1:(\\d+)"))
               ? std::stoi(match[1].str())
               : 0;
}

struct Fetched {
    int status = -1;      // curl's exit status (28: the time ran out, as for every stream)
    std::string headers;  // as sent, CR LF included
    std::string body;
};

class HttpsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        xvfb = new fixtures::XvfbServer(640, 480);
        authority = new fixtures::TestAuthority;
        folder = new fixtures::TempDir;
        if (!authority->ok()) return;
        open = Start({}, &openPort, "open.log");
        locked = Start({"--token", "s3cret"}, &lockedPort, "locked.log");
    }
    static void TearDownTestSuite() {
        delete open;
        delete locked;
        delete folder;
        delete authority;
        delete xvfb;
    }
    void SetUp() override {
        ASSERT_TRUE(authority->ok()) << authority->error();
        ASSERT_NE(openPort, 0);
        ASSERT_NE(lockedPort, 0);
    }

    static std::vector<std::string> Environment() {
        return {"DISPLAY=" + xvfb->display(), "XDG_RUNTIME_DIR=" + folder->path()};
    }
    // The program with the test certificate, its messages in `log` of the test's folder.
    static Subprocess* Start(std::vector<std::string> options, int* port, const std::string& log) {
        std::vector<std::string> argv = {"sh",
                                         "-c",
                                         "exec \"$0\" \"$@\" 2>\"$LOG\"",
                                         DESKCAST_PROGRAM,
                                         "--headless",
                                         "--port",
                                         "0",
                                         "--bind",
                                         "127.0.0.1",
                                         "--accept-interval",
                                         "0",
                                         "--rate",
                                         "10",
                                         "--tls-cert",
                                         authority->certificateFile(),
                                         "--tls-key",
                                         authority->keyFile()};
        argv.insert(argv.end(), options.begin(), options.end());
        std::vector<std::string> environment = Environment();
        environment.push_back("LOG=" + (*folder / log));
        auto* program = new Subprocess(argv, environment, true);
        *port = PortOf(*program);
        return program;
    }
    // curl, trusting only the test authority, at https://deskcast.test:PORT (which it finds at
    // 127.0.0.1), for at most `seconds`.
    static Fetched Curl(int port, const std::string& path, int seconds = 10,
                        std::vector<std::string> extra = {}) {
        const std::string host = std::string(fixtures::TestAuthority::kHostName);
        std::vector<std::string> argv = {
            "curl",       "-sN",
            "--cacert",   authority->authorityFile(),
            "--resolve",  host + ":" + std::to_string(port) + ":127.0.0.1",
            "--max-time", std::to_string(seconds),
            "-D",         *folder / "headers",
            "-o",         *folder / "body"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back("https://" + host + ":" + std::to_string(port) + path);
        Fetched fetched;
        fetched.status = RunProgram(argv, (seconds + 10) * 1000);
        fetched.headers = ReadFile(*folder / "headers");
        fetched.body = ReadFile(*folder / "body");
        return fetched;
    }

    static fixtures::XvfbServer* xvfb;
    static fixtures::TestAuthority* authority;
    static fixtures::TempDir* folder;
    static Subprocess* open;
    static Subprocess* locked;
    static int openPort;
    static int lockedPort;
};

fixtures::XvfbServer* HttpsTest::xvfb = nullptr;
fixtures::TestAuthority* HttpsTest::authority = nullptr;
fixtures::TempDir* HttpsTest::folder = nullptr;
Subprocess* HttpsTest::open = nullptr;
Subprocess* HttpsTest::locked = nullptr;
int HttpsTest::openPort = 0;
int HttpsTest::lockedPort = 0;

bool IsJpeg(const std::string& bytes) {
    return bytes.size() > 4 && bytes.compare(0, 2, "\xFF\xD8") == 0 &&
           bytes.compare(bytes.size() - 2, 2, "\xFF\xD9") == 0;
}

// Whole parts with exactly the given part-header framing, each a JPEG followed by CR LF; the
// count of them, or -1 at the first byte out of place (a cut-off last part is fine).
int FramedPictures(const std::string& body, const std::string& partLine) {
    const std::regex header(partLine +
                            "\r\nContent-Type: image/jpeg\r\nContent-Length: (\\d+)\r\n\r\n");
    int whole = 0;
    size_t at = 0;
    while (at < body.size()) {
        std::smatch match;
        const std::string rest = body.substr(at, 200);
        if (!std::regex_search(rest, match, header, std::regex_constants::match_continuous)) {
            return rest.size() < 200 &&
                           partLine.compare(0, rest.size(), rest, 0, partLine.size()) == 0
                       ? whole
                       : -1;
        }
        const size_t start = at + match.length(0);
        const size_t length = std::stoul(match[1].str());
        if (start + length + 2 > body.size()) return whole;  // cut off by the time limit
        if (!IsJpeg(body.substr(start, length)) || body.compare(start + length, 2, "\r\n") != 0) {
            return -1;
        }
        ++whole;
        at = start + length + 2;
    }
    return whole;
}

TEST_F(HttpsTest, EveryRouteIsServedOverTlsAsOverPlainHttp) {
    const Fetched snapshot = Curl(openPort, "/snapshot.jpg");
    EXPECT_EQ(snapshot.status, 0);
    EXPECT_EQ(snapshot.headers.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << snapshot.headers;
    EXPECT_NE(snapshot.headers.find("Content-Type: image/jpeg\r\n"), std::string::npos);
    EXPECT_TRUE(IsJpeg(snapshot.body));

    const Fetched video = Curl(openPort, "/video", 2);
    EXPECT_EQ(video.status, 28);  // an endless stream, cut by the time limit
    EXPECT_NE(video.headers.find("boundary=deskcastframe"), std::string::npos) << video.headers;
    EXPECT_GE(FramedPictures(video.body, "--deskcastframe"), 2);

    // TLS 1.2, the oldest version taken, carries the same stream.
    const Fetched video12 = Curl(openPort, "/video", 2, {"--tlsv1.2", "--tls-max", "1.2"});
    EXPECT_GE(FramedPictures(video12.body, "--deskcastframe"), 2);

    // The original stream: its response header and part framing byte for byte, inside TLS.
    const Fetched original = Curl(openPort, "/", 2);
    EXPECT_EQ(original.headers, fixtures::kResponseHeader);
    EXPECT_GE(FramedPictures(original.body, "--myboundary"), 2);

    // The log says once that the port speaks HTTPS.
    const std::string log = ReadFile(*folder / "open.log");
    const size_t said = log.find("served over HTTPS");
    EXPECT_NE(said, std::string::npos) << log;
    EXPECT_EQ(said, log.rfind("served over HTTPS")) << log;
}

// A reader slower than the stream (Python's ssl module behind a 4 KB receive buffer) makes the
// server's TLS writes block halfway through records again and again: the pictures it then gets
// are still whole, each framed as sent.
TEST_F(HttpsTest, ASlowReaderGetsWholePicturesThroughBlockedWrites) {
    const char* script = R"(
import socket, ssl, sys, time
port, authority = int(sys.argv[1]), sys.argv[2]
raw = socket.socket()
raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
raw.connect(("127.0.0.1", port))
tls = ssl.create_default_context(cafile=authority).wrap_socket(raw, server_hostname="deskcast.test")
tls.sendall(b"GET /video HTTP/1.1\r\nHost: deskcast.test\r\n\r\n")
data, slow, end = b"", time.time() + 3, time.time() + 5
while time.time() < end:
    data += tls.recv(256 if time.time() < slow else 65536)
    if time.time() < slow: time.sleep(0.01)
sys.stdout.buffer.write(data)
)";
    std::string stream;
    EXPECT_EQ(
        RunProgram({"python3", "-c", script, std::to_string(openPort), authority->authorityFile()},
                   30000, &stream),
        0);
    const size_t body = stream.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << stream.substr(0, 200);
    EXPECT_EQ(stream.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_GE(FramedPictures(stream.substr(body + 4), "--deskcastframe"), 5);
}

TEST_F(HttpsTest, TheTokenIsCheckedInsideTls) {
    EXPECT_NE(Curl(lockedPort, "/state").headers.find("HTTP/1.1 401"), std::string::npos);
    EXPECT_NE(Curl(lockedPort, "/state?token=wrong").headers.find("HTTP/1.1 401"),
              std::string::npos);
    EXPECT_EQ(Curl(lockedPort, "/state?token=s3cret").headers.rfind("HTTP/1.1 200 OK", 0), 0u);
    EXPECT_EQ(Curl(lockedPort, "/state", 10, {"-u", ":s3cret"}).headers.rfind("HTTP/1.1 200 OK", 0),
              0u);
    EXPECT_EQ(ReadFile(*folder / "locked.log").find("s3cret"), std::string::npos);
}

TEST_F(HttpsTest, PlainHttpGetsA400SayingToUseHttpsAndNoStream) {
    fixtures::StreamReader client;
    ASSERT_TRUE(client.Connect(openPort));
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(::send(client.fd(), request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    const std::string answer = client.Read(4096, 5000);
    EXPECT_EQ(answer.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("Content-Type: text/plain"), std::string::npos);
    EXPECT_NE(answer.find("https://"), std::string::npos);
    EXPECT_EQ(answer.find("myboundary"), std::string::npos);
    EXPECT_TRUE(client.WaitClosed(5000));

    // curl says the same.
    std::string output;
    RunProgram({"curl", "-s", "--max-time", "10",
                "http://127.0.0.1:" + std::to_string(openPort) + "/video"},
               20000, &output);
    EXPECT_NE(output.find("HTTPS"), std::string::npos) << output;
}

// A client stalled halfway through its ClientHello holds nobody up and is closed after the
// handshake wait (5 s) without a byte; so is a client that sends nothing at all.
TEST_F(HttpsTest, StalledHandshakesHoldNobodyUpAndAreClosedWithoutAByte) {
    fixtures::StreamReader stalled, silent;
    ASSERT_TRUE(stalled.Connect(openPort));
    ASSERT_TRUE(silent.Connect(openPort));
    // A handshake record of 512 bytes announcing a ClientHello, of which 9 bytes come.
    const std::string half("\x16\x03\x01\x02\x00\x01\x00\x01\xFC", 9);
    ASSERT_EQ(::send(stalled.fd(), half.data(), half.size(), MSG_NOSIGNAL), 9);
    const auto start = std::chrono::steady_clock::now();

    const Fetched snapshot = Curl(openPort, "/snapshot.jpg", 4);
    EXPECT_EQ(snapshot.status, 0);
    EXPECT_TRUE(IsJpeg(snapshot.body));

    EXPECT_EQ(stalled.Read(1, 10000), "");
    EXPECT_EQ(silent.Read(1, 1000), "");
    EXPECT_TRUE(stalled.WaitClosed(1000));
    EXPECT_TRUE(silent.WaitClosed(1000));
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GT(waited, 3.0);  // not at once: a slow handshake has its time
}

// The printed addresses are ones a browser opens: https, and an IPv6 address in brackets.
TEST_F(HttpsTest, ThePrintedAddressIsHttpsWithIpv6InBrackets) {
    Subprocess program(
        {DESKCAST_PROGRAM, "--headless", "--port", "0", "--bind", "::1", "--quiet", "--tls-cert",
         authority->certificateFile(), "--tls-key", authority->keyFile()},
        Environment(), true, true);
    std::string text;
    for (int i = 0; i < 300 && text.find('\n') == std::string::npos && program.Running(); ++i) {
        text = program.ReadStdout(100);
    }
    std::smatch match;
    const std::string line = text.substr(0, text.find('\n'));
    ASSERT_TRUE(std::regex_match(line, match, std::regex("https://\\[::1\\]:(\\d+)"))) << line;
    const std::string port = match[1].str();
    // The player's address for viewers follows it.
    for (int i = 0; i < 30 && text.find("/player\n") == std::string::npos; ++i)
        text = program.ReadStdout(100);
    EXPECT_NE(text.find("  https://[::1]:" + port + "/player\n"), std::string::npos) << text;
    std::string status;
    RunProgram({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10",
                "--cacert", authority->authorityFile(), "--resolve",
                "deskcast.test:" + port + ":[::1]", "https://deskcast.test:" + port + "/state"},
               20000, &status);
    EXPECT_EQ(status, "200");
}

// Each unusable TLS file stops the run before it starts: exit status 1, the file named.
TEST_F(HttpsTest, UnusableFilesFailTheStartNamingTheFile) {
    const std::string notPem = *folder / "not-a-pem.txt";
    std::ofstream(notPem) << "hello\n";
    const std::string otherKey = *folder / "other.key";
    ASSERT_EQ(RunProgram({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt",
                          "ec_paramgen_curve:prime256v1", "-out", otherKey}),
              0);
    const std::string cert = authority->certificateFile(), key = authority->keyFile();
    const std::string missing = *folder / "missing.pem";
    struct Case {
        const char* what;
        std::string certificate, key, named, reason;
    };
    const Case cases[] = {
        {"missing certificate", missing, key, missing, "No such file"},
        {"missing key", cert, missing, missing, "No such file"},
        {"certificate not PEM", notPem, key, notPem, "no start line"},
        {"key not PEM", cert, notPem, notPem, "not a PEM private key"},
        {"the certificate given as key", cert, cert, cert, "not a PEM private key"},
        {"key of another certificate", cert, otherKey, otherKey, "does not match"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string output;
        const int status = RunProgram(
            {"sh", "-c", "exec \"$0\" \"$@\" 2>&1", DESKCAST_PROGRAM, "--headless", "--port", "0",
             "--bind", "127.0.0.1", "--tls-cert", c.certificate, "--tls-key", c.key},
            30000, &output, Environment());
        EXPECT_EQ(status, 1) << output;
        EXPECT_NE(output.find("'" + c.named + "'"), std::string::npos) << output;
        EXPECT_NE(output.find(c.reason), std::string::npos) << output;
        EXPECT_EQ(output.find("https://"), std::string::npos) << output;
    }
}

}  // namespace
