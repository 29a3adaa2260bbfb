// Deskcast: the program entry. Without arguments it opens the control window; --headless runs
// one stream without it (see --help).
#include <QApplication>
#include <QMessageBox>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/log/Log.h"
#include "platform/x11/ScreenCapture.h"
#include "platform/x11/XConnectionLoss.h"
#include "ui/ControlWindow.h"
#include "ui/HeadlessOptions.h"
#include "ui/HeadlessRun.h"
#include "ui/QtMessages.h"
#include "ui/SignalPipe.h"

namespace {

// An X server that answers: Qt's X platform aborts the process when it cannot connect.
bool HaveDisplay() {
    const char* display = std::getenv("DISPLAY");
    int width = 0, height = 0;
    return display != nullptr && display[0] != '\0' && PrimaryScreenSize(&width, &height);
}

int RunWindow(const HeadlessOptions& options) {
    // SIGINT or SIGTERM closes the window as the user would: a run is stopped first.
    SignalPipe signalPipe;
    QObject::connect(&signalPipe, &SignalPipe::received, qApp, &QCoreApplication::quit);
    std::unique_ptr<ControlWindow> window;
    try {
        window = std::make_unique<ControlWindow>(ListenOptionsOf(options), WebRtcConfigOf(options));
        window->show();
        QApplication::exec();
    } catch (const std::exception& failure) {
        QMessageBox::critical(nullptr, QStringLiteral("Deskcast"),
                              QString::fromUtf8(failure.what()));
    } catch (...) {
        QMessageBox::critical(nullptr, QStringLiteral("Deskcast"), QString());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A write to a peer that is gone (the X server's socket, written by Xlib and by the camera's
    // video sink) then fails with EPIPE instead of killing the process by SIGPIPE, so a lost X
    // server is told and ends with status 1. Set before any thread starts.
    std::signal(SIGPIPE, SIG_IGN);
    InitX11Threads();
    HeadlessOptions options;
    std::string error;
    if (!ParseHeadlessOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
        std::fprintf(stderr, "deskcast: %s\nTry 'deskcast --help'.\n", error.c_str());
        return 2;
    }
    if (options.verbose) SetLogLevel(LogLevel::Debug);
    if (options.quiet) SetLogLevel(LogLevel::Warning);
    switch (options.mode) {
        case HeadlessOptions::Mode::Help:
            std::fputs(HeadlessUsage().c_str(), stdout);
            return 0;
        case HeadlessOptions::Mode::ListDevices:
            return ListDevicesToStdout();
        default:
            break;
    }
    if (!HaveDisplay()) {
        std::fprintf(stderr,
                     "deskcast: no X display answers: set DISPLAY (for a machine without a "
                     "screen, start Xvfb and run with --headless)\n");
        return 1;
    }
    if (options.mode == HeadlessOptions::Mode::Headless) {
        // No window and no Qt application: the run's own X connections are the only ones.
        ExitOnXConnectionLoss();
        return RunHeadless(options);
    }
    // The screen is captured from X and the camera window is an X window: Qt must speak X too,
    // and Qt's own command-line options are not ours to accept.
    qputenv("QT_QPA_PLATFORM", "xcb");
    RouteQtMessages();
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication application(qtArgc, qtArgv);
    // After Qt's X platform, which installs a handler of its own that calls exit().
    ExitOnXConnectionLoss();
    return RunWindow(options);
}
