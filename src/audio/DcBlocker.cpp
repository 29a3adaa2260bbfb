/*
 * Moves the mean estimate a coefficient's fraction toward each sample and returns what remains.
 */
#include "audio/DcBlocker.h"

double CDcBlocker::Filter(double x) {
    state = state + (x - state) * coefficient;
    // The updated estimate is subtracted, so a constant input's output decays toward zero.
    return x - state;
}
