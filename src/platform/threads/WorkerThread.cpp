/*
 * Runs a body on a std::thread and, as the body's last act, sets a shared event. WaitForEnd can
 * then wait with a time-out and join only once the body is done, and the destructor joins whatever
 * is still running.
 */
#include "platform/threads/WorkerThread.h"

#include <atomic>

#include "platform/log/Log.h"

namespace {
// Atomic, so threads created at the same moment still get distinct ids, counting up from 1.
std::atomic<uint32_t> nextThreadId{1};
}

WorkerThread::WorkerThread(std::function<void()> body) : id_(nextThreadId++) {
    // The lambda holds its own copy of the shared pointer, so the event outlives this object even
    // when the body destroys its own handle.
    thread_ = std::thread([ended = ended_, body = std::move(body)] {
        body();
        ended->Set();
    });
}

WorkerThread::~WorkerThread() {
    if (!thread_.joinable()) return;
    // Joining the calling thread would throw instead of waiting.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();  // the body destroys its own handle as its last act: nothing follows
        return;
    }
    if (!ended_->IsSet())
        LogWarning("thread %u is still running as its handle goes; waiting for its end", id_);
    thread_.join();
}

bool WorkerThread::WaitForEnd(int milliseconds) {
    // A joinable check follows because an earlier WaitForEnd may already have joined. The join is
    // quick, since the body has already ended.
    if (!ended_->Wait(milliseconds)) return false;
    if (thread_.joinable()) thread_.join();
    return true;
}
