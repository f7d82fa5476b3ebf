#pragma once
// Master EQ: nine biquad sections in double precision (low cut, SUB, 40/160/650 Hz bells, 2.5 kHz shelf,
// BOOM bell, AIR shelf) and an output gain. The settings record and its response are shared with the editor.
#include "Block.h"

#include <cstdint>

namespace velmora::dsp {

// One section in transposed direct form; the denominator's leading coefficient is 1.
struct Biquad {
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;

    double magnitudeDb(double sampleRate, double freqHz) const;
};

Biquad designPeak(double sampleRate, double freqHz, double q, double gainDb);
Biquad designHighShelf(double sampleRate, double freqHz, double q, double gainDb);
// A high shelf whose corner may lie at or above Nyquist: the corner is held at 0.35 x rate and the gain
// chosen so that the magnitude at 0.4 x rate matches the analog shelf's.
Biquad designMatchedShelf(double sampleRate, double freqHz, double gainDb);

struct EqSettings {
    static constexpr int sectionCount = 9;

    bool on = false;
    float hpfHz = 10.0f;     // low cut only above 10.5 Hz
    bool hpfSteep = false;   // 24 dB per octave instead of 12
    float subDb = 0.0f;
    float db40 = 0.0f;
    float db160 = 0.0f;
    float db650 = 0.0f;
    float db2k5 = 0.0f;
    float mudHz = 250.0f;
    float mudQ = 4.0f;
    float mudDb = 0.0f;
    int32_t airFreq = 0;     // 0 none, 1..5 = 2.5, 5, 10, 20, 40 kHz
    float airDb = 0.0f;
    float outDb = 0.0f;

    EqSettings() = default;
    // From the 191 parameter values: flags above 0.5, the air choice truncated.
    explicit EqSettings(const float* params);

    void design(double sampleRate, Biquad* sections, int* count, double* outputGain) const;
    // Total response in dB of the chain the engine would design at this rate; 0 when off.
    double responseDb(double sampleRate, double freqHz) const;
};

struct MasterEq {
    double sampleRate = 48000.0;
    EqSettings target;
    EqSettings working;
    bool snapWorking = true;
    bool running = false;
    bool snapNext = false;
    Biquad sections[EqSettings::sectionCount];
    int32_t sectionCount = 0;
    double outputGain = 1.0;
    double state[2][EqSettings::sectionCount][2] = {};

    void prepare(double sampleRate);
    void reset();
    // In place; a null buffer is skipped.
    void process(float* left, float* right, int numSamples = blockSize);
};

} // namespace velmora::dsp
