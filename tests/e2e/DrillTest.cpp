// Drills for faults and load on the whole program (headless, under its own Xvfb): clients that
// connect and reset at once, a process out of file descriptors, and SIGTERM during a busy run.
// Each prints its figures on lines beginning "drill:"; scripts/drill runs them and reports.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "StreamReader.h"
#include "Subprocess.h"
#include "UiFixture.h"
#include "XvfbServer.h"

namespace {

using Clock = std::chrono::steady_clock;
using fixtures::Subprocess;

// What /proc says of a process: resident memory, open descriptors, CPU time used.
struct ProcessFigures {
    long rssKiB = 0;
    int openFiles = 0;
    double cpuSeconds = 0;
};

ProcessFigures FiguresOf(pid_t pid) {
    ProcessFigures f;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) f.rssKiB = std::stol(line.substr(6));
    if (DIR* fds = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (dirent* entry = readdir(fds)) f.openFiles += entry->d_name[0] != '.';
        closedir(fds);
    }
    std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), {});
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);
    f.cpuSeconds = ticks / sysconf(_SC_CLK_TCK);
    return f;
}

// A connection reset by its client as soon as it is made (SO_LINGER 0: an RST, not a FIN).
bool ConnectAndReset(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    const linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(fd);
    return connected;
}

// The peer closed or reset the connection (an end of stream is waiting to be read).
bool ClosedByPeer(int fd) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, 0) != 1) return false;
    char byte;
    return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

class DrillTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { xvfb = new fixtures::XvfbServer(1280, 720); }
    static void TearDownTestSuite() { delete xvfb; }

    // The headless program on a free port, with extra options, under a shell prefix (ulimit).
    std::unique_ptr<Subprocess> Start(const std::vector<std::string>& options,
                                      const std::string& prefix = "") {
        port = uitest::FreePortInRange();
        std::vector<std::string> argv = {"sh",
                                         "-c",
                                         prefix + "exec \"$0\" \"$@\" 2>" + log,
                                         DESKCAST_PROGRAM,
                                         "--headless",
                                         "--port",
                                         std::to_string(port),
                                         "--accept-interval",
                                         "0"};
        argv.insert(argv.end(), options.begin(), options.end());
        auto program = std::make_unique<Subprocess>(
            argv,
            std::vector<std::string>{
                "DISPLAY=" + xvfb->display(), "XDG_RUNTIME_DIR=" + runtime.path(),
                "GST_PLUGIN_PATH=" DESKCAST_TEST_DEVICES_DIR,
                std::string("GST_PLUGIN_FEATURE_RANK=") + uitest::kOnlyTestDevices,
                "PULSE_SERVER=unix:/nonexistent/deskcast-test"},
            true);
        std::string out;
        for (int i = 0; i < 200 && out.find('\n') == std::string::npos && program->Running(); ++i)
            out = program->ReadStdout(100);
        EXPECT_NE(out.find("http://"), std::string::npos) << Log();
        return program;
    }
    std::string Log() const {
        std::ifstream in(log);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    // Reads parts until `pictures` pictures came (bounded); the pictures read.
    static int ReadPictures(fixtures::StreamReader& client, int pictures) {
        int got = 0;
        for (int i = 0; i < pictures * 20 && got < pictures; ++i) {
            std::optional<fixtures::StreamReader::Part> part = client.ReadPart(5000);
            if (!part) break;
            got += part->type == "image/jpeg";
        }
        return got;
    }

    static fixtures::XvfbServer* xvfb;
    fixtures::TempDir runtime;
    const std::string log = runtime / "program.log";
    int port = 0;
};

fixtures::XvfbServer* DrillTest::xvfb = nullptr;

TEST_F(DrillTest, ClientsThatConnectAndResetAtOnce2000Times_leaveTheStreamAndTheProcessWhole) {
    auto program = Start({"--rate", "10", "--zoom", "50"});
    fixtures::StreamReader steady;
    ASSERT_TRUE(steady.Connect(port));
    ASSERT_EQ(steady.ReadResponseHeader(), fixtures::kResponseHeader);
    ASSERT_EQ(ReadPictures(steady, 1), 1);
    const ProcessFigures before = FiguresOf(program->pid());
    const auto start = Clock::now();
    int connected = 0;
    for (int i = 0; i < 2000; ++i) connected += ConnectAndReset(port);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(connected, 2000);
    // The steady client keeps its stream and a new client is admitted.
    EXPECT_EQ(ReadPictures(steady, 5), 5);
    fixtures::StreamReader late;
    ASSERT_TRUE(late.Connect(port));
    EXPECT_EQ(late.ReadResponseHeader(), fixtures::kResponseHeader);
    EXPECT_EQ(ReadPictures(late, 2), 2);
    // Every reset connection is let go: the descriptors come back to what they were, plus one.
    ProcessFigures after = FiguresOf(program->pid());
    for (int i = 0; i < 50 && after.openFiles > before.openFiles + 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        after = FiguresOf(program->pid());
    }
    EXPECT_LE(after.openFiles, before.openFiles + 1);
    std::printf(
        "drill: 2000 connect-and-reset clients in %.2f s (%.0f a second); open files "
        "%d -> %d; resident memory %ld -> %ld KiB (ratio %.3f)\n",
        seconds, 2000 / seconds, before.openFiles, after.openFiles, before.rssKiB, after.rssKiB,
        double(after.rssKiB) / before.rssKiB);
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(15000), 0) << Log();
}

TEST_F(DrillTest, OpenFileLimit64WhileClientsKeepConnecting_refusesWithoutSpinning) {
    auto program = Start({"--rate", "10", "--zoom", "50"}, "ulimit -n 64 && ");
    ASSERT_TRUE(program->Running()) << Log();
    fixtures::StreamReader first;
    ASSERT_TRUE(first.Connect(port));
    ASSERT_EQ(first.ReadResponseHeader(), fixtures::kResponseHeader);
    // Far more clients than descriptors are left; each stays connected and does not read.
    std::vector<std::unique_ptr<fixtures::StreamReader>> crowd;
    for (int i = 0; i < 120; ++i) {
        auto client = std::make_unique<fixtures::StreamReader>();
        if (client->Connect(port, 1000)) crowd.push_back(std::move(client));
    }
    const ProcessFigures start = FiguresOf(program->pid());
    // The admitted client's stream goes on while the crowd waits.
    const auto from = Clock::now();
    EXPECT_EQ(ReadPictures(first, 20), 20);
    const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
    const ProcessFigures end = FiguresOf(program->pid());
    const double cpuShare = (end.cpuSeconds - start.cpuSeconds) / seconds;
    // A loop that spins on the full descriptor table would take a whole core.
    EXPECT_LT(cpuShare, 0.8) << "the program spins while it cannot admit";
    int answered = 0, closed = 0;
    for (auto& client : crowd) {
        const std::string header = client->ReadResponseHeader(100);
        answered += header == fixtures::kResponseHeader;
        closed += header.empty() && ClosedByPeer(client->fd());
    }
    std::printf(
        "drill: open files limited to 64: %zu clients connected, %d admitted, %d closed, "
        "%d left waiting; open files %d; CPU %.0f %% of a core while 20 pictures "
        "streamed\n",
        crowd.size(), answered, closed, int(crowd.size()) - answered - closed, end.openFiles,
        100 * cpuShare);
    crowd.clear();
    // With the crowd gone, a new client is admitted again.
    fixtures::StreamReader late;
    bool admitted = false;
    for (int i = 0; i < 50 && !admitted; ++i) {
        admitted = late.Connect(port) && late.ReadResponseHeader(2000) == fixtures::kResponseHeader;
        if (!admitted) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(admitted) << Log();
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(15000), 0) << Log();
}

TEST_F(DrillTest, SigtermWhile20ClientsStreamWithMicrophoneAndCamera_endsCleanly) {
    auto program = Start(
        {"--rate", "30", "--microphone", "Test Microphone", "--unmute", "--camera", "Test Camera"});
    std::vector<std::unique_ptr<fixtures::StreamReader>> clients;
    for (int i = 0; i < 20; ++i) {
        auto client = std::make_unique<fixtures::StreamReader>();
        ASSERT_TRUE(client->Connect(port));
        ASSERT_EQ(client->ReadResponseHeader(), fixtures::kResponseHeader);
        clients.push_back(std::move(client));
    }
    for (auto& client : clients) ASSERT_GE(ReadPictures(*client, 1), 1);
    const auto signalled = Clock::now();
    program->Signal(SIGTERM);
    const int status = program->Wait(10000);
    const double seconds = std::chrono::duration<double>(Clock::now() - signalled).count();
    EXPECT_EQ(status, 0) << Log();
    int ended = 0;
    for (auto& client : clients) {
        for (int i = 0; i < 200 && client->ReadPart(1000).has_value(); ++i) {
        }
        ended += !client->ReadPart(100).has_value();
    }
    EXPECT_EQ(ended, 20);
    std::printf(
        "drill: SIGTERM with 20 clients, microphone and camera: exit status %d after "
        "%.2f s (target 2 s); %d of 20 streams ended\n",
        status, seconds, ended);
}

}  // namespace
