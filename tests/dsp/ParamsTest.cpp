/*
 * Checks the parameter table row by row and the ParamStore rules that writers and the audio side
 * depend on. The table must match expectedRows in count, order, identifier, range, default and
 * stepped flag, and findParam must resolve each identifier to its index. The ParamStore tests
 * cover the defaults of a new store, how set rounds, clamps and ignores values, how restoreParams
 * skips the EQ range and NaN entries, and how ScopedWrite and restores raise the version. The last
 * test checks the per-parameter change bits that each kind of write sets.
 */
#include "Params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

using namespace velmora;

namespace {

// One expected table row: identifier, minimum, maximum, default and whether the value is stepped.
struct Row { const char* id; float min, max, def; bool stepped; };

// Rows are in enum order, so row i must describe parameter i. Adding, removing or moving a
// parameter means editing this list at the same position.
const Row expectedRows[] = {
    { "osc1Wave", 0.0f, 95.0f, 0.0f, true },
    { "osc2Wave", 0.0f, 95.0f, 7.0f, true },
    { "osc3Wave", 0.0f, 95.0f, 20.0f, true },
    { "osc4Wave", 0.0f, 95.0f, 40.0f, true },
    { "osc1Coarse", 0.0f, 48.0f, 24.0f, true },
    { "osc2Coarse", 0.0f, 48.0f, 24.0f, true },
    { "osc3Coarse", 0.0f, 48.0f, 24.0f, true },
    { "osc4Coarse", 0.0f, 48.0f, 24.0f, true },
    { "osc1Fine", 0.0f, 1.0f, 0.0f, false },
    { "osc2Fine", 0.0f, 1.0f, 0.0f, false },
    { "osc3Fine", 0.0f, 1.0f, 0.0f, false },
    { "osc4Fine", 0.0f, 1.0f, 0.0f, false },
    { "vectorX", 0.0f, 1.0f, 0.5f, false },
    { "vectorY", 0.0f, 1.0f, 0.5f, false },
    { "vectorEnvOn", 0.0f, 1.0f, 0.0f, true },
    { "vectorPX0", 0.0f, 1.0f, 0.0f, false },
    { "vectorPY0", 0.0f, 1.0f, 0.0f, false },
    { "vectorPX1", 0.0f, 1.0f, 1.0f, false },
    { "vectorPY1", 0.0f, 1.0f, 0.0f, false },
    { "vectorPX2", 0.0f, 1.0f, 1.0f, false },
    { "vectorPY2", 0.0f, 1.0f, 1.0f, false },
    { "vectorPX3", 0.0f, 1.0f, 0.0f, false },
    { "vectorPY3", 0.0f, 1.0f, 1.0f, false },
    { "vectorPX4", 0.0f, 1.0f, 0.5f, false },
    { "vectorPY4", 0.0f, 1.0f, 0.5f, false },
    { "vectorT1", 0.0f, 1.0f, 0.5f, false },
    { "vectorT2", 0.0f, 1.0f, 0.5f, false },
    { "vectorT3", 0.0f, 1.0f, 0.5f, false },
    { "vectorT4", 0.0f, 1.0f, 0.5f, false },
    { "vectorT4A", 0.0f, 1.0f, 0.5f, false },
    { "vectorLoopMode", 0.0f, 6.0f, 0.0f, true },
    { "vectorRepeat", 0.0f, 7.0f, 0.0f, true },
    { "volumeGeneral", 0.0f, 1.0f, 0.65f, false },
    { "filterCut", 0.0f, 1.0f, 0.55f, false },
    { "filterRez", 0.0f, 1.0f, 0.0f, false },
    { "filterType", 0.0f, 3.0f, 0.0f, true },
    { "filterEnvAmount", 0.0f, 1.0f, 0.4f, false },
    { "vcaVolume", 0.0f, 1.0f, 1.0f, false },
    { "env1L0", 0.0f, 1.0f, 0.0f, false },
    { "env1L1", 0.0f, 1.0f, 1.0f, false },
    { "env1L2", 0.0f, 1.0f, 0.6f, false },
    { "env1L3", 0.0f, 1.0f, 0.6f, false },
    { "env1L4", 0.0f, 1.0f, 0.0f, false },
    { "env1T1", 0.0f, 1.0f, 0.3f, false },
    { "env1T2", 0.0f, 1.0f, 0.3f, false },
    { "env1T3", 0.0f, 1.0f, 0.3f, false },
    { "env1T4", 0.0f, 1.0f, 0.4f, false },
    { "env1T4A", 0.0f, 1.0f, 0.4f, false },
    { "env1LoopMode", 0.0f, 6.0f, 0.0f, true },
    { "env1Repeat", 0.0f, 7.0f, 0.0f, true },
    { "env2L0", 0.0f, 1.0f, 0.0f, false },
    { "env2L1", 0.0f, 1.0f, 1.0f, false },
    { "env2L2", 0.0f, 1.0f, 1.0f, false },
    { "env2L3", 0.0f, 1.0f, 1.0f, false },
    { "env2T1", 0.0f, 1.0f, 0.05f, false },
    { "env2T2", 0.0f, 1.0f, 0.05f, false },
    { "env2T3", 0.0f, 1.0f, 0.05f, false },
    { "env2T4", 0.0f, 1.0f, 0.35f, false },
    { "env2T4A", 0.0f, 1.0f, 0.35f, false },
    { "env2LoopMode", 0.0f, 6.0f, 0.0f, true },
    { "env2Repeat", 0.0f, 7.0f, 0.0f, true },
    { "voicePan1", 0.0f, 1.0f, 0.5f, false },
    { "voicePan2", 0.0f, 1.0f, 0.5f, false },
    { "voicePan3", 0.0f, 1.0f, 0.5f, false },
    { "voicePan4", 0.0f, 1.0f, 0.5f, false },
    { "voicePan5", 0.0f, 1.0f, 0.5f, false },
    { "voicePan6", 0.0f, 1.0f, 0.5f, false },
    { "voicePan7", 0.0f, 1.0f, 0.5f, false },
    { "voicePan8", 0.0f, 1.0f, 0.5f, false },
    { "voicePan9", 0.0f, 1.0f, 0.5f, false },
    { "voicePan10", 0.0f, 1.0f, 0.5f, false },
    { "voicePan11", 0.0f, 1.0f, 0.5f, false },
    { "voicePan12", 0.0f, 1.0f, 0.5f, false },
    { "voicePan13", 0.0f, 1.0f, 0.5f, false },
    { "voicePan14", 0.0f, 1.0f, 0.5f, false },
    { "voicePan15", 0.0f, 1.0f, 0.5f, false },
    { "voicePan16", 0.0f, 1.0f, 0.5f, false },
    { "voicePan17", 0.0f, 1.0f, 0.5f, false },
    { "voicePan18", 0.0f, 1.0f, 0.5f, false },
    { "voicePan19", 0.0f, 1.0f, 0.5f, false },
    { "voicePan20", 0.0f, 1.0f, 0.5f, false },
    { "voicePan21", 0.0f, 1.0f, 0.5f, false },
    { "voicePan22", 0.0f, 1.0f, 0.5f, false },
    { "voicePan23", 0.0f, 1.0f, 0.5f, false },
    { "voicePan24", 0.0f, 1.0f, 0.5f, false },
    { "voicePan25", 0.0f, 1.0f, 0.5f, false },
    { "voicePan26", 0.0f, 1.0f, 0.5f, false },
    { "voicePan27", 0.0f, 1.0f, 0.5f, false },
    { "voicePan28", 0.0f, 1.0f, 0.5f, false },
    { "voicePan29", 0.0f, 1.0f, 0.5f, false },
    { "voicePan30", 0.0f, 1.0f, 0.5f, false },
    { "voicePan31", 0.0f, 1.0f, 0.5f, false },
    { "voicePan32", 0.0f, 1.0f, 0.5f, false },
    { "chorusOn", 0.0f, 1.0f, 0.0f, true },
    { "chorusType", 0.0f, 1.0f, 0.0f, false },
    { "chorusRate", 0.0f, 1.0f, 0.3f, false },
    { "chorusDepth", 0.0f, 1.0f, 0.6f, false },
    { "chorusDryWet", 0.0f, 1.0f, 0.5f, false },
    { "delayOn", 0.0f, 1.0f, 0.0f, true },
    { "delaySync", 0.0f, 1.0f, 0.0f, true },
    { "delayTimeL", 0.0f, 1.0f, 0.6f, false },
    { "delayTimeR", 0.0f, 1.0f, 0.65f, false },
    { "delayFeedbackL", 0.0f, 1.0f, 0.3f, false },
    { "delayFeedbackR", 0.0f, 1.0f, 0.3f, false },
    { "delayDryWet", 0.0f, 1.0f, 0.25f, false },
    { "lfo1Rate", 0.0f, 1.0f, 0.5f, false },
    { "lfo1Wave", 0.0f, 1.0f, 0.0f, false },
    { "lfo1Sync", 0.0f, 1.0f, 0.0f, true },
    { "lfo2Rate", 0.0f, 1.0f, 0.5f, false },
    { "lfo2Wave", 0.0f, 1.0f, 0.0f, false },
    { "lfo2Sync", 0.0f, 1.0f, 0.0f, true },
    { "matrixMask1", 0.0f, 32767.0f, 0.0f, true },
    { "matrixMask2", 0.0f, 32767.0f, 0.0f, true },
    { "matrixMask3", 0.0f, 32767.0f, 0.0f, true },
    { "matrixMask4", 0.0f, 32767.0f, 0.0f, true },
    { "matrixMask5", 0.0f, 32767.0f, 0.0f, true },
    { "matrixMask6", 0.0f, 32767.0f, 0.0f, true },
    { "matrixMask7", 0.0f, 32767.0f, 0.0f, true },
    { "matrixMask8", 0.0f, 32767.0f, 0.0f, true },
    { "matrixAmount1", 0.0f, 1.0f, 0.5f, false },
    { "matrixAmount2", 0.0f, 1.0f, 0.5f, false },
    { "matrixAmount3", 0.0f, 1.0f, 0.5f, false },
    { "matrixAmount4", 0.0f, 1.0f, 0.5f, false },
    { "matrixAmount5", 0.0f, 1.0f, 0.5f, false },
    { "matrixAmount6", 0.0f, 1.0f, 0.5f, false },
    { "matrixAmount7", 0.0f, 1.0f, 0.5f, false },
    { "matrixAmount8", 0.0f, 1.0f, 0.5f, false },
    { "vectorMotionOn", 0.0f, 1.0f, 0.0f, true },
    { "vectorMotionShape", 0.0f, 9.0f, 0.0f, true },
    { "vectorMotionRate", 0.0f, 1.0f, 0.5f, false },
    { "vectorMotionDepth", 0.0f, 1.0f, 0.5f, false },
    { "eqOn", 0.0f, 1.0f, 0.0f, true },
    { "eqHpfHz", 10.0f, 500.0f, 10.0f, false },
    { "eqHpfSteep", 0.0f, 1.0f, 0.0f, true },
    { "eqSub", -12.0f, 12.0f, 0.0f, false },
    { "eq40", -12.0f, 12.0f, 0.0f, false },
    { "eq160", -12.0f, 12.0f, 0.0f, false },
    { "eq650", -12.0f, 12.0f, 0.0f, false },
    { "eq2k5", -12.0f, 12.0f, 0.0f, false },
    { "eqMudHz", 60.0f, 1000.0f, 250.0f, false },
    { "eqMudQ", 0.5f, 10.0f, 4.0f, false },
    { "eqMudDb", -18.0f, 6.0f, 0.0f, false },
    { "eqAirFreq", 0.0f, 5.0f, 0.0f, true },
    { "eqAirDb", 0.0f, 15.0f, 0.0f, false },
    { "eqOutDb", -12.0f, 12.0f, 0.0f, false },
    { "osc1FiltType", 0.0f, 4.0f, 0.0f, true },
    { "osc2FiltType", 0.0f, 4.0f, 0.0f, true },
    { "osc3FiltType", 0.0f, 4.0f, 0.0f, true },
    { "osc4FiltType", 0.0f, 4.0f, 0.0f, true },
    { "osc1FiltCut", 0.0f, 1.0f, 1.0f, false },
    { "osc2FiltCut", 0.0f, 1.0f, 1.0f, false },
    { "osc3FiltCut", 0.0f, 1.0f, 1.0f, false },
    { "osc4FiltCut", 0.0f, 1.0f, 1.0f, false },
    { "osc1FiltRes", 0.0f, 1.0f, 0.0f, false },
    { "osc2FiltRes", 0.0f, 1.0f, 0.0f, false },
    { "osc3FiltRes", 0.0f, 1.0f, 0.0f, false },
    { "osc4FiltRes", 0.0f, 1.0f, 0.0f, false },
    { "osc1FiltEnv", -1.0f, 1.0f, 0.0f, false },
    { "osc2FiltEnv", -1.0f, 1.0f, 0.0f, false },
    { "osc3FiltEnv", -1.0f, 1.0f, 0.0f, false },
    { "osc4FiltEnv", -1.0f, 1.0f, 0.0f, false },
    { "osc1FiltKey", 0.0f, 1.0f, 1.0f, false },
    { "osc2FiltKey", 0.0f, 1.0f, 1.0f, false },
    { "osc3FiltKey", 0.0f, 1.0f, 1.0f, false },
    { "osc4FiltKey", 0.0f, 1.0f, 1.0f, false },
    { "drive", 0.0f, 1.0f, 0.0f, false },
    { "unisonVoices", 1.0f, 4.0f, 1.0f, true },
    { "unisonDetune", 0.0f, 1.0f, 0.3f, false },
    { "unisonSpread", 0.0f, 1.0f, 0.5f, false },
    { "reverbMix", 0.0f, 1.0f, 0.0f, false },
    { "reverbSize", 0.0f, 1.0f, 0.6f, false },
    { "reverbDecay", 0.0f, 1.0f, 0.5f, false },
    { "reverbTone", 0.0f, 1.0f, 0.6f, false },
    { "reverbPredelay", 0.0f, 1.0f, 0.1f, false },
    { "reverbShimmer", 0.0f, 1.0f, 0.0f, false },
    { "bassCharacter", 0.0f, 1.0f, 0.0f, false },
    { "bassGrowl", 0.0f, 1.0f, 0.0f, false },
    { "bassSub", 0.0f, 1.0f, 0.0f, false },
    { "bassSubOctave", 0.0f, 2.0f, 0.0f, true },
    { "bassPunch", 0.0f, 1.0f, 0.0f, true },
    { "bassDist", 0.0f, 1.0f, 0.0f, false },
    { "keyMode", 0.0f, 2.0f, 0.0f, true },
    { "glide", 0.0f, 1.0f, 0.0f, false },
    { "strMix", 0.0f, 1.0f, 0.0f, false },
    { "strRegister", 0.0f, 1.0f, 0.7f, false },
    { "strTone", 0.0f, 1.0f, 0.45f, false },
    { "strEnsemble", 0.0f, 1.0f, 0.7f, false },
    { "strAttack", 0.0f, 1.0f, 0.15f, false },
    { "strRelease", 0.0f, 1.0f, 0.4f, false },
    { "strLevel", 0.0f, 1.0f, 0.5f, false },
    { "ensembleA", 0.0f, 1.0f, 0.0f, false },};

} // namespace

TEST(ParamTable, EveryRowMatches)
{
    // The row count must equal numParams at compile time, so a parameter added without a row fails
    // to build.
    static_assert(sizeof(expectedRows) / sizeof(expectedRows[0]) == numParams);
    for (int i = 0; i < numParams; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(paramTable[i].identifier, expectedRows[i].id);
        EXPECT_EQ(paramTable[i].minimum, expectedRows[i].min);
        EXPECT_EQ(paramTable[i].maximum, expectedRows[i].max);
        EXPECT_EQ(paramTable[i].defaultValue, expectedRows[i].def);
        EXPECT_EQ(paramTable[i].stepped, expectedRows[i].stepped);
        // findParam must map each identifier back to its own index, which also catches duplicate
        // identifiers.
        EXPECT_EQ(findParam(expectedRows[i].id), i);
        // Every stepped parameter must have a minimum of 0 or more.
        if (paramTable[i].stepped)
            EXPECT_GE(paramTable[i].minimum, 0.0f);
    }
    // An unknown identifier gives −1.
    EXPECT_EQ(findParam("nope"), -1);
    // Fixes the indices of the first and last parameters and of the EQ block's ends. The restore
    // and change-mark tests below use eqOn and eqOutDb as the skipped range.
    EXPECT_EQ(osc1Wave, 0);
    EXPECT_EQ(ensembleA, 190);
    EXPECT_EQ(eqOn, 131);
    EXPECT_EQ(eqOutDb, 144);
}

TEST(ParamStore, NewStoreHoldsDefaults)
{
    // A new store holds each row's default, with no writers and version 0.
    ParamStore s;
    EXPECT_EQ(s.get(volumeGeneral), 0.65f);
    EXPECT_EQ(s.get(osc3Wave), 20.0f);
    EXPECT_EQ(s.get(eqMudHz), 250.0f);
    EXPECT_EQ(s.writers.load(), 0);
    EXPECT_EQ(s.version.load(), 0);
}

TEST(ParamStore, ValueRule)
{
    const float inf = std::numeric_limits<float>::infinity();
    // Stepped values round to the nearest whole number and are then clamped (2.5→3, 2.49→2,
    // 95.7→95, 0.2→1 for unisonVoices). Continuous values are only clamped, so ±infinity lands on
    // the range ends and eqMudQ 0 becomes 0.5.
    struct Case { Param p; float in; float expected; } cases[] = {
        { filterType, 2.5f, 3.0f }, { filterType, 2.49f, 2.0f }, { osc1Wave, 95.7f, 95.0f },
        { matrixMask1, 40000.0f, 32767.0f }, { unisonVoices, 0.2f, 1.0f }, { eqSub, -3.3f, -3.3f },
        { filterCut, 0.123f, 0.123f }, { filterCut, inf, 1.0f }, { filterCut, -inf, 0.0f },
        { eqMudQ, 0.0f, 0.5f },
    };
    for (const auto& c : cases) {
        ParamStore s;
        s.set(c.p, c.in);
        EXPECT_EQ(s.get(c.p), c.expected) << paramTable[c.p].identifier << " <- " << c.in;
    }
    ParamStore s;
    s.set(filterCut, 0.3f);
    // A NaN write leaves the earlier value in place.
    s.set(filterCut, std::nanf(""));
    EXPECT_EQ(s.get(filterCut), 0.3f);
    s.set(-1, 5.0f);          // out-of-range indices are ignored, not written
    s.set(numParams, 5.0f);
}

TEST(ParamStore, RestoreSkipsEqAndNanAndRaisesVersion)
{
    ParamStore s;
    s.set(eqSub, 4.0f);
    // The snapshot is overwritten with 1.0 in every slot, with NaN for filterCut, to see which
    // entries restore accepts.
    ParamValues v = snapshotParams(s);
    for (float& x : v) x = 1.0f;
    v[filterCut] = std::nanf("");
    s.set(filterCut, 0.2f);
    // EQ parameters keep their current values (eqSub stays 4, eqMudHz stays at its default), the
    // NaN entry leaves filterCut at 0.2, and other entries are taken (osc1Coarse becomes 1).
    restoreParams(v.data(), s);
    EXPECT_EQ(s.get(eqSub), 4.0f);
    EXPECT_EQ(s.get(eqMudHz), 250.0f);
    EXPECT_EQ(s.get(filterCut), 0.2f);
    EXPECT_EQ(s.get(osc1Coarse), 1.0f);
    // One restore raises the version by exactly 1 and leaves the writer count at 0.
    EXPECT_EQ(s.version.load(), 1);
    EXPECT_EQ(s.writers.load(), 0);

    // snapshot then restore changes nothing but the version
    ParamValues before = snapshotParams(s);
    restoreParams(before.data(), s);
    // Restoring a fresh snapshot leaves the values equal and still raises the version, from 1 to
    // 2.
    EXPECT_EQ(snapshotParams(s), before);
    EXPECT_EQ(s.version.load(), 2);
}

TEST(ParamStore, ScopedWriteCountsEvenWhenThrown)
{
    ParamStore s;
    try {
        // While w exists the writer count is 1, so a render during this span refuses to copy the
        // store.
        ParamStore::ScopedWrite w(s);
        EXPECT_EQ(s.writers.load(), 1);
        throw 1;
    } catch (int) {
    }
    // Leaving the scope by an exception still brings writers back to 0, and the version still goes
    // up by 1.
    EXPECT_EQ(s.writers.load(), 0);
    EXPECT_EQ(s.version.load(), 1);
}

TEST(ParamStore, EveryWriteMarksItsParameter)
{
    auto marked = [](const ParamStore& s, int i) {
        // Parameter i is bit i & 63 of word i >> 6. For example, index 131 is bit 3 of word 2.
        return ((s.changeMarks[i >> 6].load() >> (i & 63)) & 1) != 0;
    };
    auto clear = [](ParamStore& s) {
        for (auto& w : s.changeMarks)
            w.store(0);
    };
    ParamStore s;
    // A new store has every bit set, so its first application covers all parameters.
    for (int i = 0; i < numParams; ++i)
        EXPECT_TRUE(marked(s, i)) << "a new store is all new: " << paramTable[i].identifier;

    clear(s);
    s.set(filterCut, 0.3f);
    s.set(ensembleA, 0.1f);
    // storePlain marks its parameter just as set does.
    s.storePlain(osc1Wave, 3.0f);
    s.set(filterRez, std::nanf(""));   // no value, no write
    for (int i = 0; i < numParams; ++i)
        EXPECT_EQ(marked(s, i), i == filterCut || i == ensembleA || i == osc1Wave) << paramTable[i].identifier;

    clear(s);
    ParamValues v = snapshotParams(s);
    restoreParams(v.data(), s);
    // A restore marks every parameter outside eqOn through eqOutDb and none inside, matching the
    // entries it writes.
    for (int i = 0; i < numParams; ++i)
        EXPECT_EQ(marked(s, i), i < eqOn || i > eqOutDb) << paramTable[i].identifier;
}
