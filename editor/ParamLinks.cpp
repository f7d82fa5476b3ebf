/*
 * Keeps parameters that the simple page treats as one in step, and turns the four drag pads' x/y
 * deltas into parameter values. applyParamLinks runs after a parameter was written and writes its
 * partners; paramLinkPartners lists those same partners, so the two switches change together. Each
 * pad map starts every parameter from the mouse-down snapshot, so deltas never add up over a drag.
 * Pad maps write straight to the store and bypass applyParamLinks, writing needed partners such as
 * on switches themselves.
 */
#include "ParamLinks.h"

#include <algorithm>
#include <cmath>

namespace {

using velmora::Param;
using velmora::ParamStore;

// Every write here is one plain float store: the store's writer count and version belong to whole-set writes.
void storePlain(ParamStore& store, Param p, float v)
{
    store.storePlain(p, v);
}

// A NaN writes nothing and keeps the old value; anything else lands in 0..1, so 1.3 stores 1.
void writeClamp01(ParamStore& store, Param p, float x)
{
    if (std::isnan(x))
        return;
    storePlain(store, p, std::clamp(x, 0.0f, 1.0f));
}

void writeRowClamp(ParamStore& store, Param p, float x)
{
    if (std::isnan(x))
        return;
    const velmora::ParamInfo& row = velmora::paramTable[p];
    float v = std::clamp(x, row.minimum, row.maximum);
    if (row.stepped)
        v = static_cast<float>(static_cast<int>(v + 0.5f));
    storePlain(store, p, v);
}

// A NaN compares false, so it switches off.
float switchValue(float x) { return x > 0.01f ? 1.0f : 0.0f; }

// Linear search where the first entry for p wins; a parameter missing from the snapshot reads as
// 0.
float snap(const PadSnapshot& snapshot, Param p)
{
    for (const auto& [param, value] : snapshot)
        if (param == p)
            return value;
    return 0.0f;
}

// All four gains are read after the write, so a move on any band sees the others' current values.
void applyEqLinks(ParamStore& store)
{
    const float gains[] = {store.get(velmora::eq40), store.get(velmora::eq650), store.get(velmora::eq2k5),
                           store.get(velmora::eqAirDb)};
    // Switching the EQ off is left to the user: a gain returning to 0 may be on its way elsewhere.
    if (std::any_of(std::begin(gains), std::end(gains), [](float g) { return std::fabs(g) > 0.05f; }))
        store.set(velmora::eqOn, 1.0f);
    // Raising the air gain with no band chosen would be inaudible, so pick one.
    if (store.get(velmora::eqAirDb) > 0.05f && store.get(velmora::eqAirFreq) < 0.5f)
        store.set(velmora::eqAirFreq, 3.0f);
}

// osc (0..3) is added to osc1FiltType, so the four filter types must be consecutive in Param. Type
// 0 becomes 1 once the cutoff drops below 0.999 and type 1 returns to 0 at 0.999; a NaN cutoff
// fails both tests and changes nothing.
void applyOscFilterLink(ParamStore& store, int osc, float cutoff)
{
    const Param type = static_cast<Param>(velmora::osc1FiltType + osc);
    const float t = store.get(type);
    // Only the plain low-pass follows the cutoff: the other types were chosen on purpose.
    if (cutoff < 0.999f && t < 0.5f)
        writeRowClamp(store, type, 1.0f);
    else if (cutoff >= 0.999f && static_cast<int>(t) == 1)
        writeRowClamp(store, type, 0.0f);
}

} // namespace

void applyParamLinks(velmora::ParamStore& store, velmora::Param p, float value)
{
    using namespace velmora;
    switch (static_cast<int>(p)) {
    case env2L3: writeClamp01(store, env2L2, value); break;
    case env2T2: writeClamp01(store, env2T3, value); break;
    case env2T4: writeClamp01(store, env2T4A, value); break;
    case chorusDryWet: storePlain(store, chorusOn, switchValue(value)); break;
    case delayDryWet: storePlain(store, delayOn, switchValue(value)); break;
    // The right time follows the left with a 0.05 offset, capped at 1: 0.30 gives 0.35, 0.98 gives
    // 1.
    case delayTimeL: store.set(delayTimeR, std::min(value + 0.05f, 1.0f)); break;
    case delayFeedbackL: store.set(delayFeedbackR, value); break;
    case eq40:
    case eq650:
    case eq2k5:
    case eqAirDb: applyEqLinks(store); break;
    case osc1FiltCut:
    case osc2FiltCut:
    case osc3FiltCut:
    // p − osc1FiltCut gives 0..3 only while the four cutoffs are consecutive in Param.
    case osc4FiltCut: applyOscFilterLink(store, p - osc1FiltCut, value); break;
    default: break;
    }
}

std::vector<velmora::Param> paramLinkPartners(velmora::Param p)
{
    using namespace velmora;
    switch (static_cast<int>(p)) {
    case env2L3: return {env2L2};
    case env2T2: return {env2T3};
    case env2T4: return {env2T4A};
    case chorusDryWet: return {chorusOn};
    case delayDryWet: return {delayOn};
    case delayTimeL: return {delayTimeR};
    case delayFeedbackL: return {delayFeedbackR};
    case eq40:
    case eq650:
    case eq2k5:
    case eqAirDb: return {eqOn, eqAirFreq};
    case osc1FiltCut:
    case osc2FiltCut:
    case osc3FiltCut:
    case osc4FiltCut: return {static_cast<Param>(osc1FiltType + (p - osc1FiltCut))};
    default: return {};
    }
}

void applyTonePad(velmora::ParamStore& store, const PadSnapshot& s, float dx, float dy)
{
    using namespace velmora;
    // A full drag moves the cutoffs at most ±0.25 around the snapshot; with dy = 1 a resonance of
    // 0.8 becomes 1.1, stored as 1.
    const float d = 0.25f * dx;
    writeClamp01(store, filterCut, snap(s, filterCut) + d);
    for (int n = 0; n < 4; ++n) {
        // Written directly, so applyOscFilterLink does not flip the type as this cutoff moves.
        const Param cut = static_cast<Param>(osc1FiltCut + n);
        // The live type, not the snapshot: a filter switched off mid-drag stops following at once.
        if (store.get(static_cast<Param>(osc1FiltType + n)) > 0.5f)
            writeRowClamp(store, cut, snap(s, cut) + d);
    }
    writeClamp01(store, filterRez, snap(s, filterRez) + 0.3f * dy);
    writeClamp01(store, drive, snap(s, drive) + 0.35f * dy);
    writeClamp01(store, filterEnvAmount, snap(s, filterEnvAmount) + 0.15f * dy);
}

void applySpacePad(velmora::ParamStore& store, const PadSnapshot& s, float dx, float dy)
{
    using namespace velmora;
    // An effect that was off starts from dry, whatever dry/wet it kept while off.
    const float cBase = snap(s, chorusOn) > 0.5f ? snap(s, chorusDryWet) : 0.0f;
    const float dBase = snap(s, delayOn) > 0.5f ? snap(s, delayDryWet) : 0.0f;
    // The switch follows the unclamped sum: chorus off with a kept mix of 0.6 and dx = 0.1 gives u
    // = 0.05, so the mix becomes 0.05 and the chorus turns on; a negative u stores mix 0 and off.
    const float u = cBase + 0.5f * dx;
    writeClamp01(store, chorusDryWet, u);
    storePlain(store, chorusOn, switchValue(u));
    const float w = dBase + 0.4f * dx;
    writeClamp01(store, delayDryWet, w);
    storePlain(store, delayOn, switchValue(w));
    writeClamp01(store, reverbMix, snap(s, reverbMix) + 0.45f * dx);
    writeClamp01(store, unisonSpread, snap(s, unisonSpread) + 0.5f * dy);
    writeClamp01(store, chorusDepth, snap(s, chorusDepth) + 0.3f * dy);
    // Each pan moves by 0.35 × dy × its factor: voice 1 gets sin 0 = 0 and stays put, voice 2 gets
    // sin 2.4 ≈ 0.68. The 32 pans must be consecutive from voicePan1.
    for (int i = 0; i < 32; ++i) {
        const Param pan = static_cast<Param>(voicePan1 + i);
        // Golden-angle steps spread the voices to both sides by different amounts.
        const float spread = std::sin(static_cast<float>(i) * 2.3999631f);
        writeRowClamp(store, pan, snap(s, pan) + 0.35f * dy * spread);
    }
}

void applyMotionPad(velmora::ParamStore& store, const PadSnapshot& s, float dx, float dy)
{
    using namespace velmora;
    const float base = snap(s, vectorMotionOn) > 0.5f ? snap(s, vectorMotionDepth) : 0.0f;
    const float v = base + 0.6f * dx;
    writeClamp01(store, vectorMotionDepth, v);
    // Uses 0.02, a higher threshold than switchValue's 0.01.
    storePlain(store, vectorMotionOn, v > 0.02f ? 1.0f : 0.0f);
    writeRowClamp(store, matrixAmount1, snap(s, matrixAmount1) + 0.3f * dx);
    writeRowClamp(store, matrixAmount2, snap(s, matrixAmount2) + 0.3f * dx);
    writeClamp01(store, vectorMotionRate, snap(s, vectorMotionRate) + 0.3f * dy);
    writeClamp01(store, lfo1Rate, snap(s, lfo1Rate) + 0.25f * dy);
    writeClamp01(store, lfo2Rate, snap(s, lfo2Rate) + 0.25f * dy);
}

// T2/T3 times move with 0.25 × dx and T4/T4A times with 0.3 × dx; T1 times move against dy, so dy
// = 1 cuts them by 0.3.
void applyShapePad(velmora::ParamStore& store, const PadSnapshot& s, float dx, float dy)
{
    using namespace velmora;
    for (Param p : {env2T2, env2T3, env1T2, env1T3})
        writeRowClamp(store, p, snap(s, p) + 0.25f * dx);
    for (Param p : {env2T4, env2T4A, env1T4, env1T4A})
        writeRowClamp(store, p, snap(s, p) + 0.3f * dx);
    for (Param p : {env2T1, env1T1})
        writeRowClamp(store, p, snap(s, p) - 0.3f * dy);
}

// Function-local statics built on first call, so the references stay valid; each list holds
// exactly the parameters its map writes, on switches included.
const std::vector<velmora::Param>& tonePadParams()
{
    using namespace velmora;
    static const std::vector<Param> list{filterCut,   filterRez,   drive,       filterEnvAmount,
                                         osc1FiltCut, osc2FiltCut, osc3FiltCut, osc4FiltCut};
    return list;
}

const std::vector<velmora::Param>& spacePadParams()
{
    using namespace velmora;
    static const std::vector<Param> list = [] {
        std::vector<Param> l{chorusDryWet, delayDryWet, chorusOn, delayOn, unisonSpread, chorusDepth, reverbMix};
        for (int i = 0; i < 32; ++i)
            l.push_back(static_cast<Param>(voicePan1 + i));
        return l;
    }();
    return list;
}

const std::vector<velmora::Param>& motionPadParams()
{
    using namespace velmora;
    static const std::vector<Param> list{vectorMotionOn, vectorMotionDepth, vectorMotionRate, lfo1Rate,
                                         lfo2Rate,       matrixAmount1,     matrixAmount2};
    return list;
}

const std::vector<velmora::Param>& shapePadParams()
{
    using namespace velmora;
    static const std::vector<Param> list{env2T1, env2T2, env2T3, env2T4, env2T4A,
                                         env1T1, env1T2, env1T3, env1T4, env1T4A};
    return list;
}
