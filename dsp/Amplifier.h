#pragma once
// Per-voice amplifier (DC-removing high-pass times the gain sources) and the smoothed linear panner.
#include "Block.h"

#include <cstdint>

namespace velmora::dsp {

struct AmpRouting {
    const float* source = nullptr;   // 32 values per block
    float depth = 0.0f;
};

struct AmpStage {
    AmpRouting routings[4];
    int32_t routingCount = 0;
    float hpPole = 0.0f;
    float hpOneMinusPole = 1.0f;
    float hpState = 0.0f;
    float gainBuffer[blockSize] = {};

    void prepare(double sampleRate);
    void setRoutings(const AmpRouting* entries, int32_t count);
    void process(const float* input, float* out);
};

// The amplifier of count voices (1 .. 32) side by side, one vector lane per voice for the high-pass:
// the same bits per voice as AmpStage::process. outputs[v] must not overlap inputs[v].
void runAmpBatch(AmpStage* const* stages, const float* const* inputs, float* const* outputs, int count);

struct VoicePanner {
    float basePan = 0.5f;
    float smoothedPan = 0.5f;
    float panMod = 0.0f;
    float panCoefficient = 0.05f;   // per block: about 13 ms at 48 kHz

    // Adds the panned block into the buses.
    void addTo(const float* in, float* right, float* left);
};

} // namespace velmora::dsp
