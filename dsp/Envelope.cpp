#include "Envelope.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmora::dsp {

namespace {

constexpr float timeLawMs[21] = {11.0f,   22.0f,   53.0f,   98.0f,    153.0f,   231.0f,  334.0f,
                                 488.0f,  713.0f,  1038.0f, 1524.0f,  1992.0f,  3129.0f, 3700.0f,
                                 6017.0f, 7900.0f, 11931.0f, 15200.0f, 21340.0f, 27435.0f, 40000.0f};

// State entered at the end of segment 3 when the envelope does not sustain, by loop mode.
constexpr int32_t loopStartState[8] = {3, 0, 1, 2, 4, 4, 4, 0};
// Loop passes before sustaining / holding; -1 never matches, so repeat 0 loops until release.
constexpr int32_t repeatLimit[8] = {-1, 1, 2, 3, 4, 5, 6, 7};

inline float clampDepth(float v) { return std::min(2.0f, std::max(-2.0f, v)); }

}  // namespace

float envelopeTimeMs(float knob)
{
    if (!(knob < 1.0f))
        return timeLawMs[20];
    const float p = std::max(0.0f, knob) * 20.0f;
    const int i = static_cast<int>(p);
    const float f = p - static_cast<float>(i);
    return (1.0f - f) * timeLawMs[i] + f * timeLawMs[i + 1];
}

void Envelope::prepare(double sampleRate)
{
    samplesPerMs = static_cast<float>(sampleRate) * 0.001f;
    updateRates();
}

void Envelope::setLevel(int32_t index, float value)
{
    if (index < 0 || index > 4)
        return;
    storeLevel(index, value);
    updateRates();
}

void Envelope::setTime(int32_t index, float ms)
{
    if (index < 1 || index > 5)
        return;
    storeTime(index, ms);
    updateRates();
}

void Envelope::storeLevel(int32_t index, float value)
{
    if (index < 0 || index > 4)
        return;
    levels[index] = value;
    if (index == 4)
        finalWritePending = true;
}

void Envelope::storeTime(int32_t index, float ms)
{
    if (index < 1 || index > 5)
        return;
    timesMs[index - 1] = std::max(1.0f, ms);
}

bool Envelope::sameShapeAs(const Envelope& other) const
{
    return samplesPerMs == other.samplesPerMs && std::memcmp(levels, other.levels, sizeof levels) == 0
           && std::memcmp(timesMs, other.timesMs, sizeof timesMs) == 0;
}

void Envelope::copyRatesFrom(const Envelope& other)
{
    const RunningRates before = runningRates();
    jumpCoef = other.jumpCoef;
    glideCoef = other.glideCoef;
    std::memcpy(slopes, other.slopes, sizeof slopes);
    std::memcpy(segmentLength, other.segmentLength, sizeof segmentLength);
    releaseCoef = other.releaseCoef;
    markIfMoved(before);
}

Envelope::RunningRates Envelope::runningRates() const
{
    int32_t seg = -1;
    if (state >= 0 && state <= 2)
        seg = state;
    else if (state >= 4 && state <= 6)
        seg = 6 - state;
    if (seg < 0)
        return {-1, 0.0f, 0};
    return {seg, slopes[seg], segmentLength[seg]};
}

void Envelope::markIfMoved(const RunningRates& before)
{
    const int32_t seg = before.segment;
    if (seg < 0 || (slopes[seg] == before.slope && segmentLength[seg] == before.length))
        return;
    segmentMoved = true;

    // The new slope runs from where the level is now, not from the segment's start, so over the samples left it
    // can carry the level past its end level (a longer time: an amplifier envelope below zero). The segment is
    // cut to the samples that bring the level to its end level; one whose slope now leads away from that level
    // (or that stands on it) ends at once. Either way the end glide takes it the rest of the way.
    const bool forward = state <= 2;
    const float end = forward ? levels[seg + 1] : levels[seg];
    const double step = forward ? slopes[seg] : -slopes[seg];
    if (step == 0.0)
        return;  // a flat segment holds its level for its new time
    const double distance = static_cast<double>(end) - static_cast<double>(level);
    const int32_t length = segmentLength[seg];
    const double stepsLeft = static_cast<double>(length) - static_cast<double>(sampleCount) + 1.0;
    // Within a step of the end level the segment ends as it always has.
    if (distance * step <= 0.0) {
        if (stepsLeft > 1.0)
            sampleCount = length + 1;
        return;
    }
    const double stepsToEnd = std::floor(distance / step);
    if (stepsLeft > stepsToEnd + 1.0)
        sampleCount = length + 1 - static_cast<int32_t>(stepsToEnd);
}

bool Envelope::endMovedSegment(float levelAtEnd, float endLevel, float slope)
{
    segmentMoved = false;
    return std::fabs(endLevel - levelAtEnd) > std::fabs(slope);
}

void Envelope::updateRates()
{
    const RunningRates before = runningRates();
    const float s = samplesPerMs;
    jumpCoef = 1.0f - std::exp(-3.2f / s);
    glideCoef = 1.0f - std::exp(-1.0f / (s * 5.0f));
    for (int k = 0; k < 3; ++k) {
        slopes[k] = (levels[k + 1] - levels[k]) / (s * timesMs[k]);
        segmentLength[k] = static_cast<int32_t>(s * timesMs[k]);
    }
    releaseCoef = 6.464f - 6.464f * std::exp(-1.0f / (s * timesMs[3]));
    markIfMoved(before);
}

void Envelope::process(const float* gates, float* out)
{
    if (gates != nullptr) {
        for (int g = 0; g < 4; ++g) {
            bool decided = gateOn;
            if (gates[g] > 0.4f)
                decided = true;
            else if (gates[g] < 0.1f)
                decided = false;
            if (decided == gateOn)
                continue;
            if (decided) {
                if (state == finishedState)
                    depth = depthTarget;
                state = 0;
                repeatCount = 0;
                sampleCount = 0;
                level = levels[0];
                jumpSmoothing = true;
                segmentMoved = false;
            } else {
                state = 10;
                releaseRising = level < levels[4];
            }
            gateOn = decided;
        }
    }

    if (state == finishedState)
        depth = depthTarget;

    const bool moving = depth != depthTarget;
    float e = clampDepth((depth + depthOffset) * depthScale);

    if (state == finishedState) {
        // The CHARACTER punch stage rewrites this buffer in place and, while it fades, blends
        // into what it finds there. A finished envelope therefore rewrites its final value
        // every block: a single write would leave the previous block's blended output behind.
        level = levels[4];
        finalWritePending = false;
        const float v = levels[4] * e;
        for (int j = 0; j < 32; ++j)
            out[j] = v;
        return;
    }

    const int32_t mode = loopMode & 7;
    const int32_t limit = repeatLimit[repeat & 7];

    // The running values live in locals for the block: the output buffer is float too, and the
    // compiler would otherwise reload and store them around every output sample.
    int32_t st = state;
    int32_t count = sampleCount;
    int32_t repeats = repeatCount;
    bool smoothing = jumpSmoothing;
    float lvl = level;
    float smoothed = smoothedLevel;
    float dep = depth;

    // Sustaining or holding at its target with no glide left: every sample of the block is the same.
    if ((st == 3 || (st >= 7 && st <= 9)) && !smoothing && !moving) {
        const float target = st == 3 ? levels[3] : levels[st - 7];
        if (lvl == target) {
            smoothedLevel = lvl;
            const float v = lvl * e;
            for (int j = 0; j < 32; ++j)
                out[j] = v;
            finalWritePending = true;
            return;
        }
    }

    for (int j = 0; j < 32; ++j) {
        switch (st) {
        case 0:
        case 1:
        case 2:
        case 4:
        case 5:
        case 6: {
            const bool forward = st <= 2;
            const int seg = forward ? st : 6 - st;  // 4 -> 2, 5 -> 1, 6 -> 0
            if (count > segmentLength[seg]) {
                count = 0;
                const float end = forward ? levels[seg + 1] : levels[seg];
                // Settings changed under the segment (a shorter time, a new level) can leave it far from its end
                // level; the output then glides there like after a loop jump instead of stepping. Only a segment
                // whose rates moved is looked at: a long untouched one may drift more than a step from its end
                // level by rounding alone, and it ends as it always has.
                if (segmentMoved) [[unlikely]]
                    smoothing = endMovedSegment(lvl, end, slopes[seg]) || smoothing;
                lvl = end;
                switch (st) {
                case 0: st = 1; break;
                case 1: st = 2; break;
                case 2:
                    if (mode < 4 && repeats == limit) {
                        st = 3;
                    } else {
                        st = loopStartState[mode];
                        if (mode >= 1 && mode <= 3) {
                            lvl = levels[mode - 1];
                            smoothing = true;
                        } else {
                            lvl = levels[3];
                        }
                        ++repeats;
                    }
                    break;
                case 4:
                    if (mode == 6)
                        st = repeats == limit + 1 ? 9 : 2;
                    else
                        st = 5;
                    break;
                case 5:
                    if (mode == 5)
                        st = repeats == limit + 1 ? 8 : 1;
                    else
                        st = 6;
                    break;
                default:  // 6
                    st = repeats == limit + 1 ? 7 : 0;
                    break;
                }
            } else {
                if (forward)
                    lvl += slopes[seg];
                else
                    lvl -= slopes[seg];
                ++count;
            }
            break;
        }
        case 3:
        case 7:
        case 8:
        case 9: {
            const float target = st == 3 ? levels[3] : levels[st - 7];
            if (lvl != target) {
                lvl += (target - lvl) * glideCoef;
                if (std::fabs(target - lvl) < 1e-6f)
                    lvl = target;
            }
            break;
        }
        case 10: {
            const float l4 = levels[4];
            const float o = lvl + (l4 - lvl) * releaseCoef;
            if (o == lvl) {
                st = finishedState;
            } else {
                lvl = o;
                if (releaseRising ? (o > l4 - 0.001f) : (o < l4 + 0.001f))
                    st = finishedState;
            }
            break;
        }
        default:
            lvl = levels[4];
            break;
        }

        if (smoothing) {
            smoothed += (lvl - smoothed) * jumpCoef;
            if (std::fabs(lvl - smoothed) < 0.01f)
                smoothing = false;
        } else {
            smoothed = lvl;
        }

        if (moving && dep != depthTarget) {
            dep += (depthTarget - dep) * glideCoef;
            if (std::fabs(depthTarget - dep) < 1e-6f)
                dep = depthTarget;
            e = clampDepth((dep + depthOffset) * depthScale);
        }

        out[j] = smoothed * e;
    }

    state = st;
    sampleCount = count;
    repeatCount = repeats;
    jumpSmoothing = smoothing;
    level = lvl;
    smoothedLevel = smoothed;
    depth = dep;
    finalWritePending = true;
}

}  // namespace velmora::dsp
