// The texts the advanced page shows for slider values.
#include "EditorTestSupport.h"

#include "ValueTexts.h"

#include "Chorus.h"
#include "Delay.h"
#include "Reverb.h"

#include <functional>

namespace {

// One row of the table below: the slider value goes through the text function and the result must
// match the expected string exactly.
struct Case {
    const char* what;
    // A std::function taking a double lets this one table mix every format function under test.
    std::function<juce::String(double)> text;
    double value;
    const char* expected;
};

} // namespace

TEST(ValueTexts, ShowTheValuesAUserReads)
{
    // Several rows pin edges: fine at 1.7 gives the same text as at 1.0, on/off at exactly 0.5
    // reads off while 0.51 reads ON, and percent at 0.125 shows 12 rather than 13.
    const Case cases[] = {
        {"volume silent", formatVolumeDb, 0.0, "-inf dB"},
        {"volume unity", formatVolumeDb, 0.75, "0.0 dB"},
        {"volume top (gain 3)", formatVolumeDb, 1.0, "9.5 dB"},
        {"wave noise", formatWave, 95.0, "127 NOISE"},
        {"coarse centre", formatSemitones, 24.0, "0 st"},
        {"coarse octave up", formatSemitones, 36.0, "12 st"},
        {"coarse bottom", formatSemitones, 0.0, "-24 st"},
        {"fine 0", formatCents, 0.0, "+0.0 c"},
        {"fine half", formatCents, 0.5, "+50.7 c"},
        {"fine top", formatCents, 1.0, "+100.0 c"},
        {"fine above range", formatCents, 1.7, "+100.0 c"},
        {"vector repeat endless", formatRepeat, 0.0, "inf"},
        {"repeat 3", formatRepeat, 3.0, "3"},
        {"repeat 7", formatRepeat, 7.0, "7"},
        {"vector loop last", formatVectorLoopMode, 6.0, "PING P3-P2"},
        {"vector loop first", formatVectorLoopMode, 0.0, "OFF (hold P3)"},
        {"envelope loop off", formatEnvelopeLoopMode, 0.0, "OFF (sustain L3)"},
        {"envelope loop 4", formatEnvelopeLoopMode, 4.0, "PING L3-L0"},
        {"motion rate slowest", formatMotionRate, 0.0, "50.0 s/cycle"},
        {"motion rate middle", formatMotionRate, 0.5, "2.2 s/cycle"},
        {"motion rate fastest", formatMotionRate, 1.0, "10.00 Hz"},
        {"motion shape", formatMotionShape, 1.0, "FIGURE 8"},
        {"pre-delay", formatPreDelay, 0.1, "20 ms"},
        {"pre-delay top", formatPreDelay, 1.0, "200 ms"},
        {"percent half", formatPercent, 0.5, "50 %"},
        {"percent half-way tie to even", formatPercent, 0.125, "12 %"},
        {"filter ladder", formatFilterType, 0.0, "LADDER"},
        {"filter notch", formatFilterType, 3.0, "NOTCH"},
        {"on/off at 0.5 exactly", formatOnOff, 0.5, "off"},
        {"on/off above", formatOnOff, 0.51, "ON"},
    };
    // The failure message names the row and its value, so a broken case among the thirty is easy
    // to find.
    for (const auto& c : cases)
        EXPECT_EQ(c.text(c.value), juce::String(c.expected)) << c.what << " at " << c.value;
}

// Shown wave numbers are the index plus 32: index 0 shows 32, index 94 shows 126, and the table's
// index 95 shows 127 NOISE.
TEST(ValueTexts, WavesAreNumberedFrom32WithTheirFamily)
{
    EXPECT_TRUE(formatWave(0.0).startsWith("32 ")) << formatWave(0.0);
    EXPECT_EQ(formatWave(0.0), "32 SINE 0");
    EXPECT_TRUE(formatWave(94.0).startsWith("126 ")) << formatWave(94.0);
    // A fractional slider value shows the wave it truncates to.
    EXPECT_EQ(formatWave(10.9), formatWave(10.0));
}

TEST(ValueTexts, MeasuresUseTheKnobLawsAndTheirUnits)
{
    // 1 kHz-ish cutoff: the text is a whole number of Hz.
    const juce::String cutoff = formatCutoffHz(0.5);
    EXPECT_TRUE(cutoff.endsWith(" Hz"));
    // The text before the first space must be digits only, so the cutoff carries no decimal point
    // or sign.
    EXPECT_TRUE(cutoff.upToFirstOccurrenceOf(" ", false, false).containsOnly("0123456789")) << cutoff;
    EXPECT_EQ(formatResonance(0.0).length(), juce::String("0.00").length()) << formatResonance(0.0);

    // The expected text comes from the DSP's own chorusTypeIndex plus one, so the shown count
    // stays tied to the engine.
    EXPECT_EQ(formatChorusType(0.0), juce::String(velmora::dsp::chorusTypeIndex(0.0f) + 1) + " tap pair(s)");
    EXPECT_TRUE(formatChorusRate(0.5).endsWith(" Hz"));
    // Three digits after the point and then " Hz" make six characters after the point.
    EXPECT_EQ(formatChorusRate(0.5).fromFirstOccurrenceOf(".", false, false).length(), 3 + 3);  // "ddd Hz"
    EXPECT_EQ(formatChorusDepth(0.5).fromFirstOccurrenceOf(".", false, false).length(), 3);
    EXPECT_EQ(formatReverbDecay(0.0), "0.3 s");
    EXPECT_TRUE(formatEnvelopeTime(0.5).endsWith(" ms"));
    EXPECT_TRUE(formatVectorTime(0.5).endsWith(" ms"));
}

TEST(ValueTexts, DelayTimeFollowsTheSyncSwitch)
{
    const float knob = 0.5f;
    // Both expected times come from the engine's delayTimeMs at 120 BPM, rounded, so the text
    // follows the DSP law rather than a copied number.
    const int freeMs = juce::roundToInt(velmora::dsp::delayTimeMs(knob, false, 120.0));
    const int syncedMs = juce::roundToInt(velmora::dsp::delayTimeMs(knob, true, 120.0));
    // If sync did not change the time at this knob position, the two checks below could not tell
    // the modes apart.
    ASSERT_NE(freeMs, syncedMs);
    EXPECT_EQ(formatDelayTime(knob, false), juce::String(freeMs) + " ms");
    EXPECT_EQ(formatDelayTime(knob, true), juce::String(syncedMs) + " ms");
    // Synced steps are note values at 120 BPM: the top step is 9 beats.
    EXPECT_EQ(formatDelayTime(1.0, true), "4500 ms");
}

TEST(ValueTexts, NumbersHaveNoGroupingSeparators)
{
    // A four-digit time such as 4500 must not contain a comma or an apostrophe.
    EXPECT_EQ(formatDelayTime(1.0, true).indexOfAnyOf(",'"), -1);
    // The only space allowed in the cutoff text is the one before the unit, so the first comma,
    // apostrophe or space found must be that space.
    EXPECT_EQ(formatCutoffHz(1.0).indexOfAnyOf(",' "), formatCutoffHz(1.0).indexOf(" "));
}
