#include "audio/EchoCanceller.h"

#include <cmath>
#include <cstring>

namespace {

constexpr double kStepSize = static_cast<double>(0.7f);
constexpr double kNearThreshold = 0.25;  // Geigel: near at a quarter of the far peak is talk
constexpr double kDefaultFloorLevel = 6.0;

}  // namespace

CEchoCanceller::CEchoCanceller() {
    SetEnergyFloor(kDefaultFloorLevel);
}

void CEchoCanceller::SetEnergyFloor(double level) {
    const double l = static_cast<float>(level);
    whitenedEnergy = static_cast<double>(kTaps) * l * l;
}

int32_t CEchoCanceller::Process(int32_t near, int32_t reference) {
    const double n = nearFir.Filter(nearDc.Filter(near));
    const double r = referenceDc.Filter(reference);
    // Learn the echo path, and halve the output, only while the far end alone is talking: an
    // update during double talk would fit the filter to the near talker's voice.
    const bool update = !DetectDoubleTalk(n, r);
    double e = Cancel(n, r, update);
    if (update) e = e * 0.5;
    if (e > kLimit) return kLimit;
    if (e < -kLimit) return -kLimit;
    const float shaped = outputShaper.Filter(static_cast<float>(e));
    // The shaped value is bounded far inside the int range (each section at most doubles).
    const int32_t s = static_cast<int32_t>(shaped);
    if (s > kLimit) return kLimit;
    if (s < -kLimit) return -kLimit;
    return s;
}

bool CEchoCanceller::DetectDoubleTalk(double near, double reference) {
    const double v = std::fabs(reference);
    if (v > blockPeaks[blockSlot]) {
        blockPeaks[blockSlot] = v;
        if (v > farPeak) farPeak = v;
    }
    if (++blockCount == kBlockLength) {
        blockCount = 0;
        farPeak = 0.0;
        for (double peak : blockPeaks) {
            if (peak > farPeak) farPeak = peak;
        }
        blockSlot = (blockSlot + 1) % kBlocks;
        blockPeaks[blockSlot] = 0.0;  // the oldest block becomes the current one
    }
    if (!(kNearThreshold * farPeak > std::fabs(near))) hangover = kHangover;
    if (hangover != 0) --hangover;
    return hangover > 0;
}

double CEchoCanceller::Cancel(double near, double reference, bool adapt) {
    const int32_t k = position;
    referenceLine[k] = reference;
    whitenedLine[k] = referenceWhitener.Filter(reference);
    const double error = near - EstimateEcho(k);
    // The error whitener runs on every sample so that its state is current when adapting.
    const double whitenedError = errorWhitener.Filter(error);
    const double entering = whitenedLine[k];
    const double leaving = whitenedLine[k + kEnergyWindow];
    whitenedEnergy += entering * entering - leaving * leaving;
    if (adapt) Adapt(k, whitenedError);
    if (--position < 0) ShiftLines();
    return error;
}

double CEchoCanceller::EstimateEcho(int32_t k) const {
    const double* x = &referenceLine[k];
    double even = 0.0;
    double odd = 0.0;
    for (int i = 0; i < kTaps; i += 2) {
        even += weights[i] * x[i];
        odd += weights[i + 1] * x[i + 1];
    }
    return even + odd;
}

void CEchoCanceller::Adapt(int32_t k, double whitenedError) {
    const double step = kStepSize * whitenedError / whitenedEnergy;
    const double* x = &whitenedLine[k];
    for (int i = 0; i < kTaps; ++i) weights[i] += step * x[i];
}

// The 255 newest values move to the far end of the lines; the oldest value, which no tap and
// no energy term reads any more, drops out.
void CEchoCanceller::ShiftLines() {
    position = kSpare;
    constexpr size_t kBytes = kEnergyWindow * sizeof(double);
    std::memmove(&referenceLine[kSpare + 1], &referenceLine[0], kBytes);
    std::memmove(&whitenedLine[kSpare + 1], &whitenedLine[0], kBytes);
}
