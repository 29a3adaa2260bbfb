// How well the canceller removes a known echo: a speech-like reference played through a
// synthetic loudspeaker-to-microphone path, with and without a near-end talker. Prints the
// echo return loss enhancement (ERLE) for both choices of the update flag.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "audio/EchoCanceller.h"

namespace {

constexpr int kRate = 8000;
constexpr double kSinkFloor = 32767 * 0.125;  // the level the audio sink sets
constexpr double kFarLevel = 4000.0;          // RMS of the reference, about -18 dBFS
constexpr int kPathDelay = 24;                // 3 ms: about a metre of air
constexpr int kPathTaps = 200;

using Signal = std::vector<int16_t>;

int16_t ToSample(double x) {
    return static_cast<int16_t>(std::clamp(std::lround(x), -32768L, 32767L));
}

// Speech-like coloured noise: white noise through a resonance at 500 Hz and a gentle
// low-pass, under a syllable-rate envelope (2 to 4 Hz, never quite silent), at an RMS level.
Signal SpeechLikeNoise(unsigned seed, size_t count, double rms) {
    std::mt19937 generator(seed);
    std::normal_distribution<double> white(0.0, 1.0);
    const double radius = 0.9;
    const double angle = 2.0 * std::numbers::pi * 500.0 / kRate;
    const double syllableRate = 2.0 + seed % 3;
    std::vector<double> x(count);
    double y1 = 0.0, y2 = 0.0, lowPass = 0.0, power = 0.0;
    for (size_t t = 0; t < count; ++t) {
        const double y =
            white(generator) + 2.0 * radius * std::cos(angle) * y1 - radius * radius * y2;
        y2 = y1;
        y1 = y;
        lowPass = 0.6 * lowPass + 0.4 * y;
        const double envelope =
            0.2 +
            0.8 * std::fabs(std::sin(2.0 * std::numbers::pi * syllableRate * t / kRate + seed));
        x[t] = lowPass * envelope;
        power += x[t] * x[t];
    }
    const double gain = rms / std::sqrt(power / count);
    Signal samples(count);
    for (size_t t = 0; t < count; ++t) samples[t] = ToSample(gain * x[t]);
    return samples;
}

// Loudspeaker to microphone: a delay, then a decaying random response of 200 taps (about
// 40 dB down at its end), scaled to a power gain of -20 dB.
std::vector<double> EchoPath(unsigned seed) {
    std::mt19937 generator(seed);
    std::normal_distribution<double> white(0.0, 1.0);
    std::vector<double> h(kPathDelay + kPathTaps, 0.0);
    double energy = 0.0;
    for (int i = 0; i < kPathTaps; ++i) {
        h[kPathDelay + i] = white(generator) * std::exp(-i / 40.0);
        energy += h[kPathDelay + i] * h[kPathDelay + i];
    }
    for (double& tap : h) tap *= std::sqrt(0.01 / energy);
    return h;
}

std::vector<double> Convolve(const Signal& x, const std::vector<double>& h) {
    std::vector<double> y(x.size(), 0.0);
    for (size_t t = 0; t < x.size(); ++t) {
        for (size_t i = 0; i < h.size() && i <= t; ++i) y[t] += h[i] * x[t - i];
    }
    return y;
}

// The microphone: the echo plus, where given, a near-end talker.
Signal Microphone(const std::vector<double>& echo, const Signal* talker = nullptr) {
    Signal near(echo.size());
    for (size_t t = 0; t < echo.size(); ++t)
        near[t] = ToSample(echo[t] + (talker ? (*talker)[t] : 0));
    return near;
}

enum class UpdateFlag { WithoutDoubleTalk, DuringDoubleTalk };

// One step of the canceller as Process takes it, up to the error, with either choice of the
// update flag; `filteredNear` receives the microphone signal as the adaptive filter sees it.
double Step(CEchoCanceller& c, int16_t near, int16_t reference, UpdateFlag flag,
            double* filteredNear) {
    const double n = c.nearFir.Filter(c.nearDc.Filter(near));
    const double r = c.referenceDc.Filter(reference);
    const bool doubleTalk = c.DetectDoubleTalk(n, r);
    *filteredNear = n;
    return c.Cancel(n, r, flag == UpdateFlag::WithoutDoubleTalk ? !doubleTalk : doubleTalk);
}

// Runs the samples [from, to) and returns the ERLE in dB over [measureFrom, to): the power of
// the filtered microphone signal over the power of the error.
double RunCanceller(CEchoCanceller& c, const Signal& near, const Signal& reference, size_t from,
                    size_t to, size_t measureFrom, UpdateFlag flag) {
    double nearPower = 0.0, errorPower = 0.0;
    for (size_t t = from; t < to; ++t) {
        double n = 0.0;
        const double e = Step(c, near[t], reference[t], flag, &n);
        if (t >= measureFrom) {
            nearPower += n * n;
            errorPower += e * e;
        }
    }
    return 10.0 * std::log10(nearPower / errorPower);
}

// How far the weights are from the path the filter should find (the near high-pass applied
// to the echo path), in dB: 10 log10 of |w - path|^2 / |path|^2. With a coloured reference the
// weakly excited frequencies converge slowly, so this stays well above minus the ERLE; it
// shows drift: a talker that pushes the weights off the path raises it.
double Misalignment(const CEchoCanceller& c, const std::vector<double>& echoPath) {
    const CFirHighPass fir;
    std::vector<double> path(CEchoCanceller::kTaps, 0.0);
    for (size_t i = 0; i < echoPath.size(); ++i) {
        for (int j = 0; j < 13 && i + j < path.size(); ++j)
            path[i + j] += fir.coefficients[j] * echoPath[i];
    }
    double distance = 0.0, norm = 0.0;
    for (size_t i = 0; i < path.size(); ++i) {
        distance += (c.weights[i] - path[i]) * (c.weights[i] - path[i]);
        norm += path[i] * path[i];
    }
    return 10.0 * std::log10(distance / norm);
}

std::unique_ptr<CEchoCanceller> SinkCanceller() {
    auto c = std::make_unique<CEchoCanceller>();
    c->SetEnergyFloor(kSinkFloor);
    return c;
}

class EchoCancellerQuality : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        reference_ = SpeechLikeNoise(1, 60 * kRate, kFarLevel);
        path_ = EchoPath(2);
        echo_ = Convolve(reference_, path_);
    }
    static Signal reference_;
    static std::vector<double> path_;
    static std::vector<double> echo_;
};
Signal EchoCancellerQuality::reference_;
std::vector<double> EchoCancellerQuality::path_;
std::vector<double> EchoCancellerQuality::echo_;

// The stepping helper above must be Process itself, up to the output, for the chosen flag.
TEST_F(EchoCancellerQuality, StepWithTheChosenFlagAdaptsExactlyAsProcess) {
    const Signal near = Microphone(echo_);
    auto stepped = SinkCanceller();
    auto processed = SinkCanceller();
    for (size_t t = 0; t < 5 * kRate; ++t) {
        double n = 0.0;
        Step(*stepped, near[t], reference_[t], UpdateFlag::WithoutDoubleTalk, &n);
        processed->Process(near[t], reference_[t]);
    }
    EXPECT_TRUE(std::equal(std::begin(stepped->weights), std::end(stepped->weights),
                           std::begin(processed->weights)));
    EXPECT_EQ(stepped->whitenedEnergy, processed->whitenedEnergy);
}

// With only the far end talking, the filter must learn the echo path when it adapts while no
// double talk is declared; adapting only during double talk leaves the echo in place.
TEST_F(EchoCancellerQuality, EchoIsCancelledWhenAdaptingWithoutDoubleTalk) {
    const Signal near = Microphone(echo_);
    const size_t end = near.size();
    const size_t last5s = end - 5 * kRate;
    auto chosen = SinkCanceller();
    auto other = SinkCanceller();
    const double chosenErle =
        RunCanceller(*chosen, near, reference_, 0, end, last5s, UpdateFlag::WithoutDoubleTalk);
    const double otherErle =
        RunCanceller(*other, near, reference_, 0, end, last5s, UpdateFlag::DuringDoubleTalk);
    auto quick = std::make_unique<CEchoCanceller>();  // the constructor's floor, for comparison
    const double quickErle =
        RunCanceller(*quick, near, reference_, 0, end, last5s, UpdateFlag::WithoutDoubleTalk);
    std::printf(
        "ERLE over seconds 55-60 with the sink's floor: adapting without double talk "
        "%.1f dB, adapting during double talk %.1f dB; with the constructor's floor, "
        "adapting without double talk: %.1f dB\n",
        chosenErle, otherErle, quickErle);
    RecordProperty("erle_chosen_db", std::to_string(chosenErle));
    RecordProperty("erle_other_db", std::to_string(otherErle));
    EXPECT_GT(chosenErle, 20.0);
    EXPECT_LT(otherErle, 3.0);
}

// The same through Process, as a listener hears it: the output with the filter adapting
// against the output of a canceller whose weights a giant floor keeps at zero.
TEST_F(EchoCancellerQuality, ProcessOutputCarriesLittleEcho) {
    const Signal near = Microphone(echo_);
    auto adapting = SinkCanceller();
    auto frozen = std::make_unique<CEchoCanceller>();
    frozen->SetEnergyFloor(1e15);
    double adaptingPower = 0.0, frozenPower = 0.0;
    for (size_t t = 0; t < near.size(); ++t) {
        const double a = adapting->Process(near[t], reference_[t]);
        const double f = frozen->Process(near[t], reference_[t]);
        if (t >= near.size() - 5 * kRate) {
            adaptingPower += a * a;
            frozenPower += f * f;
        }
    }
    const double reduction = 10.0 * std::log10(frozenPower / adaptingPower);
    std::printf("echo reduction at the output of Process, seconds 55-60: %.1f dB\n", reduction);
    EXPECT_GT(reduction, 15.0);
}

// A near-end talker after convergence, 14 dB above the echo: the detector holds the update off
// while the talker is loud. The weights must not drift away from the echo path, and the echo
// must stay cancelled once the talker stops.
TEST_F(EchoCancellerQuality, DoubleTalkDoesNotDivergeTheWeights) {
    const size_t talkFrom = 30 * kRate;
    const size_t talkTo = 45 * kRate;
    Signal talker = SpeechLikeNoise(3, reference_.size(), 2000.0);
    for (size_t t = 0; t < talker.size(); ++t) {
        if (t < talkFrom || t >= talkTo) talker[t] = 0;
    }
    const Signal near = Microphone(echo_, &talker);
    auto c = SinkCanceller();
    const double before = RunCanceller(*c, near, reference_, 0, talkFrom, talkFrom - 5 * kRate,
                                       UpdateFlag::WithoutDoubleTalk);
    const double misalignedBefore = Misalignment(*c, path_);
    RunCanceller(*c, near, reference_, talkFrom, talkTo, talkTo, UpdateFlag::WithoutDoubleTalk);
    const double misalignedAfter = Misalignment(*c, path_);
    const double after = RunCanceller(*c, near, reference_, talkTo, talkTo + 5 * kRate, talkTo,
                                      UpdateFlag::WithoutDoubleTalk);
    std::printf(
        "double talk of 15 s: misalignment %.1f dB before, %.1f dB after; "
        "ERLE %.1f dB before, %.1f dB in the 5 s after\n",
        misalignedBefore, misalignedAfter, before, after);
    EXPECT_LT(misalignedAfter, misalignedBefore + 1.0);
    EXPECT_GT(after, 10.0);
}

}  // namespace
