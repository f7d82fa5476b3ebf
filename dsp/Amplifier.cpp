#include "Amplifier.h"

#include <algorithm>
#include <iterator>
#include <cmath>

namespace velmora::dsp {

void AmpStage::prepare(double sampleRate)
{
    // 10^(-61.2 / fs): a one-pole corner at 22.43 Hz, computed from the rate narrowed to float.
    hpPole = static_cast<float>(std::pow(10.0, -61.2 / static_cast<double>(static_cast<float>(sampleRate))));
    hpOneMinusPole = 1.0f - hpPole;
    hpState = 0.0f;
    std::fill(std::begin(gainBuffer), std::end(gainBuffer), 0.0f);
}

void AmpStage::setRoutings(const AmpRouting* entries, int32_t count)
{
    const int32_t n = std::clamp(count, 0, 4);
    for (int32_t i = 0; i < n; ++i)
        routings[i] = entries[i];
    routingCount = n;
}

void AmpStage::process(const float* input, float* out)
{
    for (int32_t r = 0; r < routingCount; ++r) {
        const float* src = routings[r].source;
        const float depth = routings[r].depth;
        if (r == 0)
            for (int j = 0; j < blockSize; ++j) gainBuffer[j] = src[j] * depth;
        else
            for (int j = 0; j < blockSize; ++j) gainBuffer[j] += src[j] * depth;
    }
    // The high-pass recursion is the one sequential part; the gain runs in a second loop that the
    // compiler vectorises. Locals keep the coefficients out of memory while out is written.
    const float pole = hpPole;
    const float oneMinusPole = hpOneMinusPole;
    float states[blockSize];
    float state = hpState;
    for (int j = 0; j < blockSize; ++j) {
        state = state * pole + input[j] * oneMinusPole;
        states[j] = state;
    }
    hpState = state;
    for (int j = 0; j < blockSize; ++j)
        out[j] = gainBuffer[j] * (input[j] - states[j]);
}

void VoicePanner::process(const float* in, float* right, float* left)
{
    // Kept inside 0..1: a PAN modulation must never give one side a negative gain or the other more than unity.
    const float target = std::clamp(basePan + panMod, 0.0f, 1.0f);
    smoothedPan += (target - smoothedPan) * panCoefficient;
    if (std::fabs(target - smoothedPan) < 1e-8f)
        smoothedPan = target;
    const float p = smoothedPan;
    const float q = 1.0f - p;
    for (int j = 0; j < blockSize; ++j) {
        right[j] = in[j] * p;
        left[j] = in[j] * q;
    }
}

} // namespace velmora::dsp
