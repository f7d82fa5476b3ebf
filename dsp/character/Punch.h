#pragma once
// The punch envelope: a fast analog-style envelope whose segment times come from measured calibration curves.
#include <cstdint>
#include <limits>
#include <vector>

namespace velmora::dsp {

// A measured curve with forward (setting -> value) and inverse (value -> setting) lookup.
struct CalibrationCurve
{
    std::vector<double> x;   // settings, ascending
    std::vector<double> y;   // values, ascending or descending
    bool logDomain = false;  // valueAt interpolates ln y where both neighbours are positive

    double valueAt (double v) const;
    // Always linear; answers the end settings outside the curve's range.
    double settingFor (double v) const;
};

std::vector<double> makeSteppedVector (double step, int count);

// Built once on first use (thread-safe), read-only afterwards. The engine touches them all before any block runs.
const std::vector<double>& punchSettingAxis();
const CalibrationCurve& punchAttackTimes();
const CalibrationCurve& punchFineAttackTimes();  // the attack below setting 0.15
const CalibrationCurve& punchAttackShape();      // remaining distance over attack phase
const CalibrationCurve& punchDecayTimes();
// 6, 20 and 40 select those drops; any other value the 60 dB curve.
const CalibrationCurve& punchReleaseTimes (int dB);

// Rows sustain 0, 0.25, 0.5; columns along punchSettingAxis.
extern const double punchDropDepthTable[3][22];
extern const double punchDropTimeTable[3][22];
double lookupPunchTable (const double table[3][22], double setting, double sustain);

// What the attack derives from its phase (the level) and from its level (the filter curve), shared by
// the voices of one engine. A chord struck in one sub-block starts its voices on the same phase, so
// they attack in lockstep: each sample's two power laws are then worked out once for all of them
// instead of once per voice. An entry answers only the exact bits it was computed from, so a voice
// out of step computes its own values and the results are the same bits as without the memo.
struct PunchAttackMemo
{
    static constexpr int samples = 32;  // one engine sub-block (blockSize)
    std::uint64_t levelKey[samples];
    double level[samples];
    std::uint64_t curveKey[samples];
    double curve[samples];

    // A NaN's bits: no phase or level that reaches a lookup has them.
    static constexpr std::uint64_t emptyKey = 0x7ff8dead0000beefull;
    PunchAttackMemo()
    {
        for (int i = 0; i < samples; ++i)
        {
            levelKey[i] = curveKey[i] = emptyKey;
            level[i] = curve[i] = 0.0;
        }
    }
};

struct PunchEnvelope
{
    static constexpr std::int32_t stateIdle = 0;
    static constexpr std::int32_t stateAttack = 1;
    static constexpr std::int32_t stateDecay = 2;  // decay and sustain
    static constexpr std::int32_t stateRelease = 3;

    double cachedAttack = -1.0;
    double attackDelay = 0.0;
    double attackDuration = 1.0;
    double cachedDecay = -1.0;
    double cachedSustain = -1.0;
    double cachedStep = -1.0;
    double decayCoef = 0.0;
    double settleCoef = 0.0;
    double dropCoef = 0.0;
    double cachedRelease = -1.0;
    double releaseTime40 = 1.0;
    double releaseTimes[5] = {};      // breakpoints in units of releaseTime40
    double releaseLogLevels[5] = {};  // ln(level + 0.076) at the breakpoints
    double cachedFollowerStep = -1.0;
    double followerCoef = 0.0;
    std::int32_t state = stateIdle;
    double level = 0.0;
    double phase = 0.0;
    double releaseStart = 0.0;
    double settle = 0.0;
    double drop = 0.0;
    double dropDepth = 0.0;
    double shape = 0.0;

    // A finished engine envelope leaves its buffer untouched, so the buffer then still holds what the
    // punch blend wrote a block earlier. These let the blend tell that apart and keep blending towards
    // the envelope's own final value instead of its own stale output (index 0 ENV1, 1 ENV2).
    float blendWritten[2][2] = { { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN() },
                                 { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN() } };
    float envelopeHeld[2] = { 0.0f, 0.0f };

    void startAttack();
    void startRelease();
    // One sample; step in seconds. memo (may be null) shares the attack's level among voices in step;
    // sample is the index within the sub-block.
    void advance (double step, double attack, double decay, double sustain, double release,
                  PunchAttackMemo* memo = nullptr, int sample = 0);
    // Back to idle with the running values cleared; the cached rates stay.
    void clear();
    // Forget what the blend last wrote (the engine's envelopes own their buffers again).
    void forgetBlend();
};

} // namespace velmora::dsp
