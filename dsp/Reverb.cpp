/*
 * Turns a stereo or mono block into a dry/wet mix in place. The summed input passes a pre-delay
 * and four all-pass diffusers, then feeds an eight-line feedback delay network whose reads are
 * damped, mixed by a Hadamard matrix and written back. Knob values glide toward their targets once
 * per process call, and updateCoefficients turns size, decay, tone and shimmer into line lengths,
 * per-line gains, the damping coefficient and the shimmer ceiling. An octave-up pitch shifter
 * reads the wet output and feeds it back into every line. prepare sizes every buffer for the rate,
 * while clear only zeroes them.
 */
#include "Reverb.h"

#include <algorithm>
#include <cmath>

namespace velmora::dsp {

namespace {

// Line base times in ms; the size scales them by 0.35..1.4.
constexpr float lineBaseMs[Reverb::lineCount] = {47.3f, 53.9f, 61.1f, 67.7f, 73.9f, 81.2f, 89.6f, 97.3f};
constexpr float diffuserMs[Reverb::diffuserCount] = {4.77f, 3.59f, 12.73f, 9.31f};
// Slow modulation rates of the line read positions, Hz.
constexpr float modRateHz[Reverb::lineCount] = {0.11f, 0.17f, 0.23f, 0.29f, 0.31f, 0.37f, 0.41f, 0.47f};

constexpr float twoPi = 6.2831855f;
constexpr float pi = 3.1415927f;
constexpr float hadamardScale = 0.35355338f; // 1/sqrt(8): keeps the mixing matrix lossless
// Feedback and feed-forward coefficient of every diffuser all-pass.
constexpr float diffusion = 0.7f;
// Fraction of the remaining distance that a knob's current value moves per process call; five
// calls leave 0.8^5 ≈ 0.33 of a jump.
constexpr float glide = 0.2f;

// x % length for length > 0, without the division where x already lies in range (nearly always).
inline int32_t wrapIndex(int32_t x, int32_t length)
{
    return x >= 0 && x < length ? x : x % length;
}

// Linear read at fractional position r, which may be negative; adding the length turns a read
// behind the write head into a ring index. Example with length 100: r = -2.25 becomes 97.75, so i0
// = 97, f = 0.75 and the result is 0.25·buffer[97] + 0.75·buffer[98].
inline float readInterpolated(const std::vector<float>& buffer, float r)
{
    const int32_t length = static_cast<int32_t>(buffer.size());
    while (r < 0.0f)
        r += static_cast<float>(length);
    int32_t i0 = static_cast<int32_t>(r);
    const float f = r - static_cast<float>(i0);
    // A read just behind the write head can round up to the length itself after wrapping.
    if (i0 >= length)
        i0 -= length;
    int32_t i1 = i0 + 1;
    if (i1 >= length)
        i1 -= length;
    return (1.0f - f) * buffer[i0] + f * buffer[i1];
}

} // namespace

float reverbDecaySeconds(float x)
{
    // The negated test also catches NaN, which then maps to 0.3 s.
    if (!(x > 0.0f))
        x = 0.0f;
    if (x > 1.0f)
        x = 1.0f;
    return 0.3f * std::pow(66.666664f, x);
}

Reverb::Reverb()
{
    // Allocates at a default rate so that process has buffers before any explicit prepare.
    prepare(48000.0);
}

void Reverb::prepare(double rate)
{
    sampleRate = rate;
    // Covers the longest line at the largest size plus the modulation swing: at 48 kHz, 97.3 ms ×
    // 1.4 is 6538 samples plus up to 28.8, and the buffer holds ceil(6634.56) + 4 = 6639.
    const auto lineSize = static_cast<size_t>(std::ceil(0.13822 * rate)) + 4;
    for (auto& line : lines)
        line.buffer.assign(lineSize, 0.0f);
    for (int d = 0; d < diffuserCount; ++d) {
        // Truncated to whole samples, 228 for the first diffuser at 48 kHz. The buffer holds one
        // more, so the slot after the write head is the sample written exactly diffuserDelay
        // samples ago.
        diffuserDelay[d] = static_cast<int32_t>(static_cast<double>(diffuserMs[d]) * 0.001 * rate);
        diffusers[d].buffer.assign(static_cast<size_t>(diffuserDelay[d]) + 1, 0.0f);
    }
    preDelay.buffer.assign(static_cast<size_t>(0.2 * rate) + 4, 0.0f);
    // Twice the 0.06 s shimmer window, more than the deepest shimmer read of window + 1 samples.
    shimmerBuffer.buffer.assign(static_cast<size_t>(0.12 * rate) + 4, 0.0f);
    for (int k = 0; k < lineCount; ++k)
        modPhase[k] = 0.125f * static_cast<float>(k);
    // Current values jump to the targets and both settled flags drop, so the first blocks after
    // prepare use the fast glide and flat per-block mix gains.
    mixSettled = false;
    mixCurrent = mixTarget;
    sizeCurrent = sizeTarget;
    decayCurrent = decayTarget;
    toneCurrent = toneTarget;
    predelayCurrent = predelayTarget;
    shimmerCurrent = shimmerTarget;
    coefficientsSettled = false;
    clear();
    // Must follow the jumps above so the lengths, gains, dampCoef and shimmerLimit match the new
    // rate before the first block.
    updateCoefficients();
}

void Reverb::clear()
{
    for (auto& line : lines) {
        std::fill(line.buffer.begin(), line.buffer.end(), 0.0f);
        line.writePos = 0;
        line.state = 0.0f;
    }
    for (auto& d : diffusers) {
        std::fill(d.buffer.begin(), d.buffer.end(), 0.0f);
        d.writePos = 0;
    }
    std::fill(preDelay.buffer.begin(), preDelay.buffer.end(), 0.0f);
    preDelay.writePos = 0;
    std::fill(shimmerBuffer.buffer.begin(), shimmerBuffer.buffer.end(), 0.0f);
    shimmerBuffer.writePos = 0;
    shimmerBuffer.state = 0.0f;
    shimmerValue = 0.0f;
    shimmerState = 0.0f;
}

void Reverb::updateCoefficients()
{
    const float t60 = reverbDecaySeconds(decayCurrent);
    const float scale = sizeCurrent * 1.05f + 0.35f;
    const float sr = static_cast<float>(sampleRate);
    const float shimmerLoss = 1.0f - 0.03f * shimmerCurrent;
    float largest = 0.0f;
    for (int k = 0; k < lineCount; ++k) {
        lineLength[k] = scale * lineBaseMs[k] * 0.001f * sr;
        // Every line loses 60 dB in t60 seconds, whatever its length.
        lineGain[k] = std::pow(10.0f, -3.0f * lineLength[k] / (sr * t60)) * shimmerLoss;
        largest = std::max(largest, lineGain[k]);
    }
    // The longer the decay, the nearer the largest gain is to 1 and the less shimmer may be fed
    // back: a largest gain of 0.95 gives 0.2, and one at or below 0.75 gives 1.
    shimmerLimit = std::min(1.0f, 4.0f * (1.0f - largest));
    // Damping corner: 1500 Hz at tone 0, about 6.66 kHz at 0.6 and 18 kHz at 1, capped at 0.45 of
    // the rate.
    const float fc = std::min(1500.0f * std::pow(12.0f, toneCurrent), 0.45f * sr);
    dampCoef = 1.0f - std::exp(-twoPi * fc / sr);
}

void Reverb::process(float* left, float* right, int n)
{
    if (left == nullptr || n <= 0)
        return;

    const bool snap = snapMix;
    snapMix = false;
    if (!mixSettled && mixCurrent == mixTarget)
        mixSettled = true;
    // With the mix at zero and heading there, the block returns untouched, so the dry signal
    // passes as is.
    if (mixTarget <= 0.0005f && mixCurrent <= 0.0005f) {
        active = false;
        mixSettled = true;
        return;
    }
    const bool wasActive = active;
    if (!active) {
        // Coming back from inactive, tails from before the pause are zeroed so they do not play
        // out.
        clear();
        active = true;
    }

    {
        const float before = mixCurrent;
        mixCurrent += (mixTarget - mixCurrent) * glide;
        // mixSettled turns true once a glide step no longer changes the float value; only then are
        // later mix changes ramped inside a block.
        if (!mixSettled && mixCurrent == before)
            mixSettled = true;
    }

    const bool settled = coefficientsSettled;
    const float sizeBefore = sizeCurrent;
    const float decayBefore = decayCurrent;
    const float shimmerBefore = shimmerCurrent;
    if (settled && std::fabs(sizeTarget - sizeCurrent) >= 0.000001f) {
        // Once settled, size changes glide slowly: a fast change of every line length is audible as pitch.
        sizeCurrent += (sizeTarget - sizeCurrent) * 0.02f;
        if (std::fabs(sizeTarget - sizeCurrent) < 0.000001f)
            sizeCurrent = sizeTarget;
    } else {
        sizeCurrent += (sizeTarget - sizeCurrent) * glide;
    }
    decayCurrent += (decayTarget - decayCurrent) * glide;
    toneCurrent += (toneTarget - toneCurrent) * glide;
    predelayCurrent += (predelayTarget - predelayCurrent) * glide;
    shimmerCurrent += (shimmerTarget - shimmerCurrent) * glide;
    // The 0.2 glide converges in float, so the network settles once size, decay and shimmer all
    // stop moving; tone and pre-delay do not count.
    if (!settled && sizeCurrent == sizeBefore && decayCurrent == decayBefore && shimmerCurrent == shimmerBefore)
        coefficientsSettled = true;

    bool interpolate = false;
    for (int k = 0; k < lineCount; ++k) {
        prevLineLength[k] = lineLength[k];
        prevLineGain[k] = lineGain[k];
    }
    updateCoefficients();
    // Only after settling are length and gain changes spread over the block; before that they step
    // once per block.
    if (settled) {
        for (int k = 0; k < lineCount; ++k)
            if (lineLength[k] != prevLineLength[k] || lineGain[k] != prevLineGain[k])
                interpolate = true;
    }

    const float wet = std::sqrt(mixCurrent);
    const float dry = std::sqrt(1.0f - mixCurrent);
    float gW = 0.0f;
    float gD = 1.0f;
    // Starting gains are the targets on a snap, the last block's gains while active, and dry only
    // when just activated, so a fresh start fades in.
    if (snap) {
        gW = wet;
        gD = dry;
    } else if (wasActive) {
        gW = lastWet;
        gD = lastDry;
    }
    const bool ramp = mixSettled && (gW != wet || gD != dry);
    lastWet = wet;
    lastDry = dry;

    const float sr = static_cast<float>(sampleRate);
    // One-pole gain ramp with a 2 ms time constant.
    const float rampCoef = 1.0f - std::exp(-1.0f / (0.002f * sr));
    const float shimmerCoef = 1.0f - std::exp(-21991.148f / sr);
    // Pre-delay knob 0..1 maps to 0..200 ms: 0.1 at 48 kHz gives 960 samples.
    const int32_t preSamples = static_cast<int32_t>(predelayCurrent * 200.0f * 0.001f * sr);
    const float shimmerFeed = shimmerCurrent * 0.35f * shimmerLimit;
    // Each line read swings by up to ±0.6 ms, ±28.8 samples at 48 kHz.
    const float modDepth = 0.0006f * sr;
    const float window = 0.06f * sr;

    // The modulation phase only moves between blocks, so each line's offset is constant here.
    float modOffset[lineCount];
    for (int k = 0; k < lineCount; ++k)
        modOffset[k] = modDepth * std::sin(twoPi * modPhase[k]);

    const int32_t preLength = static_cast<int32_t>(preDelay.buffer.size());
    const int32_t shimmerLength = static_cast<int32_t>(shimmerBuffer.buffer.size());
    const float nf = static_cast<float>(n);

    for (int i = 0; i < n; ++i) {
        const float xL = left[i];
        const float xR = right != nullptr ? right[i] : left[i];

        preDelay.buffer[preDelay.writePos] = 0.5f * (xL + xR);
        // With zero pre-delay this reads the sample just written.
        float signal = preDelay.buffer[wrapIndex(preDelay.writePos - preSamples + preLength, preLength)];
        preDelay.writePos = wrapIndex(preDelay.writePos + 1, preLength);

        for (int d = 0; d < diffuserCount; ++d) {
            ReverbDelay& diff = diffusers[d];
            const int32_t size = diffuserDelay[d] + 1;
            // Stores w = x + g·old and outputs old − g·w, the all-pass form with g = diffusion.
            const float oldest = diff.buffer[wrapIndex(diff.writePos + 1, size)];
            const float w = signal + diffusion * oldest;
            diff.buffer[diff.writePos] = w;
            diff.writePos = wrapIndex(diff.writePos + 1, size);
            signal = oldest - diffusion * w;
        }
        const float q = signal;

        float o[lineCount];
        // Runs from 1/n to 1, so the last sample uses exactly the new length and gain.
        const float frac = static_cast<float>(i + 1) / nf;
        for (int k = 0; k < lineCount; ++k) {
            ReverbLine& line = lines[k];
            float len = lineLength[k];
            float gain = lineGain[k];
            if (interpolate) {
                len = prevLineLength[k] + (len - prevLineLength[k]) * frac;
                gain = prevLineGain[k] + (gain - prevLineGain[k]) * frac;
            }
            const float r = static_cast<float>(line.writePos) - (len + modOffset[k]);
            const float v = readInterpolated(line.buffer, r);
            line.state += (v - line.state) * dampCoef;
            o[k] = line.state * gain;
        }

        // Even lines feed left and odd lines feed right, with alternating signs, read before the
        // matrix mixes them.
        const float wetL = 0.6f * (o[0] - o[2] + o[4] - o[6]);
        const float wetR = 0.6f * (o[1] - o[3] + o[5] - o[7]);

        float h[lineCount];
        for (int k = 0; k < lineCount; ++k)
            h[k] = o[k];
        // In-place butterflies with spans 1, 2 and 4 give the unnormalized 8×8 Hadamard product of
        // the line outputs.
        for (int span = 1; span < lineCount; span *= 2) {
            for (int start = 0; start < lineCount; start += 2 * span) {
                for (int j = start; j < start + span; ++j) {
                    const float a = h[j];
                    const float b = h[j + span];
                    h[j] = a + b;
                    h[j + span] = a - b;
                }
            }
        }

        for (int k = 0; k < lineCount; ++k) {
            ReverbLine& line = lines[k];
            const int32_t length = static_cast<int32_t>(line.buffer.size());
            // Each line gets its mixed feedback, the diffused input and the previous sample's
            // shimmer output.
            line.buffer[line.writePos] = h[k] * hadamardScale + 0.35f * q + shimmerFeed * shimmerValue;
            line.writePos = wrapIndex(line.writePos + 1, length);
        }

        if (shimmerFeed > 0.0f) {
            const int32_t wp = shimmerBuffer.writePos;
            shimmerBuffer.buffer[wp] = 0.5f * (wetL + wetR);
            const float a = shimmerBuffer.state;
            float b = a + 0.5f;
            if (b >= 1.0f)
                b = a - 0.5f;
            // Two heads half a cycle apart whose delay shrinks one sample per sample: double speed, an octave up.
            const float va = readInterpolated(shimmerBuffer.buffer,
                                              static_cast<float>(wp) - ((1.0f - a) * window + 1.0f));
            const float vb = readInterpolated(shimmerBuffer.buffer,
                                              static_cast<float>(wp) - ((1.0f - b) * window + 1.0f));
            const float sa = std::sin(pi * a);
            const float sb = std::sin(pi * b);
            // The sin² windows of two heads half a cycle apart sum to 1, so the crossfade hides
            // each head's jump back; tanh bounds what is fed back.
            const float y = std::tanh(va * (sa * sa) + vb * (sb * sb));
            shimmerState += (y - shimmerState) * shimmerCoef;
            shimmerValue = shimmerState;
            shimmerBuffer.writePos = wrapIndex(wp + 1, shimmerLength);
            // Each head's delay falls from window + 1 to 1 sample over one window length, then
            // jumps back.
            float next = a + 1.0f / window;
            if (next >= 1.0f)
                next -= 1.0f;
            shimmerBuffer.state = next;
        } else {
            // With no shimmer, the history and phase stay frozen and nothing is fed back.
            shimmerValue = 0.0f;
        }

        if (ramp) {
            gW += (wet - gW) * rampCoef;
            // Snapping within 1e-6 lets a later block find equal values and skip the ramp.
            if (std::fabs(gW - wet) < 0.000001f)
                gW = wet;
            gD += (dry - gD) * rampCoef;
            if (std::fabs(gD - dry) < 0.000001f)
                gD = dry;
            left[i] = xL * gD + wetL * gW;
            if (right != nullptr)
                right[i] = xR * gD + wetR * gW;
        } else {
            left[i] = xL * dry + wetL * wet;
            if (right != nullptr)
                right[i] = xR * dry + wetR * wet;
        }
    }

    // Keeps where the ramp ended so the next block resumes from there.
    if (ramp) {
        lastWet = gW;
        lastDry = gD;
    }
    for (int k = 0; k < lineCount; ++k) {
        // Phases advance by the block's length in cycles; a single wrap suffices because a block
        // is far shorter than any modulation period.
        modPhase[k] += nf * modRateHz[k] / sr;
        if (modPhase[k] >= 1.0f)
            modPhase[k] -= 1.0f;
    }
}

} // namespace velmora::dsp
