#pragma once
// Vector section: the per-voice vector envelope and X/Y mixer of the four oscillators,
// and the engine-wide MOTION state that moves every voice's joystick.
#include <atomic>
#include <cstdint>

namespace velmora::dsp {

// Vector time law: a 0..1 knob to milliseconds (0 .. 40525 ms, 10 breakpoints).
float vectorTimeMs(float knob);
// MOTION shape name; the index is clamped to 0..9.
const char* motionShapeName(int32_t index);

struct VectorEnvelope {
    float pointX[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};  // P0..P4
    float pointY[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    float timesMs[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};  // T1, T2, T3, T4, T4A
    int32_t loopMode = 0;
    int32_t repeat = 0;
    bool enabled = false;
    float inverseSampleRate = 1.0f / 48000.0f;
    float joystickX = 0.5f;
    float joystickY = 0.5f;
    float keyDownX = 0.5f;
    float keyDownY = 0.5f;
    float effectiveX[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    float effectiveY[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    float releaseFromX = 0.0f;
    float releaseFromY = 0.0f;
    float x = 0.5f;
    float y = 0.5f;
    // The position the envelope itself put out in the last block, before addModulation moved x, y: the next
    // block goes on from here, so a VEC A / VEC B offset is added once per block and never carried into the
    // release or a held position.
    float envelopeX = 0.5f;
    float envelopeY = 0.5f;
    int32_t state = -1;           // -1 idle (never gated), else 0..11
    int32_t repeatCount = 0;
    int32_t elapsedSamples = 0;   // saturates instead of overflowing on a note held for hours
    bool gateOn = false;

    // One block: leaves the position in x, y (and in envelopeX, envelopeY). gates: four gate values (may be null).
    void process(const float* gates);
    // Moves this block's output position along the pad diagonals by the VEC A / VEC B matrix sums.
    void addModulation(float a, float b);
    // One step of the state machine; false after a stage change (elapsedMs then holds the
    // time carried into the new stage).
    bool advance(float& elapsedMs);
};

struct VectorMixer {
    float targetX = 0.5f;
    float targetY = 0.5f;
    float currentX = 0.5f;
    float currentY = 0.5f;
    float oscLevels[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    bool oscEnabled[4] = {true, true, true, true};
    float gain = 1.0f;
    float smoothing = 0.3f;   // fraction of the remaining distance covered per block

    void setPosition(float x, float y);
    // inputs: four pointers to 32 samples (the array and each entry may be null); out: 32 samples.
    void process(const float* const* inputs, float* out);
};

// What one MOTION update asks of the voices: when writeJoysticks is set, every voice's
// vector-envelope joystick becomes (x, y).
struct MotionStep {
    bool writeJoysticks = false;
    float x = 0.5f;
    float y = 0.5f;
};

// MOTION: the engine holds one of these; it runs once per sub-block after the events.
struct MotionState {
    double motionPhase = 0.0;
    double motionCycles = 0.0;
    bool motionWasOn = false;
    uint32_t motionSeed = 625341585u;
    float motionFrom[2] = {0.0f, 0.0f};
    float motionTo[2] = {0.0f, 0.0f};
    std::atomic<float> motionX{0.5f};   // published position for the editor's vector pad
    std::atomic<float> motionY{0.5f};

    // appliedParams: the engine's accepted parameter copy (indexed by velmora::Param).
    // Advances the path, publishes motionX / motionY and answers what to write into the joysticks.
    MotionStep update(const float* appliedParams, double sampleRate);

    // The same, writing the joystick of every voice in the range (each has a vectorEnvelope).
    template <typename VoiceRange>
    void update(const float* appliedParams, double sampleRate, VoiceRange& voices)
    {
        const MotionStep step = update(appliedParams, sampleRate);
        if (!step.writeJoysticks)
            return;
        for (auto& voice : voices) {
            voice.vectorEnvelope.joystickX = step.x;
            voice.vectorEnvelope.joystickY = step.y;
        }
    }
};

}  // namespace velmora::dsp
