// The limiter and the fade gate, measured on scripted blocks.
#include "OutputStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr double rate = 48000.0;
// The blocks are small, so per-block decisions in the gate land within 32 samples of the times the
// tests expect.
constexpr int block = 32;

// Runs the limiter over a constant stereo input and returns the left output.
std::vector<float> limit(OutputLimiter& limiter, float value, int samples)
{
    // Both channels carry the same value, so the stereo peak the limiter sees equals the left
    // sample.
    std::vector<float> left((size_t) samples, value), right((size_t) samples, value);
    for (int start = 0; start < samples; start += block)
        limiter.process(left.data() + start, right.data() + start, std::min(block, samples - start));
    return left;
}

// First sample index at which the series falls to (or below) the 1/e point between its start and end values.
int timeConstant(const std::vector<float>& y, float from, float to)
{
    // For example, falling from 1 to 0.5 the threshold is 0.5 + 0.5/e ≈ 0.684.
    const float threshold = to + (from - to) / std::exp(1.0f);
    for (size_t i = 0; i < y.size(); ++i)
        if ((from > to && y[i] <= threshold) || (from < to && y[i] >= threshold))
            return (int) i;
    return -1;
}

TEST(OutputLimiter, LeavesModerateLevelsUntouched)
{
    OutputLimiter limiter;
    limiter.prepare(rate);
    const auto out = limit(limiter, 0.5f, 4800);
    for (float v : out)
        ASSERT_EQ(v, 0.5f);
    // Exact equality: at this level the gain never moves off 1.
    EXPECT_EQ(limiter.gain, 1.0);
}

TEST(OutputLimiter, SettlesAtThresholdWithHalfMillisecondAttack)
{
    OutputLimiter limiter;
    limiter.prepare(rate);
    const auto out = limit(limiter, 1.7f, 4800);
    // 1.7 × 0.5 = 0.85, so the settled gain is 0.5.
    EXPECT_NEAR(out.back(), 0.85f, 1e-5f);
    // Before the gain has fallen, 1.7 passes almost unreduced into the soft clip above 0.9, which
    // holds it below 0.989.
    EXPECT_GT(out[0], 0.9f) << "the first samples pass the limiter's smoothing and meet the soft clip";
    for (float v : out)
        ASSERT_LE(v, 0.989f);
    // The gain falls from 1 towards 0.5 with a 0.5 ms time constant: 24 samples at 48 kHz.
    std::vector<float> gains;
    OutputLimiter probe;
    probe.prepare(rate);
    for (int i = 0; i < 200; ++i) {
        float l = 1.7f, r = 1.7f;
        probe.process(&l, &r, 1);
        gains.push_back((float) probe.gain);
    }
    // Fed one sample at a time, the gain is recorded after every sample, so the crossing index
    // equals the time constant in samples.
    EXPECT_NEAR(timeConstant(gains, 1.0f, 0.5f), 24, 1);
}

TEST(OutputLimiter, RecoversOverTwoHundredMilliseconds)
{
    OutputLimiter limiter;
    limiter.prepare(rate);
    limit(limiter, 1.7f, 4800);
    std::vector<float> gains;
    for (int i = 0; i < 120000; ++i) {
        float l = 0.1f, r = 0.1f;
        limiter.process(&l, &r, 1);
        gains.push_back((float) limiter.gain);
    }
    // 200 ms at 48 kHz is 9600 samples; the run of 120000 samples is long enough for the snap to 1
    // to occur.
    EXPECT_NEAR(timeConstant(gains, 0.5f, 1.0f), 9600, 3);
    EXPECT_EQ(limiter.gain, 1.0) << "snaps to exactly 1 once within 1e-5";
}

TEST(OutputLimiter, SoftClipCurve)
{
    // The width of the soft-clip region between the 0.9 knee and the 0.989 ceiling.
    const float k = 0.989f - 0.9f;
    // With the attack held off, the gain stays at 1 and the soft clip acts alone.
    OutputLimiter limiter;
    limiter.prepare(rate);
    limiter.attack = 0.0;
    float l = -0.95f, r = 0.3f;
    limiter.process(&l, &r, 1);
    // The excess beyond the knee is 0.05, shaped by tanh and scaled by k; the sign is kept, and
    // the right sample, below the knee, passes unchanged.
    EXPECT_FLOAT_EQ(l, -(0.9f + k * std::tanh(0.05f / k)));
    EXPECT_EQ(r, 0.3f);
    float big = 1000.0f, none = 0.0f;
    OutputLimiter fresh;
    fresh.prepare(rate);
    fresh.process(&big, &none, 1);
    // As tanh approaches 1, even 1000 ends just under the 0.989 ceiling.
    EXPECT_LE(big, 0.989f);
    EXPECT_GT(big, 0.98f);
}

TEST(OutputLimiter, MonoUsesTheLeftPeakOnly)
{
    OutputLimiter limiter;
    limiter.prepare(rate);
    std::vector<float> left(4800, 1.7f);
    // A null right channel makes the limiter run in mono on the left channel alone.
    limiter.process(left.data(), nullptr, (int) left.size());
    EXPECT_NEAR(left.back(), 0.85f, 1e-5f);
}

// Drives the gate with a scripted input level per block and records the gain the output shows.
struct GateRun {
    FadeGate gate;
    std::vector<float> shownGain;  // output / input per sample

    void run(float level, int samples)
    {
        for (int start = 0; start < samples; start += block) {
            const int n = std::min(block, samples - start);
            float l[block], r[block];
            for (int i = 0; i < n; ++i)
                l[i] = r[i] = level;
            gate.process(l, r, n);
            for (int i = 0; i < n; ++i)
                shownGain.push_back(level != 0.0f ? l[i] / level : gate.gain);
        }
    }
    int firstAtOrBelow(float g, size_t from = 0) const
    {
        for (size_t i = from; i < shownGain.size(); ++i)
            if (shownGain[i] <= g)
                return (int) i;
        return -1;
    }
    int firstAtOrAbove(float g, size_t from = 0) const
    {
        for (size_t i = from; i < shownGain.size(); ++i)
            if (shownGain[i] >= g)
                return (int) i;
        return -1;
    }
};

TEST(FadeGate, PanicTimeline)
{
    GateRun g;
    g.gate.prepare(rate);
    g.gate.request.exchange(true);
    g.run(0.5f, 960);           // tails still sounding
    // The level now sits below the 1e-4 quiet line.
    g.run(0.00005f, 4000);      // tails below 1e-4
    // Fade-out: 10 ms.
    EXPECT_NEAR(g.firstAtOrBelow(0.0f), 480, 2);
    // Held shut while the input is above 1e-4, then opened after more than 50 ms (2400 samples) of quiet blocks.
    const int opening = g.firstAtOrAbove(1e-6f, 480);
    EXPECT_GE(opening, 960 + 2400);
    // Quiet is judged per block, so the opening can come up to one block late.
    EXPECT_LE(opening, 960 + 2400 + block);
    // Fade-in: 5 ms.
    EXPECT_NEAR(g.firstAtOrAbove(1.0f, (size_t) opening) - opening, 240, 2);
}

TEST(FadeGate, NoteOnDuringTheHoldOpensAtOnce)
{
    GateRun g;
    g.gate.prepare(rate);
    g.gate.request.exchange(true);
    g.run(0.5f, 1600);
    ASSERT_EQ(g.shownGain.back(), 0.0f);
    // The input is still loud, yet cancel opens the gate without waiting for quiet.
    g.gate.cancel.exchange(true);
    g.run(0.5f, 320);
    EXPECT_NEAR(g.firstAtOrAbove(1.0f, 1600) - 1600, 240, 2);
}

TEST(FadeGate, GivesUpAfterFiveSeconds)
{
    GateRun g;
    g.gate.prepare(rate);
    g.gate.request.exchange(true);
    g.run(0.5f, 250000);
    const int opening = g.firstAtOrAbove(1e-6f, 480);
    // 5 s at 48 kHz is 240000 samples; the gate opens then, even though the input never went
    // quiet.
    EXPECT_GT(opening, 240000 - block);
    EXPECT_LE(opening, 240000 + block);
}

TEST(FadeGate, CancelDuringFadeOutFadesBackFromTheCurrentGain)
{
    GateRun g;
    g.gate.prepare(rate);
    g.gate.request.exchange(true);
    g.run(0.5f, 256);
    const float reached = g.shownGain.back();
    // 256 samples into a 480-sample fade-out, the gain is 1 − 256/480 ≈ 0.467.
    EXPECT_NEAR(reached, 1.0f - 256.0f / 480.0f, 1e-3f);
    g.gate.cancel.exchange(true);
    g.run(0.5f, 256);
    // The first sample after cancel rises one fade-in step of 1/240 from where the fade-out
    // stopped.
    EXPECT_NEAR(g.shownGain[256], reached + 1.0f / 240.0f, 1e-4f);
    // 0.467 + 256/240 exceeds 1, so the gain reaches 1 and stays there.
    EXPECT_EQ(g.shownGain.back(), 1.0f);
}

TEST(FadeGate, OpenGateIsBitExactAndRequestWithCancelStaysOpen)
{
    FadeGate gate;
    gate.prepare(rate);
    float l[block], r[block], l0[block], r0[block];
    for (int i = 0; i < block; ++i) {
        l[i] = l0[i] = std::sin(0.37f * (float) i) * 3.0f;
        // Large values on the left and tiny values on the right both have to come through bit for
        // bit.
        r[i] = r0[i] = 1e-30f * (float) i;
    }
    gate.request.exchange(true);
    gate.cancel.exchange(true);
    gate.process(l, r, block);
    for (int i = 0; i < block; ++i) {
        ASSERT_EQ(l[i], l0[i]);
        ASSERT_EQ(r[i], r0[i]);
    }
    EXPECT_FALSE(gate.muting);
    // A request and a cancel arriving together leave both flags cleared and the gate unmuted.
    EXPECT_FALSE(gate.request.load());
    EXPECT_FALSE(gate.cancel.load());
}

TEST(FadeGate, UnusableRateFallsBack)
{
    FadeGate gate;
    for (double bad : { 0.0, -48000.0 }) {
        // Preparing at 96 kHz first shows that 44100 is a fallback, not a value left over from an
        // earlier call.
        gate.prepare(96000.0);
        gate.prepare(bad);
        EXPECT_EQ(gate.sampleRate, 44100.0);
    }
    // NaN falls back to 44100 as well.
    gate.prepare(std::nan(""));
    EXPECT_EQ(gate.sampleRate, 44100.0);
}

} // namespace
