// The 31 factory sounds. Each writes only what differs from the table defaults; the loader has reset the rest and
// applies the effects and level tables afterwards. Pitches are semitones and cents, times ms, cutoffs Hz and
// filter envelope amounts on the 0..108 scale of the cutoff offsets.
#include "FactoryPresets.h"

#include <array>

using namespace velmora;

namespace {

// Matrix sources, one line each.
constexpr int fromLfo1 = 0;
// Source constants are the line numbers setMatrixLine takes. A second call for the same source
// would replace the first, so one source feeds several targets through a mask joined with |.
constexpr int fromLfo2 = 1;
constexpr int fromAftertouch = 2;
constexpr int fromVelocity = 3;
constexpr int fromKeyboard = 4;
constexpr int fromEnv1 = 5;
constexpr int fromEnv2 = 6;
constexpr int fromModWheel = 7;

// Matrix target bits (bit 9 has no target).
constexpr int toOsc1 = 1 << 0;
constexpr int toOsc2 = 1 << 1;
constexpr int toOsc3 = 1 << 2;
constexpr int toOsc4 = 1 << 3;
constexpr int toVecA = 1 << 4;
constexpr int toVecB = 1 << 5;
constexpr int toCutoff = 1 << 6;
constexpr int toEnv1Amt = 1 << 7;
constexpr int toLfo1F = 1 << 8;
constexpr int toLfo2F = 1 << 10;
// toLfo2Amt is 2048, and toOsc1..toOsc4 together make 15: these are the two masks
// setModWheelVibrato writes.
constexpr int toLfo2Amt = 1 << 11;
constexpr int toEnv2Amt = 1 << 13;
constexpr int toPan = 1 << 14;

// Filter types in setFilter's order; setFilter clamps any other value into 0..3.
constexpr int lowPass = 0;
constexpr int highPass = 1;
constexpr int bandPass = 2;
constexpr int notch = 3;

// LFO wave knob positions.
constexpr float lfoSquare = 0.25f;
constexpr float lfoSaw = 0.5f;
constexpr float lfoSampleHold = 1.0f;

// cents defaults to 0. Negative cents are accepted and become the semitone below plus an upward
// fine.
void osc(ParamStore& s, int n, int wave, int semitones, float cents = 0.0f) { setOscillator(s, n, wave, semitones, cents); }

// Sets a fixed vector position. The sounds that use it write no vector envelope, so vectorEnvOn
// keeps its reset value.
void vectorXY(ParamStore& s, float x, float y)
{
    s.set(vectorX, x);
    s.set(vectorY, y);
}

// std::array fixes the counts that setVectorEnvelope reads through raw pointers. A brace list
// shorter than 10 points or 4 times fills the rest with zeros instead of being read past its end.
void vectorEnv(ParamStore& s, std::array<float, 10> points, std::array<float, 4> timesMs, int loop = 0, int repeat = 0)
{
    setVectorEnvelope(s, points.data(), timesMs.data(), loop, repeat);
}

void env1(ParamStore& s, std::array<float, 5> levels, std::array<float, 4> timesMs, int loop = 0, int repeat = 0)
{
    setEnvelope(s, 1, levels.data(), timesMs.data(), loop, repeat);
}

// Four levels against env1's five, matching what setEnvelope reads for ENV2.
void env2(ParamStore& s, std::array<float, 4> levels, std::array<float, 4> timesMs, int loop = 0, int repeat = 0)
{
    setEnvelope(s, 2, levels.data(), timesMs.data(), loop, repeat);
}

} // namespace

// OSC1 and OSC2 sit 9 cents apart. The -4 cents becomes coarse 23 with fine 0.959, and the +5
// cents becomes coarse 24 with fine 0.049.
void buildBassAnalogMono(ParamStore& s)
{
    osc(s, 0, 15, 0, -4);
    osc(s, 1, 15, 0, 5);
    osc(s, 2, 28, -12);
    osc(s, 3, 0, -12);
    vectorXY(s, 0.35f, 0.4f);
    // 3200 Hz lands on cutoff step 66 (knob 0.6668), and amount 30 is stored as 0.278.
    setFilter(s, lowPass, 3200, 0.32f, 30);
    // Times go through the envelope time law. 2 ms is below its 11 ms floor and gives knob 0; 240
    // ms gives (5 + 9/103) / 20 = 0.254.
    env1(s, { 0, 1, 0.38f, 0.3f, 0 }, { 2, 240, 420, 140 });
    env2(s, { 0, 1, 0.88f, 0.84f }, { 2, 260, 380, 150 });
    setMatrixLine(s, fromVelocity, toEnv1Amt | toEnv2Amt, 0.675f);
    setMatrixLine(s, fromModWheel, toCutoff, 0.3f);
}

void buildBassAcidBite(ParamStore& s)
{
    osc(s, 0, 15, 0);
    osc(s, 1, 32, 12, 6);
    osc(s, 2, 15, 0, -9);
    osc(s, 3, 30, -12);
    // Vector times use the other table: 70 ms lies between 57 and 170 and gives (1 + 13/113) / 9 =
    // 0.124.
    vectorEnv(s, { 0.85f, 0.15f, 0.35f, 0.25f, 0.55f, 0.55f, 0.3f, 0.4f, 0.3f, 0.4f }, { 70, 260, 600, 200 });
    setFilter(s, lowPass, 1800, 0.63f, 58);
    env1(s, { 0, 1, 0.18f, 0.12f, 0 }, { 1, 150, 240, 90 });
    env2(s, { 0, 1, 0.92f, 0.88f }, { 1, 220, 300, 100 });
    setMatrixLine(s, fromVelocity, toEnv1Amt, 0.75f);
    setMatrixLine(s, fromAftertouch, toCutoff, 0.7f);
    setMatrixLine(s, fromModWheel, toVecA, 0.5f);
}

void buildBassDigitalFm(ParamStore& s)
{
    osc(s, 0, 0, 0);
    osc(s, 1, 62, 0);
    osc(s, 2, 66, 12);
    osc(s, 3, 0, -12);
    vectorEnv(s, { 0.95f, 0.9f, 0.6f, 0.45f, 0.25f, 0.3f, 0.2f, 0.45f, 0.2f, 0.5f }, { 45, 220, 700, 200 });
    setFilter(s, lowPass, 5200, 0.18f, 20);
    env1(s, { 0, 1, 0.3f, 0.25f, 0 }, { 1, 300, 600, 150 });
    env2(s, { 0, 1, 0.72f, 0.62f }, { 1, 420, 900, 180 });
    setMatrixLine(s, fromVelocity, toVecA | toEnv2Amt, 0.75f);
}

void buildBassSequencerPulse(ParamStore& s)
{
    osc(s, 0, 38, 0);
    osc(s, 1, 15, -12);
    osc(s, 2, 41, 12, 5);
    osc(s, 3, 0, -12);
    vectorEnv(s, { 0.1f, 0.1f, 0.9f, 0.15f, 0.45f, 0.25f, 0.2f, 0.2f, 0.2f, 0.2f }, { 60, 90, 140, 80 });
    setFilter(s, lowPass, 2400, 0.5f, 46);
    env1(s, { 0, 1, 0.06f, 0, 0 }, { 1, 110, 90, 60 });
    env2(s, { 0, 1, 0.55f, 0.48f }, { 1, 170, 240, 70 });
    setMatrixLine(s, fromVelocity, toCutoff, 0.65f);
    setMatrixLine(s, fromLfo1, toPan, 0.2f);
    setMatrixLine(s, fromModWheel, toEnv1Amt, 0.5f);
    // LFO rates are written as raw knob positions, with no time law in between.
    s.set(lfo1Rate, 0.42f);
    s.set(lfo1Wave, lfoSaw);
}

void buildBassLadderPunch(ParamStore& s)
{
    osc(s, 0, 15, 0, -3);
    osc(s, 1, 15, 0, 4);
    osc(s, 2, 28, -12);
    osc(s, 3, 0, -12);
    vectorXY(s, 0.4f, 0.35f);
    setFilter(s, lowPass, 900, 0.38f, 48);
    env1(s, { 0, 1, 0.2f, 0.15f, 0 }, { 1, 180, 300, 120 });
    env2(s, { 0, 1, 0.75f, 0.7f }, { 1, 350, 400, 120 });
    setMatrixLine(s, fromVelocity, toEnv1Amt, 0.7f);
    setMatrixLine(s, fromModWheel, toCutoff, 0.3f);
    // Bass section, key mode and glide values are raw parameter values written without unit
    // conversion.
    s.set(bassCharacter, 1.0f);
    s.set(bassPunch, 1.0f);
    s.set(bassSub, 0.45f);
    s.set(keyMode, 1.0f);
    s.set(glide, 0.08f);
}

void buildBassGrowlReese(ParamStore& s)
{
    // ±9 cents puts OSC1 and OSC2 18 cents apart; the -9 becomes coarse 23 with a fine for 91
    // cents.
    osc(s, 0, 15, 0, -9);
    osc(s, 1, 15, 0, 9);
    osc(s, 2, 32, -12);
    osc(s, 3, 15, -12, 5);
    vectorXY(s, 0.5f, 0.45f);
    setFilter(s, lowPass, 1400, 0.3f, 24);
    env1(s, { 0, 1, 0.55f, 0.5f, 0 }, { 3, 400, 600, 200 });
    env2(s, { 0, 1, 0.95f, 0.95f }, { 3, 300, 400, 180 });
    // Builds never read the store back, so LFO1's rate can follow at the end. Order matters only
    // where two calls write the same parameter.
    setMatrixLine(s, fromLfo1, toCutoff, 0.15f);
    setMatrixLine(s, fromModWheel, toVecA, 0.5f);
    s.set(bassCharacter, 0.85f);
    s.set(bassGrowl, 0.45f);
    s.set(bassDist, 0.15f);
    s.set(keyMode, 2.0f);
    s.set(glide, 0.12f);
    s.set(lfo1Rate, 0.35f);
}

void buildBassVectorSub(ParamStore& s)
{
    osc(s, 0, 15, 0);
    osc(s, 1, 52, 12);
    osc(s, 2, 28, 0);
    osc(s, 3, 72, 0);
    vectorEnv(s, { 0.9f, 0.85f, 0.6f, 0.4f, 0.25f, 0.2f, 0.3f, 0.3f, 0.3f, 0.3f }, { 40, 300, 700, 200 });
    setFilter(s, lowPass, 1600, 0.25f, 36);
    env1(s, { 0, 1, 0.3f, 0.25f, 0 }, { 1, 250, 500, 150 });
    env2(s, { 0, 1, 0.85f, 0.8f }, { 2, 300, 500, 160 });
    setMatrixLine(s, fromVelocity, toEnv1Amt | toEnv2Amt, 0.65f);
    setMatrixLine(s, fromModWheel, toVecB, 0.4f);
    s.set(bassCharacter, 0.6f);
    s.set(bassSub, 0.65f);
    s.set(bassSubOctave, 1.0f);
    s.set(keyMode, 1.0f);
}

void buildBassAcidLadder(ParamStore& s)
{
    osc(s, 0, 32, 0);
    osc(s, 1, 15, 0);
    osc(s, 2, 32, 0, 5);
    osc(s, 3, 15, -12);
    vectorXY(s, 0.3f, 0.25f);
    // 700 Hz is cutoff step 47 (ln(45.51) / ln(1.084) = 47.33), and amount 60 is stored as 0.556.
    setFilter(s, lowPass, 700, 0.7f, 60);
    env1(s, { 0, 1, 0.1f, 0.05f, 0 }, { 1, 160, 220, 90 });
    env2(s, { 0, 1, 0.9f, 0.9f }, { 1, 200, 300, 90 });
    setMatrixLine(s, fromVelocity, toEnv1Amt, 0.8f);
    setMatrixLine(s, fromAftertouch, toCutoff, 0.7f);
    s.set(bassCharacter, 1.0f);
    s.set(bassPunch, 1.0f);
    s.set(bassGrowl, 0.15f);
    s.set(bassDist, 0.25f);
    s.set(keyMode, 2.0f);
    s.set(glide, 0.15f);
}

namespace {

// The evolving vector pad that "PAD   Vector Strings" also starts from.
void evolvingVectorCore(ParamStore& s)
{
    osc(s, 0, 12, 0, -6);
    osc(s, 1, 80, 12, 4);
    osc(s, 2, 65, 7);
    osc(s, 3, 52, -12, 3);
    // Vector and ENV1 both loop with mode 4. A time of 2600 ms maps to 0.609 on the vector table
    // and to 0.577 on the envelope table.
    vectorEnv(s, { 0.15f, 0.15f, 0.85f, 0.2f, 0.8f, 0.85f, 0.2f, 0.8f, 0.5f, 0.5f }, { 2600, 3200, 3800, 2600 }, 4);
    setFilter(s, lowPass, 1500, 0.3f, 26);
    env1(s, { 0.1f, 0.6f, 0.25f, 0.7f, 0.1f }, { 1800, 2700, 3300, 3000 }, 4);
    env2(s, { 0, 1, 0.92f, 0.9f }, { 1400, 900, 900, 3000 });
    setMatrixLine(s, fromLfo1, toVecA, 0.35f);
    setMatrixLine(s, fromLfo2, toCutoff, 0.25f);
    setMatrixLine(s, fromModWheel, toVecB, 0.6f);
}

// The slow dark pad that "PAD   Ensemble Drift" also starts from; only OSC4 differs.
void darkPadOscillators(ParamStore& s, int lastWave)
{
    osc(s, 0, 0, -12);
    osc(s, 1, 20, -12, 6);
    osc(s, 2, 77, -12, -5);
    // Wave 95 is the last entry of WaveBox's list, shown there as 127 NOISE. Dark Abyss passes it,
    // and Ensemble Drift passes 52.
    osc(s, 3, lastWave, 0);
    vectorEnv(s, { 0.2f, 0.25f, 0.75f, 0.3f, 0.6f, 0.75f, 0.3f, 0.85f, 0.3f, 0.3f }, { 4200, 5200, 6100, 4500 }, 4);
}

void darkPadEnvelopes(ParamStore& s)
{
    env1(s, { 0, 1, 0.2f, 0.65f, 0 }, { 4000, 5200, 6300, 5000 }, 4);
    // Every ENV2 level after the first is 1. The 4500 ms fourth time is also copied into T4A.
    env2(s, { 0, 1, 1, 1 }, { 2600, 1000, 1000, 4500 });
}

} // namespace

void buildPadEvolvingVector(ParamStore& s)
{
    evolvingVectorCore(s);
    // Only this sound adds a velocity line to the shared core; Vector Strings keeps the core's
    // three lines.
    setMatrixLine(s, fromVelocity, toEnv2Amt, 0.625f);
    s.set(lfo1Rate, 0.35f);
    s.set(lfo2Rate, 0.32f);
    spreadVoicePans(s, 0.38f);
}

void buildPadDigitalSpectra(ParamStore& s)
{
    osc(s, 0, 84, 0, -3);
    osc(s, 1, 88, 12, 4);
    osc(s, 2, 91, 19, -5);
    osc(s, 3, 70, 7, 2);
    vectorEnv(s, { 0.05f, 0.05f, 0.95f, 0.05f, 0.95f, 0.95f, 0.05f, 0.95f, 0.5f, 0.5f }, { 700, 700, 700, 2400 }, 1);
    // There is no env1 call, so ENV1 keeps its reset values, and the envelope amount 0 stores 0.
    setFilter(s, highPass, 260, 0.22f, 0);
    env2(s, { 0, 1, 1, 0.95f }, { 450, 300, 300, 2400 });
    setMatrixLine(s, fromLfo1, toPan, 0.2f);
    setMatrixLine(s, fromLfo2, toVecB, 0.2f);
    setMatrixLine(s, fromAftertouch, toVecA, 0.75f);
    s.set(lfo1Rate, 0.45f);
    s.set(lfo1Wave, lfoSampleHold);
    s.set(lfo2Rate, 0.38f);
    s.set(lfo2Wave, lfoSquare);
    // Width 0.45 puts voice 2 at 0.804 and voice 3 at 0.052.
    spreadVoicePans(s, 0.45f);
}

void buildPadEnsembleStrings(ParamStore& s)
{
    osc(s, 0, 15, 0, -9);
    osc(s, 1, 15, 0, 8);
    osc(s, 2, 14, 12, -4);
    osc(s, 3, 58, -12, 3);
    vectorEnv(s, { 0.3f, 0.3f, 0.7f, 0.35f, 0.65f, 0.7f, 0.35f, 0.65f, 0.5f, 0.5f }, { 1700, 2100, 2500, 1800 }, 5);
    setFilter(s, lowPass, 2600, 0.12f, 10);
    env1(s, { 0, 1, 0.8f, 0.8f, 0.5f }, { 900, 1300, 1500, 1800 });
    env2(s, { 0, 1, 0.95f, 0.95f }, { 750, 500, 500, 1700 });
    // Small amounts into single oscillators: LFO1 moves OSC1 and OSC3, and LFO2 moves OSC2 and
    // OSC4, each at the rate set below.
    setMatrixLine(s, fromLfo1, toOsc1 | toOsc3, 0.03f);
    setMatrixLine(s, fromLfo2, toOsc2 | toOsc4, 0.04f);
    setMatrixLine(s, fromVelocity, toEnv2Amt, 0.6f);
    setMatrixLine(s, fromModWheel, toCutoff, 0.25f);
    s.set(lfo1Rate, 0.62f);
    s.set(lfo2Rate, 0.58f);
    spreadVoicePans(s, 0.35f);
}

void buildPadDarkAbyss(ParamStore& s)
{
    darkPadOscillators(s, 95);
    setFilter(s, lowPass, 520, 0.55f, 20);
    darkPadEnvelopes(s);
    // LFO1 and the mod wheel both feed the cutoff, on separate lines.
    setMatrixLine(s, fromLfo1, toCutoff, 0.5f);
    setMatrixLine(s, fromLfo2, toVecA, 0.3f);
    setMatrixLine(s, fromModWheel, toCutoff, 0.4f);
    s.set(lfo1Rate, 0.3f);
    s.set(lfo2Rate, 0.4f);
    s.set(lfo2Wave, lfoSampleHold);
    spreadVoicePans(s, 0.45f);
}

void buildPadVectorStrings(ParamStore& s)
{
    evolvingVectorCore(s);
    s.set(lfo1Rate, 0.35f);
    s.set(lfo2Rate, 0.32f);
    s.set(strMix, 0.5f);
    s.set(strLevel, 0.45f);
    s.set(strRegister, 0.55f);
    s.set(strTone, 0.4f);
    s.set(strEnsemble, 0.8f);
    s.set(strAttack, 0.45f);
    s.set(strRelease, 0.55f);
    // This sound, String Machine and Ensemble Drift set reverb themselves. They have no
    // factoryEffects row, so the loader's effects stage leaves these values.
    s.set(reverbMix, 0.35f);
    s.set(reverbSize, 0.75f);
    s.set(reverbDecay, 0.65f);
    spreadVoicePans(s, 0.38f);
}

void buildPadStringMachine(ParamStore& s)
{
    // +7 semitones -5 cents gives t = 695, so coarse 30 and a fine for 95 cents; OSC2's +6 cents
    // puts the pair 11 cents apart.
    osc(s, 0, 15, 7, -5);
    osc(s, 1, 15, 7, 6);
    osc(s, 2, 0, 12);
    osc(s, 3, 0, 19);
    vectorXY(s, 0.3f, 0.3f);
    setFilter(s, lowPass, 2200, 0.1f, 8);
    env2(s, { 0, 1, 1, 1 }, { 600, 300, 300, 1500 });
    setMatrixLine(s, fromModWheel, toVecA, 0.6f);
    s.set(strMix, 0.8f);
    s.set(strLevel, 0.55f);
    s.set(strTone, 0.5f);
    s.set(strEnsemble, 0.85f);
    s.set(strAttack, 0.3f);
    s.set(strRelease, 0.45f);
    s.set(reverbMix, 0.3f);
    s.set(reverbSize, 0.7f);
}

void buildPadEnsembleDrift(ParamStore& s)
{
    darkPadOscillators(s, 52);
    setFilter(s, lowPass, 700, 0.4f, 20);
    darkPadEnvelopes(s);
    setMatrixLine(s, fromLfo1, toCutoff, 0.4f);
    setMatrixLine(s, fromLfo2, toVecA, 0.3f);
    s.set(lfo1Rate, 0.3f);
    s.set(lfo2Rate, 0.4f);
    s.set(lfo2Wave, lfoSampleHold);
    s.set(ensembleA, 0.7f);
    s.set(strMix, 0.3f);
    s.set(strLevel, 0.35f);
    s.set(strRegister, 1.0f);
    s.set(strTone, 0.3f);
    s.set(strEnsemble, 0.9f);
    s.set(strAttack, 0.6f);
    s.set(strRelease, 0.7f);
    s.set(reverbMix, 0.45f);
    s.set(reverbSize, 0.9f);
    s.set(reverbDecay, 0.8f);
    spreadVoicePans(s, 0.45f);
}

void buildLeadPiercing(ParamStore& s)
{
    osc(s, 0, 30, 0);
    osc(s, 1, 15, 12, 3);
    osc(s, 2, 34, 19, -4);
    osc(s, 3, 72, 12);
    vectorXY(s, 0.4f, 0.3f);
    setFilter(s, lowPass, 3400, 0.4f, 20);
    env1(s, { 0, 1, 0.6f, 0.6f, 0.3f }, { 5, 280, 400, 300 });
    env2(s, { 0, 1, 0.95f, 0.9f }, { 5, 200, 300, 260 });
    setModWheelVibrato(s, 0.66f, 0.25f);
    setMatrixLine(s, fromAftertouch, toCutoff, 0.7f);
    setMatrixLine(s, fromVelocity, toEnv2Amt, 0.65f);
}

void buildLeadDynamicVector(ParamStore& s)
{
    osc(s, 0, 15, 0);
    osc(s, 1, 36, 0);
    osc(s, 2, 26, 12);
    osc(s, 3, 86, 7);
    vectorEnv(s, { 0.1f, 0.05f, 0.75f, 0.3f, 0.55f, 0.75f, 0.35f, 0.55f, 0.4f, 0.5f }, { 150, 600, 450, 350 }, 6);
    setFilter(s, lowPass, 2000, 0.45f, 40);
    env1(s, { 0, 1, 0.4f, 0.5f, 0.2f }, { 3, 250, 600, 400 });
    env2(s, { 0, 1, 0.85f, 0.8f }, { 3, 300, 300, 350 });
    setMatrixLine(s, fromLfo1, toVecB, 0.3f);
    setMatrixLine(s, fromVelocity, toVecA, 0.8f);
    // LFO1 drives vector B with a saw while the vibrato call takes LFO2, so the two LFO setups
    // write separate parameters.
    setModWheelVibrato(s, 0.66f, 0.2f);
    setMatrixLine(s, fromAftertouch, toCutoff, 0.675f);
    s.set(lfo1Rate, 0.6f);
    s.set(lfo1Wave, lfoSaw);
}

void buildLeadGrittyEdge(ParamStore& s)
{
    // OSC1 becomes coarse 23 with fine 0.877 for 88 cents, and OSC2 becomes coarse 24 with fine
    // 0.117.
    osc(s, 0, 15, 0, -12);
    osc(s, 1, 15, 0, 12);
    osc(s, 2, 31, 0);
    osc(s, 3, 30, -12);
    vectorXY(s, 0.5f, 0.45f);
    setFilter(s, lowPass, 2400, 0.6f, 24);
    env1(s, { 0, 1, 0.55f, 0.6f, 0.25f }, { 2, 200, 500, 250 });
    env2(s, { 0, 1, 0.9f, 0.9f }, { 2, 150, 200, 220 });
    setMatrixLine(s, fromAftertouch, toCutoff, 0.75f);
    setModWheelVibrato(s, 0.68f, 0.3f);
    setMatrixLine(s, fromKeyboard, toVecA, 0.7f);
}

void buildLeadExpressiveSolo(ParamStore& s)
{
    osc(s, 0, 50, 0);
    osc(s, 1, 15, 0, 4);
    osc(s, 2, 66, 12);
    osc(s, 3, 0, -12);
    vectorEnv(s, { 0.05f, 0.1f, 0.5f, 0.4f, 0.9f, 0.2f, 0.7f, 0.45f, 0.3f, 0.3f }, { 500, 900, 700, 600 }, 6);
    setFilter(s, lowPass, 1700, 0.38f, 36);
    env1(s, { 0, 0.3f, 0.9f, 0.7f, 0.2f }, { 200, 600, 900, 700 });
    env2(s, { 0, 1, 0.9f, 0.88f }, { 70, 300, 400, 550 });
    setModWheelVibrato(s, 0.64f, 0.3f);
    setMatrixLine(s, fromAftertouch, toVecB | toCutoff, 0.75f);
    setMatrixLine(s, fromVelocity, toEnv1Amt, 0.7f);
}

void buildPluckMetallic(ParamStore& s)
{
    osc(s, 0, 69, 0);
    // +11 semitones +17 cents stays on coarse 35 with fine 0.166. 18 semitones -11 cents becomes
    // coarse 41 with fine 0.887 for 89 cents.
    osc(s, 1, 92, 11, 17);
    osc(s, 2, 28, 18, -11);
    osc(s, 3, 0, 0);
    vectorEnv(s, { 0.85f, 0.7f, 0.4f, 0.4f, 0.15f, 0.7f, 0.1f, 0.8f, 0.1f, 0.8f }, { 25, 300, 900, 400 });
    setFilter(s, lowPass, 6500, 0.3f, 30);
    env1(s, { 0, 1, 0.2f, 0.1f, 0 }, { 1, 180, 600, 300 });
    env2(s, { 0, 1, 0.18f, 0 }, { 1, 260, 900, 350 });
    setMatrixLine(s, fromVelocity, toCutoff | toEnv2Amt, 0.7f);
    setMatrixLine(s, fromKeyboard, toVecA, 0.7f);
    spreadVoicePans(s, 0.25f);
}

void buildBellGlass(ParamStore& s)
{
    osc(s, 0, 0, 0);
    osc(s, 1, 0, 12);
    osc(s, 2, 0, 19, 2);
    // 24 semitones +48 cents puts coarse at 48, the top of its clamp, with fine 0.473.
    osc(s, 3, 0, 24, 48);
    vectorEnv(s, { 0.85f, 0.85f, 0.55f, 0.45f, 0.25f, 0.2f, 0.15f, 0.1f, 0.1f, 0.1f }, { 80, 900, 2400, 2000 });
    // 140 Hz gives ln(9.10) / ln(1.084) = 27.4, so cutoff step 27.
    setFilter(s, highPass, 140, 0.2f, 0);
    env2(s, { 0, 1, 0.3f, 0 }, { 1, 1600, 3200, 2600 });
    setMatrixLine(s, fromVelocity, toVecA, 0.75f);
    setMatrixLine(s, fromLfo1, toPan, 0.3f);
    setMatrixLine(s, fromLfo2, toOsc2 | toOsc3 | toOsc4, 0.02f);
    s.set(lfo1Rate, 0.4f);
    s.set(lfo2Rate, 0.7f);
    spreadVoicePans(s, 0.3f);
}

void buildBellFmTine(ParamStore& s)
{
    osc(s, 0, 0, 0);
    osc(s, 1, 73, 0);
    osc(s, 2, 0, 12, 3);
    osc(s, 3, 61, -12);
    vectorEnv(s, { 0.95f, 0.05f, 0.35f, 0.4f, 0.2f, 0.45f, 0.15f, 0.55f, 0.15f, 0.55f }, { 40, 400, 1200, 600 });
    setFilter(s, lowPass, 6000, 0.12f, 12);
    env1(s, { 0, 1, 0.4f, 0.3f, 0 }, { 1, 500, 900, 400 });
    env2(s, { 0, 1, 0.4f, 0.22f }, { 1, 650, 1600, 700 });
    setMatrixLine(s, fromVelocity, toVecA | toEnv2Amt, 0.8f);
    setMatrixLine(s, fromLfo1, toPan, 0.25f);
    // Amount 0 here, with the mod wheel on LFO2 AMT below, follows setModWheelVibrato's pattern:
    // LFO2 does nothing to the ENV2 amount until the wheel is raised.
    setMatrixLine(s, fromLfo2, toEnv2Amt, 0.0f);
    setMatrixLine(s, fromModWheel, toLfo2Amt, 0.5f);
    s.set(lfo1Rate, 0.62f);
    s.set(lfo2Rate, 0.66f);
    spreadVoicePans(s, 0.2f);
}

void buildPluckPercussive(ParamStore& s)
{
    osc(s, 0, 35, 0);
    osc(s, 1, 13, 0);
    osc(s, 2, 22, 12);
    // As in Dark Abyss, OSC4 plays wave 95.
    osc(s, 3, 95, 0);
    // 15 ms lies in the vector table's first segment, 0 to 57 ms, giving (15/57) / 9 = 0.029.
    vectorEnv(s, { 0.05f, 0.95f, 0.4f, 0.3f, 0.55f, 0.35f, 0.5f, 0.35f, 0.5f, 0.35f }, { 15, 120, 300, 200 });
    setFilter(s, lowPass, 2800, 0.28f, 42);
    env1(s, { 0, 1, 0.1f, 0, 0 }, { 1, 130, 200, 150 });
    env2(s, { 0, 1, 0.12f, 0 }, { 1, 170, 260, 180 });
    setMatrixLine(s, fromVelocity, toCutoff | toEnv2Amt, 0.725f);
    setMatrixLine(s, fromAftertouch, toVecB, 0.75f);
    spreadVoicePans(s, 0.3f);
}

void buildTextAmbientDrift(ParamStore& s)
{
    osc(s, 0, 78, 0);
    osc(s, 1, 85, 7, 4);
    osc(s, 2, 90, 12, -6);
    osc(s, 3, 74, 19, 3);
    vectorEnv(s, { 0.2f, 0.1f, 0.9f, 0.4f, 0.6f, 0.9f, 0.1f, 0.6f, 0.5f, 0.5f }, { 5300, 7100, 6200, 6000 }, 1);
    // Band-pass at 1300 Hz lands on cutoff step 55.
    setFilter(s, bandPass, 1300, 0.3f, 20);
    env1(s, { 0, 0.7f, 0.2f, 0.9f, 0.3f }, { 3700, 4900, 5900, 5000 }, 4);
    env2(s, { 0, 1, 1, 1 }, { 3000, 1000, 1000, 6000 });
    setMatrixLine(s, fromLfo1, toVecA | toPan, 0.4f);
    setMatrixLine(s, fromLfo2, toCutoff, 0.3f);
    setMatrixLine(s, fromModWheel, toLfo1F, 0.5f);
    s.set(lfo1Rate, 0.3f);
    s.set(lfo2Rate, 0.45f);
    s.set(lfo2Wave, lfoSampleHold);
    spreadVoicePans(s, 0.5f);
}

void buildTextRisingTide(ParamStore& s)
{
    osc(s, 0, 15, 0);
    osc(s, 1, 30, 12, 5);
    osc(s, 2, 93, 19, -4);
    osc(s, 3, 0, -12);
    vectorEnv(s, { 0, 1, 0.3f, 0.6f, 0.7f, 0.4f, 0.9f, 0.7f, 0.5f, 0.5f }, { 4000, 7000, 8000, 4000 });
    // 220 Hz is cutoff step 33, and amount 72 is stored as 0.667.
    setFilter(s, lowPass, 220, 0.55f, 72);
    // 9000 ms lies between 7900 and 11931 on the envelope table, giving (16 + 1100/4031) / 20 =
    // 0.814.
    env1(s, { 0, 0.2f, 0.6f, 1, 0.3f }, { 3000, 7000, 9000, 4000 });
    env2(s, { 0, 0.6f, 0.85f, 1 }, { 2500, 4500, 6000, 4500 });
    setMatrixLine(s, fromLfo1, toVecB | toPan, 0.4f);
    setMatrixLine(s, fromEnv2, toLfo1F, 0.6f);
    s.set(lfo1Rate, 0.38f);
    spreadVoicePans(s, 0.4f);
}

void buildTextUnstableMachine(ParamStore& s)
{
    osc(s, 0, 31, 0);
    osc(s, 1, 89, 5, 13);
    osc(s, 2, 75, -7, -17);
    osc(s, 3, 95, 0);
    // 89 ms on the vector table gives (1 + 32/113) / 9 = 0.143. ENV1 loops with mode 4 and ENV2
    // with mode 2.
    vectorEnv(s, { 0.1f, 0.2f, 0.9f, 0.1f, 0.7f, 0.9f, 0.2f, 0.6f, 0.4f, 0.4f }, { 137, 311, 89, 300 }, 4);
    setFilter(s, lowPass, 1500, 0.52f, 40);
    env1(s, { 0, 1, 0.1f, 0.6f, 0 }, { 173, 97, 251, 300 }, 4);
    env2(s, { 0, 1, 0.35f, 0.85f }, { 20, 410, 230, 500 }, 2);
    setMatrixLine(s, fromLfo1, toVecA | toCutoff | toLfo2F, 0.5f);
    setMatrixLine(s, fromLfo2, toPan, 0.3f);
    setMatrixLine(s, fromKeyboard, toLfo1F, 0.8f);
    s.set(lfo1Rate, 0.66f);
    s.set(lfo1Wave, lfoSampleHold);
    s.set(lfo2Rate, 0.6f);
    s.set(lfo2Wave, lfoSquare);
    spreadVoicePans(s, 0.5f);
}

void buildTextExperimentalGrain(ParamStore& s)
{
    // -24 semitones +40 cents gives t = -2360 and k = -24, so coarse 0, the bottom of the range,
    // with fine 0.393. OSC2's 23 semitones -35 cents becomes coarse 46 with fine 0.643.
    osc(s, 0, 31, -24, 40);
    osc(s, 1, 94, 23, -35);
    osc(s, 2, 17, 13, 20);
    osc(s, 3, 95, -5);
    vectorEnv(s, { 0.3f, 0.2f, 0.8f, 0.6f, 0.2f, 0.8f, 0.6f, 0.3f, 0.5f, 0.5f }, { 230, 170, 310, 400 }, 4);
    // Notch at 900 Hz lands on cutoff step 50.
    setFilter(s, notch, 900, 0.4f, 60);
    env1(s, { 0, 1, 0.2f, 0.7f, 0 }, { 60, 40, 90, 200 }, 4);
    env2(s, { 0, 1, 0.3f, 0.8f }, { 20, 70, 40, 400 }, 1);
    setMatrixLine(s, fromLfo1, toOsc2 | toPan, 0.6f);
    setMatrixLine(s, fromLfo2, toCutoff, 0.4f);
    setMatrixLine(s, fromModWheel, toLfo2F, 1.0f);
    s.set(lfo1Rate, 0.76f);
    s.set(lfo1Wave, lfoSampleHold);
    // LFO2 gets a saw but no rate, so its rate stays at the reset default.
    s.set(lfo2Wave, lfoSaw);
    spreadVoicePans(s, 0.5f);
}

void buildHybrMorphKeys(ParamStore& s)
{
    osc(s, 0, 63, 0);
    osc(s, 1, 10, 0, 3);
    osc(s, 2, 82, 12);
    osc(s, 3, 55, -12);
    // Loop 1 with repeat 3: the only vectorEnv call here that passes a repeat.
    vectorEnv(s, { 0, 0, 1, 0, 1, 1, 0, 1, 0.5f, 0.5f }, { 400, 800, 1200, 900 }, 1, 3);
    setFilter(s, lowPass, 3000, 0.25f, 18);
    env1(s, { 0, 1, 0.5f, 0.4f, 0 }, { 8, 500, 1500, 800 });
    env2(s, { 0, 1, 0.8f, 0.7f }, { 8, 600, 900, 900 });
    setMatrixLine(s, fromVelocity, toVecA, 0.8f);
    setMatrixLine(s, fromLfo1, toVecB, 0.15f);
    setModWheelVibrato(s, 0.65f, 0.2f);
    s.set(lfo1Rate, 0.6f);
    spreadVoicePans(s, 0.3f);
}

void buildHybrWaveSequence(ParamStore& s)
{
    osc(s, 0, 0, 0);
    osc(s, 1, 33, 12);
    osc(s, 2, 71, 7);
    osc(s, 3, 87, 19);
    // Vector and ENV1 share times and loop mode 1. 120 ms gives (1 + 63/113) / 9 = 0.173 on the
    // vector table and (3 + 22/55) / 20 = 0.17 on the envelope table.
    vectorEnv(s, { 0.05f, 0.05f, 0.95f, 0.05f, 0.95f, 0.95f, 0.05f, 0.95f, 0.5f, 0.5f }, { 120, 120, 120, 700 }, 1);
    setFilter(s, lowPass, 1800, 0.45f, 36);
    env1(s, { 0, 1, 0.3f, 0.6f, 0 }, { 120, 120, 120, 700 }, 1);
    env2(s, { 0, 1, 0.9f, 0.9f }, { 5, 100, 100, 700 });
    setMatrixLine(s, fromLfo1, toCutoff, 0.3f);
    setMatrixLine(s, fromKeyboard, toVecA, 0.7f);
    setMatrixLine(s, fromVelocity, toEnv2Amt, 0.65f);
    s.set(lfo1Rate, 0.45f);
    s.set(lfo1Wave, lfoSquare);
    // LFO1 sync is 1, the opposite of the 0 that setModWheelVibrato writes for LFO2.
    s.set(lfo1Sync, 1.0f);
    spreadVoicePans(s, 0.35f);
}

void buildHybrCinematicLayer(ParamStore& s)
{
    osc(s, 0, 15, 0, -6);
    osc(s, 1, 91, 12);
    osc(s, 2, 15, 0, 7);
    osc(s, 3, 57, -12);
    vectorEnv(s, { 1, 0, 0.6f, 0.5f, 0.2f, 0.9f, 0.9f, 0.9f, 0.5f, 0.7f }, { 300, 2000, 3000, 2500 }, 6);
    setFilter(s, lowPass, 2200, 0.3f, 30);
    env1(s, { 0, 1, 0.2f, 0.5f, 0.1f }, { 2, 300, 2500, 3000 });
    env2(s, { 0, 1, 0.6f, 0.85f }, { 2, 400, 2000, 2500 });
    setMatrixLine(s, fromLfo1, toVecB, 0.3f);
    setMatrixLine(s, fromEnv1, toVecA, 0.35f);
    setMatrixLine(s, fromAftertouch, toCutoff, 0.7f);
    // Pan from LFO2 starts at amount 0; the mod wheel line below, aimed at LFO2 AMT, brings it in.
    setMatrixLine(s, fromLfo2, toPan, 0.0f);
    setMatrixLine(s, fromModWheel, toLfo2Amt, 0.8f);
    s.set(lfo1Rate, 0.33f);
    spreadVoicePans(s, 0.4f);
}

void buildHybrShimmerMotion(ParamStore& s)
{
    osc(s, 0, 50, 0);
    osc(s, 1, 0, 12, 4);
    osc(s, 2, 65, 19, -4);
    // 24 semitones +6 cents keeps coarse at 48 with fine 0.058.
    osc(s, 3, 0, 24, 6);
    vectorEnv(s, { 0.1f, 0.1f, 0.8f, 0.2f, 0.9f, 0.8f, 0.3f, 0.9f, 0.2f, 0.2f }, { 1100, 1700, 1300, 2000 }, 5);
    setFilter(s, highPass, 180, 0.35f, 0);
    // Only ENV2 and the vector envelope are written, both with loop mode 5; ENV1 keeps its reset
    // values.
    env2(s, { 0, 1, 0.75f, 1 }, { 900, 1900, 2300, 2800 }, 5);
    setMatrixLine(s, fromLfo1, toOsc2 | toOsc4, 0.05f);
    setMatrixLine(s, fromLfo2, toVecA | toPan, 0.4f);
    setMatrixLine(s, fromVelocity, toEnv2Amt, 0.625f);
    s.set(lfo1Rate, 0.55f);
    s.set(lfo2Rate, 0.3f);
    // Width 0.5 is the widest that keeps every pan in 0..1: voice 3 reaches 0.5 - 0.5 * 0.996 =
    // 0.002.
    spreadVoicePans(s, 0.5f);
}
