#include "audio/FirHighPass.h"

#include <cstring>

double CFirHighPass::Filter(double x) {
    std::memmove(&history[1], &history[0], (kTaps - 1) * sizeof(double));
    history[0] = x;
    // Two independent partial sums halve the length of the dependency chain.
    double even = 0.0;
    double odd = 0.0;
    for (int i = 0; i < kTaps; i += 2) {
        even += coefficients[i] * history[i];
        odd += coefficients[i + 1] * history[i + 1];
    }
    return even + odd;
}
