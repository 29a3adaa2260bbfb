#pragma once
#include <atomic>

// A value that one thread writes while others read it, without a lock and without an order
// between two such values. Relaxed atomics compile to plain loads and stores; they keep the
// reads whole and tell the compiler (and ThreadSanitizer) that the sharing is intended.
// Unlike std::atomic it can be copied, so a record of them can be cleared by assignment.
template <typename T>
class Live {
public:
    constexpr Live(T value = T{}) noexcept : value_(value) {}
    Live(const Live& other) noexcept : value_(other.load()) {}
    Live& operator=(const Live& other) noexcept {
        store(other.load());
        return *this;
    }
    Live& operator=(T value) noexcept {
        store(value);
        return *this;
    }
    operator T() const noexcept { return load(); }

    T load() const noexcept { return value_.load(std::memory_order_relaxed); }
    void store(T value) noexcept { value_.store(value, std::memory_order_relaxed); }

private:
    std::atomic<T> value_;
};
