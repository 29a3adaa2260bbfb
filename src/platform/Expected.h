#pragma once
// A value, or the reason there is none: what the platform layer and the run's parts return
// where a step can fail for a reason the user should read.
#include <string>
#include <utility>
#include <variant>

// Why something could not be done: the step, as the user reads it ("open the microphone"),
// and the reason, as the system or the device said it.
struct Failure {
    std::string step;
    std::string reason;
};

template <typename T>
class Expected {
  public:
    Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Expected(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // Only when there is no value.
    const Failure& error() const { return std::get<1>(state_); }

  private:
    std::variant<T, Failure> state_;
};
