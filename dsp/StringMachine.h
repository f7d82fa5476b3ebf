#pragma once
// The string layer: a per-voice pair of band-limited saws (8' and 4'), the mono string bus with its
// body and tone filters, the stereo ensembles (string bus and main layer) and the mix of the string
// layer into the main buses.
#include "Block.h"

#include <cstdint>
#include <vector>

namespace velmora::dsp {

// One voice's string-machine oscillator pair under a linear attack/release envelope.
struct StringsVoice {
    float registerMix = 0.7f;    // 0 = 8' only, 0.5 = both, 1 = 4' only
    float attackKnob = 0.15f;
    float releaseKnob = 0.4f;
    double inverseSampleRate = 1.0 / 48000.0;
    double phase8 = 0.0;         // 0..1
    double phase4 = 0.0;         // 0..1
    double envelope = 0.0;       // 0..1
    double frequency = 0.0;      // current 8' frequency, Hz
    double targetFrequency = 0.0;
    double bendRatio = 1.0;
    int32_t state = 0;           // 0 idle, 1 attack, 2 sustain, 3 release

    static constexpr int32_t idle = 0;
    static constexpr int32_t attack = 1;
    static constexpr int32_t sustain = 2;
    static constexpr int32_t release = 3;

    // Largest phase increment per sample a saw may take: keeps every register below Nyquist, so a
    // single wrap per sample always brings the phase back into 0..1.
    static constexpr double maxIncrement = 0.45;

    // New sample rate; phases, envelope, frequency and state cleared.
    void prepare(double sampleRate);
    // Phases, envelope and frequency to 0, state idle (the string machine switching on).
    void reset();
    // Goes to release from the level reached, unless idle.
    void startRelease();
    // One block into out; glide is the per-block fraction of the way to the target frequency.
    void process(float* out, float glide);
};

// Body high-pass, body peak and tone low-pass of the string bus, one chain per channel.
struct StringsBody {
    // Transposed direct form II.
    struct Biquad {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        double z1 = 0.0, z2 = 0.0;
        double process(double x)
        {
            const double y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };
    struct Channel {
        Biquad highPass;
        Biquad peak;
        Biquad lowPass;
    };

    double sampleRate = 48000.0;
    double tone = 0.45;          // smoothed tone knob
    double targetTone = 0.45;    // strTone clamped to 0..1
    double peakGainDb = 4.0;
    double toneCoef = 0.1;       // per-sample tone smoothing (20 ms)
    bool firstBlock = true;
    Channel channels[2];

    // Body high-pass and peak for both channels, then the tone.
    void design();
    // Tone low-pass of both channels from tone.
    void designTone();
    void clearState();
    void process(float* left, float* right, int count);
};

// Three-tap stereo ensemble over a mono delay line.
struct Ensemble {
    double sampleRate = 48000.0;
    double amount = 0.0;         // smoothed wet amount
    double sweep = 1.0;          // smoothed modulation depth factor
    double targetAmount = 0.0;
    double targetSweep = 1.0;
    double smoothing = 0.001;    // per-sample coefficient (20 ms)
    double slowPhase = 0.0;      // radians
    double fastPhase = 0.0;      // radians
    std::vector<float> line;     // sized by prepare only
    int32_t writePos = 0;
    bool firstBlock = true;

    void prepare(double sampleRate);
    // Targets from the ensemble knob; the first block after prepare takes them at once.
    void setKnob(double knob);
    void process(float* left, float* right, int count);

private:
    // process one sample at a time, for blocks that the taps could reach into.
    void processPerSample(float* left, float* right, int count);
};

// The engine-level state of the string machine and the bus stage that mixes it into the main layer.
struct StringMachine {
    float levelCompensation = 1.0f;      // main-layer gain that makes up for the main ensemble's dry cut
    StringsBody stringsBody;
    Ensemble stringsEnsemble;            // strEnsemble
    Ensemble mainEnsemble;               // ensembleA
    float stringsBusLeft[blockSize] = {};
    float stringsBusRight[blockSize] = {};
    float stringsMainGain = 1.0f;        // gains reached at the end of the last sub-block
    float stringsLayerGain = 0.0f;
    bool stringsActive = false;          // the string machine is on
    float stringsMix = 0.0f;             // smoothed strMix
    float stringsMixStep = 1.0f;         // largest change of stringsMix per sub-block (20 ms full travel)
    float stringsRegister = 0.7f;        // handed to the voices
    float stringsAttack = 0.15f;
    float stringsRelease = 0.4f;

    // Body, ensembles, bus and mix step for a new sample rate (the full parameter application follows).
    void prepare(double sampleRate);

    // The string machine's share of a parameter application (every value as accepted). Answers true
    // when this call switched the machine on: the caller then resets every voice's strings voice. After
    // the call the caller gives every voice stringsOn = stringsActive and handTo(voice.strings).
    [[nodiscard]] bool setParameters(float strMix, float strRegister, float strTone, float strEnsemble,
                       float strAttack, float strRelease, float ensembleA, bool snap);

    // Register, attack and release as last applied.
    void handTo(StringsVoice& voice) const;

    void clearBus();
    void addVoice(const float* stringsOut);

    // The bus stage after the DC blocker: the main ensemble with its level compensation on the main
    // buses, then, while on, the string bus through body and ensemble mixed in with ramped gains.
    // Answers true when the mix reached 0 and the machine switched off in this sub-block: the caller
    // then gives every voice stringsOn = false and handTo(voice.strings).
    [[nodiscard]] bool mixStrings(float* busLeft, float* busRight, float strMix, float strLevel, bool subBlockRendered);
};

} // namespace velmora::dsp
