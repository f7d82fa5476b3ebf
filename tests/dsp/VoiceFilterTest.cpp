// The voice filter's knob laws and block driver: smoothing, drift, ladder coefficients, limits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "VoiceFilterTestSupport.h"

namespace velmora::dsp {
namespace {

using namespace testing;

void expectRelative(double actual, double expected, double tolerance = 2e-7)
{
    EXPECT_NEAR(actual, expected, std::fabs(expected) * tolerance);
}

TEST(VoiceFilterLaws, CutoffMovesInHundredthsOfTheKnob)
{
    expectRelative(filterCutoffHz(0.0f), 15.38);
    expectRelative(filterCutoffHz(0.5f), 867.8016);
    expectRelative(filterCutoffHz(0.9f), 21857.059);
    expectRelative(filterCutoffHz(1.0f), 48964.863);
    // Both 0.505 and 0.0099 are cut down to whole hundredths (50 and 0), so they give exactly the
    // cutoff of the hundredth below them.
    EXPECT_EQ(filterCutoffHz(0.505f), filterCutoffHz(0.5f));
    EXPECT_EQ(filterCutoffHz(0.0099f), filterCutoffHz(0.0f));
    expectRelative(filterCutoffHz(0.51f) / filterCutoffHz(0.5f), 1.084);
}

TEST(VoiceFilterLaws, ResonanceFollowsItsTable)
{
    EXPECT_FLOAT_EQ(filterResonance(0.25f), 0.85f);
    EXPECT_FLOAT_EQ(filterResonance(0.95f), 4.06f);
    EXPECT_FLOAT_EQ(filterResonance(0.7f), 4.01f);
    // Below 0 and NaN both read as 0, and 1 or more reads as the top value 4.07, so no input
    // leaves the table's range.
    EXPECT_EQ(filterResonance(0.0f), 0.0f);
    EXPECT_EQ(filterResonance(1.0f), 4.07f);
    EXPECT_EQ(filterResonance(3.0f), 4.07f);
    EXPECT_EQ(filterResonance(-0.1f), 0.0f);
    EXPECT_EQ(filterResonance(std::numeric_limits<float>::quiet_NaN()), 0.0f);
    // The last value before 1 must not land above the top entry.
    EXPECT_LE(filterResonance(std::nextafter(1.0f, 0.0f)), 4.07f);
}

TEST(VoiceFilterLaws, SemitoneRatioTruncatesTowardZero)
{
    const auto& table = semitoneRatioTable();
    // 313 entries with unity at index 120 cover whole semitones from -120 (2^-10 = 0.0009765625)
    // to +192.
    EXPECT_EQ(table.size(), 313u);
    EXPECT_EQ(table[120], 1.0f);
    EXPECT_EQ(table[0], 0.0009765625f);
    EXPECT_EQ(semitoneRatio(12.0f), 2.0f);
    EXPECT_EQ(semitoneRatio(0.0f), 1.0f);
    // The whole part is cut toward zero, so -0.5 uses the 0 to 1 segment with fraction -0.5: 1 -
    // 0.5 × (1.0594631 - 1) ≈ 0.9702684. Exactly -1 hits entry 119.
    EXPECT_FLOAT_EQ(semitoneRatio(-0.5f), 0.97026843f);
    EXPECT_FLOAT_EQ(semitoneRatio(-1.0f), 0.94387430f);
    // -0.999 also truncates to 0: 1 - 0.999 × 0.0594631 ≈ 0.94060, below entry 119's 0.94387.
    EXPECT_LT(semitoneRatio(-0.999f), semitoneRatio(-1.0f));   // extrapolated from the segment above
    EXPECT_EQ(semitoneRatio(-130.0f), 0.0009765625f);
    // Values at or beyond +192 semitones, including NaN, give the last entry; -130 gives the
    // first.
    EXPECT_EQ(semitoneRatio(192.0f), 61856.6953125f);
    EXPECT_EQ(semitoneRatio(1e9f), 61856.6953125f);
    EXPECT_EQ(semitoneRatio(std::numeric_limits<float>::quiet_NaN()), 61856.6953125f);
    EXPECT_FLOAT_EQ(semitoneRatio(191.5f), 0.5f * (table[311] + table[312]));
}

TEST(VoiceFilterDriver, SettersBoundTheirValues)
{
    VoiceFilter f;
    // A cutoff below the 6 Hz floor is raised to it, and a resonance above 4.5 is lowered to 4.5;
    // values inside pass unchanged.
    f.setCutoff(3.0f);
    EXPECT_EQ(f.cutoffHz, 6.0);
    f.setCutoff(1234.5f);
    EXPECT_EQ(f.cutoffHz, 1234.5);
    f.setResonance(5.0f);
    EXPECT_EQ(f.resonance, 4.5);
    f.setResonance(2.0f);
    EXPECT_EQ(f.resonance, 2.0);
}

TEST(VoiceFilterDriver, PrepareSetsRateDependentCoefficients)
{
    VoiceFilter f;
    f.prepare(48000.0);
    // The cutoff coefficient fits a once-per-block step of 1 - exp(-32 / (0.1 × 48000)) ≈
    // 0.0066445, and 44100 gives 1 - exp(-32 / 4410) ≈ 0.0072300.
    EXPECT_FLOAT_EQ(f.cutoffSmoothing, 0.0066444874f);
    EXPECT_FLOAT_EQ(f.offsetSmoothing, 0.04443697f);
    // The product is formed in float and then widened, so the test compares against that float
    // value rather than a double 1 / 96000.
    EXPECT_EQ(f.halfInverseSampleRate, static_cast<double>((1.0f / 48000.0f) * 0.5f));
    f.prepare(44100.0);
    EXPECT_FLOAT_EQ(f.cutoffSmoothing, 0.0072299838f);
}

TEST(VoiceFilterDriver, CutoffSnapsOnTheFirstBlockThenGlidesWithAHundredMillisecondConstant)
{
    VoiceFilter f = makeFilter(48000.0, VoiceFilter::lowPass, 1000.0f, 0.0f);
    f.cutoffScale = 2.0f;
    float in[blockSize] = {}, out[blockSize];
    runBlock(f, in, out);
    // The first block after preparing takes cutoff × scale, 1000 × 2, at once, with no glide.
    EXPECT_EQ(f.smoothedCutoff, 2000.0);

    f.setCutoff(2000.0f);   // target 4000
    int blocks = 0;
    // One time constant has passed when 63.2 % of the 2000 Hz step is covered, at about 3264 Hz;
    // about 150 blocks of 32 samples make 0.1 s.
    while (f.smoothedCutoff < 2000.0 + 2000.0 * (1.0 - std::exp(-1.0))) {
        runBlock(f, in, out);
        ++blocks;
    }
    EXPECT_NEAR(blocks * blockSize / 48000.0, 0.1, 0.002);

    // A note on an idle voice starts at its own cutoff, without a glide.
    f.cutoffScale = 0.5f;
    f.resetForNote();
    runBlock(f, in, out);
    EXPECT_EQ(f.smoothedCutoff, 1000.0);
}

TEST(VoiceFilterDriver, ChaosNeverSticksAndDriftStaysSmall)
{
    VoiceFilter f = makeFilter(48000.0, VoiceFilter::lowPass, 1000.0f, 0.0f);
    float in[blockSize] = {}, out[blockSize];
    f.chaosState = 0.5;
    runBlock(f, in, out);
    // From 0.5 the next state is held at 0.999999, and from 0 it is raised to 1e-6, so the chaos
    // state never sits on either end.
    EXPECT_EQ(f.chaosState, 0.999999);
    f.chaosState = 0.0;
    runBlock(f, in, out);
    EXPECT_EQ(f.chaosState, 1e-6);

    float largest = 0.0f;
    for (int b = 0; b < 20000; ++b) {
        runBlock(f, in, out);
        largest = std::max(largest, std::fabs(f.drift));
        ASSERT_GT(f.chaosState, 0.0);
        ASSERT_LT(f.chaosState, 1.0);
    }
    EXPECT_LE(largest, 1.0f);
    // The effective cutoff departs from the smoothed one by at most a tenth of the drift, so a
    // drift of 1 moves it by at most 10 %.
    EXPECT_NEAR(f.effectiveCutoff / f.smoothedCutoff, 1.0, 0.1 * largest + 1e-7);
}

TEST(VoiceFilterDriver, OffsetsGlideTowardTheirTargetAndAddPerSample)
{
    VoiceFilter f = makeFilter(48000.0, VoiceFilter::bandPass, 1000.0f, 0.0f);
    float in[blockSize] = {}, offsets[blockSize];
    for (int i = 0; i < blockSize; ++i)
        offsets[i] = static_cast<float>(i);
    f.beginBlock(in, offsets, 12.0f);
    float e = 0.0f;
    for (int i = 0; i < blockSize; ++i) {
        // The filter's per-sample one-pole step toward 12 semitones is repeated here in float, in
        // the same order, so exact equality holds.
        e += (12.0f - e) * f.offsetSmoothing;
        EXPECT_EQ(f.cutoffOffsets[i], e + static_cast<float>(i));
    }
    EXPECT_EQ(f.offsetCurrent, e);
    EXPECT_FALSE(f.kernelNeeded);   // a state-variable type needs no ladder
}

TEST(VoiceFilterDriver, LadderCoefficientsMatchTheGoldenValues)
{
    VoiceFilter f;
    f.prepare(48000.0);
    f.effectiveCutoff = 1000.0;
    f.resonance = 0.0;
    f.computeLadderCoefficients();
    // At zero resonance the gain is float 0.4 widened to double, and no input bias is applied.
    EXPECT_EQ(f.resonanceGain, static_cast<double>(0.4f));
    EXPECT_NEAR(f.resonanceComp, 1.0344416588, 1e-10);
    EXPECT_EQ(f.stageGain, 2498.61376953125);
    EXPECT_EQ(f.inputBias, 0.0);

    f.resonance = 4.07;
    f.computeLadderCoefficients();
    EXPECT_EQ(f.biasAmount, 0.013719798065721989);
    // At resonance 4.07 the input bias is 2.5 times the bias amount; at 2.9 the bias amount is
    // zero.
    EXPECT_NEAR(f.inputBias, 0.034299495164304970, 1e-17);
    f.resonance = 2.9;
    f.computeLadderCoefficients();
    EXPECT_EQ(f.biasAmount, 0.0);

    // The cutoff is held between 10 Hz and the rate's limit: the coefficients for a request beyond
    // it are the coefficients of the limit itself.
    const struct {
        double rate, limitHz;
    } limits[] = {{48000.0, 21600.0}, {44100.0, 19845.0}, {88200.0, 39690.0}, {96000.0, 33000.0}, {192000.0, 86400.0}};
    for (const auto& l : limits) {
        VoiceFilter a, b;
        a.prepare(l.rate);
        b.prepare(l.rate);
        // 120 kHz is above every limit in the table, so each pair must agree bit for bit.
        a.effectiveCutoff = 30000.0 * 4.0;
        b.effectiveCutoff = l.limitHz;
        a.computeLadderCoefficients();
        b.computeLadderCoefficients();
        EXPECT_EQ(a.stageGain, b.stageGain) << l.rate;
        EXPECT_EQ(a.resonanceComp, b.resonanceComp) << l.rate;
    }
    VoiceFilter low, ten;
    low.prepare(48000.0);
    ten.prepare(48000.0);
    low.effectiveCutoff = 5.0;
    ten.effectiveCutoff = 10.0;
    low.computeLadderCoefficients();
    ten.computeLadderCoefficients();
    // A 5 Hz request is raised to the 10 Hz floor.
    EXPECT_EQ(low.stageGain, ten.stageGain);
}

TEST(VoiceFilterDriver, CoefficientsFollowTheFirstOffsetOfTheBlock)
{
    VoiceFilter f = makeFilter(48000.0, VoiceFilter::lowPass, 1000.0f, 0.0f);
    VoiceFilter octave = makeFilter(48000.0, VoiceFilter::lowPass, 2000.0f, 0.0f);
    float in[blockSize] = {}, offsets[blockSize] = {}, flat[blockSize] = {};
    offsets[0] = 12.0f;
    for (int i = 1; i < blockSize; ++i)
        offsets[i] = -50.0f;   // ignored by the coefficients
    // With no glided offset, only the first per-sample offset counts: 12 semitones doubles 1000
    // Hz, giving the 2000 Hz filter's gain.
    f.offsetSmoothing = 0.0f;
    f.beginBlock(in, offsets, 0.0f);
    octave.beginBlock(in, flat, 0.0f);
    EXPECT_TRUE(f.kernelNeeded);
    EXPECT_FALSE(f.batchDone);
    EXPECT_EQ(f.stageGain, octave.stageGain);
}

// Above 27 kHz the fitted compensation would turn negative: with the cutoff near its top at 88.2,
// 176.4 and 192 kHz the ladder then latched at a constant and the voice fell silent. A bright high
// note must keep sounding.
TEST(VoiceFilterDriver, BrightHighNoteKeepsSoundingAtHighSampleRates)
{
    for (double rate : {88200.0, 96000.0, 176400.0, 192000.0}) {
        for (float resonance : {0.0f, 2.0f, 4.07f}) {
            // The top knob gives 48964.863 Hz, and times 8 this is far above each rate's limit, so
            // the coefficients sit at the limit.
            VoiceFilter f = makeFilter(rate, VoiceFilter::lowPass, filterCutoffHz(1.0f), resonance);
            f.cutoffScale = 8.0f;   // three octaves above middle C
            f.resetForNote();
            const auto in = sine(2000.0, rate, 0.3, 0.5f);
            const auto out = runSignal(f, in);
            double mean = 0.0;
            for (std::size_t i = in.size() / 2; i < out.size(); ++i)
                mean += out[i];
            // The mean covers only the second half, after the filter has settled; a large mean
            // would mean the output had latched at a constant.
            mean /= static_cast<double>(out.size() - in.size() / 2);
            EXPECT_GT(f.resonanceComp, 0.0) << rate;
            EXPECT_GT(toneAmplitude(out, 2000.0, rate, in.size() / 2), 0.1) << rate << " " << resonance;
            EXPECT_LT(std::fabs(mean), 0.05) << rate << " " << resonance;
        }
    }
}

TEST(VoiceFilterDriver, NoNanOrInfinityForAnySetting)
{
    const auto in = noise(48000.0, 0.02, 2.0f, 3);
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
        for (std::int32_t type = 0; type < 4; ++type) {
            for (int c = 0; c <= 10; ++c) {
                for (int r = 0; r <= 5; ++r) {
                    for (float keyScale : {1.0f / 32.0f, 1.0f, 8.0f}) {
                        VoiceFilter f = makeFilter(rate, type, filterCutoffHz(c * 0.1f), filterResonance(r * 0.2f));
                        f.cutoffScale = keyScale;
                        f.resetForNote();
                        float offsets[blockSize], out[blockSize];
                        for (std::size_t b = 0; b + blockSize <= in.size(); b += blockSize) {
                            for (int i = 0; i < blockSize; ++i)
                                offsets[i] = (b / blockSize) % 2 ? 108.0f : -108.0f;
                            f.beginBlock(in.data() + b, offsets, 0.0f);
                            f.processSingle(out);
                            for (float y : out)
                                ASSERT_TRUE(std::isfinite(y)) << rate << " type " << type << " c " << c << " r " << r;
                        }
                        // The filter's internal state is checked as well as the output, since a
                        // non-finite state would carry into every later block.
                        ASSERT_TRUE(std::isfinite(f.svfBand) && std::isfinite(f.svfLow));
                        for (double y : f.ladderStage)
                            ASSERT_TRUE(std::isfinite(y));
                    }
                }
            }
        }
    }
}

} // namespace
} // namespace velmora::dsp
