/*
 * Tests how mutation candidates are built from a reference parameter set. A seeded random
 * generator, inverse knob laws and a table of 84 rules feed makeCandidate. That function takes the
 * reference, an amount and Options holding the seed, chaos, excluded groups, movement and width
 * signs, and matrix lock. The tests pin exact generator output so seeded candidates repeat, then
 * check that excluded groups stay put and that safety limits hold for every seed tried. They also
 * check that movement and width edits act on the routing matrix and unison, and that the
 * envelope-time check and the fallback candidate agree.
 */
#include "mutate/Candidates.h"

#include "Engine.h"
#include "Envelope.h"
#include "Lfo.h"
#include "filter/VoiceFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace velmora;
using namespace velmora::dsp::mutate;

namespace {

using Set = std::array<float, numParams>;

// Every parameter at its table default, a set in which countLfoRoutes finds no active route.
Set defaults()
{
    Set s{};
    for (int p = 0; p < numParams; ++p)
        s[p] = paramTable[p].defaultValue;
    return s;
}

Options seeded(uint32_t seed, double chaos = 0.5)
{
    Options o;
    o.seed = seed;
    o.chaos = chaos;
    return o;
}

// Rounds the wave knob to its nearest of five steps and treats step 0 as the triangle, as the
// LFO's wave knob does.
bool triangle(float wave) { return static_cast<int>(wave * 4.0f + 0.5f) == 0; }

} // namespace

TEST(MutateCandidates, RandomGeneratorKnownAnswers)
{
    struct Case {
        uint32_t seed;
        double values[3];
    };
    // Exact values for the first three draws fix the generator, so any change to it changes every
    // seeded candidate.
    const Case cases[] = {
        {0u, {0.26642920868471265, 0.0003297457005828619, 0.2232720274478197}},
        {1u, {0.6270739405881613, 0.002735721180215478, 0.5274470399599522}},
        {123456789u, {0.2577907438389957, 0.9707721115555614, 0.7853280142880976}},
    };
    for (const Case& c : cases) {
        Rng rng(c.seed);
        for (double v : c.values)
            EXPECT_EQ(rng.uniform(), v) << c.seed;
    }
    Rng g(42u);
    EXPECT_NEAR(g.gaussian(), -0.9561622293825863, 1e-12);

    // Halves round toward +∞: 0.5 becomes 1, −0.5 becomes 0 and −1.5 becomes −1.
    EXPECT_EQ(nearestHalvesUp(0.5), 1.0);
    EXPECT_EQ(nearestHalvesUp(-0.5), 0.0);
    EXPECT_EQ(nearestHalvesUp(-1.5), -1.0);
    EXPECT_EQ(nearestHalvesUp(2.4999), 2.0);
    // The three in-range points match 4^(2·chaos − 1), and chaos outside 0..1 is clamped to the
    // ends.
    EXPECT_EQ(chaosFactor(0.0), 0.25);
    EXPECT_EQ(chaosFactor(0.5), 1.0);
    EXPECT_EQ(chaosFactor(1.0), 4.0);
    EXPECT_EQ(chaosFactor(-3.0), 0.25);
    EXPECT_EQ(chaosFactor(7.0), 4.0);
}

TEST(MutateCandidates, RuleTableAndKnobInversion)
{
    const std::vector<ParamRule>& rules = paramRules();
    // The 84 rules come in a fixed order, and the indices below pin several entries.
    ASSERT_EQ(rules.size(), 84u);
    EXPECT_EQ(rules[0].param, osc1Wave);
    EXPECT_EQ(rules[0].maximum, 94.0f);
    EXPECT_EQ(rules[1].param, osc1Coarse);
    EXPECT_EQ(rules[1].maximum, 48.0f);
    EXPECT_EQ(rules[5].minimum, -1.0f);   // osc1FiltEnv
    EXPECT_EQ(rules[7].param, osc2Wave);
    EXPECT_EQ(rules[69].param, lfo1Rate);
    // Law 1 inverts the LFO rate law and law 2 the exponential 0.02 · 500^knob, as the
    // knobForValue checks below show.
    EXPECT_EQ(rules[69].law, 1);
    EXPECT_EQ(rules[74].law, 2);
    EXPECT_EQ(rules[83].param, unisonDetune);
    // Master volume, EQ parameters, the span from bassCharacter to ensembleA and the matrix masks
    // have no rule.
    for (const ParamRule& r : rules) {
        EXPECT_NE(r.param, volumeGeneral);
        EXPECT_FALSE(isEqParam(r.param));
        EXPECT_TRUE(r.param < bassCharacter || r.param > ensembleA);
        EXPECT_TRUE(r.param < matrixMask1 || r.param > matrixMask8);
    }

    // The volume knob that gives unity gain is 0.75.
    EXPECT_EQ(invertKnobLaw(dsp::volumeGain, 1.0f, false), 0.75f);
    // Times outside the law's range clamp to the knob ends.
    EXPECT_EQ(envTimeKnob(11.0f), 0.0f);
    EXPECT_EQ(envTimeKnob(40000.0f), 1.0f);
    const float cut = invertKnobLaw(dsp::filterCutoffHz, 1000.0f, true);
    // The inverse cutoff lands within half a factor-1.084 step of 1000 Hz.
    EXPECT_NEAR(std::log(dsp::filterCutoffHz(cut) / 1000.0f), 0.0, std::log(1.084) / 2 + 1e-6);
    EXPECT_NEAR(dsp::lfoRateHz(static_cast<float>(knobForValue(1, 2.0))), 2.0, 0.01);
    EXPECT_NEAR(0.02 * std::pow(500.0, knobForValue(2, 1.0)), 1.0, 1e-12);
    EXPECT_EQ(knobForValue(0, 0.3), 0.3);
}

TEST(MutateCandidates, SeededCandidatesRepeat)
{
    const Set ref = defaults();
    Options o = seeded(99u, 1.0);
    o.moveSign = 1;
    o.widthSign = 1;
    // The same seed and options give the same candidate, and changing only the seed changes it.
    EXPECT_EQ(makeCandidate(ref, 0.8, o), makeCandidate(ref, 0.8, o));
    Options other = o;
    other.seed = 100u;
    EXPECT_NE(makeCandidate(ref, 0.8, o), makeCandidate(ref, 0.8, other));
}

TEST(MutateCandidates, AmountZeroKeepsTheReferenceWithinItsLimits)
{
    Set ref = defaults();
    // Amount 0 returns the defaults unchanged.
    ASSERT_EQ(makeCandidate(ref, 0.0, seeded(5u)), ref);

    // Out-of-range values come back into the rules' ranges and the fixed limits.
    ref[osc2Wave] = 95.0f;       // noise
    ref[filterCut] = 0.0f;       // low pass below 90 Hz
    ref[env2T1] = 1.0f;          // 40 s attack
    ref[delayFeedbackL] = 0.95f; // kept: the reference's own value is the ceiling
    const Set c = makeCandidate(ref, 0.0, seeded(5u));
    // Clamped to the rule maximum of 94.
    EXPECT_EQ(c[osc2Wave], 94.0f);
    // Raised to about 90 Hz, allowing one 1.084 step below.
    EXPECT_GE(dsp::filterCutoffHz(c[filterCut]), 90.0f / 1.084f);
    // The 40 s attack is brought down to about 1.5 s.
    EXPECT_LE(dsp::envelopeTimeMs(c[env2T1]), 1500.0f * 1.05f);
    EXPECT_EQ(c[delayFeedbackL], 0.95f);

    // With "Osc" excluded not even the wave cap applies.
    Options o = seeded(5u);
    o.excluded = {"Osc"};
    // Excluding a group skips even its clamp.
    EXPECT_EQ(makeCandidate(ref, 0.0, o)[osc2Wave], 95.0f);
}

TEST(MutateCandidates, ExcludedGroupsStayPut)
{
    Set ref = defaults();
    ref[osc1Wave] = 95.0f;
    Options o = seeded(0u, 1.0);
    // With these groups excluded, every listed parameter, including the out-of-range osc1Wave,
    // must match the reference across 50 seeds at full amount and chaos.
    o.excluded = {"Osc", "Pitch", "Env", "LFO", "Color", "Voice", "Filter"};
    const int oscParams[] = {osc1Wave, osc2Wave, osc3Wave, osc4Wave, vectorX, vectorY, osc1FiltType, osc4FiltType,
                             osc1FiltCut, osc3FiltRes, osc2FiltEnv, osc4FiltKey, osc1Coarse, osc2Fine, filterType,
                             lfo1Wave, lfo2Rate, chorusDepth, unisonSpread, env1L2, vectorPY3};
    for (uint32_t seed = 0; seed < 50; ++seed) {
        o.seed = seed;
        const Set c = makeCandidate(ref, 1.0, o);
        for (int p : oscParams)
            EXPECT_EQ(c[p], ref[p]) << paramTable[p].identifier;
    }
}

TEST(MutateCandidates, EveryCandidateKeepsTheSafetyLimits)
{
    Set ref = defaults();
    ref[filterType] = 1.0f;   // high pass
    ref[filterCut] = 1.0f;
    // Knob for 3500 Hz: with a high pass at the top, the candidate cutoff may not exceed it, even
    // with Filter excluded.
    const float knob3500 = invertKnobLaw(dsp::filterCutoffHz, 3500.0f, true);
    // The fine knob whose value times 0.059463095 equals 2^(1/48) − 1.
    const float fineLimit = (std::pow(2.0f, 1.0f / 48.0f) - 1.0f) / 0.059463095f;
    Options o = seeded(0u, 1.0);
    o.excluded = {"Filter"};
    for (uint32_t seed = 0; seed < 200; ++seed) {
        o.seed = seed;
        const Set c = makeCandidate(ref, 1.0, o);
        EXPECT_LE(c[filterCut], knob3500);
        EXPECT_LE(dsp::envelopeTimeMs(c[env2T1]), 1600.0f);
        EXPECT_LE(c[delayFeedbackL], 0.8f);
        EXPECT_LE(c[delayFeedbackR], 0.8f);
        for (int p = osc1Fine; p <= osc4Fine; ++p)
            EXPECT_LE(c[p], fineLimit);
        // Release (env2T4) stays between 95 ms and 6.3 s.
        const float release = dsp::envelopeTimeMs(c[env2T4]);
        EXPECT_GE(release, 95.0f);
        EXPECT_LE(release, 6300.0f);
        // Every parameter also stays within its table range.
        for (int p = 0; p < numParams; ++p) {
            EXPECT_GE(c[p], paramTable[p].minimum) << paramTable[p].identifier;
            EXPECT_LE(c[p], paramTable[p].maximum) << paramTable[p].identifier;
        }
    }
}

TEST(MutateCandidates, MovementEdits)
{
    const Set ref = defaults();   // no active LFO line
    ASSERT_EQ(countLfoRoutes(ref), 0);
    Options more = seeded(0u);
    more.moveSign = 1;
    Options less = seeded(0u);
    less.moveSign = -1;
    Options locked = more;
    locked.matrixLocked = true;
    for (uint32_t seed = 0; seed < 40; ++seed) {
        more.seed = less.seed = locked.seed = seed;
        // More movement adds a route even at amount 0, with an audible rate.
        const Set c = makeCandidate(ref, 0.0, more);
        EXPECT_GE(countLfoRoutes(c), 1);
        // An active line's LFO must run at 1.9 Hz or faster.
        for (int line = 0; line < 2; ++line)
            if (static_cast<int>(c[matrixMask1 + line]) != 0)
                EXPECT_GE(dsp::lfoRateHz(c[line == 0 ? lfo1Rate : lfo2Rate]), 1.9f);
        // Less movement with nothing to calm, or a locked matrix, leaves the routing alone.
        for (const Options* o : {&less, &locked}) {
            // With no active route, less movement has nothing to reduce and a locked matrix is
            // left alone, so the masks match the reference.
            const Set d = makeCandidate(ref, 0.5, *o);
            for (int p = matrixMask1; p <= matrixMask8; ++p)
                EXPECT_EQ(d[p], ref[p]);
        }
    }

    // Less movement calms an active line.
    Set busy = defaults();
    busy[matrixMask1] = 64.0f;   // LFO1 to cutoff
    busy[matrixAmount1] = 0.6f;
    less.excluded = {"LFO"};
    // Less movement scales the amount to at most 0.6 of its value, with LFO excluded.
    for (uint32_t seed = 0; seed < 20; ++seed) {
        less.seed = seed;
        EXPECT_LE(makeCandidate(busy, 1.0, less)[matrixAmount1], 0.6f * 0.6f + 1e-6f);
    }

    Set full = defaults();
    // 32767 sets 15 destination bits per line, so two active lines count 30 routes.
    full[matrixMask1] = full[matrixMask2] = 32767.0f;
    full[matrixAmount1] = full[matrixAmount2] = 0.5f;
    EXPECT_EQ(countLfoRoutes(full), 30);
    // An amount of 0.02 counts as inactive, which drops that line's 15 routes.
    full[matrixAmount2] = 0.02f;
    EXPECT_EQ(countLfoRoutes(full), 15);
}

TEST(MutateCandidates, TremoloOnlyFromATriangle)
{
    Set ref = defaults();
    ref[matrixMask1] = 4096.0f;   // LFO1 to VCA
    ref[matrixAmount1] = 0.5f;
    ref[lfo1Wave] = 0.0f;         // triangle
    Options o = seeded(0u, 1.0);
    for (uint32_t seed = 0; seed < 200; ++seed) {
        o.seed = seed;
        const Set c = makeCandidate(ref, 1.0, o);
        // The route counts as active only with bit 4096 set and an amount above 0.02.
        const bool vca = (static_cast<int>(c[matrixMask1]) & 4096) != 0 && c[matrixAmount1] > 0.02f;
        if (vca)
            EXPECT_TRUE(triangle(c[lfo1Wave])) << seed;
    }
    // A reference that already has the route on a square keeps it.
    ref[lfo1Wave] = 0.25f;
    Set c = ref;
    // The reference already has the route, so the limit keeps it.
    applySafetyLimits(c, ref);
    EXPECT_EQ(c[matrixMask1], 4096.0f);
    // A candidate that grows the route on a square loses it.
    Set plain = defaults();
    plain[lfo1Wave] = 0.25f;
    plain[matrixAmount1] = 0.5f;
    c = plain;
    c[matrixMask1] = 4096.0f + 64.0f;
    applySafetyLimits(c, plain);
    // Only bit 4096 is cleared, so the cutoff route (64) survives.
    EXPECT_EQ(c[matrixMask1], 64.0f);
}

TEST(MutateCandidates, WidthEdits)
{
    Set ref = defaults();
    ref[unisonSpread] = 0.8f;
    Options less = seeded(0u);
    less.widthSign = -1;
    less.excluded = {"Voice"};
    Options more = seeded(0u);
    more.widthSign = 1;
    more.excluded = {"Voice"};   // the width edits ignore exclusions
    int twoVoices = 0;
    for (uint32_t seed = 0; seed < 100; ++seed) {
        less.seed = more.seed = seed;
        const Set narrow = makeCandidate(ref, 1.0, less);
        // Less width puts the spread between 0.2 and 0.7 of the reference's 0.8.
        EXPECT_GE(narrow[unisonSpread], 0.8f * 0.2f - 1e-6f);
        EXPECT_LE(narrow[unisonSpread], 0.8f * 0.7f + 1e-6f);
        const Set wide = makeCandidate(ref, 1.0, more);
        EXPECT_GT(wide[unisonSpread], 0.8f);
        twoVoices += wide[unisonVoices] == 2.0f;
    }
    EXPECT_GT(twoVoices, 50);   // probability 0.75 at amount 1
}

TEST(MutateCandidates, EnvelopeTimesAndFallback)
{
    Set ref = defaults();
    ref[env2T2] = 0.1f;   // 22 ms decay: candidates may reach 0.2 s
    Set c = ref;
    // A candidate equal to the reference passes.
    EXPECT_TRUE(envelopeTimesOk(c, ref));
    c[env2T2] = 0.3f;     // 231 ms
    EXPECT_FALSE(envelopeTimesOk(c, ref));
    c[env2T2] = std::nanf("");   // the time law reads NaN as its longest time
    EXPECT_FALSE(envelopeTimesOk(c, ref));

    Options o = seeded(0u, 1.0);
    for (uint32_t seed = 0; seed < 30; ++seed) {
        o.seed = seed;
        // For every seed tried, the fallback passes the envelope-time check and keeps master
        // volume as in the reference.
        const Set f = fallbackCandidate(ref, 1.0, o);
        EXPECT_TRUE(envelopeTimesOk(f, ref)) << seed;
        EXPECT_EQ(f[volumeGeneral], ref[volumeGeneral]);
    }
}
