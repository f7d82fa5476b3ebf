/*
 * Tests the chorus knob laws and the Chorus processor, measuring the processor only through its
 * outputs and a few exposed fields. The laws map a 0..1 knob to rate in Hz, depth amount and type
 * index, and clamp inputs outside that range. The delay helper sends an impulse every 2400 samples
 * through both channels, turns each echo's centroid into a tap delay, and a least-squares sine fit
 * then gives the swing's amplitude. The other tests check how many tap pairs sound per type, the
 * 10 ms pair-gain ramp, dry pass-through, the first read after prepare, and that feedBypassed
 * writes only the ring.
 */
#include "Chorus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace velmora::dsp;

// The cases include out-of-range knobs (3.0 and -0.2), which clamp to the end values, and the
// largest float below 1.
TEST(ChorusLaws, EdgeValues)
{
    struct Case { float x; float rate; float depth; };
    const Case cases[] = {
        { 0.0f, 0.0001f, 0.0001f }, { 0.3f, 0.2f, 0.02f }, { 0.6f, 0.5f, 0.1f }, { 0.95f, 0.9f, 0.45f },
        { 1.0f, 1.0f, 0.5f }, { 3.0f, 1.0f, 0.5f }, { -0.2f, 0.0001f, 0.0001f }, { 0.99999994f, 1.0f, 0.5f },
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(chorusRateHz(c.x), c.rate, 1e-5f) << c.x;
        EXPECT_NEAR(chorusDepthAmount(c.x), c.depth, 1e-5f) << c.x;
    }
    // The pairs of inputs bracket the type boundaries from both sides; 1.0 and -1.0 clamp to the
    // last and first type.
    EXPECT_EQ(chorusTypeIndex(0.2333f), 0);
    EXPECT_EQ(chorusTypeIndex(0.23333335f), 1);
    EXPECT_EQ(chorusTypeIndex(0.56666666f), 2);
    EXPECT_EQ(chorusTypeIndex(1.0f), 2);
    EXPECT_EQ(chorusTypeIndex(-1.0f), 0);
}

namespace {

constexpr double sampleRate = 48000.0;
constexpr int impulseSpacing = 2400;   // 50 ms: longer than the longest tap, so every echo is unambiguous

// Delay of pair 1 in ms, sampled once per impulse: impulses go in, the centroid of each negated
// B-spline echo gives the tap position (centroid = position + 0.5 samples). The stereo offsets swing
// in opposite directions around 2.5 ms, so the mean of left and right removes them.
struct DelaySeries {
    std::vector<double> timeSeconds;
    std::vector<double> delayMs;
};

// total is the settle time plus the measured time at 48 kHz; blocks go through process with a
// shorter last block.
DelaySeries measurePairOneDelay(Chorus& chorus, double seconds, double settleSeconds)
{
    const int total = static_cast<int>((seconds + settleSeconds) * sampleRate);
    std::vector<float> left(static_cast<size_t>(total), 0.0f);
    for (int n = 0; n < total; n += impulseSpacing)
        left[static_cast<size_t>(n)] = 1.0f;
    std::vector<float> right = left;
    for (int n = 0; n < total; n += blockSize)
        chorus.process(left.data() + n, right.data() + n, std::min(blockSize, total - n));

    DelaySeries series;
    // Integer division rounds the settle point down to an impulse, e.g. 1 s gives 48000 / 2400 =
    // 20, so sample 48000.
    const int firstImpulse = static_cast<int>(settleSeconds * sampleRate) / impulseSpacing * impulseSpacing;
    for (int t0 = firstImpulse; t0 + impulseSpacing <= total; t0 += impulseSpacing) {
        double centroid[2] = {};
        const std::vector<float>* sides[2] = { &left, &right };
        for (int s = 0; s < 2; ++s) {
            double sum = 0.0, weighted = 0.0;
            // The window skips the impulse's own sample and stops before the next impulse.
            for (int n = t0 + 1; n < t0 + impulseSpacing; ++n) {
                const double w = -(*sides[s])[static_cast<size_t>(n)];   // the taps are negated
                sum += w;
                weighted += w * n;
            }
            // Subtracting the impulse time and the echo shape's half-sample offset leaves the tap
            // delay in samples.
            centroid[s] = weighted / sum - t0 - 0.5;
        }
        // Converts samples to ms, dividing by 48 at 48 kHz.
        const double meanPositionMs = 0.5 * (centroid[0] + centroid[1]) / (sampleRate * 0.001);
        series.timeSeconds.push_back(t0 / sampleRate);
        // The left/right mean still carries the 2.5 ms centre of the offsets, so it is taken off.
        series.delayMs.push_back(meanPositionMs - 2.5);
    }
    return series;
}

// Amplitude of a sine of known frequency through the points (least squares with an offset).
double fittedAmplitude(const std::vector<double>& t, const std::vector<double>& y, double hz)
{
    // Normal equations for y = a sin + b cos + c, kept as a 3x4 augmented matrix.
    double m[3][4] = {};
    for (size_t i = 0; i < t.size(); ++i) {
        const double basis[3] = { std::sin(2 * M_PI * hz * t[i]), std::cos(2 * M_PI * hz * t[i]), 1.0 };
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c)
                m[r][c] += basis[r] * basis[c];
            m[r][3] += basis[r] * y[i];
        }
    }
    // Gaussian elimination without pivoting; the sin, cos and constant columns keep the diagonal
    // non-zero.
    for (int p = 0; p < 3; ++p)
        for (int r = p + 1; r < 3; ++r) {
            const double f = m[r][p] / m[p][p];
            for (int c = p; c < 4; ++c)
                m[r][c] -= f * m[p][c];
        }
    double x[3];
    // Back substitution from the last row up gives a, b, c.
    for (int r = 2; r >= 0; --r) {
        double s = m[r][3];
        for (int c = r + 1; c < 3; ++c)
            s -= m[r][c] * x[c];
        x[r] = s / m[r][r];
    }
    // The amplitude is sqrt(a^2 + b^2); the offset c is dropped.
    return std::hypot(x[0], x[1]);
}

} // namespace

// The pair-1 delay swings as 20 ms x 4^(depth x sine) at the rate of the law.
TEST(Chorus, ModulationRateAndDepthFollowTheLaws)
{
    struct Case { float rateKnob; float depthKnob; };
    const Case cases[] = { { 1.0f, 1.0f }, { 0.3f, 1.0f }, { 0.6f, 0.6f }, { 1.0f, 0.45f } };
    for (const Case& c : cases) {
        Chorus chorus;
        chorus.prepare(sampleRate);
        chorus.setParameters(c.rateKnob, c.depthKnob, 1.0f, 0.0f);
        const double hz = chorusRateHz(c.rateKnob);
        const double depth = chorusDepthAmount(c.depthKnob);
        // Three modulator periods, measured after one second of settling.
        const DelaySeries s = measurePairOneDelay(chorus, 3.0 / hz, 1.0);

        std::vector<double> exponent;   // log4(delay / 20 ms) = depth x modulator
        for (double d : s.delayMs)
            exponent.push_back(std::log(d / 20.0) / std::log(4.0));

        // rate: upward zero crossings of the exponent, interpolated
        std::vector<double> crossings;
        // The crossing time is interpolated linearly between the two samples around the sign
        // change.
        for (size_t i = 1; i < exponent.size(); ++i)
            if (exponent[i - 1] < 0.0 && exponent[i] >= 0.0) {
                const double f = exponent[i - 1] / (exponent[i - 1] - exponent[i]);
                crossings.push_back(s.timeSeconds[i - 1] + f * (s.timeSeconds[i] - s.timeSeconds[i - 1]));
            }
        ASSERT_GE(crossings.size(), 2u) << "rate knob " << c.rateKnob;
        // N crossings span N - 1 periods.
        const double measuredHz = (crossings.size() - 1) / (crossings.back() - crossings.front());
        EXPECT_NEAR(measuredHz, hz, hz * 0.005) << "rate knob " << c.rateKnob;

        // The tolerance is 2% of the depth plus 1e-3 for small depths.
        EXPECT_NEAR(fittedAmplitude(s.timeSeconds, exponent, hz), depth, depth * 0.02 + 1e-3)
            << "depth knob " << c.depthKnob;
    }
}

// With dry/wet 1 a constant input comes back negated once per sounding tap pair.
TEST(Chorus, TapPairsPerTypeOnAConstantInput)
{
    for (int type = 0; type < 3; ++type) {
        Chorus chorus;
        chorus.prepare(sampleRate);
        // The knobs 0.1, 0.433 and 0.767 fall in types 0, 1 and 2; type k sounds k + 1 pairs, so
        // 0.25 comes back as -0.25(k + 1).
        chorus.setParameters(0.5f, 0.5f, 1.0f, type / 3.0f + 0.1f);
        float l[blockSize], r[blockSize];
        for (int b = 0; b < 750; ++b) {   // 500 ms: the 40 ms smoothing has snapped to its targets
            std::fill(l, l + blockSize, 0.25f);
            std::fill(r, r + blockSize, 0.25f);
            chorus.process(l, r);
        }
        for (int n = 0; n < blockSize; ++n) {
            EXPECT_NEAR(l[n], -0.25f * (type + 1), 1e-5f) << "type " << type;
            EXPECT_NEAR(r[n], -0.25f * (type + 1), 1e-5f) << "type " << type;
        }
    }
}

// A pair switched off ramps out over 10 ms and its modulator stands still until it sounds again.
TEST(Chorus, PairGainsRampOverTenMs)
{
    Chorus chorus;
    chorus.prepare(sampleRate);
    // Type knob 1 sounds all three pairs, so pair 3 is at full gain after one block.
    chorus.setParameters(1.0f, 1.0f, 1.0f, 1.0f);
    float l[blockSize] = {}, r[blockSize] = {};
    chorus.process(l, r);
    EXPECT_EQ(chorus.pair3Gain, 1.0f);
    chorus.setParameters(1.0f, 1.0f, 1.0f, 0.0f);
    int samples = 0;
    // Single-sample steps count exactly how long the ramp lasts: 480 samples is 10 ms at 48 kHz.
    while (chorus.pair3Gain > 0.0f && samples < 10000) {
        chorus.process(l, r, 1);
        ++samples;
    }
    EXPECT_NEAR(samples, 480, 1);
    // Once pair 3 is silent, its modulator phase is recorded to show it no longer advances.
    const float phase = chorus.modulators[2].phase;
    for (int b = 0; b < 10; ++b)
        chorus.process(l, r);
    EXPECT_EQ(chorus.modulators[2].phase, phase);
}

TEST(Chorus, DryOnlyPassesInputAndKeepsFeedingTheRing)
{
    Chorus chorus;
    chorus.prepare(sampleRate);
    // Dry/wet 0 with type 1; the first 750 blocks let the gain smoothing settle before the outputs
    // are checked.
    chorus.setParameters(0.5f, 0.5f, 0.0f, 1.0f);
    float l[blockSize], r[blockSize];
    for (int b = 0; b < 800; ++b) {
        for (int n = 0; n < blockSize; ++n) {
            l[n] = std::sin(0.01f * (b * blockSize + n));
            r[n] = 0.5f * l[n];
        }
        float inL[blockSize], inR[blockSize];
        std::copy(l, l + blockSize, inL);
        std::copy(r, r + blockSize, inR);
        chorus.process(l, r);
        if (b >= 750) {
            for (int n = 0; n < blockSize; ++n) {
                ASSERT_EQ(l[n], inL[n]);
                ASSERT_EQ(r[n], inR[n]);
            }
            // The newest ring entry, with the index wrapped by the mask, is the mean of the last
            // left and right input samples.
            EXPECT_EQ(chorus.ring[(chorus.writePos - 1u) & Chorus::ringMask], 0.5f * (inL[blockSize - 1] + inR[blockSize - 1]));
        }
    }
}

TEST(Chorus, FirstSampleAfterPrepareReadsTheWritePosition)
{
    Chorus chorus;
    chorus.prepare(sampleRate);
    chorus.setParameters(0.5f, 0.5f, 1.0f, 0.0f);
    // feed a history so that ring[writePos - 1] is known
    float l[1] = { 0.8f }, r[1] = { 0.4f };
    // Stores one sample in the ring: 0.5 x (0.8 + 0.4) = 0.6.
    chorus.feedBypassed(l, r, 1);
    // Snapped gains with zero delay factors and offsets put every tap at zero distance, fully wet.
    chorus.snapGains = true;
    for (float& f : chorus.delayFactor)
        f = 0.0f;
    chorus.offsetLeftMs = chorus.offsetRightMs = 0.0f;
    chorus.wetCurrent = 1.0f;
    chorus.dryCurrent = 0.0f;
    l[0] = 0.2f;
    r[0] = 0.2f;
    chorus.process(l, r, 1);
    // Half of the new mono mean 0.2 plus half of the stored 0.6, negated, is -0.4.
    const float expected = -(0.5f * 0.2f + 0.5f * 0.6f);
    EXPECT_NEAR(l[0], expected, 1e-6f);
    EXPECT_NEAR(r[0], expected, 1e-6f);
}

TEST(Chorus, FeedBypassedTouchesOnlyTheRing)
{
    Chorus chorus;
    // No prepare; the check is only that feedBypassed changes nothing but the ring and writePos.
    chorus.setParameters(0.7f, 0.7f, 0.7f, 0.7f);
    const float wet = chorus.wetCurrent;
    const float phase0 = chorus.modulators[0].phase;
    float l[blockSize], r[blockSize];
    std::fill(l, l + blockSize, 1.0f);
    std::fill(r, r + blockSize, 3.0f);
    chorus.feedBypassed(l, r);
    EXPECT_EQ(chorus.writePos, static_cast<uint32_t>(blockSize));
    // Each ring entry is the mean of left 1 and right 3.
    EXPECT_EQ(chorus.ring[5], 2.0f);
    EXPECT_EQ(l[0], 1.0f);
    EXPECT_EQ(chorus.wetCurrent, wet);
    EXPECT_EQ(chorus.modulators[0].phase, phase0);
}
