#pragma once
// The global modulation sources every voice reads once per sub-block.
namespace velmora::dsp {

struct PunchAttackMemo;

constexpr int numMatrixSources = 8;   // LFO1, LFO2, AFTERTOUCH, VELOCITY, KEYBOARD, ENV1, ENV2, MOD WHEEL
constexpr int numMatrixTargets = 15;  // OSC1..4, VEC A, VEC B, CUTOFF, ENV1 AMT, LFO1 F, -, LFO2 F, LFO2 AMT, VCA, ENV2 AMT, PAN

namespace matrix {
enum Source { lfo1 = 0, lfo2, aftertouch, velocity, keyboard, env1, env2, modWheel };
enum Target { osc1 = 0, osc2, osc3, osc4, vecA, vecB, cutoff, env1Amount, lfo1Rate, reserved, lfo2Rate, lfo2Amount, vca, env2Amount, pan };
} // namespace matrix

struct ModSources {
    float coefficients[numMatrixSources][numMatrixTargets] = {};
    float lfo1 = 0.0f;
    float lfo2 = 0.0f;
    const float* modWheel = nullptr;   // the engine's 32 smoothed mod-wheel samples
    bool active = false;               // any coefficient non-zero
    PunchAttackMemo* punchAttackMemo = nullptr;   // the engine's, shared by its voices' punch attacks
};

} // namespace velmora::dsp
