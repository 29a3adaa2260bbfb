#pragma once

// One-pole DC removal: subtracts a slowly following estimate of the signal's mean.
// Used by one thread at a time (the audio streaming thread); never blocks.
class CDcBlocker {
  public:
    // One sample in, the sample minus the updated mean estimate out.
    double Filter(double x);

    bool operator==(const CDcBlocker&) const = default;

    double coefficient = static_cast<double>(0.01f);  // single-precision constant, widened
    double state = 0.0;
};
