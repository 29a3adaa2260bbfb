#include "platform/x11/XConnectionLoss.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>

#include "platform/log/Log.h"

namespace {

std::atomic<bool> ending{false};

int OnIoError(Display* display) {
    EndOnXConnectionLoss(display != nullptr ? DisplayString(display) : "?");
}

}  // namespace

void ExitOnXConnectionLoss() {
    XSetIOErrorHandler(OnIoError);
}

void EndOnXConnectionLoss(const char* noticedBy) {
    // The first thread to notice says so; the others end at once with the same status.
    if (!ending.exchange(true)) {
        LogError("the connection to the X server (%s) is lost: ending; clients are disconnected",
                 noticedBy);
    }
    _exit(1);
}
