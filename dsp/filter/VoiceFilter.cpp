/*
 * Implements the voice filter's knob laws, cutoff smoothing and drift, LOW PASS ladder
 * coefficients and filter-type switching. prepare sets the per-rate constants and clears state,
 * and the setters store clamped settings. beginBlock runs once per block: it smooths the cutoff,
 * advances the chaotic drift, glides the per-sample offsets, copies the input and, when the ladder
 * must run, fills its coefficients. processSingle then runs either the ladder kernel or the
 * state-variable path and applies the type crossfade. setType queues a request while a crossfade
 * runs, and resetForNote applies a queued type when a note starts.
 */
#include "filter/VoiceFilter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "filter/LowPassKernel.h"

namespace velmora::dsp {

namespace {

// Values at knob positions 0, 0.1, ... 1.0; filterResonance interpolates between neighbours, so
// only the last four steps pass 4.0.
constexpr float resonanceKnobTable[11] = {0.0f, 0.3f, 0.7f, 1.0f, 2.0f, 2.7f, 3.5f, 4.01f, 4.03f, 4.05f, 4.07f};

// 1 - e^(-1/22): the offset glide per sample, the same at every sample rate.
const float offsetSmoothingCoefficient = std::bit_cast<float>(0x3D360389u);
// One float step short of -320: with 32-sample blocks this is a 100 ms time constant.
const float cutoffSmoothingExponent = std::bit_cast<float>(0xC39FFFFFu);

// The low-pass compensation polynomial was fitted up to the highest cutoff a 48 kHz rate allows;
// beyond that it falls through zero near 27 kHz and would turn the resonance feedback positive.
constexpr double compensationFitLimitHz = 21600.0;

} // namespace

float filterCutoffHz(float x)
{
    // Truncation quantises the knob to hundredths. For example, x = 0.5 gives n = 50, and 1.084^50
    // x 15.38 is about 868 Hz.
    const int n = static_cast<int>(x * 100.0f);
    return static_cast<float>(std::pow(1.084, n) * 15.38);
}

float filterResonance(float x)
{
    if (x >= 1.0f)
        return 4.07f;
    // The negated test also sends NaN to 0.
    if (!(x >= 0.0f))
        return 0.0f;
    const float y = x * 10.0f;
    // The index is capped at 9 so that i + 1 stays in the table. For example, x = 0.75 gives y =
    // 7.5 and i = 7, which lands halfway between 4.01 and 4.03, at 4.02.
    const int i = std::min(static_cast<int>(y), 9);
    const float f = y - static_cast<float>(i);
    return (1.0f - f) * resonanceKnobTable[i] + f * resonanceKnobTable[i + 1];
}

const std::array<float, semitoneRatioTableSize>& semitoneRatioTable()
{
    // A function-local static is built once, and its initialisation is thread-safe.
    static const std::array<float, semitoneRatioTableSize> table = [] {
        std::array<float, semitoneRatioTableSize> t{};
        for (int i = 0; i < semitoneRatioTableSize; ++i)
            t[static_cast<std::size_t>(i)] = static_cast<float>(std::pow(2.0, (i - 120) / 12.0));
        return t;
    }();
    return table;
}

float semitoneRatio(float semitones)
{
    const auto& table = semitoneRatioTable();
    // The negated test also sends NaN to the top value. Below 192, i is at most 191, so i + 121
    // reads entry 312 at most.
    if (!(semitones < 192.0f))
        return 61856.6953125f;
    if (semitones < -120.0f)
        return table[0];
    const int i = static_cast<int>(semitones);
    // f is the fraction above the truncated index. For example, s = 3.5 gives i = 3 and f = 0.5,
    // which mixes entries 123 and 124 (2^(3/12) and 2^(4/12)).
    const float f = (semitones + 120.0f) - static_cast<float>(i + 120);
    return (1.0f - f) * table[static_cast<std::size_t>(i + 120)] + f * table[static_cast<std::size_t>(i + 121)];
}

void VoiceFilter::resetLadder()
{
    for (int s = 0; s < 4; ++s) {
        ladderStage[s] = 0.0;
        ladderShape[s] = 1.0;
    }
    ladderStage4Prev = 0.0;
    ladderFeedback = 0.0;
    for (double& d : decimRing)
        d = 0.0;
    decimPos = 0;
}

void VoiceFilter::prepare(double newSampleRate)
{
    // Builds the semitone table here, so no block pays for its 313 pow calls.
    semitoneRatioTable();
    offsetSmoothing = offsetSmoothingCoefficient;
    sampleRate = static_cast<float>(newSampleRate);
    inverseSampleRate = 1.0f / sampleRate;
    halfInverseSampleRate = static_cast<double>(inverseSampleRate * 0.5f);
    // A per-block one-pole coefficient that depends on the rate, unlike offsetSmoothing.
    cutoffSmoothing = 1.0f - std::exp(inverseSampleRate * cutoffSmoothingExponent);
    smoothedCutoff = 0.0;
    effectiveCutoff = 0.0;
    offsetCurrent = 0.0f;
    // The first beginBlock then snaps the smoothed cutoff to its target instead of gliding up from
    // 0.
    smoothedCutoffValid = false;
    svfBand = 0.0;
    svfLow = 0.0;
    resetLadder();
}

void VoiceFilter::setCutoff(float hz)
{
    // std::max returns its first argument when compared with NaN, so a NaN setting becomes 6 Hz;
    // likewise std::min in setResonance turns NaN into 4.5.
    cutoffHz = static_cast<double>(std::max(6.0f, hz));
}

void VoiceFilter::setResonance(float r)
{
    resonance = static_cast<double>(std::min(4.5f, r));
}

void VoiceFilter::setType(std::int32_t newType, bool immediate)
{
    newType = std::clamp(newType, lowPass, notch);
    if (newType == type) {
        pendingType = -1;   // the latest request is what already plays
        return;
    }
    if (immediate) {
        type = newType;
        fadeRemaining = 0;
        pendingType = -1;
        return;
    }
    if (fadeRemaining > 0) {
        // Restarting now would drop the part of the mix that is still fading out; queue instead.
        pendingType = newType;
        return;
    }
    startTypeFade(newType);
}

void VoiceFilter::startTypeFade(std::int32_t newType)
{
    const std::int32_t oldType = type;
    // Coming from LOW PASS, the state-variable integrators hold stale values, so they restart from
    // zero. From another SVF type, the state is saved for the outgoing half while the incoming
    // type continues from the same integrators. The ladder is cleared only when it is the incoming
    // filter.
    if (oldType == lowPass) {
        svfBand = 0.0;
        svfLow = 0.0;
    } else {
        savedSvfBand = svfBand;
        savedSvfLow = svfLow;
        if (newType == lowPass)
            resetLadder();
    }
    previousType = oldType;
    type = newType;
    // The fade is 8 ms, rounded down to whole blocks and at least one block. With 32-sample
    // blocks, 48 kHz gives 384 samples and 44.1 kHz gives 352.8, which becomes 352.
    const int n = static_cast<int>(sampleRate * 0.008f);
    fadeLength = std::max(blockSize, (n / blockSize) * blockSize);
    fadeRemaining = fadeLength;
}

void VoiceFilter::resetForNote()
{
    // A new note cancels any running fade, and the cutoff jumps straight to its target so the note
    // starts without a glide.
    fadeRemaining = 0;
    if (pendingType >= 0) {
        type = pendingType;   // the voice was idle: nothing sounds that could click
        pendingType = -1;
    }
    smoothedCutoffValid = true;
    smoothedCutoff = static_cast<double>(cutoffScale) * cutoffHz;
}

void VoiceFilter::beginBlock(const float* source, const float* offsets, float offsetTarget)
{
    kernelNeeded = false;
    batchDone = false;
    fadeDone = false;

    const double target = static_cast<double>(cutoffScale) * cutoffHz;
    if (!smoothedCutoffValid) {
        smoothedCutoffValid = true;
        smoothedCutoff = target;
    }
    // One-pole smoothing applied once per block.
    smoothedCutoff += (target - smoothedCutoff) * static_cast<double>(cutoffSmoothing);

    const double x = chaosState;
    // Logistic map. An exact 0 is a fixed point and 1 maps to 0, so both are nudged off to keep
    // the sequence moving.
    double next = (1.0 - x) * x * chaosScale * 4.0;
    if (next == 0.0)
        next = 1e-6;
    else if (next == 1.0)
        next = 0.999999;
    chaosState = next;

    // Drift moves by driftRate toward 1 - 2 x next, which lies in -1..1.
    drift = static_cast<float>((1.0 - static_cast<double>(drift) - 2.0 * next) * static_cast<double>(driftRate)
                               + static_cast<double>(drift));
    // For example, drift 0.5 with depth 0.1 scales the smoothed cutoff by 1.05.
    effectiveCutoff = static_cast<double>(drift * driftDepth + 1.0f) * smoothedCutoff;

    float e = offsetCurrent;
    const float smoothing = offsetSmoothing;
    const float firstStep = e + (offsetTarget - e) * smoothing;
    if (std::bit_cast<std::uint32_t>(firstStep) == std::bit_cast<std::uint32_t>(e)) {
        // The glide has settled (one step gives the same bits): every step of the block would too.
        for (int i = 0; i < blockSize; ++i)
            cutoffOffsets[i] = e + offsets[i];
    } else {
        for (int i = 0; i < blockSize; ++i) {
            e += (offsetTarget - e) * smoothing;
            cutoffOffsets[i] = e + offsets[i];
        }
    }
    offsetCurrent = e;

    for (int j = 0; j < blockSize; ++j)
        input[j] = source[j];

    // Ladder coefficients are needed when LOW PASS plays, or while LOW PASS is the outgoing half
    // of a crossfade.
    if (type == lowPass) {
        computeLadderCoefficients();
        kernelNeeded = true;
    } else if (fadeRemaining > 0 && previousType == lowPass) {
        // The outgoing ladder keeps the offset it had; the incoming filter reads biasAmount too.
        const double keptBias = biasAmount;
        computeLadderCoefficients();
        biasAmount = keptBias;
        kernelNeeded = true;
    }
}

void VoiceFilter::computeLadderCoefficients()
{
    float k = static_cast<float>(resonance);
    // Resonance below 0.4 runs as 0.4. Bias starts at k = 3; for example, k = 4 gives 4^4 x 5e-5 =
    // 0.0128.
    if (static_cast<double>(k) <= 0.4)
        k = 0.4f;
    biasAmount = k >= 3.0f ? static_cast<double>(k * k * k * k * 5e-5f) : 0.0;

    // The whole block uses only the first sample's offset. For example, +12 semitones on an
    // effective cutoff of 1000 Hz gives 2000 Hz.
    const float fr = static_cast<float>(static_cast<double>(semitoneRatio(cutoffOffsets[0])) * effectiveCutoff);
    // At exactly 96 kHz the cap is 33 kHz; otherwise it is 0.45 x rate, which is 21.6 kHz at 48
    // kHz. The floor is 10 Hz.
    const float limit = sampleRate == 96000.0f ? 33000.0f : sampleRate * 0.45f;
    const float fc = std::max(10.0f, std::min(limit, fr));
    const double f = static_cast<double>(fc);

    double m;
    if (sampleRate == 96000.0f) {
        m = 1.0201 - f * f * 1.9982e-10 - f * f * f * 3.5894e-15 + (f * f * f * 1.6574e-20 + 1.4763e-5) * f;
    } else {
        // At 48 kHz, fc never exceeds this limit; only higher rates reach the clamp.
        const double g = std::min(f, compensationFitLimitHz);
        m = ((((1.2845e-13 - 4.3912e-18 * g) * g - 3.0724e-9) * g + 3.931e-5) * g + 0.99808);
    }

    const double w = static_cast<double>(fc * inverseSampleRate);
    const double t = (1.873 * w + 0.4955) * w - 0.649;
    // x is -pi x fc / rate, scaled by a quadratic correction in w = fc / rate.
    const double x = (w * t + 0.9988) * (f * halfInverseSampleRate * (-6.28318530717959));

    constexpr double c6 = static_cast<double>(1.0f / 6.0f);
    constexpr double c24 = static_cast<double>(1.0f / 24.0f);
    constexpr double c120 = static_cast<double>(1.0f / 120.0f);
    // The bracket times x is -(x + x^2/2 + ... + x^5/120), the fifth-order series of 1 - e^x.
    // Since x is negative, a is positive.
    const double a = ((((-c24 - x * c120) * x - c6) * x - 0.5) * x - 1.0) * (x * stageGainScale);

    // Rounded through float.
    stageGain = static_cast<double>(static_cast<float>(a));
    resonanceGain = static_cast<double>(k);
    resonanceComp = m;
    inputBias = biasAmount * biasGain;
}

void VoiceFilter::processSingle(float* out)
{
    // The kernel clears kernelNeeded, so a voice already served by a batch is not filtered twice.
    if (kernelNeeded) {
        VoiceFilter* states[1] = {this};
        float* outputs[1] = {out};
        voiceFilterKernel1(states, outputs);
    } else {
        processStateVariable(input, out, type, svfBand, svfLow);
    }
    // The crossfade runs after both paths.
    applyTypeCrossfade(out);
}

} // namespace velmora::dsp
