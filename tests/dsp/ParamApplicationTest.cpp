/*
 * Checks how parameter values stored in an Engine's params reach its DSP state when render runs:
 * modulation-matrix coefficients, oscillator tuning and glide, effect fades, string-machine state
 * and per-voice pan. Each test builds an engine through engineWith, changes parameters with
 * params.set, renders 32-sample blocks and then reads engine fields or measures the rendered
 * audio. The tests show that params.writers and params.version decide whether a render takes up
 * new values. They also show that prepare snaps smoothed values that render otherwise moves
 * gradually.
 */
#include "Engine.h"

#include "support/Signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using namespace velmora;
using namespace velmora::dsp;

namespace {

// Sets the given values and renders one 32-sample block into a scratch buffer, so the returned
// engine has already applied them.
std::unique_ptr<Engine> engineWith(std::initializer_list<std::pair<Param, float>> values)
{
    auto e = std::make_unique<Engine>();
    for (const auto& [p, v] : values)
        e->params.set(p, v);
    std::vector<float> buf(32);
    e->render(buf.data(), nullptr, 32);
    return e;
}

} // namespace

TEST(ParamApplication, MatrixCoefficients)
{
    const struct { int line; float mask, amount; int target; float expected; } cases[] = {
        { 2, 1, 0.5f, 0, 0.0f }, { 2, 1, 1.0f, 0, 7.0f }, { 2, 1, 0.0f, 0, -7.0f },
        { 6, 1, 1.0f, 0, 24.0f }, { 7, 64, 0.5f, 6, 24.0f }, { 0, 1, 0.3f, 0, 7.0f },
        { 3, 4096, 1.0f, 12, 1.0f }, { 5, 16384, 0.25f, 14, -0.5f },
    };
    for (const auto& c : cases) {
        // Matrix parameters for line n sit n places after matrixMask1 and matrixAmount1, so the
        // enum order must stay contiguous.
        auto e = engineWith({ { static_cast<Param>(matrixMask1 + c.line), c.mask },
                              { static_cast<Param>(matrixAmount1 + c.line), c.amount } });
        EXPECT_FLOAT_EQ(e->modSources.coefficients[c.line][c.target], c.expected) << "line " << c.line;
        // The matrix counts as active only when some coefficient is nonzero, so the amount 0.5 row
        // must leave it inactive.
        EXPECT_EQ(e->modSources.active, c.expected != 0.0f);
    }
    // Mask bit 9 selects no target here, so no coefficient is set.
    auto reserved = engineWith({ { matrixMask1, 512.0f } });
    EXPECT_FALSE(reserved->modSources.active);
    auto lfoAmount = engineWith({ { matrixAmount1, 0.3f }, { matrixMask1, 1.0f } });
    EXPECT_FLOAT_EQ(lfoAmount->lfo1.amplitude, 0.3f);
    EXPECT_FLOAT_EQ(lfoAmount->modSources.coefficients[0][0], 7.0f);
}

TEST(ParamApplication, OscillatorSettingsAndGlide)
{
    auto e = engineWith({ { osc1Coarse, 31.0f }, { osc1Fine, 1.0f } });
    // Coarse 31 with fine 1.0 is expected as 31.5 out of a 48 range. The fine ratio 1.0594631 is
    // 2^(1/12), one semitone.
    EXPECT_FLOAT_EQ(e->voices[0].oscSettings[0].coarse, 31.5f / 48.0f);
    EXPECT_FLOAT_EQ(e->voices[0].oscSettings[0].fineRatio, 1.0594631f);

    auto mono = engineWith({ { keyMode, 1.0f }, { glide, 0.5f } });
    // In key mode 1 a glide of 0.5 is expected as a per-block coefficient for 32-sample blocks
    // with a 24000-sample time constant.
    EXPECT_FLOAT_EQ(mono->voices[7].oscillators[2].glideCoefficient, 1.0f - std::exp(-32.0f / 24000.0f));
    auto poly = engineWith({ { glide, 0.5f } });
    // A coefficient of 1 means the pitch jumps at once: key mode 0 gives no glide, and so does a
    // glide value as small as 0.005.
    EXPECT_EQ(poly->voices[7].oscillators[2].glideCoefficient, 1.0f);
    auto tiny = engineWith({ { keyMode, 1.0f }, { glide, 0.005f } });
    EXPECT_EQ(tiny->voices[0].oscillators[0].glideCoefficient, 1.0f);
}

TEST(ParamApplication, RejectedCopyKeepsEverythingAndCatchesUpLater)
{
    auto e = engineWith({});
    std::vector<float> buf(32);
    // A nonzero writer count makes render skip copying the store, as if a write were in progress.
    e->params.writers = 1;
    e->params.set(filterCut, 0.2f);
    e->params.set(voicePan3, 0.0f);
    e->render(buf.data(), nullptr, 32);
    // filterCut still holds its default of 0.55 because the copy was refused.
    EXPECT_EQ(e->appliedParams[filterCut], 0.55f);
    e->params.writers = 0;
    // The next render applies the values only once writers is back to 0 and the version has
    // changed.
    e->params.version.fetch_add(1);
    e->render(buf.data(), nullptr, 32);
    EXPECT_EQ(e->appliedParams[filterCut], 0.2f);
    EXPECT_EQ(e->voices[2].panner.basePan, 0.0f);
    // Only a full application snaps the pan; later changes glide.
    EXPECT_EQ(e->voices[2].panner.smoothedPan, 0.5f);
    // prepare applies all values again and snaps the pan to its base value.
    e->prepare(48000.0);
    EXPECT_EQ(e->voices[2].panner.smoothedPan, 0.0f);
}

TEST(ParamApplication, GroupsRunOnlyForTheirParameters)
{
    auto e = engineWith({});
    std::vector<float> buf(32);
    // Mark a value in each destination, then change one parameter and see which marks were rewritten.
    auto mark = [&] {
        for (Voice& v : e->voices) {
            v.character.settings.dist = -1.0f;
            v.oscFilters[0].resonance = -1.0f;
            v.env1.depthTarget = -1.0f;
            v.drive = -1.0f;
        }
        e->masterEq.target.outDb = -99.0f;
    };
    // Each row lists which marked destinations a change to p must rewrite. env2T3 touches none of
    // them, while filterEnvAmount touches both the character and the env1 depth.
    const struct { Param p; float value; bool character, oscFilter, env1Depth, driveAmount, eq; } cases[] = {
        { env2T3, 0.9f, false, false, false, false, false },
        { env2T1, 0.9f, true, false, false, false, false },
        { osc1FiltRes, 0.3f, false, true, false, false, false },
        { filterEnvAmount, 0.7f, true, false, true, false, false },
        { drive, 0.2f, false, false, false, true, false },
        { eqMudDb, 3.0f, false, false, false, false, true },
    };
    for (const auto& c : cases) {
        mark();
        e->params.set(c.p, c.value);
        e->render(buf.data(), nullptr, 32);
        const Voice& v = e->voices[4];
        // Voice 4 stands in for all voices; any value other than the −1 mark shows that the group
        // ran.
        EXPECT_EQ(v.character.settings.dist != -1.0f, c.character) << paramTable[c.p].identifier;
        EXPECT_EQ(v.oscFilters[0].resonance != -1.0f, c.oscFilter) << paramTable[c.p].identifier;
        EXPECT_EQ(v.env1.depthTarget != -1.0f, c.env1Depth) << paramTable[c.p].identifier;
        EXPECT_EQ(v.drive != -1.0f, c.driveAmount) << paramTable[c.p].identifier;
        EXPECT_EQ(e->masterEq.target.outDb != -99.0f, c.eq) << paramTable[c.p].identifier;
    }
}

TEST(ParamApplication, EffectSwitchesRampDuringPlaybackAndSnapAtPrepare)
{
    auto e = engineWith({});
    std::vector<float> buf(32);
    e->params.set(chorusOn, 1.0f);
    e->render(buf.data(), nullptr, 32);
    // After one block the chorus fade has moved off 0 but has not reached 1, so switching during
    // playback ramps.
    EXPECT_GT(e->chorusFade, 0.0f);
    EXPECT_LT(e->chorusFade, 1.0f);
    // 20 ms = 960 samples at 48 kHz.
    for (int i = 0; i < 30; ++i)   // 20 ms plus the rounding of the summed float steps
        e->render(buf.data(), nullptr, 32);
    EXPECT_EQ(e->chorusFade, 1.0f);

    auto f = engineWith({ { chorusOn, 1.0f }, { delayOn, 1.0f } });
    // Switches already on at the first application start fully faded in.
    EXPECT_EQ(f->chorusFade, 1.0f);
    EXPECT_EQ(f->delayFade, 1.0f);

    // The string machine keeps running while its mix glides to 0; after prepare it is off.
    auto g = engineWith({ { strMix, 0.5f } });
    g->params.set(strMix, 0.0f);
    g->render(buf.data(), nullptr, 32);
    EXPECT_TRUE(g->strings.stringsActive);
    g->prepare(48000.0);
    EXPECT_FALSE(g->strings.stringsActive);
}

TEST(ParamApplication, LfoToPitchGivesTheMeasuredVibratoDepth)
{
    // With all oscillators on wave 0, the filter fully open and mask 15 (bits 0–3) at amount 0.3,
    // lfo1 bends every oscillator, and zero crossings give the pitch.
    auto e = engineWith({ { osc1Wave, 0.0f }, { osc2Wave, 0.0f }, { osc3Wave, 0.0f }, { osc4Wave, 0.0f },
                          { filterCut, 1.0f }, { matrixMask1, 15.0f }, { matrixAmount1, 0.3f }, { lfo1Rate, 0.3f } });
    e->noteOn(69, 1.0f);
    std::vector<float> out(48000 * 3);
    float lfoPeak = 0.0f;
    for (size_t i = 0; i < out.size(); i += 32) {
        e->render(out.data() + i, nullptr, 32);
        // Keeps the largest absolute LFO output over the 3 s run to scale the expected depth.
        lfoPeak = std::max(lfoPeak, std::fabs(e->lfo1.output));
    }
    // Pitch from each period between zero crossings.
    double maxCents = 0.0, last = -1.0;
    // Skips the first 4800 samples and interpolates each rising zero crossing linearly between the
    // two samples around it. For example, −0.2 then 0.6 puts t at 0.25 past i − 1.
    for (size_t i = 4800; i < out.size(); ++i) {
        if (out[i - 1] < 0.0f && out[i] >= 0.0f) {
            const double t = static_cast<double>(i - 1) + out[i - 1] / (static_cast<double>(out[i - 1]) - out[i]);
            if (last > 0.0)
                maxCents = std::max(maxCents, std::fabs(velmora::test::centsBetween(48000.0 / (t - last), 440.0)));
            last = t;
        }
    }
    ASSERT_GT(lfoPeak, 0.02f);
    // Expects about 700 cents per unit of LFO peak, within 8 cents; the assert above avoids a pass
    // on a silent LFO.
    EXPECT_NEAR(maxCents, 700.0 * lfoPeak, 8.0);
}

TEST(ParamApplication, Env2ToCutoffBrightensTheAttack)
{
    auto brightness = [](float amount) {
        auto e = engineWith({ { filterCut, 0.2f }, { filterEnvAmount, 0.0f }, { matrixMask7, 64.0f },
                              { matrixAmount7, amount } });
        e->noteOn(48, 1.0f);
        std::vector<float> out(4800);
        e->render(out.data(), nullptr, static_cast<int>(out.size()));
        double diff = 0.0, level = 0.0;
        for (size_t i = 1; i < out.size(); ++i) {
            diff += std::pow(out[i] - out[i - 1], 2.0);
            level += std::pow(out[i], 2.0);
        }
        // The energy of sample-to-sample differences over the signal energy grows with
        // high-frequency content, so a larger ratio means a brighter tone.
        return diff / level;
    };
    EXPECT_GT(brightness(1.0f), 2.0 * brightness(0.0f));
}

TEST(ParamApplication, PanModulationKeepsEveryGainInRange)
{
    // LFO 1 on PAN with the slot panned hard left: unclamped, the right gain would go negative.
    auto e = engineWith({ { voicePan1, 0.0f }, { matrixMask1, 16384.0f }, { matrixAmount1, 1.0f }, { lfo1Rate, 0.8f } });
    e->noteOn(60, 1.0f);
    std::vector<float> buf(32);
    // 3000 blocks of 32 samples; each one must keep the smoothed pan within 0 to 1.
    for (int b = 0; b < 3000; ++b) {
        e->render(buf.data(), nullptr, 32);
        const float p = e->voices[0].panner.smoothedPan;
        ASSERT_GE(p, 0.0f);
        ASSERT_LE(p, 1.0f);
    }
}
