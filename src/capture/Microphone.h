#pragma once
// A microphone that hands its sound, in a format asked for, to a callback in blocks of a fixed
// size.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/AudioFormat.h"
#include "platform/Expected.h"

typedef struct _GstElement GstElement;

class Microphone {
  public:
    // Called on GStreamer's streaming thread with exactly blockBytes bytes of interleaved PCM;
    // the bytes are valid during the call only. A gap in the device's stream starts the
    // blocks afresh, so no block spans it. The next block waits while the call runs.
    using BlockCallback = std::function<void(std::span<const uint8_t> block)>;

    // Opens the first microphone named `name` (whole string, case-sensitive), asks it for
    // `format` (converting rate, channels and sample format where the device delivers other
    // raw PCM), and starts streaming into onBlock. A failure names the step ("find the
    // microphone", "set the capture format", ...) and the reason. Owner's thread; may block
    // while a sound server answers.
    static Expected<Microphone> Open(const std::string& name, const AudioFormat& format,
                                     size_t blockBytes, BlockCallback onBlock);

    // Stops streaming; no call of onBlock runs or starts after it returns. Waits for a call
    // in progress. Owner's thread.
    ~Microphone();
    Microphone(Microphone&&) noexcept;
    Microphone& operator=(Microphone&&) noexcept;

    // The first error the device reported while streaming (a sound server gone), "" while
    // none. Any thread.
    std::string StreamError() const;
    // The device's element, for its property dialog. Owner's thread.
    GstElement* Device() const;

  private:
    struct State;
    explicit Microphone(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};
