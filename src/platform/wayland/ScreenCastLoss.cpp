#include "platform/wayland/ScreenCastLoss.h"

#include <unistd.h>

#include <atomic>

#include "platform/log/Log.h"

namespace {

std::atomic<bool> ending{false};
std::atomic<bool> said{false};

}  // namespace

void EndOnScreenCastLoss(const char* what) {
    // The first thread to notice says so and ends the process; the others wait until it has
    // said it (ending first would cut the message off), 2 s at most.
    if (!ending.exchange(true)) {
        LogError("the shared Wayland screen is gone (%s): ending; clients are disconnected", what);
        said = true;
        _exit(1);
    }
    for (int i = 0; i < 200 && !said; ++i) usleep(10000);
    _exit(1);
}
