#pragma once

// First-order IIR that flattens the spectrum of speech-like signals (a zero near 0 Hz and a
// pole at 0.788), so that the echo canceller's update converges evenly across frequencies.
// Used by one thread at a time (the audio streaming thread); never blocks.
class CPreWhitener {
  public:
    // One sample in, one whitened sample out.
    double Filter(double x);

    bool operator==(const CPreWhitener&) const = default;

    double previousInput = 0.0;
    double previousOutput = 0.0;
    double b0 = static_cast<double>(0.105831884f);  // single-precision constant, widened
    // Deliberately the double-precision value: b0 and -b1 differ in their last digits, which
    // leaves a gain of about 7e-10 at 0 Hz.
    double b1 = -0.105831884;
    double a1 = static_cast<double>(0.78833646f);
};
