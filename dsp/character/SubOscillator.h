#pragma once
// The SUB: a band-limited square one or two octaves below OSC 1, counted from OSC 1's periods.
#include <cstdint>

namespace velmora::dsp {

inline constexpr std::int32_t subPatternOneOctave[4] = { 1, -1, 1, -1 };
inline constexpr std::int32_t subPatternTwoOctaves[4] = { 1, 1, -1, -1 };

// Two-sample polynomial band-limited step residual around a wrap at t = 0 (t in 0..1, dt the phase step).
double polyBlepResidual (double t, double dt);

} // namespace velmora::dsp
