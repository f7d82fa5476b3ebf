/*
 * A stereo chorus that writes the mono sum of each left and right pair into a ring buffer and
 * reads up to three tap pairs back from it, one tap for the left side and one for the right. Each
 * pair's delay is the base delay times 4 raised to a sine LFO value scaled by depth. A fourth slow
 * LFO moves the left and right offsets in opposite directions. setParameters only sets targets,
 * process glides toward them sample by sample, and feedBypassed keeps the ring filled while the
 * effect is bypassed.
 */
#include "Chorus.h"

#include <algorithm>
#include <cmath>

namespace velmora::dsp {

namespace {

constexpr float ratePoints[11] = { 0.0001f, 0.01f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 1.0f };
constexpr float depthPoints[11] = { 0.0001f, 0.001f, 0.01f, 0.02f, 0.05f, 0.07f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f };

// Linear interpolation between 11 points placed at x = 0, 0.1, ..., 1. For x = 0.25, position is
// 2.5, so the rate is halfway between 0.1 and 0.2, giving 0.15 Hz. A NaN fails x >= 0 and returns
// the first point.
float elevenPointLaw(const float (&points)[11], float x)
{
    if (x >= 1.0f)
        return points[10];
    if (!(x >= 0.0f))
        return points[0];
    const float position = 10.0f * x;
    int i = static_cast<int>(position);
    if (i > 9)
        i = 9; // 10x can round up to 10 for x just below 1
    const float t = position - static_cast<float>(i);
    return (1.0f - t) * points[i] + t * points[i + 1];
}

constexpr double twoPi = 6.283185307179586;

} // namespace

float chorusRateHz(float x) { return elevenPointLaw(ratePoints, x); }

float chorusDepthAmount(float x) { return elevenPointLaw(depthPoints, x); }

// The index is the number of extra tap pairs that process enables: below about 0.233 none, below
// about 0.567 one, and otherwise two.
int chorusTypeIndex(float x)
{
    if (x < 0.23333335f)
        return 0;
    if (x < 0.56666666f)
        return 1;
    return 2;
}

void ChorusLfo::advance(const float* sineTable)
{
    // Phase is counted in table steps, 8192 per cycle. A 0.15 Hz LFO at 48 kHz advances 0.0256
    // steps per sample. The wrap keeps phase at or below 8191, so the j + 1 read reaches at most
    // the guard entry.
    float a = sampleTime * 8192.0f * rateHz + phase;
    while (a > 8191.0f)
        a -= 8192.0f;
    phase = a;
    const int j = static_cast<int>(a);
    const float u = a - static_cast<float>(j);
    value = (1.0f - u) * sineTable[j] + u * sineTable[j + 1];
}

Chorus::Chorus()
    : ring(new float[ringSize]())
    , sineTable(new float[sineSize + 1])
    , exp4Table(new float[exp4Size])
{
    for (int i = 0; i < sineSize; ++i)
        sineTable[i] = static_cast<float>(std::sin(twoPi * static_cast<double>(i) / 8192.0));
    // The guard entry repeats entry 0, so interpolation at the top of the table runs back into the
    // start of the cycle.
    sineTable[sineSize] = sineTable[0];
    // 4^(i/4095 - 1) is 0.25 at index 0, 1 at index 4095 and 4 at index 8190.
    for (int i = 0; i < exp4Size; ++i)
        exp4Table[i] = static_cast<float>(std::pow(4.0, static_cast<double>(i) / 4095.0 - 1.0));
    // Preparing at 48 kHz here lets the object process audio before a host rate is known.
    prepare(48000.0);
}

void Chorus::prepare(double newSampleRate)
{
    wetTarget = dryTarget = wetCurrent = dryCurrent = 0.5f;
    sampleRate = static_cast<float>(newSampleRate);
    samplesPerMs = sampleRate * 0.001f;
    // This gives a 40 ms one-pole glide, about 0.00052 per sample at 48 kHz.
    smoothCoef = static_cast<float>(1.0 - std::exp(-1.0 / (static_cast<double>(sampleRate) * 0.04)));
    std::fill(ring.get(), ring.get() + ringSize, 0.0f);
    writePos = 0;
    // The base delay starts at 5 ms against a target of 20 ms, so the first blocks glide upward.
    baseDelayCurrentMs = 5.0f;
    for (ChorusLfo& m : modulators) {
        m.sampleTime = 1.0f / sampleRate;
        m.phase = 0.0f;
        m.value = 0.0f;
        m.rateHz = 0.015f;
    }
    depthCurrent = 0.5f;
    std::fill(std::begin(delayFactor), std::end(delayFactor), 0.0f);
    offsetAmount = 0.1f;
    offsetLeftMs = offsetRightMs = 0.0f;
    snapGains = true;
    // The pair gains ramp from 0 to 1 over 10 ms, which is 480 samples at 48 kHz.
    gainStep = 1.0f / (sampleRate * 0.01f);
}

void Chorus::setParameters(float rateKnob, float depthKnob, float dryWet, float typeKnob)
{
    wetTarget = dryWet;
    dryTarget = 1.0f - dryWet;
    type = chorusTypeIndex(typeKnob);
    baseDelayTargetMs = 20.0f;
    depthTarget = std::min(chorusDepthAmount(depthKnob), 1.0f);
    const float r = chorusRateHz(rateKnob);
    modulators[3].rateHz = 0.02f;
    // The second and third LFOs run at 1/√2 and 1/(2√2) of the main rate. The floor keeps every
    // rate positive.
    modulators[0].rateHz = std::max(r, 0.000001f);
    modulators[1].rateHz = std::max(0.707106f * r, 0.000001f);
    offsetAmount = 0.05f;
    modulators[2].rateHz = std::max(0.353553f * r, 0.000001f);
}

// Quadratic B-spline read, negated: the wet taps enter with the opposite polarity to the dry signal.
float Chorus::tap(float positionSamples) const
{
    const int k = static_cast<int>(positionSamples);
    const float f = positionSamples - static_cast<float>(k);
    const float f2 = f * f;
    // i0 is k samples behind the write position, and i1 and i2 are one and two samples further
    // back. The three weights always sum to 1.
    const uint32_t i0 = (writePos - static_cast<uint32_t>(k)) & ringMask;
    const uint32_t i1 = (i0 - 1u) & ringMask;
    const uint32_t i2 = (i0 - 2u) & ringMask;
    const double oneMinus = 1.0 - static_cast<double>(f);
    const double sum = 0.5 * oneMinus * oneMinus * static_cast<double>(ring[i0])
                     + (0.5 + static_cast<double>(f) - static_cast<double>(f2)) * static_cast<double>(ring[i1])
                     + 0.5 * static_cast<double>(f2) * static_cast<double>(ring[i2]);
    return static_cast<float>(-sum);
}

float Chorus::factorFor(float modulatorValue) const
{
    // A modulator value times depth in the range -1 to 1 maps onto indices 0 to 8190 around 4095.
    // For example, value 0.5 at depth 0.5 gives v = 5118.75, and the factor is 4^0.25 ≈ 1.41. The
    // clamp keeps the j + 1 read within 8191.
    const float v = modulatorValue * depthCurrent * 4095.0f + 4095.0f;
    const int whole = static_cast<int>(v);
    const int j = std::max(0, std::min(whole, 8190));
    const float u = v - static_cast<float>(whole);
    return (1.0f - u) * exp4Table[j] + u * exp4Table[j + 1];
}

void Chorus::process(float* left, float* right, int numSamples)
{
    // This test is made once per call. When wet, depth and base delay are all already close, every
    // value snaps to its target and the block skips per-sample smoothing.
    const bool smooth = std::fabs(wetCurrent - wetTarget) > 0.0001f
                     || std::fabs(depthCurrent - depthTarget) > 0.0001f
                     || std::fabs(baseDelayCurrentMs - baseDelayTargetMs) > 0.01f;
    if (!smooth) {
        wetCurrent = wetTarget;
        dryCurrent = dryTarget;
        depthCurrent = depthTarget;
        baseDelayCurrentMs = baseDelayTargetMs;
    }
    const float pair2Target = type >= 1 ? 1.0f : 0.0f;
    const float pair3Target = type >= 2 ? 1.0f : 0.0f;
    // prepare sets snapGains, so the first block after it starts the pair gains at their targets
    // instead of ramping.
    if (snapGains) {
        pair2Gain = pair2Target;
        pair3Gain = pair3Target;
        snapGains = false;
    }

    auto stepGain = [this](float& gain, float target) {
        if (gain < target)
            gain = std::min(gain + gainStep, target);
        else if (gain > target)
            gain = std::max(gain - gainStep, target);
    };

    for (int i = 0; i < numSamples; ++i) {
        const float L = left[i];
        const float R = right[i];
        if (smooth) {
            wetCurrent += (wetTarget - wetCurrent) * smoothCoef;
            dryCurrent += (dryTarget - dryCurrent) * smoothCoef;
            depthCurrent += (depthTarget - depthCurrent) * smoothCoef;
            baseDelayCurrentMs += (baseDelayTargetMs - baseDelayCurrentMs) * smoothCoef;
        }
        // The write comes before the reads, so a tap at position 0 reads the current input.
        ring[writePos] = 0.5f * (L + R);

        const float d1 = delayFactor[0] * baseDelayCurrentMs;
        float wetL = tap((d1 + offsetLeftMs) * samplesPerMs);
        float wetR = tap((d1 + offsetRightMs) * samplesPerMs);

        stepGain(pair2Gain, pair2Target);
        stepGain(pair3Gain, pair3Target);

        // Pair 3's LFO advances only while its gain is above zero, and it stays frozen otherwise.
        auto addPair3 = [&]() {
            const float d3 = delayFactor[2] * baseDelayCurrentMs;
            wetL += pair3Gain * tap((d3 + offsetLeftMs) * samplesPerMs);
            wetR += pair3Gain * tap((d3 + offsetRightMs) * samplesPerMs);
            modulators[2].advance(sineTable.get());
            delayFactor[2] = factorFor(modulators[2].value);
        };
        if (pair2Gain > 0.0f) {
            const float d2 = delayFactor[1] * baseDelayCurrentMs;
            wetL += pair2Gain * tap((d2 + offsetLeftMs) * samplesPerMs);
            wetR += pair2Gain * tap((d2 + offsetRightMs) * samplesPerMs);
            if (pair3Gain > 0.0f)
                addPair3();
            modulators[1].advance(sineTable.get());
            delayFactor[1] = factorFor(modulators[1].value);
        } else if (pair3Gain > 0.0f) {
            addPair3();
        }

        // Each factor is recomputed after its taps are read, so every sample uses the factor from
        // the previous sample.
        modulators[0].advance(sineTable.get());
        delayFactor[0] = factorFor(modulators[0].value);

        // The wet taps are already negated by tap.
        left[i] = wetL * wetCurrent + L * dryCurrent;
        right[i] = wetR * wetCurrent + R * dryCurrent;

        modulators[3].advance(sineTable.get());
        const float g = modulators[3].value;
        writePos = (writePos + 1u) & ringMask;
        // With offsetAmount at 0.05, a is 2.5 ms: the left offset moves over 0 to 5 ms as 2.5(1 +
        // g), and the right moves opposite as 2.5(1 - g).
        const float a = 50.0f * offsetAmount;
        offsetLeftMs = a + a * g;
        offsetRightMs = a - a * g;
    }
}

// The ring stays current without advancing any LFO, so turning the effect back on reads recent
// audio rather than stale samples.
void Chorus::feedBypassed(const float* left, const float* right, int numSamples)
{
    for (int i = 0; i < numSamples; ++i) {
        ring[writePos] = 0.5f * (left[i] + right[i]);
        writePos = (writePos + 1u) & ringMask;
    }
}

} // namespace velmora::dsp
