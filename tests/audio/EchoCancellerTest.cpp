// The echo canceller's detector, adaptive filter, running energy, delay lines and limits, each
// checked against an answer computed independently in the test.
#include "audio/EchoCanceller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kTaps = CEchoCanceller::kTaps;

std::unique_ptr<CEchoCanceller> MakeCanceller() {
    return std::make_unique<CEchoCanceller>();
}

std::vector<double> RandomSignal(unsigned seed, size_t count, double amplitude) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> uniform(-amplitude, amplitude);
    std::vector<double> signal(count);
    for (double& x : signal) x = std::round(uniform(generator));
    return signal;
}

TEST(EchoCancellerDetector, SilentReferenceDeclaresDoubleTalkOnEverySample) {
    auto c = MakeCanceller();
    for (int t = 0; t < 1000; ++t) {
        ASSERT_TRUE(c->DetectDoubleTalk(0.0, 0.0)) << "sample " << t;
    }
    EXPECT_EQ(c->farPeak, 0.0);
}

struct BurstCase {
    const char* name;
    double nearLevel;  // near magnitude during the burst, against a reference peak of 1000
    int burstLength;
    int expectedTalk;  // samples answered true, all from the burst's first sample on
};

// Near bursts against a steady reference of peak 1000: double talk lasts from the first loud
// sample to 238 samples after the last one.
TEST(EchoCancellerDetector, HangoverFollowsTheLastNearSampleAtAQuarterOfTheFarPeak) {
    const BurstCase cases[] = {
        {"one sample at exactly a quarter", 250.0, 1, 239},
        {"one negative sample at a quarter", -250.0, 1, 239},
        {"one sample just below a quarter", 249.999, 1, 0},
        {"fifty loud samples", 4000.0, 50, 50 + 238},
    };
    for (const BurstCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto canceller = MakeCanceller();
        for (int t = 0; t < 300; ++t) {
            ASSERT_FALSE(canceller->DetectDoubleTalk(t % 2 ? 10.0 : -10.0, t % 2 ? 1000 : -1000));
        }
        std::vector<bool> talk;
        for (int t = 0; t < 600; ++t) {
            const double near = t < c.burstLength ? c.nearLevel : 0.0;
            talk.push_back(canceller->DetectDoubleTalk(near, t % 2 ? 1000 : -1000));
        }
        const int first =
            static_cast<int>(std::find(talk.begin(), talk.end(), true) - talk.begin());
        EXPECT_EQ(std::count(talk.begin(), talk.end(), true), c.expectedTalk);
        if (c.expectedTalk > 0) {
            EXPECT_EQ(first, 0);
            EXPECT_TRUE(
                std::all_of(talk.begin(), talk.begin() + c.expectedTalk, [](bool b) { return b; }));
        }
    }
}

// Right after each recomputation (every 16 samples) the far peak is the peak of the 256 most
// recent reference samples; in between it can only grow.
TEST(EchoCancellerDetector, FarPeakIsThePeakOfTheLast256Samples) {
    auto c = MakeCanceller();
    std::mt19937 generator(11);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<double> magnitudes;
    double previous = 0.0;
    for (int t = 0; t < 3000; ++t) {
        // A slowly swinging envelope makes the peak both rise and fall.
        const double envelope = 1000.0 * (1.1 + std::sin(t / 200.0));
        const double reference = envelope * uniform(generator);
        magnitudes.push_back(std::fabs(reference));
        c->DetectDoubleTalk(0.0, reference);
        if ((t + 1) % 16 == 0) {
            const size_t from = magnitudes.size() > 256 ? magnitudes.size() - 256 : 0;
            ASSERT_EQ(c->farPeak, *std::max_element(magnitudes.begin() + from, magnitudes.end()))
                << "sample " << t;
        } else {
            ASSERT_GE(c->farPeak, previous) << "sample " << t;
        }
        previous = c->farPeak;
    }
}

// An adaptive filter loaded with a known response must estimate exactly the convolution of
// the reference with it, sample after sample across many shifts of the delay lines.
TEST(EchoCancellerFilter, EstimateIsTheConvolutionAcrossLineShifts) {
    auto c = MakeCanceller();
    const std::vector<double> response = RandomSignal(3, kTaps, 1000.0);
    for (int i = 0; i < kTaps; ++i) c->weights[i] = response[i] / 4096.0;
    const std::vector<double> reference = RandomSignal(4, 1000, 20000.0);
    for (size_t t = 0; t < reference.size(); ++t) {
        double expected = 0.0;
        for (int i = 0; i < kTaps && i <= static_cast<int>(t); ++i) {
            expected += c->weights[i] * reference[t - i];
        }
        const double error = c->Cancel(0.0, reference[t], false);
        ASSERT_NEAR(-error, expected, 1e-6) << "sample " << t;
        ASSERT_EQ(c->position, 80 - static_cast<int>((t + 1) % 81)) << "sample " << t;
        ASSERT_EQ(c->referenceLine[c->position + 1], reference[t]);
    }
}

TEST(EchoCancellerFilter, WeightsStayExactWhileNotAdaptingYetErrorWhitenerAndEnergyMove) {
    auto c = MakeCanceller();
    const std::vector<double> reference = RandomSignal(5, 1000, 8000.0);
    for (size_t t = 0; t < 500; ++t) c->Cancel(reference[t] * 0.3, reference[t], true);
    ASSERT_NE(c->weights[0], 0.0);
    for (size_t t = 500; t < 1000; ++t) {
        const CEchoCanceller before = *c;
        c->Cancel(reference[t] * 0.1, reference[t], false);
        ASSERT_TRUE(
            std::equal(std::begin(c->weights), std::end(c->weights), std::begin(before.weights)));
        ASSERT_FALSE(c->errorWhitener == before.errorWhitener);
        ASSERT_NE(c->whitenedEnergy, before.whitenedEnergy);
    }
}

// The running energy is the floor plus the squares of the 255 newest whitened samples,
// computed here with a whitener of the test's own.
TEST(EchoCancellerFilter, EnergyIsTheFloorPlusTheLast255WhitenedSquares) {
    auto c = MakeCanceller();
    CPreWhitener whitener;
    std::vector<double> whitened;
    const std::vector<double> reference = RandomSignal(6, 2000, 30000.0);
    for (double r : reference) {
        whitened.push_back(whitener.Filter(r));
        c->Cancel(0.0, r, false);
        const size_t from = whitened.size() > 255 ? whitened.size() - 255 : 0;
        double expected = 9216.0;
        for (size_t i = from; i < whitened.size(); ++i) expected += whitened[i] * whitened[i];
        ASSERT_NEAR(c->whitenedEnergy, expected, expected * 1e-9);
    }
}

TEST(EchoCancellerFilter, ConstantWhitenedValueCounts255TimesNot256) {
    auto c = MakeCanceller();
    // Make the reference whitener pass its input, so the whitened value is the constant itself.
    c->referenceWhitener.b0 = 1.0;
    c->referenceWhitener.b1 = 0.0;
    c->referenceWhitener.a1 = 0.0;
    for (int t = 0; t < 255; ++t) c->Cancel(0.0, 100.0, false);
    EXPECT_EQ(c->whitenedEnergy, 9216.0 + 255 * 100.0 * 100.0);
    for (int t = 0; t < 300; ++t) c->Cancel(0.0, 100.0, false);
    EXPECT_EQ(c->whitenedEnergy, 9216.0 + 255 * 100.0 * 100.0);
}

TEST(EchoCancellerFilter, EnergyFloor) {
    struct {
        const char* name;
        double level;
        double energy;
    } const cases[] = {
        {"level 6, as constructed", 6.0, 9216.0},
        {"an eighth of full scale", 32767 * 0.125, 4294705156.0},
        {"level taken to single precision", 0.1, 256.0 * (double)0.1f * (double)0.1f},
    };
    EXPECT_EQ(MakeCanceller()->whitenedEnergy, 9216.0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto canceller = MakeCanceller();
        canceller->SetEnergyFloor(c.level);
        EXPECT_EQ(canceller->whitenedEnergy, c.energy);
    }
}

// The first sample of a full-scale reference with a silent microphone: no double talk, so
// the error is -weights[0] * r and is halved. Loading weights[0] sets the error at will.
struct LimitCase {
    const char* name;
    double halvedError;
    float preload;  // low-pass state of every shaper section
    int32_t expected;
    bool shaperRuns;
};

TEST(EchoCancellerProcess, OutputIsLimitedTo32767EitherWay) {
    const LimitCase cases[] = {
        {"error beyond the top", 40000.0, 0.0f, 32767, false},
        {"error beyond the bottom", -40000.0, 0.0f, -32767, false},
        {"shaped value beyond the top", 30000.0, -30000.0f, 32767, true},
        {"shaped value beyond the bottom", -30000.0, 30000.0f, -32767, true},
    };
    const double r = CDcBlocker().Filter(32767.0);
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto canceller = MakeCanceller();
        canceller->weights[0] = -2.0 * c.halvedError / r;
        std::fill(std::begin(canceller->outputShaper.lowPass),
                  std::end(canceller->outputShaper.lowPass), c.preload);
        const COutputShaper shaperBefore = canceller->outputShaper;
        EXPECT_EQ(canceller->Process(0, 32767), c.expected);
        EXPECT_EQ(canceller->outputShaper == shaperBefore, !c.shaperRuns);
    }
}

TEST(EchoCancellerProcess, FullScaleNoiseStaysWithinLimits) {
    auto c = MakeCanceller();
    std::mt19937 generator(8);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    for (int t = 0; t < 100000; ++t) {
        const int32_t out = c->Process(sample(generator), sample(generator));
        ASSERT_GE(out, -32767);
        ASSERT_LE(out, 32767);
    }
}

// The weights move only while no double talk is declared.
TEST(EchoCancellerProcess, AdaptsOnlyWithoutDoubleTalk) {
    struct {
        const char* name;
        int32_t referenceLevel;
        int32_t nearLevel;
        bool adapts;
    } const cases[] = {
        {"silent reference", 0, 3000, false},
        {"near talker louder than a quarter of the reference", 4000, 3000, false},
        {"echo well below a quarter of the reference", 20000, 3000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto canceller = MakeCanceller();
        // A silent start declares double talk; its hangover covers the first samples, in which
        // the near high-pass has not yet built up its output.
        for (int t = 0; t < 20; ++t) canceller->Process(0, 0);
        const CEchoCanceller before = *canceller;
        for (int t = 0; t < 400; ++t) {
            const int32_t sign = t % 2 ? 1 : -1;
            canceller->Process(sign * c.nearLevel, sign * c.referenceLevel);
        }
        const bool moved = !std::equal(std::begin(canceller->weights), std::end(canceller->weights),
                                       std::begin(before.weights));
        EXPECT_EQ(moved, c.adapts);
    }
}

// The output is halved only while no double talk is declared. A giant energy floor keeps the
// weights practically at zero, so both runs pass the same near signal through the shaper.
TEST(EchoCancellerProcess, HalvesOnlyWithoutDoubleTalk) {
    auto talking = MakeCanceller();   // silent reference: double talk throughout
    auto echoOnly = MakeCanceller();  // loud reference, quiet near: never double talk
    talking->SetEnergyFloor(1e15);
    echoOnly->SetEnergyFloor(1e15);
    const std::vector<double> near = RandomSignal(9, 400, 3000.0);
    for (size_t t = 0; t < near.size(); ++t) {
        const int32_t sign = t % 2 ? 1 : -1;
        const int32_t full = talking->Process(static_cast<int32_t>(near[t]), 0);
        const int32_t halved = echoOnly->Process(static_cast<int32_t>(near[t]), sign * 20000);
        ASSERT_NEAR(halved, full / 2.0, 1.0) << "sample " << t;
    }
    EXPECT_GT(talking->hangover, 0);
    EXPECT_EQ(echoOnly->hangover, 0);
}

}  // namespace
