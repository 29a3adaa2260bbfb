/*
 * Runs one posted job at a time on a thread that waits on one condition variable. Post stores the
 * job and sets busy_, Loop takes it, runs it with the mutex released and clears busy_, and Wait
 * returns once busy_ is false. The destructor sets quit_ and joins.
 */
#include "engine/HelperThread.h"

#include "platform/threads/ThreadName.h"

HelperThread::HelperThread() : thread_([this] { Loop(); }) {}

HelperThread::~HelperThread() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void HelperThread::Post(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = std::move(job);
        busy_ = true;
    }
    changed_.notify_all();
}

void HelperThread::Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
}

void HelperThread::Loop() {
    NameThisThread("dc-encode");
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return quit_ || busy_; });
        // busy_ is tested before quit_, so a job posted before destruction still runs before the
        // thread ends.
        if (busy_) {
            std::function<void()> job = std::move(job_);
            lock.unlock();
            job();
            lock.lock();
            busy_ = false;
            // notify_all, because the owner's Wait and this loop wait on the same condition
            // variable.
            changed_.notify_all();
        } else {
            return;  // quit_ and nothing posted
        }
    }
}
