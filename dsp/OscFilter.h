#pragma once
// The light state-variable filter that each oscillator runs in place before the vector mixer.
#include "Block.h"

#include <cstdint>
#include <limits>

namespace velmora::dsp {

struct OscFilter {
    float sampleRate = 48000.0f;
    float cutoffHz = 20000.0f;
    float resonance = 0.0f;
    float envelopeAmount = 0.0f;   // semitones of ENV1
    float keyFollow = 1.0f;
    int32_t type = 0;              // 0 off, 1 low-pass, 2 high-pass, 3 band-pass, 4 notch
    float integrator1 = 0.0f;
    float integrator2 = 0.0f;

    // The coefficients of the last block and what they were computed from (NaN: nothing yet). A held
    // note mostly asks for the same again.
    struct Tuning {
        float keyRatio, envelopeValue, cutoffHz, resonance, envelopeAmount, keyFollow, sampleRate;
        bool operator==(const Tuning&) const = default;
    };
    static constexpr float unset = std::numeric_limits<float>::quiet_NaN();
    Tuning lastTuning{unset, unset, unset, unset, unset, unset, unset};
    float k = 0.0f, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
};

constexpr int maxOscFilterEntries = 128;

// Processes the first count entries in place, in groups of up to four filters that advance together.
void runOscFilterBatch(OscFilter* const* filters, float* const* buffers, const float* keyRatios,
                       const float* envelopeValues, int32_t count);

void oscFilterKernel2(OscFilter* const* filters, float* const* buffers, const float* keyRatios, const float* envelopeValues);
void oscFilterKernel3(OscFilter* const* filters, float* const* buffers, const float* keyRatios, const float* envelopeValues);
void oscFilterKernel4(OscFilter* const* filters, float* const* buffers, const float* keyRatios, const float* envelopeValues);

} // namespace velmora::dsp
