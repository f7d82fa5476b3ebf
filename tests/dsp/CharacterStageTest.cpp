// The CHARACTER stage frame: preparation, note reset and the crossfade from the voice filter into the ladder.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "Block.h"
#include "character/CharacterStage.h"

using namespace velmora::dsp;

namespace {

constexpr double pi = 3.141592653589793;

// Compares bit patterns, so 0.0 and -0.0 count as different; used where the mix must be an exact
// copy, not merely close.
bool sameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

// Zero-initialised, so a Buffers that is never filled feeds silence with zero offsets and zero
// amp.
struct Buffers {
    float input[blockSize] = {};
    float offsets[blockSize] = {};
    float amp[blockSize] = {};
    float voice[blockSize] = {};
};

// Wraps one stage in a batch of one; the runs below expect runLadderBatch to write back into
// b.input.
void runLadder(CharacterStage& stage, Buffers& b)
{
    CharacterStage* stages[1] = {&stage};
    const LadderVoiceInput inputs[1] = {{b.input, b.offsets, 0.0f, 1.0f, b.amp}};
    runLadderBatch(stages, inputs, 1);
}

// t is the absolute sample index, so consecutive blocks continue the same waveforms without a
// phase jump.
void fillTestSignals(Buffers& b, int block)
{
    for (int i = 0; i < blockSize; ++i) {
        const double t = block * blockSize + i;
        b.input[i] = static_cast<float>(0.7 * std::sin(0.05 * t) + 0.2 * std::sin(0.31 * t));
        b.voice[i] = static_cast<float>(0.4 * std::cos(0.021 * t)); // stands in for the voice filter's output
        b.amp[i] = 1.0f;
    }
}

} // namespace

// No prepare here, so the rate and oversampling checked are the unprepared defaults, and a NaN
// lastFrequency means no tuning is cached yet.
TEST(CharacterStage, ConstructionValues)
{
    const CharacterStage s;
    EXPECT_EQ(s.settings.character, 0.0f);
    EXPECT_EQ(s.settings.cutoffHz, 1000.0f);
    EXPECT_EQ(s.settings.envAmount, 0.4f);
    EXPECT_EQ(s.settings.vca, 1.0f);
    EXPECT_EQ(s.settings.punchDecay, 0.5);
    EXPECT_EQ(s.sampleRate, 48000.0);
    EXPECT_EQ(s.oversampling, 2);
    EXPECT_TRUE(s.ladder.startPending);
    EXPECT_TRUE(std::isnan(s.ladder.lastFrequency));
    EXPECT_EQ(s.ladder.coefficients.saturation, 1.0);
    EXPECT_EQ(s.punch.state, 0);
    EXPECT_EQ(s.smoothVca, 1.0);
    EXPECT_EQ(s.smoothEnvAmount, 0.4);
    EXPECT_EQ(s.levelComp, 1.0);
}

TEST(CharacterStage, PrepareSetsRatesAndTimeConstants)
{
    // The cases straddle 88000 Hz: below it the ladder runs at 2x, at or above it at 1x, and 87999
    // and 88000 pin the boundary.
    const struct { double rate; int oversampling; } cases[] = {
        {44100.0, 2}, {48000.0, 2}, {87999.0, 2}, {88000.0, 1}, {96000.0, 1}, {192000.0, 1}};
    for (const auto& c : cases) {
        CharacterStage s;
        s.prepare(c.rate);
        EXPECT_EQ(s.oversampling, c.oversampling) << c.rate;
        // Exact equality, so the stage must store 1.0 / rate and not a rounded form of it.
        EXPECT_EQ(s.invSampleRate, 1.0 / c.rate);

        // Every smoother reaches 1 - 1/e of a step in 10 ms.
        const int tenMs = static_cast<int>(std::lround(0.01 * c.rate));
        // A one-pole smoother stepped from 0 gives x_n = 1 - (1 - c)^n; reaching 1 - 1/e after
        // tenMs steps (480 at 48 kHz) means c is about 1 - exp(-1/480).
        double x = 0.0;
        for (int n = 0; n < tenMs; ++n)
            x += (1.0 - x) * s.smoothCoef;
        EXPECT_NEAR(x, 1.0 - std::exp(-1.0), 2e-3) << c.rate;
        // The punch fade is linear: 1/tenMs per sample, so it runs from 0 to 1 in 10 ms.
        EXPECT_NEAR(s.punchFadeStep * tenMs, 1.0, 1e-3) << c.rate;

        // The growl high-pass is 3 dB down at 20 Hz at the ladder rate.
        const double ladderRate = c.oversampling * c.rate;
        // Evaluates H(z) = (1 - z^-1) / (1 - a z^-1) on the unit circle at 20 Hz, relative to the
        // ladder rate (96000 Hz for a 48 kHz input).
        const std::complex<double> z = std::polar(1.0, 2.0 * pi * 20.0 / ladderRate);
        const double gain = std::abs((1.0 - 1.0 / z) / (1.0 - s.growlHighPassCoef / z));
        // -3.01 dB is half power.
        EXPECT_NEAR(20.0 * std::log10(gain), -3.01, 0.05) << c.rate;
    }
}

TEST(CharacterStage, NoteResetSnapsAndClearsButKeepsCaches)
{
    for (bool punchOn : {false, true}) {
        CharacterStage s;
        s.prepare(48000.0);
        s.settings.character = 0.7f;
        s.settings.growl = 0.5f;
        s.settings.sub = 0.3f;
        s.settings.dist = 0.4f;
        s.settings.envAmount = 0.2f;
        s.settings.vca = 0.8f;
        // The levelComp check below takes r = g = 0.5: 3 x 0.25 x 0.5 + 1 = 1.375, times 2 x 0.5
        // is 1.375, plus 1 is 2.375.
        s.settings.resonance = 0.5f;
        s.settings.punch = punchOn;

        // A voice that has been playing.
        s.ladder.tune(440.0, 0.5, 96000.0);
        s.ladder.stage[2] = 0.3;
        s.ladder.conductance[1] = 0.4;
        s.ladder.feedbackConductance = 0.9;
        s.ladder.startPending = false;
        s.punch.state = 2;
        s.punch.level = 0.5;
        s.punch.cachedAttack = 0.25;
        s.ampFollower = 0.3;
        s.distStage.history[0] = 0.1;
        s.distStage.cachedAmount = 0.4;
        s.prevInput = s.growlSource = s.growlHighPassIn = s.growlHighPassOut = 0.2;
        s.subPhase = 0.6;
        s.subCounter = 3;
        s.smoothCharacter = s.smoothGrowl = s.smoothDist = s.smoothSub = 0.01;
        s.smoothVca = s.smoothEnvAmount = 0.01;
        s.lastCharacter = 0.01f;
        s.punchFade = 0.5;

        // Every field set above is dirty, so each check below shows whether the reset clears it,
        // snaps it or keeps it.
        s.resetForNote();

        for (int j = 0; j < 4; ++j) {
            EXPECT_EQ(s.ladder.stage[j], 0.0);
            EXPECT_EQ(s.ladder.conductance[j], 1.0);
        }
        EXPECT_EQ(s.ladder.feedbackConductance, 1.0);
        EXPECT_TRUE(s.ladder.startPending);
        EXPECT_EQ(s.ladder.lastFrequency, 440.0); // the tuning cache stays
        EXPECT_EQ(s.punch.state, 0);
        EXPECT_EQ(s.punch.level, 0.0);
        EXPECT_EQ(s.punch.cachedAttack, 0.25); // the punch's cached rates stay
        EXPECT_EQ(s.ampFollower, 0.0);
        EXPECT_EQ(s.distStage.history[0], 0.0);
        EXPECT_EQ(s.distStage.cachedAmount, 0.4);
        EXPECT_EQ(s.prevInput, 0.0);
        EXPECT_EQ(s.growlSource, 0.0);
        EXPECT_EQ(s.growlHighPassIn, 0.0);
        EXPECT_EQ(s.growlHighPassOut, 0.0);
        EXPECT_EQ(s.subPhase, 0.0);
        EXPECT_EQ(s.subCounter, 0);
        // The smoothers snap to their setting targets, so a new note does not glide from the
        // previous note's values.
        EXPECT_EQ(s.smoothSub, 0.3f);
        EXPECT_EQ(s.smoothCharacter, 0.7f);
        EXPECT_EQ(s.smoothGrowl, 0.5f);
        EXPECT_EQ(s.smoothDist, 0.4f);
        EXPECT_EQ(s.smoothVca, 0.8f);
        EXPECT_EQ(s.smoothEnvAmount, 0.2f);
        EXPECT_EQ(s.lastCharacter, 0.7f);
        // The punch fade starts full when punch is on and empty when it is off.
        EXPECT_EQ(s.punchFade, punchOn ? 1.0 : 0.0);
        // 1 / ((3 r^2 (1 - g) + 1) 2g + 1) at r = 0.5, g = 0.5.
        EXPECT_NEAR(s.levelComp, 1.0 / 2.375, 1e-7);
    }
}

TEST(CharacterMix, CharacterZeroLeavesTheVoiceFilterOutputUntouched)
{
    CharacterStage s;
    s.prepare(48000.0);
    // Growl is non-zero so that the ladder has work to do even though its output is mixed in at
    // zero.
    s.settings.growl = 0.8f; // the ladder runs for its growl feedback only
    s.resetForNote();
    Buffers b;
    for (int block = 0; block < 20; ++block) {
        fillTestSignals(b, block);
        // Snapshot taken before the run, to compare against afterwards.
        const Buffers before = b;
        runLadder(s, b);
        s.mixLadder(b.voice);
        bool inputRewritten = false;
        for (int i = 0; i < blockSize; ++i) {
            ASSERT_TRUE(sameBits(b.voice[i], before.voice[i])) << block << " " << i;
            inputRewritten = inputRewritten || !sameBits(b.input[i], before.input[i]);
        }
        // In every block the ladder must have written into the input buffer, which shows it
        // actually ran.
        EXPECT_TRUE(inputRewritten);
    }
}

TEST(CharacterMix, CharacterOneGivesTheLadderOutput)
{
    CharacterStage s;
    s.prepare(48000.0);
    s.settings.character = 1.0f;
    s.settings.resonance = 0.7f;
    s.settings.cutoffHz = 600.0f;
    s.resetForNote();
    Buffers b;
    for (int block = 0; block < 20; ++block) {
        fillTestSignals(b, block);
        runLadder(s, b);
        // The reset snapped the smoother to 1, so it is already above the threshold in the first
        // block.
        ASSERT_GT(s.smoothCharacter, 0.9999);
        s.mixLadder(b.voice);
        for (int i = 0; i < blockSize; ++i)
            ASSERT_TRUE(sameBits(b.voice[i], s.ladderOut[i])) << block << " " << i;
    }

    // Moving in from below, the copy takes over only once the smoothed value passes 0.9999.
    CharacterStage rising;
    rising.prepare(48000.0);
    rising.settings.character = 0.5f;
    rising.resetForNote();
    // Changing the setting after the reset leaves the smoother at 0.5, so it has to glide up.
    rising.settings.character = 1.0f;
    int blocks = 0;
    // Stops at the first block that ends with the smoother above 0.9999, with 400 blocks as a cap.
    for (; blocks < 400 && rising.smoothCharacter <= 0.9999; ++blocks) {
        fillTestSignals(b, blocks);
        runLadder(rising, b);
        rising.mixLadder(b.voice);
        // While still below the threshold, at least one sample must differ from ladderOut, so the
        // output is a blend and not a copy.
        if (rising.smoothCharacter <= 0.9999) {
            bool blended = false;
            for (int i = 0; i < blockSize; ++i)
                blended = blended || !sameBits(b.voice[i], rising.ladderOut[i]);
            EXPECT_TRUE(blended) << blocks;
        }
    }
    // 0.5 -> within 1e-4 of 1: ln(5000) = 8.5 time constants of 10 ms.
    EXPECT_NEAR(blocks, 128, 2);
}

// Without prepare or a ladder run, the reset alone sets smoothCharacter to 0.25, so each sample
// should be 0.75 x 1 + 0.25 x -1 = 0.5.
TEST(CharacterMix, SteadyCharacterMixesInProportion)
{
    CharacterStage s;
    s.settings.character = 0.25f;
    s.resetForNote();
    float voice[blockSize], ladder[blockSize];
    for (int i = 0; i < blockSize; ++i) {
        voice[i] = 1.0f;
        // The separate ladder array keeps the expected values apart from ladderOut.
        ladder[i] = s.ladderOut[i] = -1.0f;
    }
    s.mixLadder(voice);
    for (int i = 0; i < blockSize; ++i)
        EXPECT_EQ(voice[i], 0.75f * 1.0f + 0.25f * ladder[i]);
}

// With a silent voice filter and a ladder output of 1, the mixed signal is the crossfade gain itself.
TEST(CharacterMix, MovingCharacterRampsWithoutSteps)
{
    CharacterStage s;
    s.prepare(48000.0);
    s.settings.character = 0.2f;
    s.resetForNote();
    // The smoother starts at 0.2 and heads for 0.6.
    s.settings.character = 0.6f;

    Buffers b;
    std::vector<float> gain;
    for (int block = 0; block < 150; ++block) {
        // b is never filled, so the ladder sees silence.
        runLadder(s, b); // advances the smoothed CHARACTER
        for (int i = 0; i < blockSize; ++i) {
            // Overwritten after the run so that the mixed output equals the per-sample crossfade
            // weight.
            s.ladderOut[i] = 1.0f;
            b.voice[i] = 0.0f;
        }
        s.mixLadder(b.voice);
        gain.insert(gain.end(), b.voice, b.voice + blockSize);
        // Each block's ramp ends exactly at the smoother's state after the run.
        EXPECT_FLOAT_EQ(b.voice[blockSize - 1], static_cast<float>(s.smoothCharacter)) << block;
    }
    // The first sample already moves off the previous block's end value; no sample jumps.
    EXPECT_GT(gain.front(), 0.2f);
    float largestStep = 0.0f;
    for (std::size_t n = 1; n < gain.size(); ++n) {
        // Rising toward the target, the gain never steps back down.
        EXPECT_GE(gain[n], gain[n - 1]);
        largestStep = std::max(largestStep, gain[n] - gain[n - 1]);
    }
    // A 0.4 step through a 480-sample smoother moves at most 0.4 / 480 per sample.
    EXPECT_LT(largestStep, 0.4f / 480.0f * 1.01f);
    EXPECT_NEAR(gain.back(), 0.6f, 1e-4f);
}
