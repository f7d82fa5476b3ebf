/*
 * Tests the vector section: the time law and motion shape names, the four-way VectorMixer, the
 * per-voice VectorEnvelope, and MOTION. EnvelopeRig sets an envelope's points and times directly
 * and steps it one block at a time, recording (x, y) after each block. turningValues reduces that
 * path to its corners. MotionRig fills a parameter array and records MotionState offsets in units
 * of half the depth, so every shape's peak reads as 1. signChanges counts how often an axis
 * crosses zero. The mixer tests read per-oscillator gains by feeding one unit input at a time
 * after letting the position settle.
 */
#include "VectorSection.h"

#include "Params.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

using namespace velmora::dsp;

namespace {

constexpr double sampleRate = 48000.0;
// One 32-sample block at 48 kHz lasts 2/3 ms.
constexpr float blockMs = 32.0f / 48.0f;

// ---- vector envelope helpers

struct Position { float x, y; };

// Drives a VectorEnvelope without prepare: every field the envelope reads is set in the
// constructor.
struct EnvelopeRig {
    VectorEnvelope env;
    std::vector<Position> path;

    EnvelopeRig(std::array<float, 5> px, std::array<float, 5> py, std::array<float, 4> timesMs, int mode = 0, int repeat = 0)
    {
        for (int k = 0; k < 5; ++k) {
            env.pointX[k] = px[k];
            env.pointY[k] = py[k];
        }
        for (int k = 0; k < 4; ++k)
            env.timesMs[k] = timesMs[k];
        env.loopMode = mode;
        env.repeat = repeat;
        env.enabled = true;
        // Set by hand, since prepare is never called and the stage timing depends on it.
        env.inverseSampleRate = float(1.0 / sampleRate);
    }
    void run(float gate, int blocks)
    {
        // Each process call takes four gate values; the rig holds all four at the same gate.
        const float gates[4] = {gate, gate, gate, gate};
        for (int b = 0; b < blocks; ++b) {
            env.process(gates);
            path.push_back({env.x, env.y});
        }
    }
    // Rounds up, so at least the requested time passes: 100 ms gives 150 blocks.
    void runMs(float gate, float ms) { run(gate, static_cast<int>(std::ceil(ms / blockMs))); }
};

// The values at which a coordinate turns (plus its first and last value): the path's corners.
std::vector<float> turningValues(const std::vector<Position>& path, bool useX)
{
    std::vector<float> v;
    for (const Position& p : path) {
        const float c = useX ? p.x : p.y;
        // Repeated values are collapsed first so a plateau does not count as a turn; 0, 0.5, 0.9,
        // 0.9, 0.3 becomes 0, 0.5, 0.9, 0.3.
        if (v.empty() || c != v.back()) v.push_back(c);
    }
    std::vector<float> turns;
    if (v.empty()) return turns;
    turns.push_back(v.front());
    for (size_t i = 1; i + 1 < v.size(); ++i)
        if ((v[i] - v[i - 1]) * (v[i + 1] - v[i]) < 0) turns.push_back(v[i]);
    turns.push_back(v.back());
    return turns;
}

// ---- MOTION helpers

struct FakeVoice { VectorEnvelope vectorEnvelope; };

struct MotionRig {
    MotionState motion;
    // Every parameter not set in the constructor stays zero.
    float params[velmora::numParams] = {};

    MotionRig(int shape, float rate, float depth, float x0 = 0.5f, float y0 = 0.5f)
    {
        params[velmora::vectorMotionOn] = 1.0f;
        params[velmora::vectorMotionShape] = float(shape);
        params[velmora::vectorMotionRate] = rate;
        params[velmora::vectorMotionDepth] = depth;
        params[velmora::vectorX] = x0;
        params[velmora::vectorY] = y0;
    }
    // Offsets from the centre in units of the depth (before clamping).
    std::vector<Position> offsets(int blocks)
    {
        // Half the depth is the shape's radius: at depth 0.6 an offset of 0.3 from the knob
        // position reads as 1.
        const float r = params[velmora::vectorMotionDepth] * 0.5f;
        std::vector<Position> out;
        for (int b = 0; b < blocks; ++b) {
            const MotionStep s = motion.update(params, sampleRate);
            out.push_back({(s.x - params[velmora::vectorX]) / r, (s.y - params[velmora::vectorY]) / r});
        }
        return out;
    }
};

int signChanges(const std::vector<Position>& p, bool useX)
{
    int changes = 0;
    int last = 0;
    for (const Position& q : p) {
        const float c = useX ? q.x : q.y;
        // Values within 1e-4 of zero count as zero and do not reset the last sign, so touching
        // zero without crossing is not a change.
        const int s = c > 1e-4f ? 1 : (c < -1e-4f ? -1 : 0);
        if (s != 0 && last != 0 && s != last) ++changes;
        if (s != 0) last = s;
    }
    return changes;
}

// 150 blocks of 32 samples are 0.1 s, one cycle at the rate law's 10 Hz for rate 1 (0.02 * 500).
constexpr int blocksPerCycleAtRate1 = 150;   // 10 Hz at 48 kHz

}  // namespace

TEST(VectorLaws, TimeLawAndShapeNames)
{
    EXPECT_EQ(vectorTimeMs(0.0f), 0.0f);
    // The law starts at 0 ms and reaches 40525 ms at 1. Inputs outside [0, 1] clamp to those ends,
    // and shape indices below the table map to CIRCLE and above it to RANDOM.
    EXPECT_FLOAT_EQ(vectorTimeMs(0.5f), 1168.0f);
    EXPECT_FLOAT_EQ(vectorTimeMs(0.25f), 214.5f);
    EXPECT_EQ(vectorTimeMs(1.0f), 40525.0f);
    EXPECT_EQ(vectorTimeMs(5.0f), 40525.0f);
    EXPECT_EQ(vectorTimeMs(-0.2f), 0.0f);
    EXPECT_STREQ(motionShapeName(-3), "CIRCLE");
    EXPECT_STREQ(motionShapeName(6), "SQUARE");
    EXPECT_STREQ(motionShapeName(7), "LISSAJOUS 3:2");
    EXPECT_STREQ(motionShapeName(9), "RANDOM");
    EXPECT_STREQ(motionShapeName(42), "RANDOM");
}

// ---------------------------------------------------------------------------------------------
// Mixer

namespace {

// The gain each oscillator receives, read by feeding one unit input at a time.
std::array<float, 4> measuredGains(VectorMixer& mixer)
{
    std::array<float, 4> gains{};
    float unit[32], zero[32], out[32];
    std::fill(std::begin(unit), std::end(unit), 1.0f);
    std::fill(std::begin(zero), std::end(zero), 0.0f);
    for (int k = 0; k < 4; ++k) {
        const float* in[4] = {zero, zero, zero, zero};
        in[k] = unit;
        mixer.process(in, out);
        // The last sample of the block is read as the gain for input k.
        gains[k] = out[31];
    }
    return gains;
}

void settle(VectorMixer& mixer, float x, float y)
{
    mixer.setPosition(x, y);
    float out[32];
    // With null inputs only the position moves; 200 glide steps are far more than the snap needs.
    for (int i = 0; i < 200; ++i) mixer.process(nullptr, out);
}

}  // namespace

TEST(VectorMixer, CornersGiveOneOscillatorEach)
{
    float osc[4][32];
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 32; ++j) osc[k][j] = std::sin(0.1f * (k + 1) * j + k);
    const float* in[4] = {osc[0], osc[1], osc[2], osc[3]};
    const Position corners[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};   // OSC1..OSC4
    for (int k = 0; k < 4; ++k) {
        VectorMixer mixer;
        settle(mixer, corners[k].x, corners[k].y);
        float out[32];
        mixer.process(in, out);
        // Exact equality: at a corner the other three weights are exactly zero and the corner's
        // weight exactly one.
        for (int j = 0; j < 32; ++j) EXPECT_EQ(out[j], osc[k][j]) << "corner " << k;
    }
}

TEST(VectorMixer, WeightsAtCentreAndQuarterAndTheirSum)
{
    VectorMixer centre;
    // A fresh mixer sits at the centre with unit gain, so each weight is a quarter.
    for (float g : measuredGains(centre)) EXPECT_EQ(g, 0.25f);

    VectorMixer quarter;
    settle(quarter, 0.25f, 0.75f);
    const auto g = measuredGains(quarter);
    // Bilinear weights at x = 0.25, y = 0.75: OSC1 (1-x)(1-y) = 0.1875, OSC2 x(1-y) = 0.0625, OSC3
    // xy = 0.1875, OSC4 (1-x)y = 0.5625.
    EXPECT_FLOAT_EQ(g[0], 0.1875f);
    EXPECT_FLOAT_EQ(g[1], 0.0625f);
    EXPECT_FLOAT_EQ(g[2], 0.1875f);
    EXPECT_FLOAT_EQ(g[3], 0.5625f);

    // Bilinear weights always sum to the overall gain.
    for (float x = 0.0f; x <= 1.0f; x += 0.125f)
        for (float y = 0.0f; y <= 1.0f; y += 0.2f) {
            VectorMixer m;
            m.gain = 0.7f;
            settle(m, x, y);
            const auto w = measuredGains(m);
            EXPECT_NEAR(w[0] + w[1] + w[2] + w[3], 0.7f, 1e-6f);
            for (float wk : w) EXPECT_GE(wk, 0.0f);
        }
}

TEST(VectorMixer, LevelsSwitchesNullInputsAndClamping)
{
    VectorMixer m;
    m.oscLevels[1] = 0.5f;
    m.oscEnabled[2] = false;
    const auto g = measuredGains(m);
    EXPECT_EQ(g[0], 0.25f);
    // A level of 0.5 halves the centre weight, and a disabled oscillator contributes nothing
    // regardless of its weight.
    EXPECT_EQ(g[1], 0.125f);
    EXPECT_EQ(g[2], 0.0f);
    float unit[32], out[32];
    std::fill(std::begin(unit), std::end(unit), 1.0f);
    // Null entries count as silent inputs.
    const float* in[4] = {nullptr, unit, nullptr, nullptr};
    std::fill(std::begin(out), std::end(out), 9.0f);
    m.process(in, out);
    EXPECT_EQ(out[0], 0.125f);   // the output is replaced, not accumulated
    m.setPosition(-3.0f, 7.0f);
    // Targets clamp to the unit square.
    EXPECT_EQ(m.targetX, 0.0f);
    EXPECT_EQ(m.targetY, 1.0f);
}

TEST(VectorMixer, PositionGlidesThirtyPercentPerBlock)
{
    VectorMixer m;
    m.currentX = m.targetX = 0.0f;
    m.setPosition(1.0f, 0.0f);
    float out[32];
    m.process(nullptr, out);
    EXPECT_NEAR(m.currentX, 0.3f, 1e-6f);
    m.process(nullptr, out);
    // Each block closes 30% of the remaining distance: 0.3, then 0.3 + 0.7 * 0.3 = 0.51.
    EXPECT_NEAR(m.currentX, 0.51f, 1e-6f);
    int blocks = 2;
    while (m.currentX != 1.0f && blocks < 1000) { m.process(nullptr, out); ++blocks; }
    EXPECT_EQ(m.currentX, 1.0f);     // snaps once the glide can come no closer
    // 0.7^n shrinks geometrically, so the snap to the target must come within 60 blocks.
    EXPECT_LT(blocks, 60);
}

// ---------------------------------------------------------------------------------------------
// Vector envelope

// Stage times read from the path (a zig-zag in y) match the time law within a block or two.
TEST(VectorEnvelope, StageTimesFromPathMatchTimeLaw)
{
    for (float knob : {0.1f, 0.3f, 0.45f}) {
        const float T = vectorTimeMs(knob);
        // y zig-zags 0, 1, 0, 1 through P0..P3 so each stage end is a turn in y; P4 and the 100 ms
        // release time are never reached with the gate held.
        EnvelopeRig r({0.0f, 0.3f, 0.6f, 0.9f, 0.5f}, {0.0f, 1.0f, 0.0f, 1.0f, 0.5f}, {T, 1.3f * T, 0.6f * T, 100.0f});
        r.runMs(1.0f, 3.0f * T + 100.0f);
        const auto turns = turningValues(r.path, false);
        ASSERT_EQ(turns.size(), 4u) << knob;
        // Block index of each turn in y.
        std::vector<size_t> at;
        for (size_t i = 1; i + 1 < r.path.size(); ++i) {
            const float a = r.path[i].y - r.path[i - 1].y, b = r.path[i + 1].y - r.path[i].y;
            // The extra condition records the arrival at P3, the third turn, where y stops moving
            // instead of reversing.
            if (a * b < 0 || (a != 0 && b == 0 && at.size() == 2)) at.push_back(i);
        }
        ASSERT_GE(at.size(), 3u);
        // Each interval is checked against its own stage time within two blocks, covering rounding
        // to block boundaries.
        EXPECT_NEAR(at[0] * blockMs, T, 2 * blockMs);
        EXPECT_NEAR((at[1] - at[0]) * blockMs, 1.3f * T, 2 * blockMs);
        EXPECT_NEAR((at[2] - at[1]) * blockMs, 0.6f * T, 2 * blockMs);
        EXPECT_EQ(r.path.back().x, 0.9f);   // holds at P3
        EXPECT_EQ(r.path.back().y, 1.0f);
        // The rest state for holding at P3, the same value the loop cases expect for their hold.
        EXPECT_EQ(r.env.state, 11);
    }
}

// Loop modes and repeats: the sequence of points the path turns at, and where it rests.
TEST(VectorEnvelope, LoopModesAndRepeatsTurnAtTheirPoints)
{
    struct Case { int mode; int repeat; std::vector<float> turns; int restState; };
    const Case cases[] = {
        {0, 0, {0.0f, 0.9f}, 11},
        {1, 1, {0.0f, 0.9f, 0.0f, 0.9f}, 11},                  // loop P0 -> P3 once, then hold
        {2, 2, {0.0f, 0.9f, 0.3f, 0.9f, 0.3f, 0.9f}, 11},
        {3, 1, {0.0f, 0.9f, 0.6f, 0.9f}, 11},
        {4, 1, {0.0f, 0.9f, 0.0f, 0.9f, 0.0f}, 8},             // turns back twice, holds at P0
        {5, 1, {0.0f, 0.9f, 0.3f, 0.9f, 0.3f}, 9},             // P0 -> P3 -> P1 -> P3 -> P1, hold P1
        {6, 2, {0.0f, 0.9f, 0.6f, 0.9f, 0.6f, 0.9f, 0.6f}, 10},
    };
    const float T = 50.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " repeat " << c.repeat);
        // Only x changes between points, so turns in x alone show which points the path reverses
        // at.
        EnvelopeRig r({0.0f, 0.3f, 0.6f, 0.9f, 0.5f}, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, {T, T, T, T}, c.mode, c.repeat);
        // 1500 ms is far longer than any case's finite sequence of 50 ms stages, so each case has
        // come to rest.
        r.runMs(1.0f, 30.0f * T);
        const auto turns = turningValues(r.path, true);
        ASSERT_EQ(turns.size(), c.turns.size());
        for (size_t i = 0; i < turns.size(); ++i) EXPECT_NEAR(turns[i], c.turns[i], 0.01f) << i;
        EXPECT_EQ(r.env.state, c.restState);
    }
}

TEST(VectorEnvelope, EndlessRepeatRunsUntilRelease)
{
    EnvelopeRig r({0.0f, 0.3f, 0.6f, 0.9f, 0.2f}, {0.5f, 0.5f, 0.5f, 0.5f, 0.8f}, {10, 10, 10, 40}, 4, 0);
    r.runMs(1.0f, 2000.0f);
    // With 10 ms stages, 2 s of ping-pong gives far more than 60 turns, so repeat 0 means no limit
    // while the gate is held.
    EXPECT_GT(turningValues(r.path, true).size(), 60u);
    const Position atRelease = r.path.back();
    // The release starts from wherever the loop stood and runs to P4 over T4 (40 ms).
    r.runMs(0.0f, 20.0f);
    EXPECT_EQ(r.env.state, 3);
    // Half way through T4 the position is half way to P4.
    const Position mid = r.path.back();
    // 20 ms into a 40 ms release the position is half way between the release start and P4.
    EXPECT_NEAR(mid.x, 0.5f * (atRelease.x + 0.2f), 0.02f);
    EXPECT_NEAR(mid.y, 0.5f * (atRelease.y + 0.8f), 0.02f);
    r.runMs(0.0f, 100.0f);
    EXPECT_EQ(r.path.back().x, 0.2f);
    EXPECT_EQ(r.path.back().y, 0.8f);
    EXPECT_EQ(r.env.state, 3);
}

TEST(VectorEnvelope, JoystickMovementShiftsThePath)
{
    EnvelopeRig r({0.1f, 0.5f, 0.85f, 0.3f, 0.0f}, {0.2f, 0.2f, 0.2f, 0.2f, 0.2f}, {100, 100, 100, 100});
    r.run(1.0f, 30);
    const Position before = r.path.back();
    r.env.joystickX += 0.2f;
    r.run(1.0f, 1);
    const float expected[5] = {0.3f, 0.7f, 1.0f, 0.5f, 0.2f};
    // Effective points are the set points shifted by the joystick's move since key-down, clamped
    // to 1: 0.85 + 0.2 gives 1.0.
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(r.env.effectiveX[k], expected[k], 1e-6f);
    EXPECT_NEAR(r.path.back().x - before.x, 0.2f, 0.01f);   // at once, plus one block of travel
    EXPECT_EQ(r.path.back().y, 0.2f);
    // A new key-down measures against the joystick at that moment.
    r.run(0.0f, 1);
    r.run(1.0f, 1);
    EXPECT_EQ(r.env.keyDownX, r.env.joystickX);
    // The retrigger resets the reference, so the offset is zero again and the path starts back at
    // P0 = 0.1.
    EXPECT_NEAR(r.path.back().x, 0.1f, 0.01f);
}

TEST(VectorEnvelope, ZeroStageTimesKeepPositionForOneBlock)
{
    EnvelopeRig r({0.0f, 0.2f, 0.4f, 1.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, {0, 0, 100, 100});
    r.run(1.0f, 1);
    // A single block passes through both zero-length stages and lands in stage 2.
    EXPECT_EQ(r.env.state, 2);
    EXPECT_EQ(r.path.back().x, 0.5f);   // two stage changes: the previous position stays
    r.run(1.0f, 1);
    EXPECT_GT(r.path.back().x, 0.4f);   // then follows P2 -> P3
    // One block into a 100 ms P2 -> P3 stage: 0.4 + 0.6 * (2/3 ms / 100 ms) ≈ 0.404.
    EXPECT_LT(r.path.back().x, 0.42f);
}

TEST(VectorEnvelope, DisabledFollowsJoystickAndStandsStill)
{
    EnvelopeRig r({0.0f, 1.0f, 1.0f, 1.0f, 0.0f}, {0, 0, 0, 0, 0}, {100, 100, 100, 100});
    r.env.enabled = false;
    r.env.joystickX = 0.3f;
    r.env.joystickY = 0.7f;
    r.run(1.0f, 50);
    EXPECT_EQ(r.path.back().x, 0.3f);
    EXPECT_EQ(r.path.back().y, 0.7f);
    EXPECT_TRUE(r.env.gateOn);
    // While disabled, the gate is still tracked but the stage clock does not advance.
    EXPECT_EQ(r.env.elapsedSamples, 0);
    r.env.enabled = true;       // continues from stage 0, measured against the key-down joystick
    r.run(1.0f, 1);
    // The key-down reference was taken while disabled with the joystick already at 0.3, so there
    // is no offset and the path starts at P0.
    EXPECT_NEAR(r.path.back().x, 0.0f, 0.01f);
}

TEST(VectorEnvelope, IdleUntilFirstGate)
{
    EnvelopeRig r({0.0f, 1.0f, 1.0f, 1.0f, 0.0f}, {0, 0, 0, 0, 0}, {100, 100, 100, 100});
    r.run(0.0f, 10);
    // -1 is the idle state before any gate; the position stays at the centre.
    EXPECT_EQ(r.env.state, -1);
    EXPECT_EQ(r.path.back().x, 0.5f);
    EXPECT_EQ(r.path.back().y, 0.5f);
}

// A note held for many hours must not overflow the stage clock.
TEST(VectorEnvelope, ElapsedCounterSaturates)
{
    EnvelopeRig r({0.0f, 0.2f, 0.4f, 0.6f, 0.8f}, {0, 0, 0, 0, 0}, {1, 1, 1, 1});
    // With 1 ms stages, ten blocks (about 6.7 ms) pass every stage and reach the hold.
    r.run(1.0f, 10);
    ASSERT_EQ(r.env.state, 11);
    r.env.elapsedSamples = INT_MAX - 40;
    // Three blocks add 96 samples to a clock 40 short of INT_MAX; the clock must stop at INT_MAX
    // instead of wrapping negative.
    r.run(1.0f, 3);
    EXPECT_EQ(r.env.elapsedSamples, INT_MAX);
    EXPECT_EQ(r.path.back().x, 0.6f);
    // Releasing after it still ends at P4.
    r.run(0.0f, 3);
    EXPECT_EQ(r.path.back().x, 0.8f);
}

TEST(VectorEnvelope, ModulationMovesAlongDiagonals)
{
    VectorEnvelope e;
    e.addModulation(0.25f, 0.0f);      // VEC A: from OSC1 toward OSC3
    // VEC A moves along the OSC1 -> OSC3 diagonal, adding to both coordinates from the default
    // centre.
    EXPECT_NEAR(e.x, 0.75f, 1e-4f);
    EXPECT_NEAR(e.y, 0.75f, 1e-4f);
    e.x = e.y = 0.5f;
    e.addModulation(0.0f, 0.25f);      // VEC B: from OSC4 toward OSC2
    EXPECT_NEAR(e.x, 0.75f, 1e-4f);
    // VEC B moves along the OSC4 -> OSC2 diagonal, adding to x and subtracting from y.
    EXPECT_NEAR(e.y, 0.25f, 1e-4f);
    e.addModulation(3.0f, 0.0f);
    // Large amounts clamp at the square's edge.
    EXPECT_EQ(e.x, 1.0f);
    EXPECT_EQ(e.y, 1.0f);
}

// VEC A / VEC B move the envelope's own path once in every block, through held notes, releases, retriggers and
// blocks that cross two stages: the modulated path is the unmodulated one shifted, never shifted twice.
TEST(VectorEnvelope, ModulationShiftsThePathOnceAcrossReleaseAndRetrigger)
{
    struct Case {
        const char* name;
        std::array<float, 4> timesMs;
        int mode;
        float a, b;
    };
    const Case cases[] = {
        {"hold at P3, VEC A", {20, 30, 40, 60}, 0, 0.2f, 0.0f},
        {"ping-pong, VEC B", {10, 15, 10, 30}, 4, 0.0f, -0.3f},
        {"zero stage times, both", {0, 0, 25, 0}, 1, 0.25f, 0.1f},
        {"clamped at the corner", {20, 30, 40, 60}, 0, 0.9f, 0.0f},
    };
    // Held, released, retriggered (one block of gate 0), held again, released to the end.
    const std::pair<float, int> gates[] = {{1.0f, 90}, {0.0f, 40}, {1.0f, 20}, {0.0f, 1}, {1.0f, 60}, {0.0f, 150}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::array<float, 5> px = {0.1f, 0.7f, 0.4f, 0.25f, 0.6f}, py = {0.8f, 0.2f, 0.5f, 0.3f, 0.05f};
        // Two identical envelopes get the same gates; only one gets the modulation after each
        // process call.
        EnvelopeRig plain(px, py, c.timesMs, c.mode), moved(px, py, c.timesMs, c.mode);
        const float ap = c.a * 1.000023f, bp = c.b * -0.9999768f;
        int block = 0;
        for (const auto& [gate, blocks] : gates) {
            const float g[4] = {gate, gate, gate, gate};
            for (int i = 0; i < blocks; ++i, ++block) {
                plain.env.process(g);
                moved.env.process(g);
                moved.env.addModulation(c.a, c.b);
                // The expected position is the unmodulated path plus the diagonal shift, clamped.
                // Exact equality shows the shift is applied freshly each block and never
                // accumulates.
                const float x = std::max(0.0f, std::min(1.0f, (ap - bp) + plain.env.x));
                const float y = std::max(0.0f, std::min(1.0f, (bp + ap) + plain.env.y));
                ASSERT_EQ(moved.env.x, x) << "block " << block;
                ASSERT_EQ(moved.env.y, y) << "block " << block;
                // envelopeX/Y keep the unmodulated path, which the next block continues from.
                EXPECT_EQ(moved.env.envelopeX, plain.env.x) << "block " << block;
                EXPECT_EQ(moved.env.envelopeY, plain.env.y) << "block " << block;
            }
        }
        // Whatever the mode, the final release ends exactly at P4.
        EXPECT_EQ(plain.env.x, 0.6f);   // the release ends at P4
        EXPECT_EQ(plain.env.y, 0.05f);
    }
}

// ---------------------------------------------------------------------------------------------
// MOTION

TEST(Motion, RateLawAndPhaseStep)
{
    MotionRig r(0, 1.0f, 0.5f);
    r.motion.update(r.params, sampleRate);
    // At rate 1 each block advances the phase by 1/150, one tenth of a second per cycle.
    EXPECT_NEAR(r.motion.motionPhase, 1.0 / 150.0, 1e-12);
    for (float rate : {0.0f, 0.5f, 0.8f}) {
        MotionRig m(0, rate, 0.5f);
        const int blocks = 20000;
        m.offsets(blocks);
        // 20000 blocks are about 13.3 s; at rate 0 (0.02 Hz) that is only about 0.27 cycles, so
        // motionCycles must count partial cycles.
        const double hz = m.motion.motionCycles / (blocks * 32.0 / sampleRate);
        // The rate law gives 0.02 * 500^rate Hz: about 0.447 Hz at 0.5 and 2.89 Hz at 0.8.
        EXPECT_NEAR(hz, 0.02 * std::pow(500.0, rate), 1e-4 * hz) << rate;
        EXPECT_LT(m.motion.motionPhase, 1.0);
    }
}

// Each shape traced over one cycle: how often each axis changes sign and how the axes relate.
TEST(Motion, ShapesTraceTheirPaths)
{
    struct Case { int shape; int xChanges; int yChanges; };
    // Each case gives the shape index and the zero crossings expected on x and y over one cycle
    // plus the wrap.
    const Case cases[] = {{0, 2, 2}, {1, 2, 4}, {2, 2, 0}, {3, 0, 2}, {4, 2, 2}, {5, 2, 2}, {7, 6, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(motionShapeName(c.shape));
        MotionRig r(c.shape, 1.0f, 0.6f);
        // Two blocks past one cycle, so crossings at the wrap are counted.
        const auto p = r.offsets(blocksPerCycleAtRate1 + 2);   // one cycle and the wrap
        EXPECT_EQ(signChanges(p, true), c.xChanges);
        EXPECT_EQ(signChanges(p, false), c.yChanges);
        float maxAbs = 0.0f;
        for (const Position& q : p) maxAbs = std::max({maxAbs, std::fabs(q.x), std::fabs(q.y)});
        EXPECT_NEAR(maxAbs, 1.0f, 0.01f);
        for (size_t i = 0; i < p.size(); ++i) {
            const Position& q = p[i];
            switch (c.shape) {
            case 0: {
                EXPECT_NEAR(std::hypot(q.x, q.y), 1.0f, 1e-4f);
                if (i + 1 < p.size()) {
                    const Position& n = p[i + 1];
                    // The cross product of consecutive offsets stays positive, so the circle turns
                    // counter-clockwise throughout.
                    EXPECT_GT(q.x * n.y - q.y * n.x, 0.0f);   // counter-clockwise
                }
                break;
            }
            case 2: EXPECT_EQ(q.y, 0.0f); break;
            case 3: EXPECT_EQ(q.x, 0.0f); break;
            case 4: EXPECT_NEAR(q.x, q.y, 1e-5f); break;
            case 5: EXPECT_NEAR(q.x, -q.y, 1e-5f); break;
            default: break;
            }
        }
    }
}

TEST(Motion, SquareRunsBottomRightTopLeft)
{
    MotionRig r(6, 1.0f, 0.6f);
    // Start each cycle at (-1, -1): run whole cycles, then the first block of the next.
    const auto p = r.offsets(2 * blocksPerCycleAtRate1);
    // 150 / 4 in integer division is 37 blocks per side.
    const int quarter = blocksPerCycleAtRate1 / 4;
    for (int cycle = 0; cycle < 2; ++cycle) {
        const int base = cycle * blocksPerCycleAtRate1;
        for (int i = 1; i < quarter - 1; ++i) {
            const Position& a = p[base + i];
            const Position& b = p[base + i + 1];
            EXPECT_NEAR(a.y, -1.0f, 1e-5f);  EXPECT_GT(b.x, a.x);           // bottom, left to right
            const Position& c = p[base + quarter + 2 + i];
            const Position& d = p[base + quarter + 3 + i];
            // The guard keeps the right-edge checks inside the second quarter; the +2 skips the
            // blocks around the corner.
            if (base + quarter + 3 + i < base + 2 * quarter) { EXPECT_NEAR(c.x, 1.0f, 1e-5f); EXPECT_GT(d.y, c.y); }
        }
        const Position& top = p[base + 2 * quarter + 10];
        EXPECT_NEAR(top.y, 1.0f, 1e-5f);
        EXPECT_LT(p[base + 2 * quarter + 11].x, top.x);                     // top, right to left
        const Position& left = p[base + 3 * quarter + 10];
        EXPECT_NEAR(left.x, -1.0f, 1e-5f);
        EXPECT_LT(p[base + 3 * quarter + 11].y, left.y);                    // left, downward
    }
    // Just after the wrap the path is back near the bottom-left corner.
    EXPECT_NEAR(p[blocksPerCycleAtRate1].x, -1.0f, 0.1f);
    EXPECT_NEAR(p[blocksPerCycleAtRate1].y, -1.0f, 1e-5f);
}

TEST(Motion, SpiralBreathesOverEightCycles)
{
    MotionRig r(8, 1.0f, 0.6f);
    const auto p = r.offsets(8 * blocksPerCycleAtRate1);
    float lo = 2.0f, hi = 0.0f;
    for (const Position& q : p) {
        const float m = std::hypot(q.x, q.y);
        lo = std::min(lo, m);
        hi = std::max(hi, m);
    }
    // Over eight cycles the radius swings between 0.1 and 1 of the depth, and x still crosses zero
    // twice per cycle.
    EXPECT_NEAR(lo, 0.1f, 0.01f);
    EXPECT_NEAR(hi, 1.0f, 0.01f);
    EXPECT_EQ(signChanges(p, true), 16);
}

TEST(Motion, RandomGlidesFromPointToPoint)
{
    MotionRig r(9, 1.0f, 0.6f);
    const auto p = r.offsets(6 * blocksPerCycleAtRate1);
    // Just switched on: starts from the centre (offset 0, 0) toward a fresh point.
    EXPECT_LT(std::hypot(p[0].x, p[0].y), 0.01f);
    float biggestStep = 0.0f;
    for (size_t i = 1; i < p.size(); ++i)
        biggestStep = std::max(biggestStep, std::hypot(p[i].x - p[i - 1].x, p[i].y - p[i - 1].y));
    // Targets are joined by glides, so no single block moves more than 0.1 of the radius, also
    // across cycle ends.
    EXPECT_LT(biggestStep, 0.1f);   // no jumps, also across cycle wraps
    // Each cycle ends at the target drawn for it.
    for (int c = 1; c < 6; ++c) {
        const Position& end = p[c * blocksPerCycleAtRate1 - 1];
        const Position& start = p[c * blocksPerCycleAtRate1];
        // The last block of each cycle and the first of the next nearly coincide, so each new
        // glide starts where the last one ended.
        EXPECT_LT(std::hypot(end.x - start.x, end.y - start.y), 0.01f);
    }
    for (const Position& q : p) {
        EXPECT_LE(std::fabs(q.x), 1.0f);
        EXPECT_LE(std::fabs(q.y), 1.0f);
    }
    // Any shape index beyond 8 runs RANDOM.
    MotionRig other(42, 1.0f, 0.6f);
    const auto q = other.offsets(6 * blocksPerCycleAtRate1);
    for (size_t i = 0; i < p.size(); ++i) {
        // Exact equality: a fresh MotionState draws the same random sequence, and every index
        // above 8 is the same shape.
        EXPECT_EQ(p[i].x, q[i].x);
        EXPECT_EQ(p[i].y, q[i].y);
    }
    // Depth 0 leaves the joystick on the knobs.
    MotionRig still(9, 1.0f, 0.0f, 0.3f, 0.8f);
    for (int i = 0; i < 300; ++i) {
        const MotionStep s = still.motion.update(still.params, sampleRate);
        // With depth 0 the output is exactly the knob position, with no random offset.
        EXPECT_EQ(s.x, 0.3f);
        EXPECT_EQ(s.y, 0.8f);
    }
}

TEST(Motion, PublishesClampsAndWritesJoysticks)
{
    MotionRig r(2, 0.7f, 1.0f, 0.9f, 0.2f);
    std::array<FakeVoice, 32> voices;
    for (int i = 0; i < 400; ++i) {
        r.motion.update(r.params, sampleRate, voices);
        const float x = r.motion.motionX.load(), y = r.motion.motionY.load();
        EXPECT_GE(x, 0.0f);
        EXPECT_LE(x, 1.0f);
        // Shape 2 moves x only, so y stays on its knob, while x swings far enough at full depth to
        // be clamped.
        EXPECT_EQ(y, 0.2f);
        for (const FakeVoice& v : voices) {
            // Each update writes the published position into every voice's joystick.
            EXPECT_EQ(v.vectorEnvelope.joystickX, x);
            EXPECT_EQ(v.vectorEnvelope.joystickY, y);
        }
    }
    EXPECT_TRUE(r.motion.motionWasOn);

    // Switching off puts (vectorX, vectorY) into the joysticks once, then leaves them alone.
    r.params[velmora::vectorMotionOn] = 0.0f;
    r.motion.update(r.params, sampleRate, voices);
    // The first update after switching off writes the knob position once and clears motionWasOn.
    for (const FakeVoice& v : voices) EXPECT_EQ(v.vectorEnvelope.joystickX, 0.9f);
    EXPECT_EQ(r.motion.motionX.load(), 0.9f);
    EXPECT_FALSE(r.motion.motionWasOn);
    voices[3].vectorEnvelope.joystickX = 0.1f;     // a parameter change reaches the voice
    r.params[velmora::vectorX] = 0.4f;
    const double phase = r.motion.motionPhase;
    r.motion.update(r.params, sampleRate, voices);
    // Later updates while off leave voice joysticks alone even as vectorX changes, although
    // motionX still follows the knob.
    EXPECT_EQ(voices[3].vectorEnvelope.joystickX, 0.1f);
    EXPECT_EQ(r.motion.motionX.load(), 0.4f);
    EXPECT_EQ(r.motion.motionPhase, phase);        // stands still while off
}

TEST(Motion, RandomRestartsWithFreshTargetWhenSwitchedOn)
{
    MotionRig r(9, 0.2f, 0.6f);
    r.offsets(10);
    const float target[2] = {r.motion.motionTo[0], r.motion.motionTo[1]};
    r.params[velmora::vectorMotionOn] = 0.0f;
    r.offsets(5);
    r.params[velmora::vectorMotionOn] = 1.0f;
    r.offsets(1);
    // Switching back on starts the next glide from the previous target and draws a new one.
    EXPECT_EQ(r.motion.motionFrom[0], target[0]);
    EXPECT_EQ(r.motion.motionFrom[1], target[1]);
    EXPECT_NE(r.motion.motionTo[0], target[0]);
}
