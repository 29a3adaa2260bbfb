#pragma once
// An audio sink for graph tests: keeps every block the grabber hands it, with the block's time,
// and notes any call that arrives after the test declared the graph stopped.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "audio/AudioIn.h"

namespace capture_test {

class RecordingSink : public CAudioIn {
  public:
    // Sends nothing anywhere: it only records.
    explicit RecordingSink(int callbackMs = 0)
        : CAudioIn(nullptr, kOff, kOff), callbackMs_(callbackMs) {}

    HRESULT BufferCB(double sampleTime, uint8_t* buffer, int32_t length) override {
        if (stopped.load()) ++lateCalls;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lengths_.push_back(length);
            times_.push_back(sampleTime);
            bytes_.append(reinterpret_cast<const char*>(buffer), length);
        }
        changed_.notify_all();
        // A sink that takes its time, as one that broadcasts to slow clients does.
        if (callbackMs_ > 0) {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait_for(lock, std::chrono::milliseconds(callbackMs_), [] { return false; });
        }
        return S_OK;
    }

    // Waits until at least n blocks have arrived; false after timeoutMs.
    bool WaitForBlocks(size_t n, int timeoutMs = 10000) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return lengths_.size() >= n; });
    }
    std::vector<int32_t> lengths() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lengths_;
    }
    std::vector<double> times() {
        std::lock_guard<std::mutex> lock(mutex_);
        return times_;
    }
    std::string bytes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return bytes_;
    }

    std::atomic<bool> stopped{false};  // set by the test once StopGraph has returned
    std::atomic<int> lateCalls{0};

  private:
    static inline const Live<bool> kOff{false};
    int callbackMs_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int32_t> lengths_;
    std::vector<double> times_;
    std::string bytes_;
};

}  // namespace capture_test
