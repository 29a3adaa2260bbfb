#pragma once

// Twelve one-pole high-pass sections and a gain, in single precision: shapes the cancelled
// signal so that what is left of low-frequency echo and rumble is cut steeply below 300 Hz.
// Used by one thread at a time (the audio streaming thread); never blocks.
class COutputShaper {
  public:
    static constexpr int kSections = 12;
    static constexpr float kSectionCoefficient = 0.075f;
    static constexpr float kGain = 1.45f;

    // One sample in, one shaped sample out.
    float Filter(float x);

    bool operator==(const COutputShaper&) const = default;

    float lowPass[kSections] = {};     // each section's low-pass state
    float stages[kSections + 1] = {};  // the chain's input, then each section's output
};
