#pragma once
// HIGH PASS, BAND PASS and NOTCH of the voice filter: one two-integrator state-variable filter run
// twice per sample, and the crossfade between filter types. Both are members of VoiceFilter.
#include "filter/VoiceFilter.h"

namespace velmora::dsp {

// NOTCH may raise its resonance to 4.0, where the damping formula gives exactly 0 and the integrators
// would ring without loss, growing across notes. It keeps at least the damping HIGH PASS and BAND
// PASS have at their highest resonance (3.95).
constexpr double notchDampingFloor = 0.0062795;

} // namespace velmora::dsp
