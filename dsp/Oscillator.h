#pragma once
// One wave oscillator of a voice: reads a single-cycle wave of the bank (or makes noise) for one sub-block.
#include <array>
#include <cstdint>

#include "Block.h"
#include "WaveBank.h"

namespace velmora::dsp {

// 241 ratios 2^((i - 120) / 12): entry 120 is exactly 1. Built once, thread-safe, on first call.
const std::array<float, 241>& pitchRatioTable();

struct Oscillator {
    const WaveBank* bank = nullptr;          // not owned; null plays noise
    float invSampleRate = 1.0f / 48000.0f;
    float targetHz = 440.0f;                  // written by the voice
    float glidedHz = 440.0f;
    float outputHz = 440.0f;                  // frequency of the last rendered block (glided x bend)
    float pitchModSemitones = 0.0f;           // written by the voice each block
    float glideCoefficient = 1.0f;            // share of the remaining distance per block; 1 = no glide
    float bendRatio = 1.0f;                   // written by the engine
    float phase = 0.0f;                       // 0 <= phase <= 128, runs downwards
    int32_t wave = 0;                         // 0..95, 95 = noise
    int32_t noiseState = 22222;

    void prepare(double sampleRate, const WaveBank* waveBank);

    // Renders one sub-block of blockSize samples.
    void render(float* out);

    // Interpolation kernels, chosen by render from outputHz; each advances phase blockSize times.
    void renderSinSquaredKeepEdges(const float* waveSamples, float increment, float* out);
    void renderSinSquared(const float* waveSamples, float increment, float* out);
    void renderSpline(const float* waveSamples, float increment, float* out);
    void renderSplineHalf(const float* waveSamples, float increment, float* out);
    void renderSplineQuarter(const float* waveSamples, float increment, float* out);
};

constexpr int voiceOscillatorCount = 4;

// Renders one sub-block of each of a voice's four oscillators into out[0 .. 3]: the same bits as
// calling render on each in turn, in less time.
void renderVoiceOscillators(Oscillator* oscillators, float (*out)[blockSize]);

} // namespace velmora::dsp
