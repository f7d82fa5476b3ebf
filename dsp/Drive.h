#pragma once
// The drive's antiderivative: log(cosh(u)), the integral of tanh, as the drive's first-order
// antialiasing needs it per sample.
#include "Block.h"

namespace velmora::dsp {

// out[i] = log(cosh(u[i])) in float for blockSize inputs; above |u| = 12 the asymptote |u| - ln 2.
// Follows the float hyperbolic cosine's rounding (the value near 1 is a float) and rounds the
// logarithm once, so it agrees with logf(coshf(u)) to the last bit nearly everywhere.
void driveIntegrals(const float* u, float* out);

} // namespace velmora::dsp
