#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "platform/threads/Event.h"

// A thread that can be waited for with a time-out. It starts running its body at once.
class WorkerThread {
public:
    explicit WorkerThread(std::function<void()> body);
    // Joins the thread. One still running is waited for, never detached: its body may reach its
    // owner, which is about to go. Owners request the stop and wait before destroying it, so
    // this wait is normally nil; when it is not, it is logged.
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // True when the thread has ended within `milliseconds` (negative: wait for ever).
    bool WaitForEnd(int milliseconds);
    // A small number naming the thread, for the thread id record.
    uint32_t id() const { return id_; }

private:
    // Shared with the thread, which sets it as its last act.
    std::shared_ptr<ManualResetEvent> ended_ = std::make_shared<ManualResetEvent>();
    std::thread thread_;
    uint32_t id_ = 0;
};
