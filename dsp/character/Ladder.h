#pragma once
// The CHARACTER ladder: a nonlinear 24 dB low-pass with growl feedback, its tuning and the
// batch family that runs 1..16 voices side by side with results identical to single-voice runs.
#include <cstdint>
#include <limits>

namespace velmora::dsp {

struct CharacterStage;

// What the tuning hands to the solver.
struct LadderCoefficients {
    double feedback = 0.0;       // feedback gain k
    double integratorGain = 0.0; // prewarped one-pole coefficient g of every stage
    double saturation = 1.0;     // saturation level scale S
    double inputGain = 1.0;      // offsets the pass-band loss the feedback causes
    double startLevel = 1.0;     // level of the note's start impulse
};

// Solver state followed by the tuning cache of one voice's ladder.
struct LadderState {
    double stage[4] = {0.0, 0.0, 0.0, 0.0};       // trapezoidal integrator states
    double conductance[4] = {1.0, 1.0, 1.0, 1.0}; // stage conductances of the last solved step
    double feedbackConductance = 1.0;
    bool startPending = true; // the next solved step adds the start impulse

    // Inputs of the last tuning; NaN so that the first call always computes.
    double lastFrequency = std::numeric_limits<double>::quiet_NaN();
    double lastResonance = std::numeric_limits<double>::quiet_NaN();
    double lastRate = std::numeric_limits<double>::quiet_NaN();

    // Depend on the ladder rate only.
    double inverseRate = 0.0;
    double maxFrequency = 0.0;
    double referenceTan = 0.0;
    double rateBlend = 0.0;
    double maxWarpFrequency = 0.0;

    // Depend on the resonance only.
    double feedbackGain = 0.0;
    double bumpFactor = 1.0;
    double resonanceCents = 0.0;
    double inputGain = 1.0;
    double resonanceFraction = 0.0;
    int32_t resonanceIndex = 0;

    double clampedFrequency = 0.0;
    bool startLevelValid = false;
    LadderCoefficients coefficients;

    // frequencyHz, resonance 0..1, ladder rate in Hz (host rate times oversampling).
    // The pointer stays valid until the next call on this state.
    const LadderCoefficients* tune(double frequencyHz, double resonance, double rate);
};

// One voice's entry in a ladder batch.
struct LadderVoiceInput {
    float* input;               // 32 samples; rewritten with the growl-shaped input while growl is active
    const float* cutoffOffsets; // 32 per-sample cutoff offsets in semitones
    float cutoffOffset;         // block-constant cutoff offset in semitones
    float cutoffScale;          // key ratio times unison detune
    const float* ampEnvelope;   // 32 samples of the voice's amplifier envelope
};

// Tuning tables: clamped piecewise-linear lookups.
double ladderFeedbackGain(double resonance); // includes ladderResonanceBump
double ladderResonanceBump(double resonance);
double ladderResonanceCents(double resonance);
double ladderHighCentsCorrection(double log2Hz);
double ladderHighFreqLossDb(double frequencyHz);
double ladderLevelCompensationDb(double log2Hz);

// Output level law in dB of the resonance knob.
double ladderLevelLaw(double resonance);

// Rational tanh of the growl path.
double padeTanh(double z);

// (1 + z^2.5)^-0.4 for z >= 0: the stages' saturating conductance.
double ladderConductance(double z);

// One solved step of N voices: the stage equations of all voices side by side.
template <int N>
void ladderCore(LadderState* const* states, const double* in, const LadderCoefficients* const* coefficients,
                double* out);

// One 32-sample block of exactly N voices; entry j of both arrays is the same voice.
template <int N>
void ladderKernel(CharacterStage* const* stages, const LadderVoiceInput* inputs);

// Runs count voices (1..16) through the member built for that count; any other count does nothing.
void runLadderBatch(CharacterStage* const* stages, const LadderVoiceInput* inputs, int count);

// The instruction sets the batch kernels are built for; every path gives the same bits.
enum class LadderIsa { baseline = 0, avx2 = 1, avx512 = 2, automatic = 3 };

// Tests only: runs runLadderBatch on the given path (automatic: the widest this machine has), so
// the paths can be compared. Returns false and changes nothing when the machine lacks it.
// Not for the audio thread.
bool ladderUseIsaForTesting(LadderIsa isa);

} // namespace velmora::dsp
