#pragma once

// Linear-phase FIR high-pass of 13 symmetric taps (plus a zero 14th) on the microphone signal:
// a gain of about 0.23 at 0 Hz and 0.71 at 500 Hz, within 2 dB of unity from 700 Hz up.
// Used by one thread at a time (the audio streaming thread); never blocks.
class CFirHighPass {
  public:
    static constexpr int kTaps = 14;

    // One sample in, one filtered sample out.
    double Filter(double x);

    bool operator==(const CFirHighPass&) const = default;

    double history[kTaps] = {};  // the last inputs, newest first
    double coefficients[kTaps] = {
        -0.043183226f, -0.046636667f, -0.049576525f, -0.051936015f, -0.053661242f,
        -0.054712527f, 0.82598513f,   -0.054712527f, -0.053661242f, -0.051936015f,
        -0.049576525f, -0.046636667f, -0.043183226f, 0.0f,
    };
};
