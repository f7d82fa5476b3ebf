/*
 * Tests applyParamLinks, which writes a partner parameter when a linked control changes. It also
 * tests the four pad map functions, which turn a drag delta plus a mouse-down snapshot into
 * parameter writes. Each case sets up a fresh ParamStore, compares every value before and after
 * using the support helpers valuesOf and changed, and checks which parameters moved and to what.
 * The last test routes linked and unlinked MIDI learn assignments through SynthCore to show that
 * links apply there too.
 */
#include "EditorTestSupport.h"

#include "ParamLinks.h"
#include "SynthCore.h"

#include <cmath>
#include <limits>
#include <set>

using velmora::Param;

namespace {

using editortest::changed;
using editortest::Values;
using editortest::valuesOf;

// Builds the snapshot a pad takes at mouse-down: one pair per listed parameter, in list order,
// holding the current store value.
PadSnapshot snapshotOf(const velmora::ParamStore& store, const std::vector<Param>& params)
{
    PadSnapshot s;
    for (Param p : params)
        s.emplace_back(p, store.get(p));
    return s;
}

struct LinkCase {
    const char* what;
    std::vector<std::pair<Param, float>> before;  // stored first; the last entry is the parameter just set
    Param partner;
    float expected;  // NaN: nothing at all may change
};

// Marker for the expected field: NaN says no parameter at all may change.
const float none = std::numeric_limits<float>::quiet_NaN();

} // namespace

TEST(ParamLinks, EachControlWritesExactlyItsPartner)
{
    using namespace velmora;
    // Worked thresholds, read from the cases: chorus and delay switch on at a mix of 0.02 but off
    // at 0.01; the right delay time follows as left + 0.05, capped at 1 (0.5 gives 0.55, 0.95 and
    // 0.99 give 1); an OFF filter becomes LOW PASS when its cutoff leaves open, and a LOW PASS at
    // a cutoff of 0.999 or 1 turns off, while HIGH PASS and NOTCH are never touched.
    const std::vector<LinkCase> cases = {
        {"SUSTAIN", {{env2L2, 0.2f}, {env2L3, 0.7f}}, env2L2, 0.7f},
        {"DECAY", {{env2T3, 0.9f}, {env2T2, 0.4f}}, env2T3, 0.4f},
        {"RELEASE", {{env2T4A, 0.1f}, {env2T4, 0.6f}}, env2T4A, 0.6f},
        {"CHORUS at 0.02 switches on", {{chorusOn, 0.0f}, {chorusDryWet, 0.02f}}, chorusOn, 1.0f},
        {"CHORUS at exactly 0.01 switches off", {{chorusOn, 1.0f}, {chorusDryWet, 0.01f}}, chorusOn, 0.0f},
        {"DELAY at 0.02 switches on", {{delayOn, 0.0f}, {delayDryWet, 0.02f}}, delayOn, 1.0f},
        {"DELAY at exactly 0.01 switches off", {{delayOn, 1.0f}, {delayDryWet, 0.01f}}, delayOn, 0.0f},
        {"DLY TIME 0.5", {{delayTimeL, 0.5f}}, delayTimeR, 0.55f},
        {"DLY TIME 0.95", {{delayTimeL, 0.95f}}, delayTimeR, 1.0f},
        {"DLY TIME 0.99", {{delayTimeL, 0.99f}}, delayTimeR, 1.0f},
        {"FEEDBACK", {{delayFeedbackR, 0.9f}, {delayFeedbackL, 0.25f}}, delayFeedbackR, 0.25f},
        {"TONE down turns OFF into LOW PASS", {{osc1FiltType, 0.0f}, {osc1FiltCut, 0.9f}}, osc1FiltType, 1.0f},
        {"TONE open turns LOW PASS off", {{osc3FiltType, 1.0f}, {osc3FiltCut, 1.0f}}, osc3FiltType, 0.0f},
        {"TONE at 0.999 counts as open", {{osc4FiltType, 1.0f}, {osc4FiltCut, 0.999f}}, osc4FiltType, 0.0f},
        {"HIGH PASS stays when turned down", {{osc2FiltType, 2.0f}, {osc2FiltCut, 0.9f}}, osc2FiltType, none},
        {"HIGH PASS stays when opened", {{osc2FiltType, 2.0f}, {osc2FiltCut, 1.0f}}, osc2FiltType, none},
        {"NOTCH stays when opened", {{osc1FiltType, 4.0f}, {osc1FiltCut, 1.0f}}, osc1FiltType, none},
        {"LOW PASS turned down stays", {{osc1FiltType, 1.0f}, {osc1FiltCut, 0.3f}}, osc1FiltType, none},
        {"no partner: CUTOFF", {{filterCut, 0.3f}}, filterCut, none},
        {"no partner: RESONANCE", {{filterRez, 0.8f}}, filterRez, none},
        {"no partner: right delay time", {{delayTimeR, 0.2f}}, delayTimeR, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh store per case keeps earlier cases' writes from leaking into the diff.
        velmora::ParamStore store;
        for (const auto& [p, v] : c.before)
            store.set(p, v);
        const auto [param, value] = c.before.back();
        const Values before = valuesOf(store);
        // Passes the value the store actually kept rather than the raw case value; value from the
        // binding is then unused.
        applyParamLinks(store, param, store.get(param));
        const auto diff = changed(before, valuesOf(store));
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(diff.empty()) << diff.size() << " parameters moved";
            continue;
        }
        EXPECT_FLOAT_EQ(store.get(c.partner), c.expected);
        // Any parameter in the diff other than the partner is a failure.
        for (int i : diff)
            EXPECT_EQ(i, c.partner) << velmora::paramTable[i].identifier << " moved as well";
        (void)value;
    }
}

TEST(ParamLinks, EnvelopeLinksIgnoreANaNValue)
{
    velmora::ParamStore store;
    const Values before = valuesOf(store);
    // A NaN value on the sustain, decay and release controls must leave every parameter unchanged.
    for (Param p : {Param::env2L3, Param::env2T2, Param::env2T4})
        applyParamLinks(store, p, std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE(changed(before, valuesOf(store)).empty());
}

TEST(ParamLinks, MasterEqSwitchesOnButNeverOffAndPicksAnAirBand)
{
    using namespace velmora;
    velmora::ParamStore store;
    store.set(eqOn, 0.0f);
    store.set(eq2k5, 0.04f);
    // 0.04 is within the 0.05 band around flat, so the EQ stays off.
    applyParamLinks(store, eq2k5, 0.04f);
    EXPECT_EQ(store.get(eqOn), 0.0f) << "a gain within 0.05 dB of flat leaves the EQ off";

    store.set(eq2k5, 1.0f);
    applyParamLinks(store, eq2k5, 1.0f);
    EXPECT_EQ(store.get(eqOn), 1.0f);
    for (Param p : {eq40, eq650, eq2k5, eqAirDb})
        store.set(p, 0.0f);
    // Links only switch the EQ on; setting all gains back to 0 never switches it off.
    applyParamLinks(store, eq40, 0.0f);
    EXPECT_EQ(store.get(eqOn), 1.0f) << "gains back at 0 leave the EQ on";

    store.set(eqOn, 0.0f);
    store.set(eq40, -1.0f);
    applyParamLinks(store, eq40, -1.0f);
    EXPECT_EQ(store.get(eqOn), 1.0f) << "a cut counts like a boost";

    store.set(eq40, 0.0f);
    store.set(eqAirFreq, 0.0f);
    store.set(eqAirDb, 2.0f);
    // When the air band is 0, meaning OFF, an air gain picks band 3; a band already chosen, such
    // as 2, is kept.
    applyParamLinks(store, eqAirDb, 2.0f);
    EXPECT_EQ(store.get(eqAirFreq), 3.0f) << "air gain with the band OFF chooses band 3";
    store.set(eqAirFreq, 2.0f);
    applyParamLinks(store, eqAirDb, 2.0f);
    EXPECT_EQ(store.get(eqAirFreq), 2.0f) << "a chosen band is kept";
}

TEST(PadMaps, EachMapWritesOnlyItsOwnListAndComesBackAtTheStartPoint)
{
    // Binds each pad's name, its parameter list and its apply function, so one loop checks all
    // four maps.
    struct Pad {
        const char* name;
        const std::vector<Param>& params;
        void (*apply)(velmora::ParamStore&, const PadSnapshot&, float, float);
    };
    const Pad pads[] = {{"TONE", tonePadParams(), applyTonePad},
                        {"SPACE", spacePadParams(), applySpacePad},
                        {"MOTION", motionPadParams(), applyMotionPad},
                        {"SHAPE", shapePadParams(), applyShapePad}};
    for (const auto& pad : pads) {
        SCOPED_TRACE(pad.name);
        velmora::ParamStore store;
        // Effects and MOTION on with some depth, every oscillator filter active, so nothing starts from a switch.
        for (Param p : {Param::chorusOn, Param::delayOn, Param::vectorMotionOn})
            store.set(p, 1.0f);
        store.set(Param::chorusDryWet, 0.4f);
        store.set(Param::delayDryWet, 0.3f);
        store.set(Param::vectorMotionDepth, 0.5f);
        for (int n = 0; n < 4; ++n) {
            // Relies on the four oscillator filter type rows and the four cutoff rows each being
            // consecutive, starting at osc1.
            store.set(Param::osc1FiltType + n, 2.0f);
            store.set(Param::osc1FiltCut + n, 0.5f);
        }
        const Values start = valuesOf(store);
        const PadSnapshot snap = snapshotOf(store, pad.params);

        // An arbitrary off-centre delta: it must move something, move only listed parameters, and
        // keep every value inside its row's minimum and maximum.
        pad.apply(store, snap, 0.7f, -0.6f);
        const auto moved = changed(start, valuesOf(store));
        EXPECT_FALSE(moved.empty());
        const std::set<int> allowed(pad.params.begin(), pad.params.end());
        for (int i : moved)
            EXPECT_TRUE(allowed.count(i)) << velmora::paramTable[i].identifier << " is not on the pad's list";
        for (int i = 0; i < velmora::numParams; ++i) {
            const float v = store.get(i);
            EXPECT_GE(v, velmora::paramTable[i].minimum);
            EXPECT_LE(v, velmora::paramTable[i].maximum);
        }

        // The maps work from the snapshot, not from the current store, so a zero delta with the
        // same snapshot must restore every parameter exactly, including the switches.
        pad.apply(store, snap, 0.0f, 0.0f);
        for (int i = 0; i < velmora::numParams; ++i)
            EXPECT_FLOAT_EQ(store.get(i), start[static_cast<size_t>(i)]) << velmora::paramTable[i].identifier;
    }
    // 39 entries means the 32 pans and both switches plus 5 other parameters.
    EXPECT_EQ(spacePadParams().size(), 39u) << "the SPACE pad holds both switches and all 32 pans";
}

TEST(PadMaps, ToneMovesOnlyActiveOscillatorFiltersReadingTheLiveType)
{
    using namespace velmora;
    velmora::ParamStore store;
    store.set(filterCut, 0.5f);
    store.set(filterRez, 0.2f);
    store.set(drive, 0.1f);
    store.set(filterEnvAmount, 0.9f);
    store.set(osc1FiltType, 0.0f);  // OFF
    store.set(osc2FiltType, 1.0f);  // LOW PASS
    for (int n = 0; n < 4; ++n)
        store.set(osc1FiltCut + n, 0.6f);
    const PadSnapshot snap = snapshotOf(store, tonePadParams());

    // With dx 0.4 and dy 1, the cutoffs rise by 0.1, resonance by 0.3 and drive by 0.35; the
    // envelope amount would exceed 1 and clamps.
    applyTonePad(store, snap, 0.4f, 1.0f);
    EXPECT_FLOAT_EQ(store.get(filterCut), 0.6f);
    // osc1 is OFF in the store, so its cutoff stays at 0.6 while osc2's LOW PASS cutoff moves to
    // 0.7.
    EXPECT_FLOAT_EQ(store.get(osc1FiltCut), 0.6f) << "an OFF filter keeps its cutoff";
    EXPECT_FLOAT_EQ(store.get(osc2FiltCut), 0.7f);
    EXPECT_FLOAT_EQ(store.get(filterRez), 0.5f);
    EXPECT_FLOAT_EQ(store.get(drive), 0.45f);
    EXPECT_FLOAT_EQ(store.get(filterEnvAmount), 1.0f) << "clamped at the top";

    // The filter type is read from the live store, not the snapshot, so a filter switched on
    // mid-drag moves on the next apply.
    store.set(osc1FiltType, 3.0f);  // switched on during the drag
    applyTonePad(store, snap, 0.4f, 1.0f);
    EXPECT_FLOAT_EQ(store.get(osc1FiltCut), 0.7f);
}

TEST(PadMaps, SpaceStartsSwitchedOffEffectsFromDryAndSpreadsThePans)
{
    using namespace velmora;
    velmora::ParamStore store;
    store.set(chorusOn, 0.0f);
    store.set(chorusDryWet, 0.7f);
    store.set(delayOn, 0.0f);
    store.set(delayDryWet, 0.5f);
    for (int i = 0; i < 32; ++i)
        store.set(voicePan1 + i, 0.5f);
    const PadSnapshot snap = snapshotOf(store, spacePadParams());

    // Switched-off effects start from dry regardless of their stored mix: dx 0.2 gives chorus 0.5
    // * 0.2 = 0.1 and delay 0.4 * 0.2 = 0.08, and both switch on.
    applySpacePad(store, snap, 0.2f, 0.0f);
    EXPECT_EQ(store.get(chorusOn), 1.0f);
    EXPECT_FLOAT_EQ(store.get(chorusDryWet), 0.1f);
    EXPECT_EQ(store.get(delayOn), 1.0f);
    EXPECT_FLOAT_EQ(store.get(delayDryWet), 0.08f);

    applySpacePad(store, snap, 0.0f, 0.0f);
    EXPECT_EQ(store.get(chorusOn), 0.0f);
    EXPECT_EQ(store.get(chorusDryWet), 0.0f) << "back at the start an effect that was off is dry, not 0.7";
    EXPECT_EQ(store.get(delayOn), 0.0f);

    // dy 1 spreads the pans: voice 1 stays at 0.5, and the loop below requires more than 8 voices
    // on each side outside the 0.45 to 0.55 band.
    applySpacePad(store, snap, 0.0f, 1.0f);
    EXPECT_FLOAT_EQ(store.get(voicePan1), 0.5f) << "the first voice stays in the middle";
    EXPECT_NEAR(store.get(voicePan2), 0.5f + 0.35f * 0.675490f, 1e-5f) << "sin(2.3999631) = 0.675490";
    int left = 0, right = 0;
    for (int i = 0; i < 32; ++i) {
        left += store.get(voicePan1 + i) < 0.45f;
        right += store.get(voicePan1 + i) > 0.55f;
    }
    EXPECT_GT(left, 8);
    EXPECT_GT(right, 8);
}

TEST(PadMaps, MotionStartsFromStillAndSwitchesOnPastTwoHundredths)
{
    using namespace velmora;
    velmora::ParamStore store;
    store.set(vectorMotionOn, 0.0f);
    store.set(vectorMotionDepth, 0.8f);
    // With motion off, the depth in the snapshot is treated as 0, so depth becomes 0.6 * dx
    // instead of building on 0.8.
    const PadSnapshot snap = snapshotOf(store, motionPadParams());

    applyMotionPad(store, snap, 0.03f, 0.0f);  // 0.6 dx = 0.018
    EXPECT_EQ(store.get(vectorMotionOn), 0.0f);
    EXPECT_FLOAT_EQ(store.get(vectorMotionDepth), 0.018f);
    // 0.024 exceeds the switch-on threshold while 0.018 does not, so only this call turns motion
    // on.
    applyMotionPad(store, snap, 0.04f, 0.0f);  // 0.024
    EXPECT_EQ(store.get(vectorMotionOn), 1.0f);
    EXPECT_FLOAT_EQ(store.get(vectorMotionDepth), 0.024f);
}

TEST(PadMaps, ShapeUpShortensAttacksAndRightLengthensDecaysAndReleases)
{
    using namespace velmora;
    velmora::ParamStore store;
    for (Param p : shapePadParams())
        store.set(p, 0.2f);
    const PadSnapshot snap = snapshotOf(store, shapePadParams());

    // For both envelopes, dy 1 drives the attacks (T1) from 0.2 down to the clamp at 0. dx 0.4
    // adds 0.1 to the decays (T2, T3) and 0.12 to the releases (T4, T4A).
    applyShapePad(store, snap, 0.4f, 1.0f);
    for (Param p : {env2T1, env1T1})
        EXPECT_EQ(store.get(p), 0.0f) << paramTable[p].identifier;
    for (Param p : {env2T2, env2T3, env1T2, env1T3})
        EXPECT_FLOAT_EQ(store.get(p), 0.3f) << paramTable[p].identifier;
    for (Param p : {env2T4, env2T4A, env1T4, env1T4A})
        EXPECT_FLOAT_EQ(store.get(p), 0.32f) << paramTable[p].identifier;
}

TEST(ParamLinks, LinkedMidiAssignmentsMoveThePartnersThroughTheSynthCore)
{
    using namespace velmora;
    SynthCore core(true);
    ParamStore& store = core.engine->params;
    store.set(env2L2, 0.0f);
    store.set(env2T3, 0.0f);
    // The third field marks the assignment as linked: CC 20 controls sustain linked, CC 21 decay
    // unlinked.
    core.learn.assign(20, {env2L3, "SUSTAIN", true});
    core.learn.assign(21, {env2T2, "DECAY", false});

    // Controller value 127 maps to 1.0, and the linked assignment also applies the sustain link to
    // env2L2.
    core.learn.handleController({20, 127});
    EXPECT_EQ(store.get(env2L3), 1.0f);
    EXPECT_EQ(store.get(env2L2), 1.0f) << "a linked assignment moves the partner";

    core.learn.handleController({21, 127});
    EXPECT_EQ(store.get(env2T2), 1.0f);
    EXPECT_EQ(store.get(env2T3), 0.0f) << "an assignment made on the advanced page moves only its parameter";
}
