#pragma once
// Chorus: one mono history ring read by one to three pairs of modulated taps, mixed in with negated
// polarity. Works in place on the stereo bus.
#include "Block.h"

#include <cstdint>
#include <memory>

namespace velmora::dsp {

// Modulation rate in Hz: 0.0001 .. 1.
float chorusRateHz(float x);
// Modulation depth: 0.0001 .. 0.5.
float chorusDepthAmount(float x);
// Number of tap pairs minus one: 0, 1 or 2.
int chorusTypeIndex(float x);

struct ChorusLfo {
    float sampleTime = 1.0f / 48000.0f;
    float phase = 0.0f;          // in sine-table steps
    float rateHz = 0.015f;
    float value = 0.0f;

    void advance(const float* sineTable);
};

struct Chorus {
    static constexpr int ringSize = 65536;
    static constexpr uint32_t ringMask = ringSize - 1;
    static constexpr int sineSize = 8192;
    static constexpr int exp4Size = 8192;

    std::unique_ptr<float[]> ring;       // mono history
    std::unique_ptr<float[]> sineTable;  // sineSize + 1 entries, the last repeats the first
    std::unique_ptr<float[]> exp4Table;  // 4^(i/4095 - 1)
    float sampleRate = 48000.0f;
    float samplesPerMs = 48.0f;
    float smoothCoef = 0.0f;
    float wetTarget = 0.5f;
    float dryTarget = 0.5f;
    float wetCurrent = 0.5f;
    float dryCurrent = 0.5f;
    float depthTarget = 0.0f;
    float depthCurrent = 0.5f;
    float baseDelayTargetMs = 0.0f;
    float baseDelayCurrentMs = 5.0f;
    int32_t type = 0;
    float pair2Gain = 0.0f;
    float pair3Gain = 0.0f;
    float gainStep = 0.0f;
    bool snapGains = true;
    ChorusLfo modulators[4];             // 0..2 move tap pairs 1..3, 3 moves the stereo offset
    float delayFactor[3] = {};
    float offsetAmount = 0.1f;
    float offsetLeftMs = 0.0f;
    float offsetRightMs = 0.0f;
    uint32_t writePos = 0;

    Chorus();
    Chorus(const Chorus&) = delete;
    Chorus& operator=(const Chorus&) = delete;

    void prepare(double sampleRate);
    // Raw 0..1 knob values of chorusRate, chorusDepth, chorusDryWet and chorusType.
    void setParameters(float rateKnob, float depthKnob, float dryWet, float typeKnob);
    void process(float* left, float* right, int numSamples = blockSize);
    // Keeps the history current while the chorus is off.
    void feedBypassed(const float* left, const float* right, int numSamples = blockSize);

private:
    float tap(float positionSamples) const;
    float factorFor(float modulatorValue) const;
};

} // namespace velmora::dsp
