#pragma once
// The 31 built-in sounds: their menu table, the loader and the two tables it applies after a sound's own settings,
// and the setters through which the sounds speak in musical units (semitones and cents, Hz, ms, 0..108 envelope
// amounts) rather than knob positions. Nothing here needs the framework: it only writes a parameter store.
#include "Params.h"

constexpr int numFactoryPresets = 31;

struct FactoryPreset {
    const char* name;                       // category padded to six characters, then the sound's name
    void (*build)(velmora::ParamStore&);    // writes the sound's own values over the table defaults
};

// Menu order; the index is the preset number (menu item id = index + 1).
extern const FactoryPreset factoryPresets[numFactoryPresets];

// Effects, drive, unison and MOTION for the sounds that have them. Values are parameter values; -1 leaves the
// parameter as the sound (or the default) set it.
struct FactoryEffects {
    const char* name;
    float reverbMix;
    float reverbSize;
    float reverbDecay;
    float reverbShimmer;
    float chorusWet;
    float delayWet;
    float delayTime;
    float delayFeedback;
    float drive;
    int unisonVoices;
    float unisonDetune;
    float unisonSpread;
    int motionShape;
    float motionRate;
    float motionDepth;
};

constexpr int numFactoryEffects = 24;
extern const FactoryEffects factoryEffects[numFactoryEffects];

// The master volume of every sound, one row per preset in menu order.
struct FactoryLevel {
    const char* name;
    float level;
};

extern const FactoryLevel factoryLevels[numFactoryPresets];

// One whole-set write: everything but the master EQ back to its default, the sound, its effects row, its level.
// Message thread; index 0..30.
void loadFactoryPreset(velmora::ParamStore& store, int index);

// Applies every effects row whose name equals this one (byte-wise). Switches effects on, never off.
void applyFactoryEffects(velmora::ParamStore& store, const char* name);

// Setters: every write follows the store's value rule (NaN skipped, clamped, stepped rows rounded).
// Oscillator n (0..3): wave 0..95 and a pitch in semitones and cents from the oscillator's base.
void setOscillator(velmora::ParamStore& store, int n, int wave, int semitones, float cents);
// Filter type 0..3 (LP, HP, BP, NOTCH), cutoff in Hz (nearest knob step), resonance 0..1, envelope amount 0..108.
void setFilter(velmora::ParamStore& store, int type, float hz, float resonance, float amount);
// which = 1: ENV1 with 5 levels; anything else: ENV2 with 4 levels. Four times in ms; T4A follows T4.
void setEnvelope(velmora::ParamStore& store, int which, const float* levels, const float* times, int loop, int repeat);
// Five x,y pairs (10 floats), four times in ms; switches the vector envelope on.
void setVectorEnvelope(velmora::ParamStore& store, const float* points, const float* times, int loop, int repeat);
// Matrix line 0..7 (LFO1, LFO2, AFTERTOUCH, VELOCITY, KEYBOARD, ENV1, ENV2, MOD WHEEL): target mask and amount.
void setMatrixLine(velmora::ParamStore& store, int line, int mask, float amount);
// Voice pans on the golden angle around the centre; voice 1 stays centred.
void spreadVoicePans(velmora::ParamStore& store, float width);
// LFO2 (triangle, free) at this knob rate into the four oscillators, faded in by the mod wheel up to depth.
void setModWheelVibrato(velmora::ParamStore& store, float rate, float depth);

// Inverses of the envelope and vector time laws: ms -> knob position 0..1.
float envelopeTimeToNormalised(float ms);
float vectorTimeToNormalised(float ms);

// The sounds, in menu order.
void buildBassAnalogMono(velmora::ParamStore& store);
void buildBassAcidBite(velmora::ParamStore& store);
void buildBassDigitalFm(velmora::ParamStore& store);
void buildBassSequencerPulse(velmora::ParamStore& store);
void buildBassLadderPunch(velmora::ParamStore& store);
void buildBassGrowlReese(velmora::ParamStore& store);
void buildBassVectorSub(velmora::ParamStore& store);
void buildBassAcidLadder(velmora::ParamStore& store);
void buildPadEvolvingVector(velmora::ParamStore& store);
void buildPadDigitalSpectra(velmora::ParamStore& store);
void buildPadEnsembleStrings(velmora::ParamStore& store);
void buildPadDarkAbyss(velmora::ParamStore& store);
void buildPadVectorStrings(velmora::ParamStore& store);
void buildPadStringMachine(velmora::ParamStore& store);
void buildPadEnsembleDrift(velmora::ParamStore& store);
void buildLeadPiercing(velmora::ParamStore& store);
void buildLeadDynamicVector(velmora::ParamStore& store);
void buildLeadGrittyEdge(velmora::ParamStore& store);
void buildLeadExpressiveSolo(velmora::ParamStore& store);
void buildPluckMetallic(velmora::ParamStore& store);
void buildBellGlass(velmora::ParamStore& store);
void buildBellFmTine(velmora::ParamStore& store);
void buildPluckPercussive(velmora::ParamStore& store);
void buildTextAmbientDrift(velmora::ParamStore& store);
void buildTextRisingTide(velmora::ParamStore& store);
void buildTextUnstableMachine(velmora::ParamStore& store);
void buildTextExperimentalGrain(velmora::ParamStore& store);
void buildHybrMorphKeys(velmora::ParamStore& store);
void buildHybrWaveSequence(velmora::ParamStore& store);
void buildHybrCinematicLayer(velmora::ParamStore& store);
void buildHybrShimmerMotion(velmora::ParamStore& store);
