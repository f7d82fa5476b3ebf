/*
 * Turns knobs into an LFO's rate, sync note value and wave, then advances it once per 32-sample
 * block. process smooths the amplitude, takes its rate from the tempo and note value or the free
 * rate, scales that by 256^rateInput and caps it at 50 Hz. It then steps a ramp/triangle/square
 * core and a sample-and-hold value, and adds up whichever waves are on. setRate and setSync set
 * ratesDirty so that the next process works out the slopes again.
 */
#include "Lfo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace velmora::dsp {

namespace {

constexpr float rateLawHz[11] = {1e-5f, 0.0125f, 0.02f, 0.0833f, 0.384f, 1.0f,
                                 1.8f,  3.84f,   10.0f, 25.0f,   31.5f};

// Note values for sync by knob sixteenth: negative g means one cycle per -g beats.
constexpr float syncMultipliers[16] = {-8.0f, -7.0f, -6.0f, -5.0f, -4.0f, -3.0f, -2.0f, 1.0f,
                                       2.0f,  3.0f,  4.0f,  5.0f,  6.0f,  7.0f,  8.0f,  9.0f};

constexpr float maxRateHz = 50.0f;

}  // namespace

float lfoRateHz(float knob)
{
    if (!(knob < 1.0f))
        return rateLawHz[10] * 0.5f;
    if (knob < 0.0f)
        return rateLawHz[0] * 0.5f;
    const float p = knob * 10.0f;
    const int i = static_cast<int>(p);
    const float f = p - static_cast<float>(i);
    // The table is interpolated linearly and the result halved. Knob 0.55 gives p = 5.5 and (1.0 +
    // 1.8) / 2 = 1.4, so 0.7 Hz.
    return ((1.0f - f) * rateLawHz[i] + f * rateLawHz[i + 1]) * 0.5f;
}

void Lfo::prepare(double rate)
{
    sampleRate = static_cast<float>(rate);
    amplitudeCoef = 1.0f - std::exp(-4.0f / (static_cast<float>(rate) * 0.001f));
    smoothedAmplitude = 0.0f;
    ramp = 0.0;
    triangle = 0.0;
    squareValue = 0.0f;
    holdCount = 0;
    seed = 0;
    heldValue = 0.0f;
    output = 0.0f;
    rising = false;
    ratesDirty = true;
}

void Lfo::setRate(float knob)
{
    freeRateHz = std::max(1e-5f, lfoRateHz(knob));
    int k = 0;
    // Counts the sixteenths the knob has reached. Knob 0.5 passes j = 1..8, so k = 8 and the
    // multiplier is 2.
    for (int j = 1; j <= 15; ++j)
        if (knob >= static_cast<float>(j) / 16.0f)
            ++k;
    syncMultiplier = syncMultipliers[k];
    ratesDirty = true;
}

void Lfo::setSync(bool on)
{
    syncOn = on;
    tempoBpm = 120.0;
    ratesDirty = true;
}

void Lfo::setWave(float knob)
{
    const float v = 4.0f * knob + 0.5f;
    // Range test before the cast: (int) of an out-of-range float is undefined.
    const int index = (v > -1.0f && v < 5.0f) ? static_cast<int>(v) : -1;
    rampOn = index == 2 || index == 3;
    squareOn = index == 1;
    triangleOn = index == 0;
    holdOn = index == 4;
    rampSign = index == 3 ? -1.0f : 1.0f;
    wave = index < 0 ? 0 : index;
    coreOn = rampOn || squareOn || triangleOn;
}

void Lfo::process(float amplitudeInput, float rateInput)
{
    float a = smoothedAmplitude + ((amplitudeInput + amplitude) - smoothedAmplitude) * amplitudeCoef;
    if (static_cast<double>(a) < 1e-20)
        a = 0.0f;
    smoothedAmplitude = a;

    float baseRate;
    if (syncOn) {
        const float tempo = static_cast<float>(tempoBpm);
        const float g = syncMultiplier;
        // 120 BPM with g = 2 gives 4 Hz, and g = -4 gives 120 / 240 = 0.5 Hz.
        baseRate = g >= 0.0f ? tempo * g * 0.016666668f : tempo / (g * -60.0f);
    } else {
        baseRate = freeRateHz;
    }

    const float rate = rateInput != 0.0f ? std::pow(256.0f, rateInput) * baseRate : baseRate;
    bool recompute = false;
    if (rate != rateHz || ratesDirty) {
        rateHz = rate;
        period = 1.0f / rate;
        recompute = true;
    }
    if (rateHz > maxRateHz) {
        rateHz = maxRateHz;
        // The cap comes after the recompute test, so a clamped rate keeps recomputing while rate
        // differs from the stored 50 Hz.
        period = 0.02f;
    }
    if (recompute) {
        lowerBound = -1.0;
        ratesDirty = false;
        fallRate = 2.0 * static_cast<double>(rateHz) / (1.0 - static_cast<double>(symmetry));
        riseRate = 2.0 * static_cast<double>(rateHz) / static_cast<double>(symmetry);
        upperBound = static_cast<double>(2.0f - static_cast<float>(fallRate) * symmetry * period);
    }

    if (holdOn) {
        // Holds for sampleRate / (64 * rate) blocks: 750 blocks, or 24,000 samples, at 48 kHz and
        // 1 Hz.
        if (sampleRate / (rateHz * 64.0f) > static_cast<float>(holdCount)) {
            // A deeply slowed rate can hold for longer than the counter's range.
            if (holdCount < INT32_MAX)
                ++holdCount;
        } else {
            seed = seed * 196314165u + 907633515u;
            holdCount = 0;
            // The seed, read as a signed 32-bit value and scaled by about 2^-31, falls in -1..1
            // times the amplitude.
            heldValue = a * 4.656612873e-10f * static_cast<float>(static_cast<int32_t>(seed));
        }
    }

    if (coreOn) {
        // Seconds per block, since process runs once per 32 samples.
        const double dt = static_cast<double>(32.0f / sampleRate);
        ramp -= dt * fallRate;
        if (!rising) {
            triangle = ramp;
            // Passing -1 wraps the ramp up by 2 and starts the triangle's rising phase.
            if (ramp < lowerBound) {
                ramp += 2.0;
                rising = true;
                squareValue = 0.0f;
            }
        } else {
            triangle += dt * riseRate;
            // The rising triangle hands back to the ramp once the ramp falls below upperBound.
            if (ramp < upperBound) {
                triangle = ramp;
                rising = false;
                squareValue = 1.0f;
            }
        }
    }

    float sum = 0.0f;
    if (rampOn)
        sum += static_cast<float>(static_cast<double>(a) * ramp) * rampSign;
    if (squareOn)
        sum += (squareValue - 0.5f) * 2.0f * a;
    if (triangleOn)
        sum += a * 0.8f * (static_cast<float>(triangle) + 0.5f);
    if (holdOn)
        sum += heldValue;
    output = sum;
}

}  // namespace velmora::dsp
