#pragma once
// Plate-style reverb: pre-delay, four all-pass diffusers and an eight-line feedback delay network
// with an octave-up shimmer fed back into the lines. Works in place on the two buses.
#include "Block.h"

#include <cstdint>
#include <vector>

namespace velmora::dsp {

// Decay knob law: 0.3 s at 0, 2.449 s at 0.5, 20 s at 1 (input clamped to 0..1).
float reverbDecaySeconds(float x);

// Pre-delay and the diffusers.
struct ReverbDelay {
    std::vector<float> buffer;
    int32_t writePos = 0;
};

// One network line, or the shimmer history (whose state is then its read phase 0..1).
struct ReverbLine {
    std::vector<float> buffer;
    int32_t writePos = 0;
    float state = 0.0f;
};

struct Reverb {
    static constexpr int lineCount = 8;
    static constexpr int diffuserCount = 4;

    double sampleRate = 48000.0;

    // Raw 0..1 knob values written by the parameter application.
    float mixTarget = 0.0f;
    float sizeTarget = 0.6f;
    float decayTarget = 0.5f;
    float toneTarget = 0.6f;
    float predelayTarget = 0.1f;
    float shimmerTarget = 0.0f;

    float mixCurrent = 0.0f;
    float sizeCurrent = 0.6f;
    float decayCurrent = 0.5f;
    float toneCurrent = 0.6f;
    float predelayCurrent = 0.1f;
    float shimmerCurrent = 0.0f;

    bool active = false;
    ReverbLine lines[lineCount];
    float lineLength[lineCount] = {};  // read distance in samples (fractional)
    float lineGain[lineCount] = {};
    float modPhase[lineCount] = {};
    float prevLineLength[lineCount] = {};
    float prevLineGain[lineCount] = {};
    bool coefficientsSettled = false;
    ReverbDelay diffusers[diffuserCount];
    int32_t diffuserDelay[diffuserCount] = {};
    ReverbDelay preDelay;
    ReverbLine shimmerBuffer;
    float dampCoef = 0.5f;
    float shimmerValue = 0.0f;
    float shimmerState = 0.0f;
    float shimmerLimit = 1.0f;
    bool mixSettled = false;
    bool snapMix = false;
    float lastWet = 0.0f;
    float lastDry = 1.0f;

    Reverb();

    // Allocates every buffer for the rate; the only call that allocates.
    void prepare(double sampleRate);
    // In place. With right null, left is both input channels and only left is written.
    void process(float* left, float* right, int numSamples = blockSize);
    void clear();
    void updateCoefficients();
};

} // namespace velmora::dsp
