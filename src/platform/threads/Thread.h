#pragma once
#include <cstdint>
#include <memory>

#include "platform/threads/Event.h"
#include "platform/threads/WorkerThread.h"

// Result of WaitForExit.
constexpr uint32_t WAIT_OBJECT_0 = 0;
constexpr uint32_t WAIT_TIMEOUT = 258;
constexpr uint32_t WAIT_FAILED = 0xFFFFFFFFu;
constexpr int32_t THREAD_PRIORITY_NORMAL = 0;

// Base of every worker thread: a body (Run) that paces itself on a manual-reset stop event.
// The owner starts it once, requests the stop and waits for its end before destroying it.
class CThread {
public:
    CThread() = default;
    // Releases the thread and the event. The owner has ended the thread before.
    virtual ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Creates the stop event and the thread; 1 when it runs, 0 on failure. Owner's thread.
    int32_t Start(int32_t priority);
    // Signals the stop event; nonzero when signalled, 0 when never started. Any thread; never blocks.
    int32_t RequestStop();
    // Waits for the thread's end: WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED at once when never
    // started. Owner's thread.
    uint32_t WaitForExit(int32_t milliseconds);

    uint32_t threadId = 0;

protected:
    // The worker's paced wait: true as soon as the stop is requested, false when the time ran out.
    // Worker's thread only.
    bool StopRequested(int32_t milliseconds);
    // The thread body.
    virtual int32_t Run() = 0;

private:
    std::unique_ptr<WorkerThread> threadHandle_;
    std::unique_ptr<ManualResetEvent> stopEvent_;
};
