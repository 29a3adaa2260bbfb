#include "platform/x11/XConnectionLoss.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>

#include "platform/log/Log.h"

namespace {

std::atomic<bool> ending{false};
std::atomic<bool> said{false};

int OnIoError(Display* display) {
    EndOnXConnectionLoss(display != nullptr ? DisplayString(display) : "?");
}

}  // namespace

void ExitOnXConnectionLoss() {
    XSetIOErrorHandler(OnIoError);
}

void EndOnXConnectionLoss(const char* noticedBy) {
    // The first thread to notice says so and ends the process. The others wait until it has
    // said it (ending first would cut the message off), 2 s at most.
    if (!ending.exchange(true)) {
        LogError("the connection to the X server (%s) is lost: ending; clients are disconnected",
                 noticedBy);
        said = true;
        _exit(1);
    }
    for (int i = 0; i < 200 && !said; ++i) usleep(10000);
    _exit(1);
}
