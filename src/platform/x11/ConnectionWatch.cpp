/*
 * Runs one thread that polls the X socket for hang-up alongside an eventfd; the destructor writes
 * that eventfd to wake the thread and joins it, so onLoss never runs after destruction.
 */
#include "platform/x11/ConnectionWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "platform/threads/ThreadName.h"

ConnectionWatch::ConnectionWatch(int fd, std::function<void()> onLoss)
    : fd_(fd), stopFd_(eventfd(0, EFD_CLOEXEC)), onLoss_(std::move(onLoss)) {
    if (stopFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    try {
        // Started last, because Watch reads fd_, stopFd_ and onLoss_, which must already be set.
        thread_ = std::thread([this] { Watch(); });
    } catch (...) {
        // A throwing constructor skips the destructor, so the eventfd is closed here.
        close(stopFd_);
        throw;
    }
}

ConnectionWatch::~ConnectionWatch() {
    const uint64_t one = 1;
    // Retried on EINTR so the thread surely wakes before the join.
    while (write(stopFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
    close(stopFd_);
}

void ConnectionWatch::Watch() {
    NameThisThread("dc-x-watch");
    // POLLRDHUP alone: data from the server (events, replies) must not wake us, only its end.
    pollfd fds[2] = {{fd_, POLLRDHUP, 0}, {stopFd_, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        if (fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) {
            onLoss_();
            return;
        }
        if (fds[0].revents & POLLNVAL) return;  // closed under us: its owner is gone
    }
}
