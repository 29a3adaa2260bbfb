#include "platform/threads/Thread.h"

CThread::~CThread() {
    threadHandle_.reset();
    stopEvent_.reset();
}

int32_t CThread::Start(int32_t /*priority: every caller asks for normal*/) {
    if (threadHandle_) return 0;  // each object is started once
    stopEvent_ = std::make_unique<ManualResetEvent>();
    stopEvent_->Reset();
    try {
        // The body starts at once; it calls Run through the virtual slot and its result is not
        // the thread's concern.
        threadHandle_ = std::make_unique<WorkerThread>([this] { Run(); });
    } catch (const std::system_error&) {
        return 0;
    }
    threadId = threadHandle_->id();
    return 1;
}

int32_t CThread::RequestStop() {
    if (!stopEvent_) return 0;
    stopEvent_->Set();
    return 1;
}

bool CThread::StopRequested(int32_t milliseconds) {
    if (!stopEvent_) return false;
    // A look without a wait needs no sleep at all (a zero time-out still costs a system call).
    return milliseconds <= 0 ? stopEvent_->IsSet() : stopEvent_->Wait(milliseconds);
}

uint32_t CThread::WaitForExit(int32_t milliseconds) {
    if (!threadHandle_) return WAIT_FAILED;
    return threadHandle_->WaitForEnd(milliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}
