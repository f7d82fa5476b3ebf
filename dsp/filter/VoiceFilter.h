#pragma once
// The per-voice main filter: knob laws, the block driver, ladder coefficients, type changes and the
// note reset. LOW PASS runs through the nonlinear ladder kernel (LowPassKernel.h), which serves up to
// 32 voices in one call; HIGH PASS, BAND PASS and NOTCH run through the state-variable filter
// (StateVariableFilter.cpp), and a type change crossfades between the outgoing and incoming type.
#include <array>
#include <cstdint>

#include "Block.h"

namespace velmora::dsp {

// ---- Knob laws (pure; any thread) ----------------------------------------------------------------

// 15.38 Hz x 1.084^n with n = (int)(x * 100): the knob moves in hundredths, 15.38 Hz .. 48964.86 Hz.
float filterCutoffHz(float x);
// 0 .. 4.07 over an 11-point table at x * 10, linear in between.
float filterResonance(float x);

constexpr int semitoneRatioTableSize = 313;   // semitones -120 .. +192
// Entry i = 2^((i - 120) / 12), computed in double and stored as float. Built on first use.
const std::array<float, semitoneRatioTableSize>& semitoneRatioTable();
// 2^(s / 12) by table: truncates s toward zero and interpolates linearly (extrapolating from the
// segment above for negative non-integers); s below -120 gives 2^-10, s from 192 up (or NaN)
// gives 61856.6953125.
float semitoneRatio(float semitones);

// ---- The record ------------------------------------------------------------------------------------

// One voice's main filter. Plain record: the defaults below are the construction values, and the
// field order is fixed (the kernel family and the voice read it directly).
struct VoiceFilter {
    static constexpr std::int32_t lowPass = 0;
    static constexpr std::int32_t highPass = 1;
    static constexpr std::int32_t bandPass = 2;
    static constexpr std::int32_t notch = 3;

    float sampleRate = 48000.0f;
    float inverseSampleRate = 1.0f / 48000.0f;
    double halfInverseSampleRate = 0.5 / 48000.0;
    float offsetSmoothing = 0.0f;             // per sample, cutoff offset
    float cutoffSmoothing = 0.0f;             // per block, cutoff (100 ms)
    std::int32_t type = notch;
    double cutoffHz = 1000.0;                 // setting, at least 6
    double resonance = 0.0;                   // setting, at most 4.5 (the SVF may lower it in place)
    float cutoffScale = 1.0f;                 // the voice's key ratio x unison detune
    double stageGainScale = 40000.0;
    double biasGain = 2.5;
    float driftDepth = 0.1f;
    float driftRate = 2e-6f;                  // per block
    float drift = 0.0f;                       // -1 .. 1
    double chaosScale = 1.0;                  // r of x <- 4 r x (1 - x)
    double chaosState = 0.1;
    double smoothedCutoff = 0.0;              // Hz
    double effectiveCutoff = 0.0;             // Hz, smoothed cutoff with drift
    bool smoothedCutoffValid = false;
    float offsetCurrent = 0.0f;               // semitones
    double biasAmount = 0.0;                  // k^4 x 5e-5 when k >= 3, else 0
    double svfBand = 0.0;
    double svfLow = 0.0;

    // Ladder state (the kernel reads and writes these, and nothing else but the two flags).
    double ladderStage[4] = {0.0, 0.0, 0.0, 0.0};
    double ladderStage4Prev = 0.0;
    double ladderFeedback = 0.0;
    double ladderShape[4] = {1.0, 1.0, 1.0, 1.0};
    double decimRing[11] = {};
    std::int32_t decimPos = 0;

    // Ladder coefficients of the block.
    double stageGain = 0.0;
    double resonanceGain = 0.0;
    double resonanceComp = 1.0;
    double inputBias = 0.0;

    bool kernelNeeded = false;                // beginBlock sets it; the kernel clears it
    bool batchDone = false;                   // the kernel has written this block's output

    float cutoffOffsets[blockSize] = {};      // semitones, per sample
    float input[blockSize] = {};

    // Type crossfade.
    std::int32_t previousType = notch;
    std::int32_t fadeRemaining = 0;           // samples; 0 = no crossfade
    std::int32_t fadeLength = 384;            // samples, a multiple of 32
    double savedSvfBand = 0.0;
    double savedSvfLow = 0.0;
    bool fadeDone = false;
    float fadeScratch[blockSize] = {};
    // A type asked for while a crossfade runs; it starts when that crossfade ends, so the
    // outgoing sound never vanishes in one sample. -1 = none.
    std::int32_t pendingType = -1;

    void prepare(double newSampleRate);
    void setCutoff(float hz);
    void setResonance(float r);
    void setType(std::int32_t newType, bool immediate);
    void resetForNote();

    // Once per block, before the kernel batch: smooths cutoff and offsets, drifts, copies the input
    // and computes the ladder coefficients (setting kernelNeeded) when the ladder must run.
    void beginBlock(const float* source, const float* offsets, float offsetTarget);
    void computeLadderCoefficients();
    // The single-voice path: the kernel if still needed, else the state-variable filter; then the
    // type crossfade.
    void processSingle(float* out);

    // StateVariableFilter.cpp
    void processStateVariable(const float* src, float* dst, std::int32_t filterType, double& band,
                              double& low);
    void applyTypeCrossfade(float* out);

    void resetLadder();                       // the ladder state's construction values
    void startTypeFade(std::int32_t newType); // a crossfaded change from the current type
};

// Runs the LOW PASS kernel for count voices (1 .. 32) in one call, writing 32 samples to each
// outputs[v]; any other count does nothing. A voice's result does not depend on the batch size.
void runVoiceFilterBatch(VoiceFilter* const* states, float* const* outputs, int count);

} // namespace velmora::dsp
