#pragma once
// A block callback for microphone tests: keeps every block it is handed and notes any call that
// arrives after the test declared the microphone closed.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "capture/Microphone.h"

namespace capture_test {

class RecordingSink {
  public:
    // callbackMs: how long each call takes, as a sink that broadcasts to slow clients does.
    explicit RecordingSink(int callbackMs = 0) : callbackMs_(callbackMs) {}

    // The callback to open a microphone with; the sink must outlive the microphone.
    Microphone::BlockCallback Callback() {
        return [this](std::span<const uint8_t> block) { OnBlock(block); };
    }

    // Waits until at least n blocks have arrived; false after timeoutMs.
    bool WaitForBlocks(size_t n, int timeoutMs = 10000) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return lengths_.size() >= n; });
    }
    std::vector<size_t> lengths() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lengths_;
    }
    std::string bytes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return bytes_;
    }

    std::atomic<bool> stopped{false};  // set by the test once the microphone is closed
    std::atomic<int> lateCalls{0};

  private:
    void OnBlock(std::span<const uint8_t> block) {
        if (stopped.load()) ++lateCalls;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lengths_.push_back(block.size());
            bytes_.append(reinterpret_cast<const char*>(block.data()), block.size());
        }
        changed_.notify_all();
        if (callbackMs_ > 0) {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait_for(lock, std::chrono::milliseconds(callbackMs_), [] { return false; });
        }
    }

    int callbackMs_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<size_t> lengths_;
    std::string bytes_;
};

}  // namespace capture_test
