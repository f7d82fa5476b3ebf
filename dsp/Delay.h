#pragma once
// Stereo delay: two independent mono lines, one per bus, each with soft-limited feedback, smoothed
// wet and feedback gains and a 20 ms smoothstep crossfade whenever its time changes.
#include "Block.h"

#include <cstdint>
#include <memory>

namespace velmora::dsp {

// Delay time in ms. Free: 0 .. 3000 ms over 11 points. Synced: 16 note values, 1/8 beat .. 9 beats.
float delayTimeMs(float x, bool synced, double tempoBpm);

struct DelayLine {
    static constexpr int ringSize = 262144;
    static constexpr int32_t ringMask = ringSize - 1;

    std::unique_ptr<float[]> ring;   // history of the feedback node
    float sampleRate = 48000.0f;
    float samplesPerMs = 48.0f;
    float smoothCoef = 0.0f;         // 3 ms one-pole
    float wetTarget = 1.0f;
    float wetCurrent = 1.0f;
    float feedbackTarget = 0.0f;
    float feedbackCurrent = 0.0f;
    float maxTimeMs = 0.0f;
    float timeCurrentMs = 1000.0f;
    float timeTargetMs = 1000.0f;
    int32_t readSamples = 48000;
    int32_t nextSamples = 48000;
    int32_t targetSamples = 48000;
    bool crossfading = false;
    float crossfadeProgress = 0.0f;
    float crossfadeStep = 0.0f;
    float pendingTimeMs = 1000.0f;
    int32_t lastPos = 0;
    int32_t writePos = 0;
    // Samples written since the ring was last cleared, saturating at ringSize. A read that reaches
    // further back than this yields silence, so clearing the 1 MB ring costs nothing on the audio
    // thread: the history is cleared logically instead of by zeroing memory.
    int32_t samplesWritten = 0;

    DelayLine();
    DelayLine(const DelayLine&) = delete;
    DelayLine& operator=(const DelayLine&) = delete;

    void prepare(double sampleRate);
    // Silences the history and restarts the positions; constant time.
    void clear();
    void setFeedback(float feedback);
    void setTimeMs(float ms);
    // Takes the target time at once, without a crossfade.
    void jumpToTime();
    void process(float* samples, int numSamples = blockSize);
    // Called for every sub-block while the delay is off; the clear needs no background work.
    void idle() {}
};

} // namespace velmora::dsp
