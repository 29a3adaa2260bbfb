// The four fixed filters of the echo canceller: their constants at the precision they are
// stored in, and their frequency responses measured on sine waves.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>

#include "audio/DcBlocker.h"
#include "audio/FirHighPass.h"
#include "audio/OutputShaper.h"
#include "audio/PreWhitener.h"

namespace {

using Filter = std::function<double(double)>;

Filter MakeFilter(const std::string& name) {
    if (name == "DcBlocker") return [f = CDcBlocker()](double x) mutable { return f.Filter(x); };
    if (name == "FirHighPass") {
        return [f = CFirHighPass()](double x) mutable { return f.Filter(x); };
    }
    if (name == "PreWhitener") {
        return [f = CPreWhitener()](double x) mutable { return f.Filter(x); };
    }
    return [f = COutputShaper()](double x) mutable {
        return static_cast<double>(f.Filter(static_cast<float>(x)));
    };
}

// Steady-state gain at a frequency: RMS out over RMS in across one second (a whole number of
// periods for every whole frequency), after a second of settling.
double MeasureGain(Filter filter, double hertz) {
    constexpr int kRate = 8000;
    constexpr double kAmplitude = 1000.0;
    double in = 0.0;
    double out = 0.0;
    for (int t = 0; t < 2 * kRate; ++t) {
        const double x = kAmplitude * std::cos(2.0 * std::numbers::pi * hertz * t / kRate);
        const double y = filter(x);
        if (t >= kRate) {
            in += x * x;
            out += y * y;
        }
    }
    return std::sqrt(out / in);
}

struct ResponseCase {
    const char* filter;
    double hertz;
    double gain;
    double tolerance;
};

TEST(Filters, FrequencyResponseMatchesTheDesign) {
    const ResponseCase cases[] = {
        {"DcBlocker", 0, 0.0, 1e-6},         {"DcBlocker", 1000, 0.995, 0.001},
        {"FirHighPass", 0, 0.23, 0.005},     {"FirHighPass", 500, 0.71, 0.005},
        {"FirHighPass", 1000, 0.987, 0.005}, {"PreWhitener", 1000, 0.114, 0.001},
        {"PreWhitener", 4000, 0.118, 0.001}, {"OutputShaper", 100, 0.015, 0.001},
        {"OutputShaper", 300, 0.49, 0.01},   {"OutputShaper", 500, 0.72, 0.01},
        {"OutputShaper", 1000, 0.85, 0.01},  {"OutputShaper", 4000, 0.90, 0.01},
    };
    for (const ResponseCase& c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " at " + std::to_string(c.hertz) + " Hz");
        EXPECT_NEAR(MeasureGain(MakeFilter(c.filter), c.hertz), c.gain, c.tolerance);
    }
}

TEST(Filters, FirHighPassStaysWithinTwoDecibelsOfUnityAbove700Hz) {
    for (int hertz = 700; hertz <= 4000; hertz += 100) {
        SCOPED_TRACE(hertz);
        const double decibels = 20.0 * std::log10(MeasureGain(MakeFilter("FirHighPass"), hertz));
        EXPECT_LT(std::fabs(decibels), 2.0);
    }
}

TEST(Filters, FirHighPassImpulseResponseIsItsTapsNewestFirst) {
    CFirHighPass fir;
    const CFirHighPass reference;
    for (int i = 0; i < CFirHighPass::kTaps + 2; ++i) {
        SCOPED_TRACE(i);
        const double expected = i < CFirHighPass::kTaps ? reference.coefficients[i] : 0.0;
        EXPECT_EQ(fir.Filter(i == 0 ? 1.0 : 0.0), expected);
    }
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(reference.coefficients[i], reference.coefficients[12 - i]);
}

// b1 is stored at double precision while b0 is the widened single-precision value, so the
// whitener does not quite reject 0 Hz: a gain of (b0 + b1) / (1 - a1), about -7.19e-10.
TEST(Filters, PreWhitenerLeaksATinyGainAtZeroHertz) {
    CPreWhitener whitener;
    double y = 0.0;
    for (int t = 0; t < 1000; ++t) y = whitener.Filter(1e6);
    EXPECT_NEAR(y / 1e6, -7.1947e-10, 0.0005e-10);
}

struct ConstantCase {
    const char* name;
    double stored;
    double expected;
};

TEST(Filters, ConstantsHaveTheirStatedPrecision) {
    const CDcBlocker dc;
    const CPreWhitener whitener;
    const ConstantCase cases[] = {
        {"DC blocker coefficient", dc.coefficient, 0.009999999776482582},
        {"whitener b0", whitener.b0, 0.10583188384771347},
        {"whitener b1", whitener.b1, -0.105831884},
        {"whitener a1", whitener.a1, 0.788336455821991},
        {"shaper section", COutputShaper::kSectionCoefficient, static_cast<double>(0.075f)},
        {"shaper gain", COutputShaper::kGain, static_cast<double>(1.45f)},
    };
    for (const ConstantCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.stored, c.expected);
    }
    EXPECT_NE(whitener.b0, -whitener.b1);
}

}  // namespace
