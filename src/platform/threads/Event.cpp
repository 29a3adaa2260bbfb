/*
 * Implements ManualResetEvent as a flag guarded by a mutex, with a condition variable to wake
 * waiters.
 */
#include "platform/threads/Event.h"

#include <chrono>

void ManualResetEvent::Set() {
    {
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    // Notified after the lock is released, so woken waiters do not block on it again. notify_all,
    // because a set event releases every waiter.
    changed_.notify_all();
}

void ManualResetEvent::Reset() {
    std::lock_guard lock(mutex_);
    set_ = false;
}

bool ManualResetEvent::Wait(int milliseconds) {
    std::unique_lock lock(mutex_);
    if (milliseconds < 0) {
        changed_.wait(lock, [this] { return set_; });
        return true;
    }
    // The predicate absorbs spurious wake-ups. At the deadline wait_for returns the flag itself,
    // so an event set just then still counts as set.
    return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return set_; });
}

bool ManualResetEvent::IsSet() {
    std::lock_guard lock(mutex_);
    return set_;
}
