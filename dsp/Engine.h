#pragma once
// The synthesizer engine: parameter store, event ring, 32 voices, global modulation and the effects chain.
// Renders in sub-blocks of 32 samples and hands them out in any block size.
#include "Block.h"
#include "Chorus.h"
#include "Delay.h"
#include "EventQueue.h"
#include "Lfo.h"
#include "MasterEq.h"
#include "ModSources.h"
#include "Params.h"
#include "Reverb.h"
#include "StringMachine.h"
#include "VectorSection.h"
#include "Voice.h"
#include "WaveBank.h"

#include <atomic>
#include <cstdint>

namespace velmora::dsp {

// Master volume law: 0.65 gives 0.8, 0.75 unity, 1 gives 3.
float volumeGain(float x);

class Engine {
public:
    Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    void prepare(double sampleRate);
    void render(float* left, float* right, int numSamples);

    bool noteOn(int key, float velocity);
    bool noteOff(int key);
    bool allNotesOff();
    bool setSustain(bool down);

    WaveBank ownBank;
    std::atomic<WaveBank*> pendingBank{nullptr};
    ParamStore params;
    EventQueue events;
    Voice voices[maxVoices];
    float appliedParams[numParams] = {};
    float busLeft[blockSize] = {};
    float busRight[blockSize] = {};
    int32_t readPos = blockSize;
    float masterGain = 0.0f;
    float masterCoef = 0.0f;
    Chorus chorus;
    Lfo lfo1;
    Lfo lfo2;
    ModSources modSources;
    std::atomic<float> modWheel{0.0f};
    std::atomic<float> pressure{0.0f};
    std::atomic<float> pitchBend{0.0f};
    float lastBend = 0.0f;
    bool sustain = false;
    bool heldKeys[128] = {};
    float modWheelSmoothed = 0.0f;
    float modWheelCoef = 0.0f;
    float modWheelBlock[blockSize] = {};
    float lastPressure = -1.0f;
    int32_t lastVoice = 0;
    float lastVelocity = 1.0f;
    MotionState motion;          // MOTION phase, RANDOM points and the published position motionX/motionY
    DelayLine delayLeft;
    DelayLine delayRight;
    MasterEq masterEq;
    Reverb reverb;
    bool chorusOn = false;
    bool delayOn = false;
    bool subBlockRendered = false;
    float chorusFade = 0.0f;
    float delayFade = 0.0f;
    float fadeStep = 0.0f;
    float dryLeft[blockSize] = {};
    float dryRight[blockSize] = {};
    // Key modes
    uint64_t noteCounter = 0;
    int32_t monoStack[16] = {};
    int32_t monoStackLength = 0;
    int32_t monoKey = -1;
    int32_t monoVoices[4] = {};
    int32_t monoVoiceCount = 0;
    StringMachine strings;       // string machine bus, body, ensembles and the main layer's ensemble
    double dcCoef = 0.0;
    double dcLeft = 0.0;
    double dcRight = 0.0;
    bool dcRunning = false;
    double sampleRate = 48000.0;
    // Compare every parameter with the last accepted copy instead of the marked ones only: the same result,
    // kept to check the marks against.
    bool scanAllParams = false;
    PunchAttackMemo punchAttackMemo;   // shared by the voices' punch envelopes through modSources

    // Internals, public for the tests that drive them directly.
    void renderSubBlock();
    void applyParams(bool full);
    void drainEvents();
    void handleEvent(const EngineEvent& e);
    void removeDc();
    void crossfadeEffect(bool on, float& fade);
    void updateMotion();
    void mixStrings();

    void startNote(int key);
    void startMonoNote(int key);
    Voice& findVoice(int key, bool sameKey);
    void releaseNote(int key);
    void releaseVoice(Voice& v);

private:
    void applyCharacterSettings();
    void applyStringMachine(bool snap);
    void applyMatrix();
    void applyGlide();
    int unisonCount() const;
    void setUnison(Voice& v, int copy, int count);
    Voice& findMonoVoice();
};

} // namespace velmora::dsp
