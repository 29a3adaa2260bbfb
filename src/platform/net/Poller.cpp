/*
 * Wraps one epoll set plus an eventfd so that a single thread can wait for socket readiness while
 * other threads interrupt it. The constructor registers the eventfd in the set like any socket.
 * Wait drains and hides its events, and Wake adds to its counter. Add, Modify and Remove change
 * what is watched, each keyed by the descriptor itself, which is also what Wait reports back.
 */
#include "platform/net/Poller.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace {

// EPOLLRDHUP is asked for only along with reading; epoll reports EPOLLHUP and EPOLLERR without
// being asked.
uint32_t Interest(bool read, bool write) {
    return (read ? EPOLLIN | EPOLLRDHUP : 0u) | (write ? EPOLLOUT : 0u);
}

}  // namespace

Poller::Poller() {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
    // Non-blocking, so reading an empty counter or writing a full one returns at once instead of
    // stalling.
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0 || !Add(wake_, true, false)) {
        // Kept before close, which may overwrite errno.
        const int error = errno;
        if (wake_ >= 0) ::close(wake_);
        ::close(epoll_);
        throw std::system_error(error, std::generic_category(), "eventfd");
    }
}

Poller::~Poller() {
    ::close(wake_);
    ::close(epoll_);
}

bool Poller::Add(int fd, bool read, bool write) {
    epoll_event event{};
    event.events = Interest(read, write);
    event.data.fd = fd;
    // The descriptor is stored in the event's data, which is how Wait tells which socket became
    // ready.
    return ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) == 0;
}

// Replaces the whole interest set: passing false for both leaves only hang-ups and errors.
bool Poller::Modify(int fd, bool read, bool write) {
    epoll_event event{};
    event.events = Interest(read, write);
    event.data.fd = fd;
    return ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event) == 0;
}

void Poller::Remove(int fd) { ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr); }

std::vector<Poller::Event> Poller::Wait(int milliseconds) {
    epoll_event events[64];
    // At most 64 events a call. Because of level triggering, any ready sockets beyond these show
    // up again on the next call. A failed wait (-1, for example when a signal interrupts it) gives
    // an empty result.
    const int count = ::epoll_wait(epoll_, events, 64, milliseconds);
    std::vector<Event> ready;
    for (int i = 0; i < count; ++i) {
        const int fd = events[i].data.fd;
        if (fd == wake_) {
            // One read takes the whole count and resets it.
            uint64_t value = 0;
            if (::read(wake_, &value, sizeof value) < 0) {
            }
            continue;
        }
        const uint32_t flags = events[i].events;
        // Hang-ups and errors count as readable, so the reader's next receive sees the end of
        // stream or the error.
        ready.push_back({fd, (flags & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0,
                         (flags & EPOLLOUT) != 0});
    }
    return ready;
}

// The eventfd counter adds each write, and Wait's single read sets it back to zero, so any number
// of Wakes before a Wait end just that one wait.
void Poller::Wake() {
    const uint64_t one = 1;
    // A full counter already means a pending wake-up.
    if (::write(wake_, &one, sizeof one) < 0) {
    }
}
