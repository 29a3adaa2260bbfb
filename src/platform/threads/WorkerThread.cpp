#include "platform/threads/WorkerThread.h"

#include <atomic>

namespace {
std::atomic<uint32_t> nextThreadId{1};
}

WorkerThread::WorkerThread(std::function<void()> body) : id_(nextThreadId++) {
    thread_ = std::thread([ended = ended_, body = std::move(body)] {
        body();
        ended->Set();
    });
}

WorkerThread::~WorkerThread() {
    if (!thread_.joinable()) return;
    if (ended_->IsSet())
        thread_.join();
    else
        thread_.detach();
}

bool WorkerThread::WaitForEnd(int milliseconds) {
    if (!ended_->Wait(milliseconds)) return false;
    if (thread_.joinable()) thread_.join();
    return true;
}
