#pragma once
// ENV1 / ENV2: five-point envelopes (L0..L4, T1..T4) with forward and back-and-forth loops,
// a repeat limit, gate hysteresis and an exponential release toward L4.
#include <cstdint>

namespace velmora::dsp {

// Envelope time law: a 0..1 knob to milliseconds (11 ms .. 40 s, 21 breakpoints).
float envelopeTimeMs(float knob);

struct Envelope {
    float samplesPerMs = 48.0f;
    float levels[5] = {0.0f, 1.0f, 1.0f, 1.0f, 0.0f};   // L0..L4
    float timesMs[5] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};  // T1, T2, T3, T4, T4A, each >= 1
    float slopes[3] = {0.0f, 0.0f, 0.0f};                // per-sample step of segments 1..3
    float releaseCoef = 0.0f;
    float jumpCoef = 0.0f;   // 0.3125 ms output glide after a jump of the level
    int32_t segmentLength[3] = {0, 0, 0};
    int32_t loopMode = 0;    // 0..6
    int32_t repeat = 0;      // 0..7, index into the repeat table
    float depthTarget = 1.0f;
    float depthOffset = 0.0f;  // written by the voice every block
    float depthScale = 1.0f;
    float depth = 1.0f;
    float glideCoef = 0.0f;    // 5 ms glides (sustain/hold targets, depth)
    int32_t state = 11;        // 0..11; 11 = finished
    int32_t repeatCount = 0;
    int32_t sampleCount = 0;
    bool gateOn = false;
    bool jumpSmoothing = false;
    bool releaseRising = false;
    bool finalWritePending = false;
    // The running segment's slope or length changed after it began, so it may end away from its end level.
    bool segmentMoved = false;
    float level = 0.0f;
    float smoothedLevel = 0.0f;

    static constexpr int32_t finishedState = 11;

    void prepare(double sampleRate);
    void setLevel(int32_t index, float value);  // index 0..4
    void setTime(int32_t index, float ms);      // index 1..5 = T1, T2, T3, T4, T4A
    void updateRates();
    // setLevel and setTime without the rates, for a caller that sets several values and then works the rates out
    // once, or takes them from an envelope of the same shape.
    void storeLevel(int32_t index, float value);
    void storeTime(int32_t index, float ms);
    // The rates follow from the levels, the times and the sample rate alone: an envelope holding the same bits of
    // all three has the same rates.
    bool sameShapeAs(const Envelope& other) const;
    void copyRatesFrom(const Envelope& other);
    // One 32-sample block. gates: four gate values (may be null: no gate decisions).
    void process(const float* gates, float* out);

private:
    // The slope and length of the segment that states 0-2 and 4-6 run through (segment -1 in other states), taken
    // before new rates so that markIfMoved can tell whether they moved the running segment.
    struct RunningRates {
        int32_t segment;
        float slope;
        int32_t length;
    };
    RunningRates runningRates() const;
    void markIfMoved(const RunningRates& before);
    // At the end of a marked segment: clears the mark and answers whether the level ends more than one step from
    // the end level. Out of line, so that the sample loop stays as small and fast as it is for untouched segments.
    [[gnu::noinline]] bool endMovedSegment(float levelAtEnd, float endLevel, float slope);
};

}  // namespace velmora::dsp
