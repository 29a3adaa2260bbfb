#pragma once
// Screens of known pixels and the exact area average they scale to, in double precision, for
// the scalers' tests.
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

struct Picture {
    int width, height, stride;
    std::vector<uint8_t> bytes;  // B,G,R,X top-down, stride bytes per row
    Picture(int w, int h, int padding = 0) : width(w), height(h), stride(w * 4 + padding) {
        bytes.assign(size_t(stride) * h, 0);
    }
    uint8_t* at(int x, int y) { return &bytes[size_t(y) * stride + 4 * x]; }
};

inline Picture Noise(int w, int h, unsigned seed) {
    Picture p(w, h, 12);  // a stride wider than the row
    std::mt19937 random(seed);
    for (auto& b : p.bytes) b = uint8_t(random());
    return p;
}

// The exact area average in double precision, written independently of the scaler: picture
// pixel d covers [d * S / D, (d + 1) * S / D) in source coordinates and averages every source
// pixel [i, i + 1) by the length it shares with that interval.
struct ExactTaps {
    int first;
    std::vector<double> weight;
};

inline std::vector<ExactTaps> ExactWeights(int src, int dst) {
    std::vector<ExactTaps> taps(dst);
    const double span = double(src) / dst;
    for (int d = 0; d < dst; ++d) {
        const double lo = d * span, hi = (d + 1) * span;
        taps[d].first = std::max(0, int(lo) - 1);
        for (int i = taps[d].first; i < std::min(src, int(hi) + 2); ++i)
            taps[d].weight.push_back(
                std::max(0.0, std::min(hi, i + 1.0) - std::max(lo, double(i))) / span);
    }
    return taps;
}

// Returns top-down rows of B,G,R doubles.
inline std::vector<double> ExactBox(Picture& src, int dw, int dh) {
    const auto wx = ExactWeights(src.width, dw), wy = ExactWeights(src.height, dh);
    std::vector<double> rows(size_t(dh) * src.width * 3, 0.0);
    for (int y = 0; y < dh; ++y)
        for (size_t k = 0; k < wy[y].weight.size(); ++k)
            for (int x = 0; x < src.width; ++x)
                for (int c = 0; c < 3; ++c)
                    rows[(size_t(y) * src.width + x) * 3 + c] +=
                        wy[y].weight[k] * src.at(x, wy[y].first + int(k))[c];
    std::vector<double> out(size_t(dh) * dw * 3, 0.0);
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x)
            for (size_t k = 0; k < wx[x].weight.size(); ++k)
                for (int c = 0; c < 3; ++c)
                    out[(size_t(y) * dw + x) * 3 + c] +=
                        wx[x].weight[k] * rows[(size_t(y) * src.width + wx[x].first + k) * 3 + c];
    return out;
}
