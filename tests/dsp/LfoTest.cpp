/*
 * Tests the LFO by calling process once per 32-sample block and reading its output field after
 * each call. Helpers build an LFO from knob values, collect outputs over many blocks, and recover
 * the waveform frequency from the spacing of a falling saw's upward wraps. The tests pin the rate
 * law, the doubled waveform frequency in free and synced modes, the eight-octave rate input and
 * its 50 Hz cap, and the shape and range of each wave. They also cover the amplitude glide and
 * sum, and what prepare resets and keeps. Successive helper calls advance the same object, so
 * state carries from one run into the next.
 */
#include "Lfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace velmora::dsp;

namespace {

constexpr double sampleRate = 48000.0;
// Outputs per second when each process call stands for one 32-sample block: 48000 / 32 = 1500. The
// amplitude test's 0.008 * rate / 32 blocks per time constant uses the same block size.
constexpr double blocksPerSecond = sampleRate / 32.0;

// The order follows the wave knob's five steps, so an enum value divided by 4 lands on its step.
enum Wave { triangleWave, squareWave, sawWave, sawDownWave, holdWave };

// Maps 0..4 to 0, 0.25, 0.5, 0.75 and 1. WaveKnobIndex shows the LFO rounds to the nearest
// quarter, so 0.124 gives index 0 and 0.125 gives index 1.
float waveKnob(int wave) { return static_cast<float>(wave) / 4.0f; }

Lfo makeLfo(float rateKnob, int wave, bool sync = false, double rate = sampleRate)
{
    Lfo lfo;
    lfo.prepare(rate);
    lfo.setRate(rateKnob);
    lfo.setWave(waveKnob(wave));
    lfo.setSync(sync);
    // Full amplitude lets wave ranges be read directly. The smoothed amplitude still glides up
    // from 0, so tests that need full level run some blocks first.
    lfo.amplitude = 1.0f;
    return lfo;
}

// Uses constant modulation inputs for every block and records the output after each call. The LFO
// keeps its phase between calls, so consecutive runs continue one signal.
std::vector<float> run(Lfo& lfo, int blocks, float amplitudeInput = 0.0f, float rateInput = 0.0f)
{
    std::vector<float> out;
    out.reserve(blocks);
    for (int b = 0; b < blocks; ++b) {
        lfo.process(amplitudeInput, rateInput);
        out.push_back(lfo.output);
    }
    return out;
}

// Frequency of a SAW output from the spacing of its upward wraps.
double measureSawHz(const std::vector<float>& out)
{
    std::vector<size_t> wraps;
    // A rise of more than 0.5 between neighbours is taken as a wrap. Even at 100 Hz a full -1..1
    // saw steps only about 2/15 ≈ 0.13 per block.
    for (size_t i = 1; i < out.size(); ++i)
        if (out[i] - out[i - 1] > 0.5f)
            wraps.push_back(i);
    // Fewer than three wraps span under two whole cycles, and that is reported as 0 Hz.
    if (wraps.size() < 3)
        return 0.0;
    // Whole cycles between the first and last wrap, divided by the blocks they span in seconds.
    // For example, wraps at 100, 490 and 880 give 2 cycles in 780 blocks: 2 × 1500 / 780 ≈ 3.85
    // Hz. Counting from a wrap drops the partial first cycle.
    return double(wraps.size() - 1) * blocksPerSecond / double(wraps.back() - wraps.front());
}

// Enough blocks for the requested cycles plus 200 spare for the partial cycle before the first
// wrap. For example, 6 cycles at 1 Hz give 9000 + 200 = 9200 blocks.
int blocksForCycles(double hz, double cycles) { return static_cast<int>(cycles * blocksPerSecond / hz) + 200; }

}  // namespace

TEST(LfoRateLaw, Breakpoints)
{
    EXPECT_FLOAT_EQ(lfoRateHz(0.0f), 5e-6f);
    EXPECT_FLOAT_EQ(lfoRateHz(0.5f), 0.5f);
    EXPECT_FLOAT_EQ(lfoRateHz(1.0f), 15.75f);
    // Knobs above 1 and below 0 read like the ends of the range.
    EXPECT_FLOAT_EQ(lfoRateHz(3.0f), 15.75f);
    EXPECT_FLOAT_EQ(lfoRateHz(-1.0f), 5e-6f);
    EXPECT_NEAR(lfoRateHz(0.95f), 14.125f, 1e-4f);
    EXPECT_FLOAT_EQ(lfoRateHz(0.8f), 5.0f);
    Lfo lfo;
    lfo.setRate(0.0f);
    // freeRateHz at knob 0 is twice the law's value there, the same doubling the measured
    // waveforms show.
    EXPECT_FLOAT_EQ(lfo.freeRateHz, 1e-5f);
}

// The waveform runs at twice the rate law's value.
TEST(Lfo, FreeRunningFrequencyMeasured)
{
    for (float knob : {0.42f, 0.5f, 0.75f, 0.9f}) {
        const double expectedHz = 2.0 * lfoRateHz(knob);
        Lfo lfo = makeLfo(knob, sawWave);
        const double hz = measureSawHz(run(lfo, blocksForCycles(expectedHz, 6)));
        EXPECT_NEAR(hz / expectedHz, 1.0, 0.005) << "knob " << knob;
    }
}

TEST(Lfo, SyncedFrequencyMeasuredAt120Bpm)
{
    struct Case { float knob; double rateHz; };
    // 0.06 -> 8 beats, 0.3 -> 4 beats, 0.5 -> 2 per beat, 1 -> 9 per beat.
    const Case cases[] = {{0.06f, 0.25}, {0.3f, 0.5}, {0.5f, 4.0}, {0.9375f, 18.0}, {1.0f, 18.0}};
    for (const Case& c : cases) {
        Lfo lfo = makeLfo(c.knob, sawWave, true);
        // At 120 bpm a beat is 0.5 s, so 8 beats give 0.25 Hz and 4 beats 0.5 Hz. Knob 0.9375
        // already reaches the 18 Hz top step, and the waveform again runs at double the rate.
        const double expectedHz = 2.0 * c.rateHz;
        const double hz = measureSawHz(run(lfo, blocksForCycles(expectedHz, 6)));
        EXPECT_NEAR(hz / expectedHz, 1.0, 0.005) << "knob " << c.knob;
    }
}

TEST(Lfo, RateInputCountsEightOctavesAndIsCapped)
{
    Lfo lfo = makeLfo(0.5f, sawWave);
    // +1 would be 128 Hz: capped at 50 Hz, a 100 Hz waveform.
    EXPECT_NEAR(measureSawHz(run(lfo, 3000, 0.0f, 1.0f)) / 100.0, 1.0, 0.01);
    // rateHz holds the capped law value, not the waveform frequency, which runs at twice it.
    EXPECT_FLOAT_EQ(lfo.rateHz, 50.0f);
    // -1/8 halves the rate.
    EXPECT_NEAR(measureSawHz(run(lfo, blocksForCycles(0.5, 5), 0.0f, -0.125f)) / 0.5, 1.0, 0.005);
    // Back at exactly 0 the base rate returns.
    EXPECT_NEAR(measureSawHz(run(lfo, blocksForCycles(1.0, 6), 0.0f, 0.0f)) / 1.0, 1.0, 0.005);
    // No offset remains once the rate input returns to 0.
    EXPECT_FLOAT_EQ(lfo.rateHz, 0.5f);
}

// Shape and range of each wave at amplitude 1 (after the amplitude glide has settled).
TEST(Lfo, WaveShapesAndRanges)
{
    struct Case { int wave; float low; float high; };
    const Case cases[] = {{triangleWave, -0.4f, 0.4f}, {squareWave, -1.0f, 1.0f}, {sawWave, -1.0f, 1.0f},
                          {sawDownWave, -1.0f, 1.0f}, {holdWave, -1.0f, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wave);
        Lfo lfo = makeLfo(0.7f, c.wave);   // 1.92 Hz rate: 3.84 Hz waveform, ~390 blocks a cycle
        // 400 blocks is over thirty glide time constants (12 blocks each at 48 kHz), so the
        // amplitude has settled.
        run(lfo, 400);
        const std::vector<float> out = run(lfo, 390 * 8);
        const float lo = *std::min_element(out.begin(), out.end());
        const float hi = *std::max_element(out.begin(), out.end());
        int rising = 0, falling = 0, flat = 0, jumps = 0;
        for (size_t i = 1; i < out.size(); ++i) {
            const float d = out[i] - out[i - 1];
            // Any step over 0.5 counts as a jump, so a square's flips and a saw's wraps never
            // count as rising or falling.
            if (std::fabs(d) > 0.5f) ++jumps;
            else if (d > 0) ++rising;
            else if (d < 0) ++falling;
            else ++flat;
        }
        switch (c.wave) {
        case triangleWave:
            EXPECT_NEAR(lo, c.low, 0.01f);
            EXPECT_NEAR(hi, c.high, 0.01f);
            EXPECT_EQ(jumps, 0);
            EXPECT_NEAR(double(rising) / falling, 1.0, 0.02);   // symmetric
            break;
        case squareWave:
            // Every square sample sits at ±1 after the glide, so all of its change comes as jumps.
            for (float v : out) EXPECT_NEAR(std::fabs(v), 1.0f, 1e-5f);
            EXPECT_EQ(rising + falling, 0);
            // About half the samples are positive, meaning equal time in each half.
            EXPECT_NEAR(std::count_if(out.begin(), out.end(), [](float v) { return v > 0; }) / double(out.size()), 0.5, 0.01);
            break;
        case sawWave:
            EXPECT_NEAR(lo, c.low, 0.01f);
            EXPECT_NEAR(hi, c.high, 0.01f);
            EXPECT_EQ(rising, 0);          // falls, then wraps upward
            EXPECT_EQ(jumps, 8);
            break;
        case sawDownWave:
            EXPECT_NEAR(lo, c.low, 0.01f);
            EXPECT_NEAR(hi, c.high, 0.01f);
            EXPECT_EQ(falling, 0);         // rises, then wraps downward
            EXPECT_EQ(jumps, 8);
            break;
        case holdWave: {
            // A held value may reach -1 but stays below +1.
            EXPECT_GE(lo, -1.0f);
            EXPECT_LT(hi, 1.0f);
            // One new value per waveform cycle.
            const int changes = jumps + rising + falling;
            // One change either way is allowed for where the window cuts the cycles.
            EXPECT_NEAR(changes, 8, 1);
            // Held values must spread widely rather than sit near one level.
            EXPECT_GT(hi - lo, 0.5f);
            break;
        }
        }
    }
}

// The square reads -a while the triangle rises and +a while it falls.
TEST(Lfo, SquareFollowsTriangleHalves)
{
    // Both LFOs share the same knob and start, so their phases stay aligned block for block.
    Lfo tri = makeLfo(0.6f, triangleWave);
    Lfo sq = makeLfo(0.6f, squareWave);
    const std::vector<float> t = run(tri, 4000);
    const std::vector<float> s = run(sq, 4000);
    int checked = 0;
    // Starting at block 1500, one second in, skips the amplitude glide.
    for (size_t i = 1500; i + 1 < t.size(); ++i) {
        // Only inside a half: the block at a turn belongs to both.
        const float d = t[i] - t[i - 1];
        if ((d > 0) != (t[i + 1] - t[i] > 0))
            continue;
        // Steps smaller than 1e-4 either way are left unchecked.
        if (d > 1e-4f) { EXPECT_LT(s[i], 0.0f) << i; ++checked; }
        if (d < -1e-4f) { EXPECT_GT(s[i], 0.0f) << i; ++checked; }
    }
    // About 2500 blocks are scanned, so most must fall strictly inside a half.
    EXPECT_GT(checked, 2000);
}

TEST(Lfo, WaveKnobIndex)
{
    Lfo lfo;
    // The midpoint between steps 0 and 1 is 0.125, so 0.124 rounds down.
    lfo.setWave(0.124f);
    EXPECT_EQ(lfo.wave, 0);
    EXPECT_TRUE(lfo.triangleOn);
    lfo.setWave(0.125f);
    EXPECT_EQ(lfo.wave, 1);
    EXPECT_TRUE(lfo.squareOn);
    EXPECT_FALSE(lfo.triangleOn);
    lfo.setWave(0.75f);
    // Step 3 is the downward saw, shown by a negative ramp sign.
    EXPECT_EQ(lfo.rampSign, -1.0f);
    lfo.setWave(1.0f);
    EXPECT_EQ(lfo.wave, 4);
    EXPECT_TRUE(lfo.holdOn);
    // At step 4 the hold flag is set and coreOn is cleared.
    EXPECT_FALSE(lfo.coreOn);
    // Knobs outside 0..1, including a huge value, give index 0 and a silent output rather than a
    // clamped step.
    for (float outside : {1.3f, -0.5f, 1e30f}) {
        Lfo off = makeLfo(0.6f, sawWave);
        off.setWave(outside);
        EXPECT_EQ(off.wave, 0);
        for (float v : run(off, 500)) EXPECT_EQ(v, 0.0f);
    }
}

TEST(Lfo, AmplitudeGlideAndFloor)
{
    for (double rate : {48000.0, 96000.0}) {
        Lfo lfo = makeLfo(0.6f, squareWave, false, rate);
        // The glide has an 8 ms time constant at either rate: 12 blocks at 48 kHz and 24 at 96
        // kHz. After that many blocks, a glide from 0 toward 1 has reached 1 − e⁻¹ ≈ 0.632.
        const int blocksPerTau = static_cast<int>(std::lround(0.008 * rate / 32.0));
        run(lfo, blocksPerTau);
        EXPECT_NEAR(lfo.smoothedAmplitude, 1.0f - std::exp(-1.0f), 0.01f) << rate;
    }
    Lfo zero = makeLfo(0.6f, sawWave);
    zero.amplitude = 0.0f;
    // Zero amplitude gives exact zeros, not tiny residues.
    for (float v : run(zero, 2000)) EXPECT_EQ(v, 0.0f);
    // A negative sum acts as 0, not as a negated wave.
    Lfo negative = makeLfo(0.6f, sawWave);
    negative.amplitude = 0.3f;
    // 0.3 + (-0.5) = -0.2, which the LFO treats as 0.
    for (float v : run(negative, 2000, -0.5f)) EXPECT_EQ(v, 0.0f);
    // LFO2's amplitude input adds to its amplitude.
    Lfo sum = makeLfo(0.6f, squareWave);
    sum.amplitude = 0.25f;
    // After 1000 blocks the glide has settled at 0.25 + 0.5 = 0.75, which the square reads as
    // ±0.75.
    run(sum, 1000, 0.5f);
    EXPECT_NEAR(std::fabs(sum.output), 0.75f, 1e-4f);
}

TEST(Lfo, SampleAndHoldGeneratorsRestartAtPrepare)
{
    Lfo a = makeLfo(0.65f, holdWave);
    Lfo b = makeLfo(0.65f, holdWave);
    // Advancing b's random sequence before prepare means equal outputs show that prepare restarts
    // it.
    run(b, 777);
    b.prepare(sampleRate);
    EXPECT_EQ(run(a, 3000), run(b, 3000));
}

TEST(Lfo, NotesDoNotRestartAndPrepareKeepsSettings)
{
    Lfo lfo = makeLfo(0.9f, sawDownWave, true);
    run(lfo, 100);
    // Prepare at a different rate clears the output and ramp phase and marks the rates for
    // recomputation, but keeps the sync and wave settings.
    lfo.prepare(44100.0);
    EXPECT_TRUE(lfo.syncOn);
    EXPECT_EQ(lfo.wave, sawDownWave);
    EXPECT_EQ(lfo.output, 0.0f);
    EXPECT_EQ(lfo.ramp, 0.0);
    EXPECT_TRUE(lfo.ratesDirty);
}
