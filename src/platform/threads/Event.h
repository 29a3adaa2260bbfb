#pragma once
#include <condition_variable>
#include <mutex>

// A manual-reset event: once set it stays set, releasing every waiter, until reset.
class ManualResetEvent {
public:
    void Set();
    void Reset();
    // True when the event is set, waiting for it at most `milliseconds` (negative: for ever).
    bool Wait(int milliseconds);
    bool IsSet();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
};
