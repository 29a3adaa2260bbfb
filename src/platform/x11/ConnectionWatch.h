#pragma once
// Notices that the X server has gone while nobody talks to it. The capture loop makes no X call
// while no viewer watches, so Xlib would notice the loss only at the next viewer; this watch
// sleeps in poll() on the connection's socket for its hang-up alone (Xlib keeps reading the
// data), so it costs nothing until the server goes away.
#include <functional>
#include <thread>

class ConnectionWatch {
  public:
    // Starts a thread that calls `onLoss` once when the peer of `fd` hangs up. The descriptor
    // stays its owner's and must stay open until the watch is destroyed. Throws
    // std::system_error when the thread or its wake-up descriptor cannot be made.
    ConnectionWatch(int fd, std::function<void()> onLoss);
    // Ends the thread; returns once `onLoss` is not running. Not from `onLoss` itself.
    ~ConnectionWatch();
    ConnectionWatch(const ConnectionWatch&) = delete;
    ConnectionWatch& operator=(const ConnectionWatch&) = delete;

  private:
    void Watch();

    int fd_;
    int stopFd_;  // an eventfd: written once to end the thread
    std::function<void()> onLoss_;
    std::thread thread_;
};
