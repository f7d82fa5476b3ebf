#include "Envelope.h"

#include <algorithm>
#include <cmath>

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
    levels[index] = value;
    if (index == 4)
        finalWritePending = true;
    updateRates();
}

void Envelope::setTime(int32_t index, float ms)
{
    if (index < 1 || index > 5)
        return;
    timesMs[index - 1] = std::max(1.0f, ms);
    updateRates();
}

void Envelope::updateRates()
{
    const float s = samplesPerMs;
    jumpCoef = 1.0f - std::exp(-3.2f / s);
    glideCoef = 1.0f - std::exp(-1.0f / (s * 5.0f));
    for (int k = 0; k < 3; ++k) {
        slopes[k] = (levels[k + 1] - levels[k]) / (s * timesMs[k]);
        segmentLength[k] = static_cast<int32_t>(s * timesMs[k]);
    }
    releaseCoef = 6.464f - 6.464f * std::exp(-1.0f / (s * timesMs[3]));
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

    for (int j = 0; j < 32; ++j) {
        switch (state) {
        case 0:
        case 1:
        case 2:
        case 4:
        case 5:
        case 6: {
            const bool forward = state <= 2;
            const int seg = forward ? state : 6 - state;  // 4 -> 2, 5 -> 1, 6 -> 0
            if (sampleCount > segmentLength[seg]) {
                sampleCount = 0;
                level = forward ? levels[seg + 1] : levels[seg];
                switch (state) {
                case 0: state = 1; break;
                case 1: state = 2; break;
                case 2:
                    if (mode < 4 && repeatCount == limit) {
                        state = 3;
                    } else {
                        state = loopStartState[mode];
                        if (mode >= 1 && mode <= 3) {
                            level = levels[mode - 1];
                            jumpSmoothing = true;
                        } else {
                            level = levels[3];
                        }
                        ++repeatCount;
                    }
                    break;
                case 4:
                    if (mode == 6)
                        state = repeatCount == limit + 1 ? 9 : 2;
                    else
                        state = 5;
                    break;
                case 5:
                    if (mode == 5)
                        state = repeatCount == limit + 1 ? 8 : 1;
                    else
                        state = 6;
                    break;
                default:  // 6
                    state = repeatCount == limit + 1 ? 7 : 0;
                    break;
                }
            } else {
                if (forward)
                    level += slopes[seg];
                else
                    level -= slopes[seg];
                ++sampleCount;
            }
            break;
        }
        case 3:
        case 7:
        case 8:
        case 9: {
            const float target = state == 3 ? levels[3] : levels[state - 7];
            if (level != target) {
                level += (target - level) * glideCoef;
                if (std::fabs(target - level) < 1e-6f)
                    level = target;
            }
            break;
        }
        case 10: {
            const float l4 = levels[4];
            const float o = level + (l4 - level) * releaseCoef;
            if (o == level) {
                state = finishedState;
            } else {
                level = o;
                if (releaseRising ? (o > l4 - 0.001f) : (o < l4 + 0.001f))
                    state = finishedState;
            }
            break;
        }
        default:
            level = levels[4];
            break;
        }

        if (jumpSmoothing) {
            smoothedLevel += (level - smoothedLevel) * jumpCoef;
            if (std::fabs(level - smoothedLevel) < 0.01f)
                jumpSmoothing = false;
        } else {
            smoothedLevel = level;
        }

        if (moving && depth != depthTarget) {
            depth += (depthTarget - depth) * glideCoef;
            if (std::fabs(depthTarget - depth) < 1e-6f)
                depth = depthTarget;
            e = clampDepth((depth + depthOffset) * depthScale);
        }

        out[j] = smoothedLevel * e;
    }

    finalWritePending = true;
}

}  // namespace velmora::dsp
