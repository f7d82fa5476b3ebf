/*
 * Tests for Reverb, covering the decay law, coefficient values, measured RT60, long-run stability
 * with shimmer, bypass at zero mix, recovery from bypass, the dry ramp, pre-delay and shimmer.
 * setUp sets the knob targets, then calls prepare, then sets snapMix. run processes a buffer in
 * place in 32-sample blocks. measureRt60 and amplitudeAt analyse the output that run leaves
 * behind.
 */
#include "Reverb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <numbers>
#include <random>
#include <vector>

using velmora::dsp::Reverb;
using velmora::dsp::reverbDecaySeconds;

namespace {

constexpr double rate = 48000.0;
constexpr int block = 32;

// Field order matches the positional brace initialisers in the tests: mix, size, decay, tone,
// predelay, shimmer.
struct Knobs {
    float mix = 1.0f;
    float size = 0.6f;
    float decay = 0.5f;
    float tone = 0.6f;
    float predelay = 0.0f;
    float shimmer = 0.0f;
};

// As the engine does it: targets first, then prepare and a snapping full application.
void setUp(Reverb& r, const Knobs& k, double sampleRate = rate)
{
    r.mixTarget = k.mix;
    r.sizeTarget = k.size;
    r.decayTarget = k.decay;
    r.toneTarget = k.tone;
    r.predelayTarget = k.predelay;
    r.shimmerTarget = k.shimmer;
    r.prepare(sampleRate);
    r.snapMix = true;
}

// Runs the input through in 32-sample blocks, as the render loop does.
void run(Reverb& r, std::vector<float>& left, std::vector<float>& right)
{
    // Only whole blocks are processed, and a trailing partial block is left unchanged. The tail
    // test rounds its length down to a multiple of 32 for this reason.
    for (size_t i = 0; i + block <= left.size(); i += block)
        r.process(left.data() + i, right.data() + i, block);
}

// RT60 from the Schroeder energy decay curve, fitted between -5 and -35 dB.
double measureRt60(const std::vector<float>& left, const std::vector<float>& right)
{
    // Backward integration: edc[i] is the stereo energy from sample i to the end. The extra final
    // element is a zero so the recurrence can start.
    std::vector<double> edc(left.size() + 1, 0.0);
    for (size_t i = left.size(); i-- > 0;)
        edc[i] = edc[i + 1] + double(left[i]) * left[i] + double(right[i]) * right[i];
    const double total = edc[0];
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int count = 0;
    for (size_t i = 0; i < left.size(); ++i) {
        // The decay curve in dB relative to the total energy. Only the −5 to −35 dB span enters
        // the least-squares line, which keeps out the onset and the noise floor.
        const double db = 10.0 * std::log10(edc[i] / total);
        if (db > -5.0 || db < -35.0)
            continue;
        const double t = double(i) / rate;
        sx += t;
        sy += db;
        sxx += t * t;
        sxy += t * db;
        ++count;
    }
    // Least-squares slope in dB per second. A slope of −30 dB/s gives an RT60 of 2 s.
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx); // dB per second
    return -60.0 / slope;
}

// Amplitude of the component at freqHz (the window holds whole periods).
double amplitudeAt(const float* x, int n, double freqHz)
{
    // Correlates the signal with a cosine and a sine at freqHz. Over whole periods the cross terms
    // cancel, and 2 / n scales the magnitude to peak amplitude.
    double c = 0, s = 0;
    for (int i = 0; i < n; ++i) {
        const double ph = 2.0 * std::numbers::pi * freqHz * i / rate;
        c += x[i] * std::cos(ph);
        s += x[i] * std::sin(ph);
    }
    return 2.0 * std::hypot(c, s) / n;
}

} // namespace

// Knob 0 gives 0.3 s and knob 1 gives 20 s. Knob 0.5 gives √(0.3 × 20) = 2.449 s, the geometric
// mean, and knobs outside 0 to 1 clamp.
TEST(ReverbDecayLaw, KnobToSeconds)
{
    const struct { float x; float seconds; } cases[] = {
        {0.0f, 0.3f}, {0.5f, 2.449f}, {1.0f, 20.0f}, {-0.5f, 0.3f}, {3.0f, 20.0f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(reverbDecaySeconds(c.x), c.seconds, 0.001f) << "x = " << c.x;
}

TEST(ReverbCoefficients, LineGainsAndShimmerLimit)
{
    Reverb def;
    setUp(def, Knobs{});
    EXPECT_NEAR(def.lineGain[0], 0.8775f, 0.0005f);
    EXPECT_NEAR(def.lineGain[7], 0.7642f, 0.0005f);
    EXPECT_NEAR(def.shimmerLimit, 0.49f, 0.005f);

    Reverb big;
    setUp(big, Knobs{1.0f, 1.0f, 1.0f, 0.6f, 0.0f, 0.0f});
    EXPECT_NEAR(big.lineGain[0], 0.977f, 0.001f);
    EXPECT_NEAR(big.lineGain[7], 0.954f, 0.001f);
    EXPECT_NEAR(big.shimmerLimit, 0.09f, 0.005f);

    // The damping corner is capped at 0.45 x rate.
    Reverb bright;
    setUp(bright, Knobs{1.0f, 0.6f, 0.5f, 1.0f, 0.0f, 0.0f}, 32000.0);
    // Tone 1 at 32 kHz would put the corner above the cap, so it is 0.45 × 32000 = 14400 Hz in the
    // one-pole form 1 − exp(−2π fc / fs).
    EXPECT_NEAR(bright.dampCoef, 1.0f - std::exp(-2.0f * 3.1415927f * 14400.0f / 32000.0f), 1e-6f);
}

TEST(ReverbTail, MeasuredRt60FollowsDecayLaw)
{
    for (const float decay : {0.2f, 0.5f, 0.7f}) {
        const double expected = reverbDecaySeconds(decay);
        Reverb r;
        setUp(r, Knobs{1.0f, 0.6f, decay, 1.0f, 0.0f, 0.0f});
        // The buffer is 1.2 times the expected RT60 plus 0.3 s, rounded down to whole blocks so
        // run processes all of it.
        const size_t n = size_t((expected * 1.2 + 0.3) * rate) / block * block;
        std::vector<float> left(n, 0.0f), right(n, 0.0f);
        left[0] = right[0] = 1.0f;
        run(r, left, right);
        const double rt60 = measureRt60(left, right);
        // Stores each measured RT60 in the test report under rt60_2, rt60_5 and rt60_7.
        RecordProperty("rt60_" + std::to_string(int(decay * 10)), std::to_string(rt60));
        EXPECT_NEAR(rt60, expected, 0.2 * expected) << "decay knob " << decay;
    }
}

TEST(ReverbTail, StableForOneMinuteAtLargestSizeDecayAndShimmer)
{
    Reverb r;
    // Size, decay, tone and shimmer are all at 1, the case most likely to build up.
    setUp(r, Knobs{1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f});
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    const int seconds = 60;
    double peak = 0.0;
    double lastSecondEnergy = 0.0;
    double loudSecondEnergy = 0.0;
    std::vector<float> left(48000), right(48000);
    for (int s = 0; s < seconds; ++s) {
        // Noise for the first half, then silence: the tail must decay, never grow.
        for (size_t i = 0; i < left.size(); ++i) {
            left[i] = s < seconds / 2 ? noise(gen) : 0.0f;
            right[i] = s < seconds / 2 ? noise(gen) : 0.0f;
        }
        run(r, left, right);
        double energy = 0.0;
        for (size_t i = 0; i < left.size(); ++i) {
            ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i])) << "second " << s;
            peak = std::max({peak, double(std::fabs(left[i])), double(std::fabs(right[i]))});
            energy += double(left[i]) * left[i] + double(right[i]) * right[i];
        }
        // Energy of the last second of noise (s = 29) is compared with the last second of silence
        // (s = 59).
        if (s == seconds / 2 - 1)
            loudSecondEnergy = energy;
        if (s == seconds - 1)
            lastSecondEnergy = energy;
    }
    EXPECT_LT(peak, 10.0);
    // 30 s of a 20 s T60 should take about 90 dB off; ask for 40.
    EXPECT_LT(10.0 * std::log10(lastSecondEnergy / loudSecondEnergy), -40.0);
}

TEST(ReverbMix, ZeroMixIsBitExactBypass)
{
    Reverb r;
    // Only mix is 0; the other knobs keep their defaults.
    setUp(r, Knobs{0.0f});
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> left(4800), right(4800);
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = noise(gen);
        right[i] = noise(gen);
    }
    const auto inL = left, inR = right;
    run(r, left, right);
    // Vector equality is exact, so the output must match the input bit for bit. active must also
    // be false.
    EXPECT_EQ(left, inL);
    EXPECT_EQ(right, inR);
    EXPECT_FALSE(r.active);
}

TEST(ReverbMix, RaisingMixAfterBypassBringsNoOldTailBack)
{
    Reverb r;
    setUp(r, Knobs{1.0f, 1.0f, 1.0f});
    // 0.2 s of constant input leaves the large, long network ringing when the mix is turned down.
    std::vector<float> left(9600, 0.5f), right(9600, -0.25f);
    run(r, left, right);

    // Mix down to bypass while the network still rings.
    r.mixTarget = 0.0f;
    std::vector<float> silentL(32), silentR(32);
    int blocks = 0;
    // Silent blocks are processed until the reverb reports inactive, capped at 1000 blocks.
    while (r.active && blocks < 1000) {
        std::fill(silentL.begin(), silentL.end(), 0.0f);
        std::fill(silentR.begin(), silentR.end(), 0.0f);
        r.process(silentL.data(), silentR.data(), block);
        ++blocks;
    }
    ASSERT_FALSE(r.active);

    // Back up with silent input: a cleared network gives exact silence.
    r.mixTarget = 1.0f;
    std::vector<float> outL(48000, 0.0f), outR(48000, 0.0f);
    run(r, outL, outR);
    for (size_t i = 0; i < outL.size(); ++i)
        ASSERT_TRUE(outL[i] == 0.0f && outR[i] == 0.0f) << "sample " << i;
}

TEST(ReverbMix, RisingMixRampsTheDrySignalDownWithoutAJump)
{
    Reverb r;
    // The reverb starts bypassed, and 64 samples pass before the mix target rises to 1.
    setUp(r, Knobs{0.0f});
    std::vector<float> left(64, 1.0f), right(64, 1.0f);
    run(r, left, right); // bypassed
    r.mixTarget = 1.0f;
    // Until the shortest line returns (about 800 samples) the output of a constant 1 is the dry gain alone.
    std::vector<float> l(704, 1.0f), rr(704, 1.0f);
    run(r, l, rr);
    // The dry gain starts near 1, never rises, and is below 0.2 after 704 samples, about 14.7 ms
    // at 48 kHz.
    EXPECT_GT(l[0], 0.99f);
    for (size_t i = 1; i < l.size(); ++i)
        ASSERT_LE(l[i], l[i - 1]) << "sample " << i;
    EXPECT_LT(l.back(), 0.2f); // within 15 ms
}

TEST(ReverbPreDelay, FullPreDelayShiftsTheOnsetBy200Ms)
{
    // Returns the index of the first non-zero sample in either channel after an impulse, or −1 if
    // there is none.
    auto onset = [](float predelay) {
        Reverb r;
        setUp(r, Knobs{1.0f, 0.6f, 0.5f, 0.6f, predelay, 0.0f});
        std::vector<float> left(19200, 0.0f), right(19200, 0.0f);
        left[0] = right[0] = 1.0f;
        run(r, left, right);
        for (size_t i = 0; i < left.size(); ++i)
            if (left[i] != 0.0f || right[i] != 0.0f)
                return long(i);
        return -1L;
    };
    // Full pre-delay must move the onset by 9600 samples, 0.2 s at 48 kHz.
    const long none = onset(0.0f);
    const long full = onset(1.0f);
    ASSERT_GT(none, 0);
    // The lines' slow modulation moves the read point by a few samples between the two onsets.
    EXPECT_NEAR(double(full - none), 9600.0, 8.0);
}

TEST(ReverbShimmer, AddsTheOctaveAbove)
{
    // A 400 Hz sine is run for 2 s. The ratio of the 800 Hz amplitude to the 400 Hz amplitude is
    // then measured over the last second, which holds whole periods of both.
    auto octaveShare = [](float shimmer) {
        Reverb r;
        setUp(r, Knobs{1.0f, 0.6f, 0.7f, 1.0f, 0.0f, shimmer});
        std::vector<float> left(96000), right(96000);
        for (size_t i = 0; i < left.size(); ++i)
            left[i] = right[i] = 0.25f * float(std::sin(2.0 * std::numbers::pi * 400.0 * double(i) / rate));
        run(r, left, right);
        const int n = 48000;
        const float* tail = left.data() + left.size() - n;
        return amplitudeAt(tail, n, 800.0) / amplitudeAt(tail, n, 400.0);
    };
    // Without shimmer the octave stays under 1 % of the fundamental, and with full shimmer it
    // exceeds 10 %.
    const double without = octaveShare(0.0f);
    const double with = octaveShare(1.0f);
    EXPECT_LT(without, 0.01);
    EXPECT_GT(with, 0.1);
}
