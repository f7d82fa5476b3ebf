#include "Envelope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace velmora::dsp;

namespace {

constexpr double sampleRate = 48000.0;
constexpr float samplesPerMs = 48.0f;

// An envelope driven by a constant gate, rendered block by block into one long trace.
struct EnvelopeRig {
    Envelope env;
    std::vector<float> trace;

    EnvelopeRig() { env.prepare(sampleRate); }

    void levels(float l0, float l1, float l2, float l3, float l4)
    {
        const float l[5] = {l0, l1, l2, l3, l4};
        for (int m = 0; m < 5; ++m)
            env.setLevel(m, l[m]);
    }
    void times(float t1, float t2, float t3, float t4)
    {
        const float t[4] = {t1, t2, t3, t4};
        for (int m = 0; m < 4; ++m)
            env.setTime(m + 1, t[m]);
    }
    void render(float gate, int blocks)
    {
        const float gates[4] = {gate, gate, gate, gate};
        float out[32];
        for (int b = 0; b < blocks; ++b) {
            env.process(gates, out);
            trace.insert(trace.end(), out, out + 32);
        }
    }
    void renderMs(float gate, float ms) { render(gate, static_cast<int>(std::ceil(ms * samplesPerMs / 32.0f))); }
};

int blocksFor(float ms) { return static_cast<int>(std::ceil(ms * samplesPerMs / 32.0f)); }

}  // namespace

TEST(EnvelopeTimeLaw, Breakpoints)
{
    EXPECT_FLOAT_EQ(envelopeTimeMs(0.0f), 11.0f);
    EXPECT_FLOAT_EQ(envelopeTimeMs(0.05f), 22.0f);
    EXPECT_FLOAT_EQ(envelopeTimeMs(0.5f), 1524.0f);
    EXPECT_NEAR(envelopeTimeMs(0.99f), 37487.0f, 0.05f);
    EXPECT_FLOAT_EQ(envelopeTimeMs(1.0f), 40000.0f);
    EXPECT_FLOAT_EQ(envelopeTimeMs(7.0f), 40000.0f);
    EXPECT_FLOAT_EQ(envelopeTimeMs(-0.3f), 11.0f);
    EXPECT_FLOAT_EQ(envelopeTimeMs(std::numeric_limits<float>::quiet_NaN()), 40000.0f);
}

TEST(Envelope, FirstSegmentOfOneMillisecondTakesFiftySamples)
{
    EnvelopeRig r;
    r.levels(0.0f, 1.0f, 1.0f, 1.0f, 0.0f);
    r.times(1.0f, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(r.env.segmentLength[0], 48);
    r.render(1.0f, 1);
    // The jump glide that starts with every note lags a steep segment; switch it off to read
    // the level itself.
    r.env.jumpSmoothing = false;
    r.render(1.0f, 1);
    EXPECT_LT(r.trace[47], 1.0f);
    EXPECT_GT(r.trace[48], 1.0f);   // the 49th step lies one step past L1
    EXPECT_EQ(r.trace[49], 1.0f);   // the 50th sample is exactly L1
}

// Segment times read off a render agree with the time law within one block.
TEST(Envelope, SegmentTimesFromRenderMatchTimeLaw)
{
    const float knobSets[][3] = {{0.05f, 0.1f, 0.15f}, {0.2f, 0.0f, 0.3f}, {0.35f, 0.25f, 0.5f}, {0.12f, 0.42f, 0.07f}};
    for (const auto& knobs : knobSets) {
        SCOPED_TRACE(knobs[0]);
        const float t1 = envelopeTimeMs(knobs[0]), t2 = envelopeTimeMs(knobs[1]), t3 = envelopeTimeMs(knobs[2]);
        EnvelopeRig r;
        r.levels(0.0f, 1.0f, 0.2f, 0.6f, 0.0f);
        r.times(t1, t2, t3, 100.0f);
        r.renderMs(1.0f, t1 + t2 + t3 + 50.0f);
        const auto& tr = r.trace;
        size_t peak = 0;
        while (tr[peak + 1] >= tr[peak]) ++peak;                 // end of the rise to L1
        size_t valley = peak;
        while (tr[valley + 1] <= tr[valley]) ++valley;           // end of the fall to L2
        size_t sustain = valley;
        while (tr[sustain] < 0.6f) ++sustain;                    // arrival at L3
        EXPECT_NEAR(double(peak), t1 * samplesPerMs, 32.0);
        EXPECT_NEAR(double(valley - peak), t2 * samplesPerMs, 32.0);
        EXPECT_NEAR(double(sustain - valley), t3 * samplesPerMs, 32.0);
        EXPECT_EQ(tr.back(), 0.6f);                              // sustains at L3
        EXPECT_NEAR(tr[valley], 0.2f, 0.01f);
    }
}

// Loop modes: the cycle length and the turning point of each mode, read from a render.
TEST(Envelope, LoopModesCycleAndTurn)
{
    struct Case { int mode; int segmentsPerCycle; float turnLevel; };
    const Case cases[] = {{1, 3, 0.0f}, {2, 2, 0.25f}, {3, 1, 0.5f}, {4, 6, 0.0f}, {5, 4, 0.25f}, {6, 2, 0.5f}};
    const float segMs = 10.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        EnvelopeRig r;
        r.levels(0.0f, 0.25f, 0.5f, 1.0f, 0.0f);
        r.times(segMs, segMs, segMs, 50.0f);
        r.env.loopMode = c.mode;
        r.env.repeat = 0;   // endless
        r.renderMs(1.0f, 30.0f * segMs);
        const auto& tr = r.trace;
        // Arrivals at L3: local maxima at or above L3.
        std::vector<size_t> peaks;
        for (size_t i = 1; i + 1 < tr.size(); ++i)
            if (tr[i] >= 1.0f && tr[i] >= tr[i - 1] && tr[i] > tr[i + 1])
                peaks.push_back(i);
        ASSERT_GE(peaks.size(), 3u);
        for (size_t p = 1; p < peaks.size(); ++p) {
            EXPECT_NEAR(double(peaks[p] - peaks[p - 1]), c.segmentsPerCycle * segMs * samplesPerMs, 32.0);
            float low = 2.0f;
            for (size_t i = peaks[p - 1]; i < peaks[p]; ++i) low = std::min(low, tr[i]);
            EXPECT_NEAR(low, c.turnLevel, 0.05f);
        }
        // Forward loops jump back (smoothed, no click); back-and-forth loops run back.
        const float lowAfterTurn = *std::min_element(tr.begin() + peaks[0], tr.begin() + peaks[0] + 48);
        if (c.mode <= 3)
            EXPECT_LT(lowAfterTurn, c.turnLevel + 0.1f);
        else
            EXPECT_GT(lowAfterTurn, 0.94f);
        for (size_t i = peaks[0]; i < peaks[0] + 8; ++i)
            EXPECT_LT(std::fabs(tr[i + 1] - tr[i]), 0.7f);
    }
}

// Repeats: count the returns toward the turning level, then check where the envelope rests.
TEST(Envelope, RepeatCountsAndFinalHold)
{
    struct Case { int mode; int repeat; int returns; float restLevel; int restState; };
    const Case cases[] = {
        {1, 3, 3, 1.0f, 3},    // three jumps back, the fourth arrival sustains at L3
        {1, 2, 2, 1.0f, 3},
        {3, 1, 1, 1.0f, 3},
        {4, 1, 2, 0.0f, 7},    // down to L0 twice, then holds at L0
        {5, 3, 4, 0.25f, 8},
        {6, 2, 3, 0.5f, 9},
        {0, 3, 0, 1.0f, 3},
    };
    const float segMs = 5.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " repeat " << c.repeat);
        EnvelopeRig r;
        r.levels(0.0f, 0.25f, 0.5f, 1.0f, 0.0f);
        r.times(segMs, segMs, segMs, 50.0f);
        r.env.loopMode = c.mode;
        r.env.repeat = c.repeat;
        r.renderMs(1.0f, 60.0f * segMs);
        int returns = 0;
        bool high = false;
        for (float v : r.trace) {
            if (v >= 0.999f) high = true;
            if (high && v < 0.99f && v < 0.6f) { ++returns; high = false; }
        }
        EXPECT_EQ(returns, c.returns);
        EXPECT_NEAR(r.trace.back(), c.restLevel, 1e-6f);
        EXPECT_EQ(r.env.state, c.restState);
    }
}

TEST(Envelope, EndlessPingRunsUntilGateCloses)
{
    EnvelopeRig r;
    r.levels(0.0f, 0.25f, 0.5f, 1.0f, 0.0f);
    r.times(2.0f, 2.0f, 2.0f, 20.0f);
    r.env.loopMode = 6;
    r.renderMs(1.0f, 1000.0f);
    const float tail[] = {*std::min_element(r.trace.end() - 4800, r.trace.end()),
                          *std::max_element(r.trace.end() - 4800, r.trace.end())};
    EXPECT_NEAR(tail[0], 0.5f, 0.01f);
    EXPECT_GE(tail[1], 1.0f);
    r.render(0.0f, 1);
    EXPECT_EQ(r.env.state, 10);
}

// A release from the middle of a segment ends exactly at L4, falling or rising.
TEST(Envelope, ReleaseFromMidSegmentEndsAtL4)
{
    for (float l4 : {0.3f, 0.9f, 0.0f}) {
        SCOPED_TRACE(l4);
        EnvelopeRig r;
        r.levels(0.0f, 1.0f, 1.0f, 1.0f, l4);
        r.times(100.0f, 10.0f, 10.0f, 50.0f);
        r.renderMs(1.0f, 50.0f);                    // half way up segment 1
        const float from = r.trace.back();
        ASSERT_GT(from, 0.4f);
        ASSERT_LT(from, 0.6f);
        r.renderMs(0.0f, 200.0f);
        EXPECT_EQ(r.env.state, Envelope::finishedState);
        EXPECT_EQ(r.trace.back(), l4);
        // Moves monotonically toward L4 on the way.
        const size_t start = size_t(50.0f * samplesPerMs / 32.0f + 1) * 32;
        for (size_t i = start + 1; i < r.trace.size(); ++i) {
            if (l4 > from) EXPECT_GE(r.trace[i], r.trace[i - 1] - 1e-7f);
            else EXPECT_LE(r.trace[i], r.trace[i - 1] + 1e-7f);
        }
    }
}

// After T4 about e^-6.464 of the distance to L4 is left.
TEST(Envelope, ReleaseTimeConstantFollowsT4)
{
    for (float t4 : {20.0f, 150.0f, 900.0f}) {
        EnvelopeRig r;
        r.levels(0.0f, 1.0f, 1.0f, 1.0f, 0.0f);
        r.times(1.0f, 1.0f, 1.0f, t4);
        r.render(1.0f, 4);
        ASSERT_EQ(r.trace.back(), 1.0f);
        const size_t releaseStart = r.trace.size();
        r.renderMs(0.0f, t4 + 5.0f);
        const float left = r.trace[releaseStart + size_t(t4 * samplesPerMs) - 1];
        EXPECT_NEAR(left / std::exp(-6.464f), 1.0f, 0.1f) << t4;
    }
}

TEST(Envelope, GateHysteresis)
{
    EnvelopeRig r;
    r.times(1.0f, 1.0f, 1.0f, 1.0f);
    r.render(0.4f, 1);
    EXPECT_FALSE(r.env.gateOn);
    EXPECT_EQ(r.env.state, Envelope::finishedState);
    r.render(0.41f, 1);
    EXPECT_TRUE(r.env.gateOn);
    r.render(0.1f, 1);
    EXPECT_TRUE(r.env.gateOn);
    r.render(0.25f, 1);
    EXPECT_TRUE(r.env.gateOn);
    r.render(0.09f, 1);
    EXPECT_FALSE(r.env.gateOn);
    EXPECT_EQ(r.env.state, 10);
    // A null gate pointer keeps the state running.
    float out[32];
    r.env.process(nullptr, out);
    EXPECT_FALSE(r.env.gateOn);
}

TEST(Envelope, DepthClampAndGlide)
{
    EnvelopeRig r;
    r.levels(0.5f, 0.5f, 0.5f, 0.5f, 0.0f);
    r.times(1.0f, 1.0f, 1.0f, 1.0f);
    r.env.depthTarget = 0.4f;
    r.env.depthOffset = 3.0f;
    r.render(1.0f, 4);
    EXPECT_FLOAT_EQ(r.trace.back(), 1.0f);   // 0.5 x clamp(3.4) = 0.5 x 2
    r.env.depthOffset = -0.1f;
    r.env.depthTarget = 0.8f;                 // glides with a 5 ms time constant
    r.render(1.0f, blocksFor(5.0f));
    const float afterTau = r.trace.back() / 0.5f + 0.1f;
    EXPECT_NEAR((afterTau - 0.4f) / 0.4f, 1.0f - std::exp(-1.0f), 0.03f);
    r.render(1.0f, blocksFor(100.0f));
    EXPECT_NEAR(r.trace.back(), 0.5f * 0.7f, 1e-5f);
}

// The punch stage may overwrite a finished envelope's buffer; every later block must still
// present the final value, never what was left there.
TEST(Envelope, FinishedBufferAlwaysHoldsFinalValue)
{
    EnvelopeRig r;
    r.levels(0.0f, 1.0f, 1.0f, 1.0f, 0.25f);
    r.times(1.0f, 1.0f, 1.0f, 1.0f);
    r.env.depthTarget = 0.8f;
    r.render(1.0f, 4);
    r.render(0.0f, 20);
    ASSERT_EQ(r.env.state, Envelope::finishedState);
    const float gates[4] = {0, 0, 0, 0};
    float out[32];
    for (int block = 0; block < 3; ++block) {
        for (float& v : out) v = 123.0f;     // rewritten in place by someone else
        r.env.process(gates, out);
        for (float v : out) EXPECT_FLOAT_EQ(v, 0.25f * 0.8f);
    }
    r.env.setLevel(4, 0.5f);
    r.env.process(gates, out);
    for (float v : out) EXPECT_FLOAT_EQ(v, 0.5f * 0.8f);
}

TEST(Envelope, RetriggerReleasesOneBlockThenRestartsFromL0)
{
    EnvelopeRig r;
    r.levels(0.2f, 1.0f, 0.7f, 0.7f, 0.0f);
    r.times(5.0f, 5.0f, 5.0f, 50.0f);
    r.renderMs(1.0f, 40.0f);
    ASSERT_EQ(r.env.state, 3);
    r.render(0.0f, 1);
    EXPECT_EQ(r.env.state, 10);
    EXPECT_LT(r.trace.back(), 0.7f);
    r.render(1.0f, 1);
    EXPECT_EQ(r.env.state, 0);
    EXPECT_EQ(r.env.repeatCount, 0);
    // The output glides from where the release left it down to L0, then rises again.
    const float* blk = &r.trace[r.trace.size() - 32];
    EXPECT_LT(blk[0], r.trace[r.trace.size() - 33]);
    EXPECT_NEAR(blk[31], 0.2f + 32.0f * 0.8f / (5.0f * samplesPerMs), 0.01f);
}

TEST(Envelope, SettersIgnoreBadIndicesAndFloorTimes)
{
    Envelope env;
    env.prepare(sampleRate);
    env.setLevel(-1, 9.0f);
    env.setLevel(5, 9.0f);
    env.setTime(0, 9.0f);
    env.setTime(6, 9.0f);
    for (float l : env.levels) EXPECT_NE(l, 9.0f);
    for (float t : env.timesMs) EXPECT_EQ(t, 1.0f);
    env.setTime(2, 0.2f);
    EXPECT_EQ(env.timesMs[1], 1.0f);
    env.setTime(5, 300.0f);
    EXPECT_EQ(env.timesMs[4], 300.0f);
    // A new sample rate rescales the segment.
    env.prepare(96000.0);
    EXPECT_EQ(env.segmentLength[0], 96);
}

// Settings moved under a running segment. Segment 3 falls from 1 to 0 over 1 s; 400 ms in (level 0.6) one setting
// moves. Where the segment then ends away from its end level, the output glides there: no sample-to-sample change
// comes near the jump, and the output arrives at the end level exactly. A move that leaves the running segment's
// slope and length alone (another segment's time, the same value again, the release time) changes no output bit.
TEST(Envelope, SettingsMovedUnderARunningSegmentGlideInsteadOfStepping)
{
    struct Case {
        const char* name;
        void (*move)(Envelope&);
        float endLevel;  // where the output settles; NaN: the output must equal the untouched envelope's
    };
    const float same = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"T3 shorter than the time already spent", [](Envelope& e) { e.setTime(3, 100.0f); }, 0.0f},
        {"T3 shorter than the time left", [](Envelope& e) { e.setTime(3, 500.0f); }, 0.0f},
        {"T3 longer", [](Envelope& e) { e.setTime(3, 3000.0f); }, 0.0f},
        {"L3 raised above the level", [](Envelope& e) { e.setLevel(3, 0.8f); }, 0.8f},
        {"L2 lowered", [](Envelope& e) { e.setLevel(2, 0.7f); }, 0.0f},
        {"T1 of another segment", [](Envelope& e) { e.setTime(1, 300.0f); }, same},
        {"T4 of the release", [](Envelope& e) { e.setTime(4, 300.0f); }, same},
        {"T3 set again to its value", [](Envelope& e) { e.setTime(3, 1000.0f); }, same},
    };
    auto start = [](EnvelopeRig& r) {
        r.levels(0.0f, 1.0f, 1.0f, 0.0f, 0.0f);
        r.times(1.0f, 1.0f, 1000.0f, 100.0f);
        r.renderMs(1.0f, 400.0f);
    };
    EnvelopeRig untouched;
    start(untouched);
    untouched.renderMs(1.0f, 3000.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EnvelopeRig r;
        start(r);
        const size_t moved = r.trace.size();
        c.move(r.env);
        r.renderMs(1.0f, 3000.0f);
        ASSERT_EQ(r.trace.size(), untouched.trace.size());
        if (std::isnan(c.endLevel)) {
            EXPECT_TRUE(std::equal(r.trace.begin(), r.trace.end(), untouched.trace.begin()));
            continue;
        }
        float largest = 0.0f;
        for (size_t i = moved; i < r.trace.size(); ++i)
            largest = std::max(largest, std::fabs(r.trace[i] - r.trace[i - 1]));
        EXPECT_LT(largest, 0.05f) << "a jump of up to 0.6 must glide";
        EXPECT_EQ(r.trace.back(), c.endLevel);
        // Nor does it run past the end level or away from it first: a longer fall would otherwise take an
        // amplifier envelope below zero. (A float level summed over 100,000 steps drifts by a few hundredths of
        // a percent.)
        const float from = r.trace[moved - 1];
        const auto [lowest, highest] = std::minmax_element(r.trace.begin() + static_cast<std::ptrdiff_t>(moved),
                                                           r.trace.end());
        EXPECT_GE(*lowest, std::min(from, c.endLevel) - 1e-3f);
        EXPECT_LE(*highest, std::max(from, c.endLevel) + 1e-3f);
    }
}
