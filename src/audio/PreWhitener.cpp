/*
 * Runs one step of a first-order filter, keeping the last input and output.
 */
#include "audio/PreWhitener.h"

double CPreWhitener::Filter(double x) {
    const double y = b0 * x + b1 * previousInput + a1 * previousOutput;
    previousInput = x;
    previousOutput = y;
    return y;
}
