#pragma once
// One voice's CHARACTER section: sub oscillator, ladder with growl, the crossfade from the voice
// filter into the ladder, the punch envelope and the drive after the amplifier.
#include <cstdint>

#include "Block.h"
#include "character/AfterAmp.h"
#include "character/Ladder.h"
#include "character/Punch.h"

namespace velmora::dsp {

// Written whole into every voice by the engine's parameter distribution; only read by the stage.
struct CharacterSettings {
    float character = 0.0f; // 0 = voice filter only, 1 = ladder only
    float growl = 0.0f;
    float sub = 0.0f;
    float dist = 0.0f;
    int32_t subOctave = 0;  // 0 one octave down, 1 two octaves down, 2 nasal
    bool punch = false;
    float resonance = 0.0f; // the raw resonance knob 0..1, shared with the voice filter
    float cutoffHz = 1000.0f;
    float envAmount = 0.4f; // the punch's filter output level
    float vca = 1.0f;       // the punch's amplifier output level
    double punchAttack = 0.0;
    double punchDecay = 0.5;
    double punchSustain = 0.0;
    double punchRelease = 0.0;
};

struct CharacterStage {
    CharacterSettings settings;
    double sampleRate = 48000.0;
    double invSampleRate = 1.0 / 48000.0; // the punch envelope's time step in seconds
    int32_t oversampling = 2;             // ladder oversampling, 1 or 2
    LadderState ladder;
    PunchEnvelope punch;
    double ampFollower = 0.0;
    DistStage distStage;
    double prevInput = 0.0;
    double growlSource = 0.0;
    double growlHighPassIn = 0.0;
    double growlHighPassOut = 0.0;
    double growlHighPassCoef = 0.0; // 20 Hz pole at the ladder rate
    double smoothCharacter = 0.0;
    double smoothCoef = 0.0;        // 10 ms one-pole coefficient shared by every smoother
    double smoothGrowl = 0.0;
    double smoothDist = 0.0;
    double smoothVca = 1.0;
    double smoothEnvAmount = 0.4;
    double punchFade = 0.0;         // 0 = the engine's envelopes, 1 = the punch outputs
    double punchFadeStep = 0.0;
    double levelComp = 1.0;         // growl level compensation after the amplifier
    float lastCharacter = 0.0f;     // the CHARACTER value the previous mixLadder ended with
    float ladderOut[blockSize] = {};
    double subPhase = 0.0;
    double smoothSub = 0.0;
    int32_t subCounter = 0;         // OSC 1 periods modulo 4

    void prepare(double newSampleRate);
    void resetForNote();

    // Defined with the punch envelope. gateOpen is passed by the engine but not used.
    void processPunch(bool gateOpen, float* filterEnvelope, float* ampEnvelope);
    // processPunch split for batching: startPunch runs the whole block and answers false, except for
    // the held decay, which it leaves (answering true) to decayBlock and endPunch, or to
    // runPunchDecayBatch.
    // attackMemo (may be null) is the engine's memo of attack values shared by its voices.
    bool startPunch(float* filterEnvelope, float* ampEnvelope, PunchAttackMemo* attackMemo = nullptr);
    void endPunch(const float* filterEnvelope, const float* ampEnvelope);
    // processPunch's block while the punch decays with settled rates and knobs at rest.
    void decayBlock(float* filterEnvelope, float* ampEnvelope);
    // Defined with the sub oscillator: adds into the voice's filter input.
    void addSubOscillator(float* filterInput, float osc1Hz);
    // The CHARACTER crossfade from the voice filter's output into ladderOut, in place.
    void mixLadder(float* voiceSignal);
    // Defined with DIST: growl level compensation and DIST on the amplifier output, in place.
    void processAfterAmp(float* post);
};

// The held decay of count stages (1 .. 32) that startPunch left to it, one vector lane per voice, each
// followed by its endPunch: the same bits per voice as decayBlock.
void runPunchDecayBatch(CharacterStage* const* stages, float* const* filterEnvelopes, float* const* ampEnvelopes,
                        int count);

} // namespace velmora::dsp
