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
    // The two halves of process: the high-pass alone (out = input minus its low part, the state moves
    // on), then the gain sources times an already high-passed block.
    void highPass(const float* input, float* out);
    void applyGain(const float* highPassed, float* out);
};

// The high-pass of count voices (1 .. 32) side by side, one vector lane per voice: the same bits per
// voice as AmpStage::highPass. outputs[v] may be inputs[v].
void runAmpHighPassBatch(AmpStage* const* stages, const float* const* inputs, float* const* outputs, int count);

struct VoicePanner {
    float basePan = 0.5f;
    float smoothedPan = 0.5f;
    float panMod = 0.0f;
    float panCoefficient = 0.05f;   // per block: about 13 ms at 48 kHz

    void process(const float* in, float* right, float* left);
};

} // namespace velmora::dsp
