/*
 * Two stages that change the output buffers in place, with right null for mono. OutputLimiter
 * takes the louder channel's peak per sample, aims its gain at limitThreshold/peak, glides there
 * with the attack coefficient while the gain falls and the release coefficient while it rises,
 * then soft-clips every sample. FadeGate starts a mute on request and ramps the gain to zero over
 * 10 ms. It holds silence until its input stays below 1e-4 for over 50 ms or 5 s pass, then ramps
 * back up over 5 ms; a cancel ends the mute at once.
 */
#include "OutputStage.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float limitThreshold = 0.85f;
constexpr float clipKnee = 0.9f;
constexpr float clipCeiling = 0.989f;

inline float softClip(float x)
{
    // Joins the straight line at the knee with slope 1 and approaches the ceiling.
    const float k = clipCeiling - clipKnee;
    const float a = std::fabs(x);
    if (!(a > clipKnee))
        return x;
    // With k = 0.089, x = 1.0 gives 0.9 + 0.089·tanh(1.124) ≈ 0.972, and no input reaches 0.989.
    const float y = clipKnee + k * std::tanh((a - clipKnee) / k);
    return x < 0.0f ? -y : y;
}

} // namespace

void OutputLimiter::prepare(double sampleRate)
{
    // One-pole coefficient for a 0.5 ms time constant: at 48 kHz it is 1 − e^(−1/24) ≈ 0.041 per
    // sample.
    attack = 1.0 - std::exp(-1.0 / (sampleRate * 5e-4));
    gain = 1.0;
    release = 1.0 - std::exp(-1.0 / (sampleRate * 0.2));
}

void OutputLimiter::process(float* left, float* right, int numSamples)
{
    for (int i = 0; i < numSamples; ++i) {
        float peak = std::fabs(left[i]);
        if (right != nullptr)
            peak = std::max(peak, std::fabs(right[i]));
        // A peak of 1.7 aims the gain at 0.5; the test also keeps peak above zero for the
        // division.
        const double target = peak > limitThreshold ? static_cast<double>(limitThreshold / peak) : 1.0;
        const double coefficient = gain > target ? attack : release;
        gain = gain + (target - gain) * coefficient;
        // The one-pole release only approaches 1, so near unity the gain snaps to 1 and the
        // multiply is skipped.
        if (gain > 0.99999) {
            gain = 1.0;
        } else {
            const float g = static_cast<float>(gain);
            left[i] *= g;
            if (right != nullptr)
                right[i] *= g;
        }
        left[i] = softClip(left[i]);
        if (right != nullptr)
            right[i] = softClip(right[i]);
    }
}

void FadeGate::process(float* left, float* right, int numSamples)
{
    if (request.exchange(false)) {
        muting = true;
        silentSamples = 0;
        mutedSamples = 0;
    }
    // Read after the request, so a cancel in the same block ends the mute.
    if (cancel.exchange(false))
        muting = false;

    if (muting) {
        mutedSamples += numSamples;
        // Give up after 5 s so a sound that never decays cannot keep the output shut.
        if (mutedSamples > static_cast<int>(sampleRate * 5.0))
            muting = false;
        if (muting && gain <= 0.0f) {
            // The quiet test looks at what reaches the gate, before its own gain.
            float peak = 0.0f;
            for (int i = 0; i < numSamples; ++i) {
                peak = std::max(peak, std::fabs(left[i]));
                if (right != nullptr)
                    peak = std::max(peak, std::fabs(right[i]));
            }
            if (peak < 1e-4f) {
                silentSamples += numSamples;
                // At 48 kHz that is 2400 samples of quiet input, counted in whole blocks.
                if (silentSamples > static_cast<int>(sampleRate * 0.05))
                    muting = false;
            } else {
                silentSamples = 0;
            }
        }
    } else if (gain >= 1.0f) {
        // Not muting and at full gain: the buffers pass untouched.
        return;
    }

    const float down = static_cast<float>(1.0 / (sampleRate * 0.01));  // 10 ms fade-out
    const float up = static_cast<float>(1.0 / (sampleRate * 0.005));   // 5 ms fade-in
    for (int i = 0; i < numSamples; ++i) {
        // At 48 kHz a full fade-out takes 480 samples.
        gain = muting ? std::max(gain - down, 0.0f) : std::min(gain + up, 1.0f);
        left[i] *= gain;
        if (right != nullptr)
            right[i] *= gain;
    }
}

