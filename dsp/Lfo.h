#pragma once
// The two global LFOs: one value per 32-sample sub-block, free-running or synced to a fixed 120 BPM.
#include <cstdint>

namespace velmora::dsp {

// LFO rate law: a 0..1 knob to Hz (5e-6 .. 15.75 Hz).
float lfoRateHz(float knob);

struct Lfo {
    float sampleRate = 48000.0f;
    float amplitudeCoef = 0.0f;   // per sub-block, 8 ms time constant
    float freeRateHz = 1.0f;
    float rateHz = 1.0f;
    float period = 1.0f;
    float syncMultiplier = 1.0f;
    double tempoBpm = 120.0;
    bool syncOn = false;
    bool ratesDirty = true;
    float symmetry = 0.5f;
    float amplitude = 0.0f;       // written by parameter application
    float smoothedAmplitude = 0.0f;
    int32_t wave = 0;             // 0 TRIANGLE, 1 SQUARE, 2 SAW, 3 SAW DOWN, 4 S&H
    bool rampOn = false;
    bool squareOn = false;
    bool triangleOn = true;
    bool holdOn = false;
    bool coreOn = true;
    float rampSign = 1.0f;
    double fallRate = 0.0;
    double riseRate = 0.0;
    double lowerBound = -1.0;
    double upperBound = 2.0;
    double ramp = 0.0;
    double triangle = 0.0;
    bool rising = false;
    float squareValue = 0.0f;
    int32_t holdCount = 0;
    uint32_t seed = 0;
    float heldValue = 0.0f;
    float output = 0.0f;          // this sub-block's value

    void prepare(double sampleRate);
    void setRate(float knob);     // sets both the free rate and the synced note value
    void setSync(bool on);
    void setWave(float knob);
    // One sub-block; the result is left in output.
    void process(float amplitudeInput, float rateInput);
};

}  // namespace velmora::dsp
