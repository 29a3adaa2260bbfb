#pragma once
// An epoll set with a wake-up: one thread waits for ready sockets while any other thread can
// wake it at once. Level-triggered, so a socket that still has work is reported again.
#include <cstdint>
#include <vector>

class Poller {
public:
    struct Event {
        int fd;
        bool readable;  // data, end of stream or an error waits on the socket
        bool writable;
    };

    // Throws std::system_error when the system gives no epoll set or event.
    Poller();
    ~Poller();
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    // Watches `fd` for reading when `read` is set and for writing when `write` is set; hang-ups
    // and errors are always reported (as readable). Waiting thread.
    bool Add(int fd, bool read, bool write);
    bool Modify(int fd, bool read, bool write);
    void Remove(int fd);
    // Waits up to `milliseconds` for ready sockets or a Wake; the wake itself is not reported.
    std::vector<Event> Wait(int milliseconds);
    // Ends the current or the next Wait early. Any thread; never blocks.
    void Wake();

private:
    int epoll_ = -1;
    int wake_ = -1;  // an eventfd
};
