/*
 * Runs a voice's state-variable filter (high pass, band pass or notch) at twice the sample rate,
 * and crossfades between filter types across blocks. processStateVariable takes the band and low
 * state by reference, so the crossfade can replay the current or the saved state pair into
 * fadeScratch.
 */
#include "filter/StateVariableFilter.h"

#include <algorithm>
#include <cmath>

namespace velmora::dsp {

void VoiceFilter::processStateVariable(const float* src, float* dst, std::int32_t filterType, double& band,
                                       double& low)
{
    // This clamps the member itself, so the limit stays in the setting afterwards; zero or below
    // becomes 0.0001.
    const double resonanceLimit = filterType == notch ? 4.0 : 3.95;
    if (resonance > resonanceLimit)
        resonance = resonanceLimit;
    else if (resonance <= 0.0)
        resonance = 0.0001;

    const float fr = static_cast<float>(static_cast<double>(semitoneRatio(cutoffOffsets[0])) * effectiveCutoff);
    const float limit = sampleRate * 0.45f;
    const float fc = std::max(10.0f, std::min(limit, fr));

    // The filter runs at twice the sample rate; the sine is a seventh-order polynomial.
    const float w = fc / (sampleRate + sampleRate);
    const double h = w <= 0.25f ? 3.14159265358979 * static_cast<double>(w) : 0.785398163397448;
    const double h2 = h * h;
    // Taylor sine up to h^7; e.g. fc 1000 Hz at 48 kHz gives w ≈ 0.0104, h ≈ 0.0327, f ≈ 0.0654.
    const double s = h - (h2 * (h2 - 42.0) + 840.0) * (h * 0.000198412698412698 * h2);
    const double f = 2.0 * s;

    const float p = std::pow(static_cast<float>(resonance) * 0.25f, 0.25f);
    // Resonance 4 gives p = 1 and q0 = 0; 3.95 gives q0 ≈ 0.0063.
    const double q0 = 2.0 - 2.0 * static_cast<double>(p);
    const double qMax = filterType == highPass ? 1.0 / s - 1.3 * s : 1.0 / s - s;
    double q = std::min(std::min(q0, qMax), 2.0);
    if (filterType == notch)
        q = std::max(q, notchDampingFloor);

    const double bias = biasAmount * biasGain;
    double b = band;
    double l = low;
    for (int i = 0; i < blockSize; ++i) {
        const double x = static_cast<double>(src[i]) + bias;
        double o[2];
        // Each input sample drives two steps with the same x and the output averages them; types
        // other than highPass and bandPass give damped, the low plus high sum.
        for (double& oi : o) {
            l = l + f * b;
            const double damped = x - q * b;
            const double high = damped - l;
            b = b + f * high;
            oi = filterType == highPass ? high : filterType == bandPass ? b : damped;
        }
        dst[i] = static_cast<float>(0.5 * (o[0] + o[1]));
    }
    band = b;
    low = l;
}

void VoiceFilter::applyTypeCrossfade(float* out)
{
    if (fadeRemaining <= 0 || fadeDone)
        return;
    fadeDone = true;

    // Leaving lowPass, out holds the outgoing ladder and the scratch the incoming type; otherwise
    // the scratch replays the previous type from its saved state.
    const bool scratchIsIncoming = type != lowPass && previousType == lowPass;
    if (scratchIsIncoming) {
        processStateVariable(input, fadeScratch, type, svfBand, svfLow);
    } else {
        // The outgoing type's resonance limit must not stay in the setting.
        const double keptResonance = resonance;
        processStateVariable(input, fadeScratch, previousType, savedSvfBand, savedSvfLow);
        resonance = keptResonance;
    }

    const int base = fadeLength - fadeRemaining;
    const float length = static_cast<float>(fadeLength);
    for (int i = 0; i < blockSize; ++i) {
        // t reaches exactly 1 on the fade's last sample; a length of 128 gives 1/128 to 32/128 in
        // the first block.
        const float t = static_cast<float>(base + i + 1) / length;
        out[i] = scratchIsIncoming ? (fadeScratch[i] - out[i]) * t + out[i] : (out[i] - fadeScratch[i]) * t + fadeScratch[i];
    }

    fadeRemaining -= blockSize;
    if (fadeRemaining <= 0) {
        fadeRemaining = 0;
        if (pendingType >= 0) {
            const std::int32_t next = pendingType;
            pendingType = -1;
            if (next != type)
                startTypeFade(next);
        }
    }
}

} // namespace velmora::dsp
