// HIGH PASS, BAND PASS and NOTCH through the state-variable filter, and the crossfade between types.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "VoiceFilterTestSupport.h"
#include "filter/LowPassKernel.h"

namespace velmora::dsp {
namespace {

using namespace testing;

TEST(StateVariableFilter, HighPassAndBandPassHaveTheirShape)
{
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        // Resonance 1 gives q = 2 - 2 * 0.25^0.25, a mild peak of about 4.6 dB at the cutoff.
        const double hpLow = gainDb(rate, VoiceFilter::highPass, 1000.0f, 1.0f, 100.0);
        const double hpAt = gainDb(rate, VoiceFilter::highPass, 1000.0f, 1.0f, 1000.0);
        const double hpHigh = gainDb(rate, VoiceFilter::highPass, 1000.0f, 1.0f, 10000.0);
        EXPECT_NEAR(hpHigh, 0.0, 1.0) << rate;
        EXPECT_NEAR(hpAt, 4.6, 1.0) << rate;
        EXPECT_NEAR(hpLow, -40.0, 2.0) << rate;   // 12 dB per octave, 3.3 octaves down

        const double bpLow = gainDb(rate, VoiceFilter::bandPass, 1000.0f, 1.0f, 100.0);
        const double bpAt = gainDb(rate, VoiceFilter::bandPass, 1000.0f, 1.0f, 1000.0);
        const double bpHigh = gainDb(rate, VoiceFilter::bandPass, 1000.0f, 1.0f, 10000.0);
        EXPECT_NEAR(bpAt, 4.6, 1.0) << rate;
        EXPECT_NEAR(bpLow - bpAt, -24.6, 2.0) << rate;    // 6 dB per octave on both sides
        EXPECT_NEAR(bpHigh - bpAt, -24.6, 2.5) << rate;
        for (double hz : {500.0, 2000.0})
            EXPECT_LT(gainDb(rate, VoiceFilter::bandPass, 1000.0f, 1.0f, hz), bpAt - 6.0) << rate << " " << hz;
    }
}

TEST(StateVariableFilter, NotchIsDeepAtTheCutoffAndFlatAway)
{
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
        for (float resonance : {0.0f, 1.0f, 4.07f}) {
            EXPECT_LT(gainDb(rate, VoiceFilter::notch, 1000.0f, resonance, 1000.0), -40.0) << rate << " " << resonance;
            EXPECT_NEAR(gainDb(rate, VoiceFilter::notch, 1000.0f, resonance, 100.0), 0.0, 0.5) << rate;
            EXPECT_NEAR(gainDb(rate, VoiceFilter::notch, 1000.0f, resonance, 10000.0), 0.0, 0.6) << rate;
        }
    }
}

TEST(StateVariableFilter, LowersTheStoredResonanceToItsTypesLimit)
{
    VoiceFilter f = makeFilter(48000.0, VoiceFilter::highPass, 1000.0f, 4.07f);
    float in[blockSize] = {}, out[blockSize];
    runBlock(f, in, out);
    EXPECT_EQ(f.resonance, 3.95);
    f.setType(VoiceFilter::notch, true);   // nothing raises a lowered value back
    runBlock(f, in, out);
    EXPECT_EQ(f.resonance, 3.95);
    f.setResonance(4.07f);
    runBlock(f, in, out);
    EXPECT_EQ(f.resonance, 4.0);
    f.setResonance(0.0f);
    runBlock(f, in, out);
    EXPECT_EQ(f.resonance, 0.0001);

    // The ladder then runs with the lowered value.
    VoiceFilter g = makeFilter(48000.0, VoiceFilter::bandPass, 1000.0f, 4.07f);
    runBlock(g, in, out);
    g.setType(VoiceFilter::lowPass, true);
    runBlock(g, in, out);
    EXPECT_EQ(g.resonanceGain, static_cast<double>(3.95f));

    // The outgoing high pass of a fade to LOW PASS does not lower the setting.
    VoiceFilter h = makeFilter(48000.0, VoiceFilter::highPass, 1000.0f, 1.0f);
    h.setType(VoiceFilter::lowPass, false);
    h.setResonance(4.07f);
    runBlock(h, in, out);
    EXPECT_EQ(h.resonance, static_cast<double>(4.07f));
    EXPECT_EQ(h.resonanceGain, static_cast<double>(4.07f));
}

TEST(StateVariableFilter, AddsTheOffsetTheLastLowPassBlocksLeft)
{
    float in[blockSize] = {}, out[blockSize];
    for (std::int32_t type : {VoiceFilter::notch, VoiceFilter::highPass}) {
        VoiceFilter f = makeFilter(48000.0, VoiceFilter::lowPass, 1000.0f, 4.07f);
        for (int b = 0; b < 4; ++b)
            runBlock(f, in, out);
        f.setType(type, true);
        for (int b = 0; b < 3000; ++b)   // two seconds: the high pass rings at this resonance
            runBlock(f, in, out);
        if (type == VoiceFilter::notch)
            EXPECT_NEAR(out[blockSize - 1], 0.0342995, 1e-6);
        else
            EXPECT_NEAR(out[blockSize - 1], 0.0, 1e-6);
    }
    VoiceFilter quiet = makeFilter(48000.0, VoiceFilter::notch, 1000.0f, 4.07f);
    runBlock(quiet, in, out);
    for (float y : out)
        EXPECT_EQ(y, 0.0f);
}

// At maximum resonance NOTCH keeps some damping: ten seconds of noise leave a bounded state that dies
// away once the noise stops, instead of a store of energy released later as a burst.
TEST(StateVariableFilter, NotchAtMaximumResonanceStaysBounded)
{
    for (float cutoff : {100.0f, 1000.0f, 10000.0f, 20000.0f}) {
        VoiceFilter f = makeFilter(48000.0, VoiceFilter::notch, cutoff, 4.07f);
        const auto in = noise(48000.0, 10.0, 1.0f, 7);
        float out[blockSize];
        double peakState = 0.0, peakOut = 0.0;
        for (std::size_t b = 0; b < in.size(); b += blockSize) {
            runBlock(f, in.data() + b, out);
            peakState = std::max({peakState, std::fabs(f.svfBand), std::fabs(f.svfLow)});
            for (float y : out)
                peakOut = std::max(peakOut, static_cast<double>(std::fabs(y)));
        }
        EXPECT_LT(peakState, 60.0) << cutoff;
        EXPECT_LT(peakOut, 1.5) << cutoff;

        if (cutoff < 1000.0f)
            continue;   // the lowest notch rings longer than the second of silence below
        const float silence[blockSize] = {};
        for (int b = 0; b < 48000 / blockSize; ++b)
            runBlock(f, silence, out);
        f.setType(VoiceFilter::bandPass, true);
        runBlock(f, silence, out);
        for (float y : out)
            EXPECT_LT(std::fabs(y), 1e-3) << cutoff;
    }
}

TEST(TypeCrossfade, LengthFollowsTheSampleRate)
{
    const struct {
        double rate;
        int length;
    } cases[] = {{48000.0, 384}, {44100.0, 352}, {88200.0, 704}, {96000.0, 768}, {22050.0, 160}, {2000.0, 32}};
    for (const auto& c : cases) {
        VoiceFilter f = makeFilter(c.rate, VoiceFilter::lowPass, 1000.0f, 0.0f);
        f.svfBand = f.svfLow = 0.5;
        f.setType(VoiceFilter::highPass, false);
        EXPECT_EQ(f.fadeLength, c.length) << c.rate;
        EXPECT_EQ(f.fadeRemaining, c.length) << c.rate;
        EXPECT_EQ(f.previousType, VoiceFilter::lowPass);
        EXPECT_EQ(f.svfBand, 0.0);   // the incoming type starts at rest
        EXPECT_EQ(f.svfLow, 0.0);
        f.setType(VoiceFilter::highPass, false);
        EXPECT_EQ(f.fadeRemaining, c.length);   // the same type changes nothing
    }
}

TEST(TypeCrossfade, LowPassToBandPassBlendsOverTwelveBlocks)
{
    VoiceFilter f = makeFilter(48000.0, VoiceFilter::lowPass, 1000.0f, 1.0f);
    const auto in = sine(300.0, 48000.0, 0.1, 0.5f);
    float out[blockSize];
    for (int b = 0; b < 20; ++b)
        runBlock(f, in.data() + b * blockSize, out);

    f.setType(VoiceFilter::bandPass, false);
    int remaining = 384;
    for (int b = 20; b < 32; ++b) {
        VoiceFilter ladder = f;   // what each type alone would give for this block
        VoiceFilter band = f;
        float offsets[blockSize] = {};
        float ladderOut[blockSize], bandOut[blockSize];
        ladder.beginBlock(in.data() + b * blockSize, offsets, 0.0f);
        voiceFilterKernel1(std::array{&ladder}.data(), std::array{ladderOut}.data());
        band.beginBlock(in.data() + b * blockSize, offsets, 0.0f);
        band.processStateVariable(band.input, bandOut, VoiceFilter::bandPass, band.svfBand, band.svfLow);

        EXPECT_EQ(f.fadeRemaining, remaining);
        runBlock(f, in.data() + b * blockSize, out);
        remaining -= blockSize;
        for (int i = 0; i < blockSize; ++i) {
            const float t = static_cast<float>(384 - remaining - blockSize + i + 1) / 384.0f;
            EXPECT_FLOAT_EQ(out[i], ladderOut[i] + (bandOut[i] - ladderOut[i]) * t) << b << " " << i;
        }
        if (b == 20)
            EXPECT_FLOAT_EQ(out[0], ladderOut[0] + (bandOut[0] - ladderOut[0]) / 384.0f);
        if (b == 31)
            EXPECT_FLOAT_EQ(out[blockSize - 1], bandOut[blockSize - 1]);
    }
    EXPECT_EQ(f.fadeRemaining, 0);
    EXPECT_FALSE(f.kernelNeeded);
}

TEST(TypeCrossfade, AppliesOncePerBlockAndEndsOnANewNote)
{
    VoiceFilter f = makeFilter(48000.0, VoiceFilter::highPass, 1000.0f, 1.0f);
    const auto in = sine(300.0, 48000.0, 0.01, 0.5f);
    float out[blockSize];
    f.setType(VoiceFilter::notch, false);
    runBlock(f, in.data(), out);
    float again[blockSize];
    std::copy(std::begin(out), std::end(out), again);
    f.applyTypeCrossfade(again);   // the voice's second call in the block
    EXPECT_TRUE(std::equal(std::begin(out), std::end(out), again));
    EXPECT_EQ(f.fadeRemaining, 352);

    f.resetForNote();
    EXPECT_EQ(f.fadeRemaining, 0);
    runBlock(f, in.data(), out);
    std::copy(std::begin(out), std::end(out), again);
    f.applyTypeCrossfade(again);
    EXPECT_TRUE(std::equal(std::begin(out), std::end(out), again));
}

// A second change while a crossfade runs must not drop what is still fading out: the largest
// sample-to-sample step stays that of the filtered tone itself.
TEST(TypeCrossfade, ChangeDuringACrossfadeDoesNotClick)
{
    const double rate = 48000.0;
    const auto in = sine(100.0, rate, 0.2, 0.5f);
    const std::size_t blocks = in.size() / blockSize;
    const std::int32_t sequences[][3] = {
        {VoiceFilter::lowPass, VoiceFilter::highPass, VoiceFilter::notch},
        {VoiceFilter::notch, VoiceFilter::highPass, VoiceFilter::lowPass},
        {VoiceFilter::lowPass, VoiceFilter::highPass, VoiceFilter::lowPass},
        {VoiceFilter::bandPass, VoiceFilter::notch, VoiceFilter::highPass},
    };
    for (const auto& seq : sequences) {
        VoiceFilter f = makeFilter(rate, seq[0], 1000.0f, 1.0f);
        std::vector<float> out(in.size());
        for (std::size_t b = 0; b < blocks; ++b) {
            if (b == 40)
                f.setType(seq[1], false);
            if (b == 46)   // half way through the first crossfade
                f.setType(seq[2], false);
            runBlock(f, in.data() + b * blockSize, out.data() + b * blockSize);
        }
        double largestStep = 0.0;
        for (std::size_t i = 20 * blockSize; i < out.size(); ++i)
            largestStep = std::max(largestStep, static_cast<double>(std::fabs(out[i] - out[i - 1])));
        // A 100 Hz tone of amplitude 0.5 x 1.955 moves at most 0.013 per sample; a drop of the fading
        // half would be a step near 0.5.
        EXPECT_LT(largestStep, 0.03) << seq[0] << seq[1] << seq[2];
        EXPECT_EQ(f.type, seq[2]);
        EXPECT_EQ(f.fadeRemaining, 0);
    }
}

TEST(TypeCrossfade, ImmediateChangeAndNoteResetTakeTheLatestType)
{
    VoiceFilter f = makeFilter(48000.0, VoiceFilter::lowPass, 1000.0f, 1.0f);
    f.setType(VoiceFilter::highPass, false);
    f.setType(VoiceFilter::bandPass, false);
    f.resetForNote();
    EXPECT_EQ(f.type, VoiceFilter::bandPass);
    EXPECT_EQ(f.fadeRemaining, 0);

    f.setType(VoiceFilter::notch, false);
    f.setType(VoiceFilter::lowPass, false);
    f.setType(VoiceFilter::highPass, true);
    EXPECT_EQ(f.type, VoiceFilter::highPass);
    EXPECT_EQ(f.fadeRemaining, 0);
    float in[blockSize] = {}, out[blockSize];
    for (int b = 0; b < 30; ++b)
        runBlock(f, in, out);
    EXPECT_EQ(f.type, VoiceFilter::highPass);

    // Asking for the playing type again cancels a queued change.
    f.setType(VoiceFilter::notch, false);
    f.setType(VoiceFilter::lowPass, false);
    f.setType(VoiceFilter::notch, false);
    for (int b = 0; b < 30; ++b)
        runBlock(f, in, out);
    EXPECT_EQ(f.type, VoiceFilter::notch);
    EXPECT_EQ(f.fadeRemaining, 0);
}

} // namespace
} // namespace velmora::dsp
