#pragma once
// One of the engine's 32 voices: oscillators, vector section, oscillator filters, voice filter, envelopes,
// CHARACTER stage, amplifier, pan and a string-machine voice, with the 32-sample buffers between them.
#include "Amplifier.h"
#include "Block.h"
#include "Envelope.h"
#include "ModSources.h"
#include "OscFilter.h"
#include "Oscillator.h"
#include "StringMachine.h"
#include "VectorSection.h"
#include "WaveBank.h"
#include "character/CharacterStage.h"
#include "filter/VoiceFilter.h"

#include <cstdint>

namespace velmora::dsp {

struct OscillatorSettings {
    int32_t wave = 0;        // stored unclamped
    float coarse = 0.5f;     // (setting + 0.5) / 48
    float fineRatio = 1.0f;  // 1 .. 2^(1/12)
};

// An oscillator slot's frequency before the key is applied: the same on every voice.
float oscillatorBaseHz(const OscillatorSettings& settings);

struct Voice {
    Oscillator oscillators[4];
    VectorEnvelope vectorEnvelope;
    VectorMixer vectorMixer;
    VoiceFilter filter;
    OscFilter oscFilters[4];
    Envelope env1;
    Envelope env2;
    VoicePanner panner;
    AmpStage amp;
    OscillatorSettings oscSettings[4];
    float oscTargetHz[4] = {};
    float oscOut[4][blockSize] = {};
    float filterInput[blockSize] = {};
    float env1Out[blockSize] = {};
    float env2Out[blockSize] = {};
    float signal[blockSize] = {};
    float cutoffMod[blockSize] = {};
    float post[blockSize] = {};
    float blockGate = 0.0f;
    float vectorModA = 0.0f;
    float vectorModB = 0.0f;
    bool ladderOn = false;
    bool filterBypassed = false;
    float cutoffOffset = 0.0f;
    float keyRatio = 1.0f;
    float gate = 0.0f;
    float velocity = 1.0f;
    float keyTrack = 0.0f;
    float pressureTarget = 0.0f;
    float pressureSmoothed = 0.0f;
    float pressureCoefficient = 0.0f;
    float pressureBlock[blockSize] = {};
    float vcaMod[blockSize] = {};
    float matrixSources[numMatrixSources] = {};
    int32_t key = 60;
    float drive = 0.0f;
    float driveLastInput = 0.0f;
    float driveLastIntegral = 0.0f;
    float unisonRatio = 1.0f;
    float unisonPanOffset = 0.0f;
    CharacterStage character;
    StringsVoice strings;
    float stringsOut[blockSize] = {};
    bool stringsOn = false;
    float stringsGlideCoefficient = 1.0f;
    bool restartPending = false;
    bool active = false;
    uint64_t age = 0;

    Voice();
    Voice(const Voice&) = delete;
    Voice& operator=(const Voice&) = delete;

    void prepare(double sampleRate, const WaveBank* bank);
    void setOscillator(int slot, const OscillatorSettings& settings);
    // The same with oscillatorBaseHz(settings) worked out by the caller once for all voices.
    void setOscillator(int slot, const OscillatorSettings& settings, float baseHz);
    float oscillatorBaseHz(int slot) const;

    void processControl(const ModSources* sources);
    // processControl in two halves around the punch's held decay, which the engine runs for all voices
    // together: beginControl answers true when it left that decay to the caller (character.startPunch
    // answered true), finishControl runs the rest.
    bool beginControl(const ModSources* sources);
    void finishControl(const ModSources* sources);
    int32_t collectOscFilters(OscFilter** filters, float** buffers, float* keys, float* envelopes);
    void processModulation(const ModSources* sources);
    void prepareFilter();
    // Adds the voice into the buses.
    void renderOutput(float* right, float* left);
    // renderOutput in two halves around the amplifier, which the engine runs for all voices together:
    // the first leaves the amplifier's input in signal, the second takes its output from post.
    void beginOutput();
    void finishOutput(float* right, float* left);
    bool isFinished() const;

    void setNote(int newKey, float newVelocity, bool retrigger);
    void glideToNote(int newKey, float newVelocity);
    void snapOscillatorPitch();
    void applyDrive(float* buffer);

private:
    void afterAmp(float* out);
    void startPitch(int newKey, float newVelocity);
};

} // namespace velmora::dsp
