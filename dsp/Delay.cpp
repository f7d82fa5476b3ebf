/*
 * Implements the delay lines: the setters only store targets, and process() decides once per block
 * whether the gains are settled, still gliding, or a time change needs a crossfade, then runs one
 * specialised loop for that case. Each loop reads the ring relative to the slot written last and
 * writes the soft-limited sum of input and fed-back output. It then mixes dry and wet into the
 * buffer in place. A second template flag checks reads against the written count only until the
 * ring has been filled once since the last clear. The constructor runs prepare() at 48 kHz.
 */
#include "Delay.h"

#include <algorithm>
#include <cmath>

namespace velmora::dsp {

namespace {

// Free-time breakpoints in ms, one for every 0.1 of the knob from x = 0 to x = 1.
constexpr float freeTimePoints[11] = { 0.0f, 10.0f, 20.0f, 50.0f, 100.0f, 200.0f, 500.0f, 700.0f, 1000.0f, 2000.0f, 3000.0f };
// Note values of the sixteen synced steps: negative v is 1/(-v) beat, positive v is v beats.
constexpr int syncedNoteValues[16] = { -8, -7, -6, -5, -4, -3, -2, 1, 2, 3, 4, 5, 6, 7, 8, 9 };

// Keeps the feedback node bounded: unchanged up to 4, then a tanh knee that never reaches 5.
inline float softLimit(float v)
{
    // Example: v = -5 gives a = 5 and limited = 4 + tanh(1) ≈ 4.76, returned as -4.76.
    const float a = std::fabs(v);
    if (a <= 4.0f)
        return v;
    const float limited = 4.0f + std::tanh(a - 4.0f);
    return v < 0.0f ? -limited : limited;
}

// Steady uses the targets directly; smoothing glides wet and feedback; crossfade covers a time
// change, including the rest of the block in which it ends.
enum class Mode { steady, smoothing, crossfade };

} // namespace

float delayTimeMs(float x, bool synced, double tempoBpm)
{
    if (!synced) {
        if (x >= 1.0f)
            return 3000.0f;
        if (!(x >= 0.0f))
            return 0.0f;
        // Example: x = 0.25 gives position 2.5, i = 2 and t = 0.5, halfway between 20 and 50 ms,
        // so 35 ms.
        const float position = 10.0f * x;
        int i = static_cast<int>(position);
        if (i > 9)
            i = 9; // 10x can round up to 10 for x just below 1
        const float t = position - static_cast<float>(i);
        return (1.0f - t) * freeTimePoints[i] + t * freeTimePoints[i + 1];
    }
    // step counts how many of the thresholds 1/16 .. 15/16 x has reached, giving 0..15, and NaN
    // reaches none. Example: x = 0.5 reaches eight, value 2, so two beats, which is 1000 ms at 120
    // BPM.
    int step = 0;
    for (int k = 1; k <= 15; ++k)
        if (x >= static_cast<float>(k) / 16.0f)
            ++step;
    const float beatMs = static_cast<float>(60000.0 / tempoBpm);
    const int v = syncedNoteValues[step];
    return v > 0 ? beatMs * static_cast<float>(v) : beatMs / static_cast<float>(-v);
}

DelayLine::DelayLine()
    : ring(new float[ringSize]())
{
    prepare(48000.0);
}

void DelayLine::prepare(double newSampleRate)
{
    wetCurrent = 1.0f;
    wetTarget = 1.0f;
    sampleRate = static_cast<float>(newSampleRate);
    samplesPerMs = sampleRate * 0.001f;
    // One-pole coefficient for a 3 ms time constant, about 0.0069 at 48 kHz.
    smoothCoef = static_cast<float>(1.0 - std::exp(-1.0 / (static_cast<double>(sampleRate) * 0.003)));
    timeCurrentMs = timeTargetMs = pendingTimeMs = 1000.0f;
    crossfading = false;
    crossfadeProgress = 0.0f;
    feedbackTarget = feedbackCurrent = 0.0f;
    // One second in samples, matching the 1000 ms set just above.
    readSamples = nextSamples = targetSamples = static_cast<int32_t>(sampleRate);
    // Just under ringSize samples, in ms: about 5461.33 ms at 48 kHz, which truncates to 262143
    // samples, the longest offset the mask can hold.
    maxTimeMs = 262143984.0f / sampleRate;
    // A 20 ms fade, which is 1/960 per sample at 48 kHz.
    crossfadeStep = 1.0f / (sampleRate * 0.02f);
    // Only prepare() zeroes the memory; clear() relies on samplesWritten instead.
    std::fill(ring.get(), ring.get() + ringSize, 0.0f);
    lastPos = writePos = 0;
    samplesWritten = 0;
}

void DelayLine::clear()
{
    // Gains, times and any crossfade in progress are kept; only the history is hidden.
    lastPos = writePos = 0;
    samplesWritten = 0;
}

void DelayLine::setFeedback(float feedback)
{
    // Values above 0.99 are held at 0.99, so the loop gain stays below one.
    feedbackTarget = static_cast<double>(feedback) > 0.99 ? 0.99f : feedback;
}

void DelayLine::setTimeMs(float ms)
{
    // A negative or NaN time would read ahead of the write position; treat it as no delay.
    if (!(ms >= 0.0f))
        ms = 0.0f;
    // Only the target changes here; process() starts the crossfade on its next call. Example: 250
    // ms at 48 kHz gives 12000 samples.
    timeTargetMs = std::min(ms, maxTimeMs);
    // At some rates (96 kHz) the float product at maxTimeMs rounds up to the ring length, which the
    // mask would turn into a one-sample delay.
    targetSamples = std::min(static_cast<int32_t>(timeTargetMs * samplesPerMs), ringSize - 1);
}

void DelayLine::jumpToTime()
{
    // Also cancels a crossfade in progress, so reads move to the target offset at once.
    timeCurrentMs = pendingTimeMs = timeTargetMs;
    readSamples = nextSamples = targetSamples;
    crossfading = false;
}

namespace {

// One block of one mode. Fresh is true while the ring still holds history from before the last clear:
// every read then checks that its position was written since.
template <Mode mode, bool fresh>
void runBlock(DelayLine& d, float* samples, int n)
{
    float* const ring = d.ring.get();
    int32_t written = d.samplesWritten;
    // lastPos is the slot the previous sample wrote, so offset d reads the node written d + 1
    // samples before the current one, and a negative index wraps through the mask. With fresh set,
    // only offsets below the count written since the clear hold real history; the rest read as
    // silence.
    auto read = [&](int32_t delaySamples) -> float {
        if constexpr (fresh) {
            if (delaySamples >= written)
                return 0.0f;
        }
        return ring[(d.lastPos - delaySamples) & DelayLine::ringMask];
    };

    for (int i = 0; i < n; ++i) {
        const float x = samples[i];
        if constexpr (mode == Mode::steady) {
            const float y = read(d.readSamples);
            const float v = y * d.feedbackTarget + x;
            ring[d.writePos] = softLimit(v);
            samples[i] = (1.0f - d.wetTarget) * x + d.wetCurrent * y;
        } else if constexpr (mode == Mode::smoothing) {
            d.wetCurrent += (d.wetTarget - d.wetCurrent) * d.smoothCoef;
            d.feedbackCurrent += (d.feedbackTarget - d.feedbackCurrent) * d.smoothCoef;
            const float y = read(d.readSamples);
            const float v = d.feedbackCurrent * y + x;
            ring[d.writePos] = softLimit(v);
            samples[i] = (1.0f - d.wetCurrent) * x + d.wetCurrent * y;
        } else {
            d.wetCurrent += (d.wetTarget - d.wetCurrent) * d.smoothCoef;
            d.feedbackCurrent += (d.feedbackTarget - d.feedbackCurrent) * d.smoothCoef;
            float p = 1.0f;
            if (d.crossfading) {
                d.crossfadeProgress += d.crossfadeStep;
                p = std::min(d.crossfadeProgress, 1.0f);
            }
            // Smoothstep weight 3p² - 2p³: p = 0.25 gives 0.15625 and p = 0.5 gives 0.5. Once the
            // fade is over, p stays at 1, so the old offset gets weight 0.
            const float h = (3.0f - 2.0f * p) * p * p;
            const float y = (1.0f - h) * read(d.readSamples) + h * read(d.nextSamples);
            // The fade can end mid-block. timeCurrentMs takes the time that was pending when the
            // fade began, so a target that moved in the meantime starts another fade on the next
            // call.
            if (d.crossfading && d.crossfadeProgress >= 1.0f) {
                d.timeCurrentMs = d.pendingTimeMs;
                d.crossfading = false;
                d.readSamples = d.nextSamples;
            }
            const float v = d.feedbackCurrent * y + x;
            ring[d.writePos] = softLimit(v);
            samples[i] = (1.0f - d.wetCurrent) * x + d.wetCurrent * y;
        }
        // The next sample's reads are taken relative to this slot.
        d.lastPos = d.writePos;
        d.writePos = (d.writePos + 1) & DelayLine::ringMask;
        if constexpr (fresh) {
            // The count saturates at ringSize; from then on the caller picks the unchecked
            // variant.
            if (written < DelayLine::ringSize)
                ++written;
        }
    }
    if constexpr (fresh)
        d.samplesWritten = written;
}

template <Mode mode>
void runBlock(DelayLine& d, float* samples, int n)
{
    // The choice is made once per block, so a block that completes the fill stays checked until
    // its end.
    if (d.samplesWritten >= DelayLine::ringSize)
        runBlock<mode, false>(d, samples, n);
    else
        runBlock<mode, true>(d, samples, n);
}

} // namespace

void DelayLine::process(float* samples, int numSamples)
{
    Mode mode;
    // A fade that has started runs to completion, even if the target moves again.
    if (crossfading) {
        mode = Mode::crossfade;
    } else if (!(timeCurrentMs == timeTargetMs)) {
        nextSamples = targetSamples;
        pendingTimeMs = timeTargetMs;
        crossfading = true;
        crossfadeProgress = 0.0f;
        mode = Mode::crossfade;
    } else if (std::fabs(feedbackCurrent - feedbackTarget) <= 0.0001f && std::fabs(wetCurrent - wetTarget) <= 0.0001f) {
        wetCurrent = wetTarget;
        feedbackCurrent = feedbackTarget;
        mode = Mode::steady;
    } else {
        mode = Mode::smoothing;
    }
    // The mode is chosen first, so even an empty call starts a pending crossfade.
    if (numSamples <= 0)
        return;
    switch (mode) {
    case Mode::steady: runBlock<Mode::steady>(*this, samples, numSamples); break;
    case Mode::smoothing: runBlock<Mode::smoothing>(*this, samples, numSamples); break;
    case Mode::crossfade: runBlock<Mode::crossfade>(*this, samples, numSamples); break;
    }
}

} // namespace velmora::dsp
