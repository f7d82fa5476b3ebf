/*
 * Turns a preset index into one complete set of parameter writes. Every parameter except the
 * master EQ goes back to its table default, then the sound's build function writes its own values,
 * then the effects row and the level row with the same name are applied. Rows are found with
 * strcmp, so a sound without an effects row keeps whatever its build wrote. The setters convert
 * musical units into knob positions: cents into a coarse step plus an upward fine, Hz into a
 * cutoff step, and ms into positions on two piecewise-linear time tables.
 */
#include "FactoryPresets.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using velmora::Param;
using velmora::ParamStore;

// Each name must equal its factoryEffects and factoryLevels rows byte for byte, padding spaces
// included, because the loader finds those rows by strcmp and not by index.
const FactoryPreset factoryPresets[numFactoryPresets] = {
    { "BASS  Analog Mono", buildBassAnalogMono },
    { "BASS  Acid Bite", buildBassAcidBite },
    { "BASS  Digital FM", buildBassDigitalFm },
    { "BASS  Sequencer Pulse", buildBassSequencerPulse },
    { "BASS  Ladder Punch", buildBassLadderPunch },
    { "BASS  Growl Reese", buildBassGrowlReese },
    { "BASS  Vector Sub", buildBassVectorSub },
    { "BASS  Acid Ladder", buildBassAcidLadder },
    { "PAD   Evolving Vector", buildPadEvolvingVector },
    { "PAD   Digital Spectra", buildPadDigitalSpectra },
    { "PAD   Ensemble Strings", buildPadEnsembleStrings },
    { "PAD   Dark Abyss", buildPadDarkAbyss },
    { "PAD   Vector Strings", buildPadVectorStrings },
    { "PAD   String Machine", buildPadStringMachine },
    { "PAD   Ensemble Drift", buildPadEnsembleDrift },
    { "LEAD  Piercing", buildLeadPiercing },
    { "LEAD  Dynamic Vector", buildLeadDynamicVector },
    { "LEAD  Gritty Edge", buildLeadGrittyEdge },
    { "LEAD  Expressive Solo", buildLeadExpressiveSolo },
    { "PLUCK Metallic", buildPluckMetallic },
    { "BELL  Glass", buildBellGlass },
    { "BELL  FM Tine", buildBellFmTine },
    { "PLUCK Percussive", buildPluckPercussive },
    { "TEXT  Ambient Drift", buildTextAmbientDrift },
    { "TEXT  Rising Tide", buildTextRisingTide },
    { "TEXT  Unstable Machine", buildTextUnstableMachine },
    { "TEXT  Experimental Grain", buildTextExperimentalGrain },
    { "HYBR  Morph Keys", buildHybrMorphKeys },
    { "HYBR  Wave Sequence", buildHybrWaveSequence },
    { "HYBR  Cinematic Layer", buildHybrCinematicLayer },
    { "HYBR  Shimmer Motion", buildHybrShimmerMotion },
};

// name, reverb mix/size/decay/shimmer, chorus wet, delay wet/time/feedback, drive,
// unison voices/detune/spread, MOTION shape/rate/depth.
const FactoryEffects factoryEffects[numFactoryEffects] = {
    { "BASS  Analog Mono", -1, -1, -1, -1, 0.15f, -1, -1, -1, 0.45f, 2, 0.12f, 0.2f, -1, -1, -1 },
    { "BASS  Acid Bite", -1, -1, -1, -1, -1, 0.18f, 0.45f, 0.3f, 0.6f, 1, -1, -1, -1, -1, -1 },
    { "BASS  Digital FM", 0.12f, 0.4f, 0.3f, -1, -1, -1, -1, -1, 0.35f, 2, 0.08f, 0.15f, -1, -1, -1 },
    { "BASS  Sequencer Pulse", 0.12f, -1, -1, -1, -1, 0.25f, 0.5f, 0.35f, 0.3f, 1, -1, -1, -1, -1, -1 },
    { "PAD   Evolving Vector", 0.45f, 0.8f, 0.7f, 0.25f, 0.35f, -1, -1, -1, -1, 3, 0.25f, 0.8f, 0, 0.25f, 0.35f },
    { "PAD   Digital Spectra", 0.5f, 0.85f, 0.8f, 0.55f, -1, 0.2f, 0.55f, 0.35f, -1, 2, 0.2f, 0.7f, -1, -1, -1 },
    { "PAD   Ensemble Strings", 0.4f, 0.75f, 0.65f, -1, 0.4f, -1, -1, -1, -1, 3, 0.3f, 0.9f, -1, -1, -1 },
    { "PAD   Dark Abyss", 0.5f, 0.9f, 0.85f, 0.15f, -1, -1, -1, -1, 0.2f, 2, 0.2f, 0.6f, 8, 0.15f, 0.3f },
    { "LEAD  Piercing", 0.2f, -1, -1, -1, -1, 0.25f, 0.55f, 0.35f, 0.4f, 2, 0.12f, 0.4f, -1, -1, -1 },
    { "LEAD  Dynamic Vector", 0.25f, -1, -1, -1, -1, 0.3f, 0.55f, 0.35f, -1, 2, 0.15f, 0.5f, 1, 0.4f, 0.25f },
    { "LEAD  Gritty Edge", 0.15f, -1, -1, -1, -1, 0.2f, 0.5f, 0.3f, 0.7f, 1, -1, -1, -1, -1, -1 },
    { "LEAD  Expressive Solo", 0.3f, -1, -1, -1, -1, 0.3f, 0.55f, 0.4f, 0.3f, 2, 0.1f, 0.3f, -1, -1, -1 },
    { "PLUCK Metallic", 0.35f, -1, 0.55f, -1, -1, 0.3f, 0.5f, 0.4f, -1, 1, -1, -1, -1, -1, -1 },
    { "BELL  Glass", 0.45f, 0.8f, 0.75f, 0.35f, 0.2f, 0.2f, 0.55f, 0.3f, -1, 1, -1, -1, -1, -1, -1 },
    { "BELL  FM Tine", 0.35f, -1, 0.6f, -1, 0.3f, 0.2f, 0.5f, 0.3f, -1, 1, -1, -1, -1, -1, -1 },
    { "PLUCK Percussive", 0.25f, -1, -1, -1, -1, 0.35f, 0.45f, 0.45f, -1, 1, -1, -1, -1, -1, -1 },
    { "TEXT  Ambient Drift", 0.6f, 0.95f, 0.9f, 0.5f, 0.3f, -1, -1, -1, -1, 1, -1, -1, 9, 0.2f, 0.4f },
    { "TEXT  Rising Tide", 0.55f, -1, 0.85f, 0.4f, -1, -1, -1, -1, -1, 2, 0.2f, 0.8f, -1, -1, -1 },
    { "TEXT  Unstable Machine", 0.35f, -1, -1, -1, -1, 0.35f, 0.5f, 0.5f, 0.35f, 1, -1, -1, 6, 0.5f, 0.3f },
    { "TEXT  Experimental Grain", 0.4f, -1, -1, 0.3f, -1, 0.25f, 0.5f, 0.35f, 0.4f, 1, -1, -1, -1, -1, -1 },
    { "HYBR  Morph Keys", 0.3f, -1, 0.55f, -1, 0.3f, -1, -1, -1, -1, 2, 0.1f, 0.5f, -1, -1, -1 },
    { "HYBR  Wave Sequence", 0.3f, -1, -1, -1, -1, 0.3f, 0.55f, 0.4f, -1, 1, -1, -1, 7, 0.35f, 0.3f },
    { "HYBR  Cinematic Layer", 0.5f, -1, 0.8f, 0.3f, -1, -1, -1, -1, -1, 2, 0.2f, 0.7f, -1, -1, -1 },
    { "HYBR  Shimmer Motion", 0.5f, -1, 0.8f, 0.6f, 0.3f, -1, -1, -1, -1, 1, -1, -1, 0, 0.3f, 0.3f },
};

// Looked up by name, so the order only matters for reading; written through setUnit, so each level
// is clamped to 0..1.
const FactoryLevel factoryLevels[numFactoryPresets] = {
    { "BASS  Analog Mono", 0.505f },
    { "BASS  Acid Bite", 0.826f },
    { "BASS  Digital FM", 0.447f },
    { "BASS  Sequencer Pulse", 1.0f },
    { "BASS  Ladder Punch", 0.854f },
    { "BASS  Growl Reese", 0.804f },
    { "BASS  Vector Sub", 0.632f },
    { "BASS  Acid Ladder", 1.0f },
    { "PAD   Evolving Vector", 0.52f },
    { "PAD   Digital Spectra", 0.365f },
    { "PAD   Ensemble Strings", 0.356f },
    { "PAD   Dark Abyss", 0.543f },
    { "PAD   Vector Strings", 0.5f },
    { "PAD   String Machine", 0.445f },
    { "PAD   Ensemble Drift", 0.612f },
    { "LEAD  Piercing", 0.667f },
    { "LEAD  Dynamic Vector", 0.754f },
    { "LEAD  Gritty Edge", 0.894f },
    { "LEAD  Expressive Solo", 0.757f },
    { "PLUCK Metallic", 0.763f },
    { "BELL  Glass", 0.607f },
    { "BELL  FM Tine", 0.511f },
    { "PLUCK Percussive", 0.694f },
    { "TEXT  Ambient Drift", 0.911f },
    { "TEXT  Rising Tide", 0.75f },
    { "TEXT  Unstable Machine", 0.633f },
    { "TEXT  Experimental Grain", 0.553f },
    { "HYBR  Morph Keys", 0.623f },
    { "HYBR  Wave Sequence", 0.729f },
    { "HYBR  Cinematic Layer", 0.401f },
    { "HYBR  Shimmer Motion", 0.505f },
};

namespace {

// The point tables of the envelope and vector time laws, in ms at knob positions k/20 and k/9.
constexpr double envelopeTimes[21] = { 11,   22,   53,   98,   153,  231,   334,   488,   713,   1038, 1524,
                                       1992, 3129, 3700, 6017, 7900, 11931, 15200, 21340, 27435, 40000 };
constexpr double vectorTimes[10] = { 0, 57, 170, 348, 779, 1557, 3720, 11584, 22395, 40525 };

// Clamped to 0..1 before the store's own rule; NaN stays NaN so the store skips it.
void setUnit(ParamStore& store, int index, double v)
{
    if (!std::isnan(v))
        v = std::clamp(v, 0.0, 1.0);
    store.set(index, static_cast<float>(v));
}

// Position of ms on a piecewise-linear time law whose first point is at knob 0 and last at knob 1.
template <size_t N>
float timeToKnob(const double (&table)[N], double ms)
{
    // NaN is returned as it is because every comparison below would be false and the function
    // would fall through to 1.
    if (std::isnan(ms))
        return static_cast<float>(ms);
    if (ms <= table[0])
        return 0.0f;
    // Finds the first segment whose upper point reaches ms and interpolates inside it. For
    // example, 100 ms on the envelope table lies between 98 (j = 3) and 153, giving (3 + 2/55) /
    // 20 = 0.152. Anything above the last point ends at 1.
    for (size_t j = 0; j + 1 < N; ++j)
        if (ms <= table[j + 1])
            return static_cast<float>((static_cast<double>(j) + (ms - table[j]) / (table[j + 1] - table[j]))
                                      / static_cast<double>(N - 1));
    return 1.0f;
}

// Needs the four time parameters to have consecutive indices from firstTime. The fourth time is
// written a second time, to releaseAlt.
void writeTimes(ParamStore& store, int firstTime, int releaseAlt, const float* times, float (*toKnob)(float))
{
    for (int i = 0; i < 4; ++i)
        store.set(firstTime + i, toKnob(times[i]));
    store.set(releaseAlt, toKnob(times[3]));
}

} // namespace

float envelopeTimeToNormalised(float ms) { return timeToKnob(envelopeTimes, ms); }

float vectorTimeToNormalised(float ms) { return timeToKnob(vectorTimes, ms); }

// An n outside 0..3 writes nothing. Coarse 24 is the base pitch, so the coarse knob spans -24..+24
// semitones.
void setOscillator(ParamStore& store, int n, int wave, int semitones, float cents)
{
    if (n < 0 || n > 3)
        return;
    // Negative cents become the semitone below plus a positive fine: the fine knob only tunes upwards.
    const double t = 100.0 * semitones + static_cast<double>(cents);
    // k is the whole semitone at or below the total. For semitones 0 and cents -4, t = -4 and k =
    // -1, which gives coarse 23 and a fine for the remaining 96 cents.
    const double k = std::floor(t / 100.0);
    constexpr double semitoneRatioStep = 0.059463095; // 2^(1/12) - 1
    store.set(velmora::osc1Wave + n, static_cast<float>(wave));
    store.set(velmora::osc1Coarse + n, static_cast<float>(std::clamp(k + 24.0, 0.0, 48.0)));
    // The fine knob is linear in frequency, one unit being a semitone's ratio step. 96 cents gives
    // (2^0.08 - 1) / 0.059463 = 0.959, and 50 cents gives 0.493 rather than 0.5.
    store.set(velmora::osc1Fine + n, static_cast<float>((std::exp2((t - 100.0 * k) / 1200.0) - 1.0) / semitoneRatioStep));
}

void setFilter(ParamStore& store, int type, float hz, float resonance, float amount)
{
    store.set(velmora::filterType, static_cast<float>(std::clamp(type, 0, 3)));
    // The cutoff law is 15.38 * 1.084^int(100 x): the half step lands int(100 x) on the nearest grid point.
    const double steps = std::log(static_cast<double>(hz) / 15.38) / std::log(1.084);
    setUnit(store, velmora::filterCut, (steps + 0.5) / 100.0);
    setUnit(store, velmora::filterRez, resonance);
    // The 0..108 amount scale maps straight onto 0..1: an amount of 30 is stored as 0.278.
    setUnit(store, velmora::filterEnvAmount, static_cast<double>(amount) / 108.0);
}

void setEnvelope(ParamStore& store, int which, const float* levels, const float* times, int loop, int repeat)
{
    // Any which other than 1 selects ENV2. levels must hold 5 values for ENV1 and 4 for ENV2, and
    // times holds 4 either way.
    const bool first = which == 1;
    const int levelCount = first ? 5 : 4;
    const int firstLevel = first ? velmora::env1L0 : velmora::env2L0;
    for (int i = 0; i < levelCount; ++i)
        store.set(firstLevel + i, levels[i]);
    writeTimes(store, first ? velmora::env1T1 : velmora::env2T1, first ? velmora::env1T4A : velmora::env2T4A, times,
               envelopeTimeToNormalised);
    store.set(first ? velmora::env1LoopMode : velmora::env2LoopMode, static_cast<float>(loop));
    store.set(first ? velmora::env1Repeat : velmora::env2Repeat, static_cast<float>(repeat));
}

void setVectorEnvelope(ParamStore& store, const float* points, const float* times, int loop, int repeat)
{
    // Switches the envelope on; only the loader's reset returns vectorEnvOn to its default.
    store.set(velmora::vectorEnvOn, 1.0f);
    // points holds x0, y0, x1, y1 and so on. The index stride of 2 requires the store's X and Y
    // point parameters to be interleaved in the same way.
    for (int i = 0; i < 5; ++i) {
        store.set(velmora::vectorPX0 + 2 * i, points[2 * i]);
        store.set(velmora::vectorPY0 + 2 * i, points[2 * i + 1]);
    }
    writeTimes(store, velmora::vectorT1, velmora::vectorT4A, times, vectorTimeToNormalised);
    store.set(velmora::vectorLoopMode, static_cast<float>(std::clamp(loop, 0, 6)));
    store.set(velmora::vectorRepeat, static_cast<float>(std::clamp(repeat, 0, 7)));
}

void setMatrixLine(ParamStore& store, int line, int mask, float amount)
{
    // A line outside 0..7 writes nothing. Each call replaces the line's whole mask and amount, so
    // one source reaches several targets only through a combined mask.
    if (line < 0 || line > 7)
        return;
    store.set(velmora::matrixMask1 + line, static_cast<float>(mask));
    store.set(velmora::matrixAmount1 + line, amount);
}

void spreadVoicePans(ParamStore& store, float width)
{
    // For width 0.38, voice 1 (i = 0) stays at 0.5, voice 2 lands at 0.5 + 0.38 * 0.676 = 0.757,
    // and voice 3 at 0.121. Any width up to 0.5 keeps every pan within 0..1.
    constexpr double goldenAngle = 2.3999631; // rad: neighbouring voices land far apart, none repeats
    for (int i = 0; i < 32; ++i)
        store.set(velmora::voicePan1 + i, static_cast<float>(0.5 + width * std::sin(goldenAngle * i)));
}

void setModWheelVibrato(ParamStore& store, float rate, float depth)
{
    setUnit(store, velmora::lfo2Rate, rate);
    store.set(velmora::lfo2Wave, 0.0f);
    store.set(velmora::lfo2Sync, 0.0f);
    store.set(velmora::matrixAmount2, 0.0f);
    setMatrixLine(store, 1, 15, 0.0f);      // LFO2 -> OSC1..OSC4, its depth left to the mod wheel
    setMatrixLine(store, 7, 2048, depth);   // MOD WHEEL -> LFO2 AMT
}

void applyFactoryEffects(ParamStore& store, const char* name)
{
    if (name == nullptr)
        return;
    for (const FactoryEffects& row : factoryEffects) {
        if (std::strcmp(row.name, name) != 0)
            continue;
        // The wet levels act as switches: only a level above 0 writes anything. Reverb size, decay
        // and shimmer are written only alongside a mix, so "PLUCK Metallic" sets mix and decay but
        // leaves size as built.
        if (row.reverbMix > 0.0f) {
            setUnit(store, velmora::reverbMix, row.reverbMix);
            if (row.reverbSize >= 0.0f)
                setUnit(store, velmora::reverbSize, row.reverbSize);
            if (row.reverbDecay >= 0.0f)
                setUnit(store, velmora::reverbDecay, row.reverbDecay);
            if (row.reverbShimmer >= 0.0f)
                setUnit(store, velmora::reverbShimmer, row.reverbShimmer);
        }
        if (row.chorusWet > 0.0f) {
            store.set(velmora::chorusOn, 1.0f);
            setUnit(store, velmora::chorusDryWet, row.chorusWet);
        }
        if (row.delayWet > 0.0f) {
            store.set(velmora::delayOn, 1.0f);
            setUnit(store, velmora::delayDryWet, row.delayWet);
            if (row.delayTime >= 0.0f) {
                // Example: a left time of 0.45 puts the right side at 0.5; from 0.95 upward the
                // right side is capped at 1.
                setUnit(store, velmora::delayTimeL, row.delayTime);
                // The right side a little later, so the repeats spread across the stereo field.
                setUnit(store, velmora::delayTimeR, std::min(static_cast<double>(row.delayTime) + 0.05, 1.0));
            }
            if (row.delayFeedback >= 0.0f) {
                setUnit(store, velmora::delayFeedbackL, row.delayFeedback);
                setUnit(store, velmora::delayFeedbackR, row.delayFeedback);
            }
        }
        if (row.drive >= 0.0f)
            setUnit(store, velmora::drive, row.drive);
        // A count of 1 leaves unison as the sound or the reset left it; counts above 4 are clamped
        // to 4.
        if (row.unisonVoices > 1) {
            store.set(velmora::unisonVoices, static_cast<float>(std::clamp(row.unisonVoices, 1, 4)));
            if (row.unisonDetune >= 0.0f)
                setUnit(store, velmora::unisonDetune, row.unisonDetune);
            if (row.unisonSpread >= 0.0f)
                setUnit(store, velmora::unisonSpread, row.unisonSpread);
        }
        // Shape 0 is a real shape, so the test is >= 0 and only -1 means no MOTION.
        if (row.motionShape >= 0) {
            store.set(velmora::vectorMotionOn, 1.0f);
            store.set(velmora::vectorMotionShape, static_cast<float>(std::clamp(row.motionShape, 0, 9)));
            if (row.motionRate >= 0.0f)
                setUnit(store, velmora::vectorMotionRate, row.motionRate);
            if (row.motionDepth >= 0.0f)
                setUnit(store, velmora::vectorMotionDepth, row.motionDepth);
        }
    }
}

void loadFactoryPreset(ParamStore& store, int index)
{
    if (index < 0 || index >= numFactoryPresets)
        return;
    const FactoryPreset& preset = factoryPresets[index];
    // The guard spans the reset, the sound, its effects and its level, so all of them go into the
    // store as one scoped write.
    ParamStore::ScopedWrite guard(store);
    // The master EQ is a global setting of the instance: sounds never carry it.
    for (int i = 0; i < velmora::numParams; ++i)
        if (!velmora::isEqParam(i))
            store.set(i, velmora::paramTable[i].defaultValue);
    // The reset comes first because builds write only what differs from the defaults. The effects
    // row then overrides the sound's values, and the level comes last.
    preset.build(store);
    applyFactoryEffects(store, preset.name);
    for (const FactoryLevel& row : factoryLevels)
        if (std::strcmp(row.name, preset.name) == 0)
            setUnit(store, velmora::volumeGeneral, row.level);
}
