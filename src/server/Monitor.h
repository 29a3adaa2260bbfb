#pragma once
#include <mutex>

// A lock as a base class: the object that owns guarded data is its own lock. Re-entrant for the
// thread that holds it; no try-lock, no time-out.
class CMonitor {
public:
    CMonitor() = default;
    virtual ~CMonitor() = default;
    CMonitor(const CMonitor&) = delete;
    CMonitor& operator=(const CMonitor&) = delete;

    void Lock() { section.lock(); }
    void Unlock() { section.unlock(); }

    // Holds the monitor for a scope.
    class Guard {
    public:
        explicit Guard(CMonitor& monitor) : monitor_(monitor) { monitor_.Lock(); }
        ~Guard() { monitor_.Unlock(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        CMonitor& monitor_;
    };

private:
    std::recursive_mutex section;
};
