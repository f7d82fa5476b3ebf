#pragma once
// The LOW PASS ladder kernel: a four-stage nonlinear ladder at twice the sample rate with a clipped
// resonance feedback and an 11-tap decimator, for N voices in lockstep. Every member of the family
// is the same template, so a voice gives the same bits whatever batch it runs in.
#include "filter/VoiceFilter.h"

namespace velmora::dsp {

// One 32-sample block for states[0 .. N-1], writing 32 floats to outputs[0 .. N-1]; then every
// voice's kernelNeeded is cleared and batchDone set. Instantiated for N = 1 .. 32.
template <int N>
void voiceFilterKernel(VoiceFilter* const* states, float* const* outputs);

#define VELMORA_VOICE_FILTER_KERNEL(n) \
    inline void voiceFilterKernel##n(VoiceFilter* const* states, float* const* outputs) \
    { \
        voiceFilterKernel<n>(states, outputs); \
    }
VELMORA_VOICE_FILTER_KERNEL(1)
VELMORA_VOICE_FILTER_KERNEL(2)
VELMORA_VOICE_FILTER_KERNEL(3)
VELMORA_VOICE_FILTER_KERNEL(4)
VELMORA_VOICE_FILTER_KERNEL(5)
VELMORA_VOICE_FILTER_KERNEL(6)
VELMORA_VOICE_FILTER_KERNEL(7)
VELMORA_VOICE_FILTER_KERNEL(8)
VELMORA_VOICE_FILTER_KERNEL(9)
VELMORA_VOICE_FILTER_KERNEL(10)
VELMORA_VOICE_FILTER_KERNEL(11)
VELMORA_VOICE_FILTER_KERNEL(12)
VELMORA_VOICE_FILTER_KERNEL(13)
VELMORA_VOICE_FILTER_KERNEL(14)
VELMORA_VOICE_FILTER_KERNEL(15)
VELMORA_VOICE_FILTER_KERNEL(16)
VELMORA_VOICE_FILTER_KERNEL(17)
VELMORA_VOICE_FILTER_KERNEL(18)
VELMORA_VOICE_FILTER_KERNEL(19)
VELMORA_VOICE_FILTER_KERNEL(20)
VELMORA_VOICE_FILTER_KERNEL(21)
VELMORA_VOICE_FILTER_KERNEL(22)
VELMORA_VOICE_FILTER_KERNEL(23)
VELMORA_VOICE_FILTER_KERNEL(24)
VELMORA_VOICE_FILTER_KERNEL(25)
VELMORA_VOICE_FILTER_KERNEL(26)
VELMORA_VOICE_FILTER_KERNEL(27)
VELMORA_VOICE_FILTER_KERNEL(28)
VELMORA_VOICE_FILTER_KERNEL(29)
VELMORA_VOICE_FILTER_KERNEL(30)
VELMORA_VOICE_FILTER_KERNEL(31)
VELMORA_VOICE_FILTER_KERNEL(32)
#undef VELMORA_VOICE_FILTER_KERNEL

} // namespace velmora::dsp
