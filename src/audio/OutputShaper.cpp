#include "audio/OutputShaper.h"

float COutputShaper::Filter(float x) {
    stages[0] = x;
    for (int i = 0; i < kSections; ++i) {
        // A section passes its input minus the input's low-pass: a one-pole high-pass.
        lowPass[i] = lowPass[i] + (stages[i] - lowPass[i]) * kSectionCoefficient;
        stages[i + 1] = stages[i] - lowPass[i];
    }
    return kGain * stages[kSections];
}
