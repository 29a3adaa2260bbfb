/*
 * Sets up, once per process, a private Xvfb server with the test media devices and a QApplication
 * on it, plus helpers that query that server from outside the application. Application must run
 * first, because Display and the X helpers read the server it creates. The X queries run xwininfo
 * and xwd as separate processes and parse their output.
 */
#include "UiFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <memory>
#include <random>
#include <regex>

#include "Subprocess.h"
#include "XvfbServer.h"

namespace uitest {

namespace {

// A function-local static, so the server is created on first use and destroyed when the process
// exits.
std::unique_ptr<fixtures::XvfbServer>& Server() {
    static std::unique_ptr<fixtures::XvfbServer> server;
    return server;
}

bool CanBind(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // The zeroed address binds every interface. The socket closes at once, so another process can
    // take the port before the caller does.
    const bool free = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(s);
    return free;
}

}  // namespace

QApplication* Application(int width, int height) {
    // The lambda runs only on the first call. Later calls ignore width and height and return the
    // same object.
    static QApplication* application = [&] {
        Server() = std::make_unique<fixtures::XvfbServer>(width, height);
        Server()->Export();
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("GST_PLUGIN_PATH", DESKCAST_TEST_DEVICES_DIR, 1);
        // Only the test devices: the machine's own cameras, cards and sound server stay out.
        setenv("GST_PLUGIN_FEATURE_RANK", kOnlyTestDevices, 1);
        setenv("PULSE_SERVER", "unix:/nonexistent/deskcast-test", 1);
        // QApplication keeps references to argc and argv, so they must outlive it, which these
        // statics do.
        static int argc = 1;
        static char name[] = "deskcast-ui-test";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return application;
}

const std::string& Display() {
    return Server()->display();
}

int FreePortInRange() {
    // Seeded by the process id, so parallel test processes tend to draw different ports. After 200
    // failed tries the function returns 0.
    static std::mt19937 random(static_cast<unsigned>(getpid()));
    std::uniform_int_distribution<int> pick(20000, 32000);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int port = pick(random);
        if (CanBind(port)) return port;
    }
    return 0;
}

std::optional<XPlace> XWindowPlace(WindowHandle window) {
    std::string text;
    fixtures::RunProgram({"xwininfo", "-display", Display(), "-id", std::to_string(window)}, 10000,
                         &text);
    auto field = [&](const char* name) -> std::optional<std::string> {
        std::smatch match;
        // Matches "Name: value" and keeps the first non-space run, so "Width: 640" gives "640".
        if (!std::regex_search(text, match, std::regex(std::string(name) + ":\\s+(\\S+)"))) {
            return std::nullopt;
        }
        return match[1].str();
    };
    auto x = field("Absolute upper-left X"), y = field("Absolute upper-left Y");
    auto w = field("Width"), h = field("Height"), state = field("Map State");
    if (!x || !y || !w || !h || !state) return std::nullopt;
    return XPlace{std::stoi(*x), std::stoi(*y), std::stoi(*w), std::stoi(*h),
                  *state == "IsViewable"};
}

std::string ScreenRgb(int x, int y, int width, int height) {
    std::string rgb;
    const std::string crop = std::to_string(width) + "x" + std::to_string(height) + "+" +
                             std::to_string(x) + "+" + std::to_string(y);
    // The display and the crop reach the script as $0 and $1 rather than being spliced into its
    // text.
    fixtures::RunProgram({"sh", "-c",
                          "xwd -display \"$0\" -root -silent | convert xwd:- -crop \"$1\" "
                          "-depth 8 rgb:-",
                          Display(), crop},
                         30000, &rgb);
    // For example, a 100x50 rectangle must yield exactly 15000 bytes; any other size returns an
    // empty string.
    return rgb.size() == static_cast<size_t>(width * height * 3) ? rgb : std::string();
}

}  // namespace uitest
