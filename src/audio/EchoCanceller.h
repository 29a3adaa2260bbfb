#pragma once
#include <cstdint>

#include "audio/DcBlocker.h"
#include "audio/FirHighPass.h"
#include "audio/OutputShaper.h"
#include "audio/PreWhitener.h"

// Acoustic echo canceller for 8 kHz audio: a 256-tap NLMS adaptive filter whose update runs
// on pre-whitened signals, guarded by a Geigel double-talk detector with a hangover, with DC
// removal on both inputs, a high-pass on the microphone and a high-pass output shaper.
//
// All state lives in fixed arrays, so processing never allocates. The object is used by one
// thread only (the audio streaming thread) and never blocks. The members are public so that
// tests can observe the detector, the filter and the running energy directly.
class CEchoCanceller {
  public:
    static constexpr int kTaps = 256;
    static constexpr int kSpare = 80;  // spare places: the lines shift once every 81 samples
    static constexpr int kLineLength = kTaps + kSpare;
    static constexpr int kEnergyWindow = kTaps - 1;
    static constexpr int kBlockLength = 16;  // detector window: 16 blocks of 16 samples
    static constexpr int kBlocks = 16;
    static constexpr int kHangover = 240;
    static constexpr int32_t kLimit = 32767;

    CEchoCanceller();

    // Sets the energy floor that keeps the update's divisor away from zero: 256 * level^2,
    // the level taken to single precision. Called by the owner before the first Process.
    void SetEnergyFloor(double level);

    // One microphone sample and one reference sample in (16-bit values), one echo-cancelled
    // sample out, always within -32767..32767.
    int32_t Process(int32_t near, int32_t reference);

    // Geigel test over the last 256 reference samples with a 240-sample hangover: true while
    // double talk is declared.
    bool DetectDoubleTalk(double near, double reference);

    // One NLMS step: estimates the echo from the reference line and returns the error (near
    // minus the estimate); moves the weights only when adapt is true.
    double Cancel(double near, double reference, bool adapt);

    bool operator==(const CEchoCanceller&) const = default;

    CDcBlocker nearDc;
    CDcBlocker referenceDc;
    CFirHighPass nearFir;
    CPreWhitener referenceWhitener;
    CPreWhitener errorWhitener;
    COutputShaper outputShaper;
    double farPeak = 0.0;
    int32_t hangover = 0;
    double blockPeaks[kBlocks] = {};
    int32_t blockCount = 0;
    int32_t blockSlot = 0;
    // The newest sample is at `position`, the one j steps older at `position` + j.
    double referenceLine[kLineLength] = {};
    double whitenedLine[kLineLength] = {};
    double weights[kTaps] = {};  // tap i belongs to the sample i steps older
    int32_t position = kSpare;
    // Energy floor plus the sum of squares of the last 255 whitened reference samples.
    double whitenedEnergy = 0.0;

  private:
    void ShiftLines();
    double EstimateEcho(int32_t k) const;
    void Adapt(int32_t k, double whitenedError);
};
