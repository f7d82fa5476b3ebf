/*
 * Computes a voice's punch envelope: an attack, decay and release whose timings come from
 * interpolated lookup curves and tables, turned each block into a filter envelope and a
 * follower-smoothed amp envelope. CharacterStage::startPunch advances PunchEnvelope one sample at
 * a time and crossfades with whatever the buffers already hold while punch fades in or out. When a
 * voice sits in a settled decay, startPunch returns true and leaves the block to decayBlock, or to
 * runPunchDecayBatch, which runs many such voices in vector lanes with the same bits as the scalar
 * loop. endPunch must follow every block: it records the written edge samples that the next
 * startPunch uses to tell its own output from fresh input. Per-sample attack values can be cached
 * by exact input bits in a PunchAttackMemo.
 */
#include "character/Punch.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "FloatLanes.h"
#include "VectorPath.h"
#include "character/CharacterStage.h"

// The lane helpers pass vector types by value; they are always inlined, so no call ever uses that ABI.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace velmora::dsp {

// Interpolates y at v and needs x in ascending order for std::upper_bound. Outside the axis it
// holds the end values, and an empty or mismatched curve answers 0. Between points it interpolates
// linearly, or on a log scale when logDomain is set and both neighbours are positive. Example,
// punchAttackTimes at 0.075: it lies between 0.05 (0.0189) and 0.1 (0.0377), so f = 0.5 and the
// log form gives their geometric mean, about 0.0267, where the linear form would give 0.0283.
double CalibrationCurve::valueAt (double v) const
{
    if (x.empty() || y.size() != x.size())
        return 0.0;
    const std::size_t last = x.size() - 1;
    if (v <= x[0])
        return y[0];
    if (v >= x[last])
        return y[last];
    // With x[0] < v < x[last], k is the first point above v, so 1 <= k <= last and x[k-1] <= v <
    // x[k]; the divisor below is never zero, even with repeated x values.
    const std::size_t k = static_cast<std::size_t> (std::upper_bound (x.begin(), x.end(), v) - x.begin());
    const double f = (v - x[k - 1]) / (x[k] - x[k - 1]);
    if (logDomain && y[k - 1] > 0.0 && y[k] > 0.0)
    {
        const double a = std::log (y[k - 1]);
        return std::exp (a + (std::log (y[k]) - a) * f);
    }
    return y[k - 1] + (y[k] - y[k - 1]) * f;
}

// Inverts the curve by finding the x whose y is v, assuming y runs one way from y[0] to y[last].
// Beyond either end it returns that end's x, and a single point returns its own x. It takes the
// first segment that brackets v and always interpolates linearly, even for log-domain curves.
// Example, punchAttackShape with v = 0.5: the segment 0.611..0.497 over x 0.3..0.4 brackets it, f
// = 0.111 / 0.114 ≈ 0.974, so x ≈ 0.397.
double CalibrationCurve::settingFor (double v) const
{
    if (x.empty() || y.size() != x.size())
        return 0.0;
    const std::size_t last = x.size() - 1;
    if (x.size() < 2)
        return x[last];
    const double a = y[0];
    const double b = y[last];
    // The direction is taken from the two end values only.
    const bool ascending = a <= b;
    if (ascending ? v <= a : v >= a)
        return x[0];
    if (ascending ? v >= b : v <= b)
        return x[last];
    for (std::size_t i = 0; i < last; ++i)
    {
        const bool bracketed = ascending ? (y[i] <= v && v <= y[i + 1]) : (y[i] >= v && v >= y[i + 1]);
        if (! bracketed)
            continue;
        // A flat segment answers its left x instead of dividing by zero.
        const double f = y[i + 1] == y[i] ? 0.0 : (v - y[i]) / (y[i + 1] - y[i]);
        return x[i] + (x[i + 1] - x[i]) * f;
    }
    // Reached only when no segment brackets v, which a monotone y never allows.
    return x[last];
}

// Returns count values 0, step, 2·step, and so on; a count of zero or less gives an empty vector.
// Each value is i * step rather than a running sum, so rounding errors do not accumulate along the
// axis.
std::vector<double> makeSteppedVector (double step, int count)
{
    std::vector<double> v (static_cast<std::size_t> (std::max (count, 0)));
    for (int i = 0; i < count; ++i)
        v[static_cast<std::size_t> (i)] = i * step;
    return v;
}

// The 22 settings shared by the time curves and by the columns of the drop tables;
// lookupPunchTable relies on exactly 22 points.
const std::vector<double>& punchSettingAxis()
{
    static const std::vector<double> axis { 0.0,  0.02, 0.05, 0.1,  0.15, 0.2,  0.25, 0.3,  0.35, 0.4,  0.45,
                                            0.5,  0.55, 0.6,  0.65, 0.7,  0.75, 0.8,  0.85, 0.9,  0.95, 1.0 };
    return axis;
}

// Attack time in seconds per setting, interpolated on a log scale. advance uses it from 0.15 up;
// below that it uses punchFineAttackTimes, whose last point (0.15 → 0.0606) equals this curve's
// value there, so the switch has no jump.
const CalibrationCurve& punchAttackTimes()
{
    static const CalibrationCurve curve { punchSettingAxis(),
                                          { 0.00244, 0.00852, 0.0189, 0.0377, 0.0606, 0.0896, 0.128, 0.177,
                                            0.24,    0.319,   0.414,  0.529,  0.667,  0.828,  1.017, 1.233,
                                            1.479,   1.76,    2.075,  2.427,  2.819,  3.253 },
                                          true };
    return curve;
}

// A finer axis for short attacks, so that small settings resolve between the coarse points.
const CalibrationCurve& punchFineAttackTimes()
{
    static const CalibrationCurve curve { { 0.0, 0.0025, 0.005, 0.01, 0.015, 0.02, 0.05, 0.1, 0.15 },
                                          { 0.00097917, 0.0017917, 0.0026042, 0.0042292, 0.0058542, 0.0075209,
                                            0.017728, 0.036492, 0.0606 },
                                          true };
    return curve;
}

// The attack shape over phase 0..1 in steps of 0.1, falling from 1 to 0.01 and interpolated
// linearly. attackLevel uses 1 minus it, and startAttack inverts it with settingFor.
const CalibrationCurve& punchAttackShape()
{
    static const CalibrationCurve curve { makeSteppedVector (0.1, 11),
                                          { 1.0, 0.871, 0.734, 0.611, 0.497, 0.397, 0.302, 0.221, 0.142, 0.0751,
                                            0.01 },
                                          false };
    return curve;
}

// Decay time per decay setting in seconds; advance uses it as the time constant of the decay
// exponential.
const CalibrationCurve& punchDecayTimes()
{
    static const CalibrationCurve curve { punchSettingAxis(),
                                          { 0.0013151, 0.013484, 0.030047, 0.062098, 0.1024, 0.15368,
                                            0.22009,   0.30538,  0.41334,  0.54775,  0.7124, 0.91107,
                                            1.1476,    1.4256,   1.749,    2.1214,   2.5468, 3.0289,
                                            3.5718,    4.1792,   4.8544,   5.6021 },
                                          true };
    return curve;
}

// Times to fall 6, 20 and 40 dB, keyed by the drop. Any other dB, including the 60 that advance
// asks for, gets the last curve.
const CalibrationCurve& punchReleaseTimes (int dB)
{
    // All four drops are built together so that the first call leaves nothing for the audio thread to build.
    static const CalibrationCurve curves[4] = {
        { punchSettingAxis(),
          { 0.000691, 0.00221, 0.00932, 0.0358, 0.08,  0.142, 0.223, 0.322, 0.441, 0.578, 0.735,
            0.912,    1.109,   1.327,   1.565,  1.824, 2.105, 2.407, 2.731, 3.077, 3.446, 3.837 },
          true },
        { punchSettingAxis(),
          { 0.0021, 0.00544, 0.0245, 0.0934, 0.209, 0.372, 0.584, 0.844, 1.154, 1.515, 1.927,
            2.39,   2.908,   3.477,  4.102,  4.782, 5.517, 6.309, 7.158, 8.066, 9.032, 10.06 },
          true },
        { punchSettingAxis(),
          { 0.00305, 0.00752, 0.0337, 0.127, 0.285, 0.507, 0.796, 1.151, 1.574, 2.065, 2.627,
            3.26,    3.965,   4.743,  5.595, 6.521, 7.525, 8.605, 9.764, 11.0,  12.32, 13.72 },
          true },
        { punchSettingAxis(),
          { 0.00342, 0.0084, 0.0358, 0.135, 0.301, 0.536, 0.841, 1.216, 1.664, 2.184, 2.778,
            3.447,   4.193,  5.015,  5.916, 6.896, 7.957, 9.099, 10.32, 11.63, 13.03, 14.51 },
          true },
    };
    switch (dB)
    {
        case 6: return curves[0];
        case 20: return curves[1];
        case 40: return curves[2];
        default: return curves[3];
    }
}

// Drop depth before scaling by 1 - sustain. Rows stand for sustain 0, 0.25 and 0.5, columns for
// the 22 decay settings, and both are read through lookupPunchTable.
const double punchDropDepthTable[3][22] = {
    { 0.03,  0.03,  0.03,  0.04,  0.055, 0.06,  0.06,  0.065, 0.065, 0.065, 0.065,
      0.065, 0.065, 0.065, 0.065, 0.065, 0.065, 0.065, 0.065, 0.07,  0.07,  0.07 },
    { 0.055, 0.055, 0.055, 0.07, 0.08, 0.085, 0.085, 0.09, 0.09, 0.09, 0.09,
      0.09,  0.09,  0.09,  0.09, 0.09, 0.09,  0.09,  0.09, 0.09, 0.09, 0.09 },
    { 0.105, 0.105, 0.105, 0.12, 0.13, 0.135, 0.135, 0.135, 0.135, 0.135, 0.14,
      0.14,  0.14,  0.14,  0.14, 0.14, 0.14,  0.14,  0.14,  0.14,  0.14,  0.14 },
};

// Drop time constant in seconds, laid out like punchDropDepthTable.
const double punchDropTimeTable[3][22] = {
    { 0.002246, 0.002246, 0.002246, 0.001663, 0.00261, 0.003269, 0.003799, 0.00513, 0.006427, 0.008051, 0.009356,
      0.01172,  0.01468,  0.01706,  0.02138,  0.02484, 0.02887,  0.03616,  0.04202, 0.05675,  0.06595,  0.07664 },
    { 0.002246, 0.002246, 0.002246, 0.002421, 0.003269, 0.004095, 0.00513, 0.006928, 0.008679, 0.01087, 0.01362,
      0.01706,  0.02138,  0.02484,  0.03112,  0.03616,  0.04202,  0.05264, 0.06118,  0.07109,  0.08262, 0.09601 },
    { 0.002421, 0.002421, 0.002421, 0.003269, 0.004415, 0.005962, 0.007469, 0.009356, 0.01264, 0.01583, 0.02138,
      0.02678,  0.03355,  0.04202,  0.04883,  0.06118,  0.07109,  0.08906,  0.1035,   0.1203,  0.1398,  0.1624 },
};

// Bilinear lookup: the setting picks a column segment on punchSettingAxis, and the sustain,
// clamped to 0..0.5 and multiplied by 4, picks a pair of rows. r is at most 1, so rows r and r+1
// always exist and sustain 0.5 lands fully on row 2. Example, setting 0.12 with sustain 0.1: i = 3
// (0.1..0.15), f = 0.4, w = 0.4, r = 0; the depth table gives 0.046 on row 0 and 0.074 on row 1,
// blended to 0.0572.
double lookupPunchTable (const double table[3][22], double setting, double sustain)
{
    const std::vector<double>& axis = punchSettingAxis();
    const double s = std::clamp (setting, 0.0, 1.0);
    const double u = std::clamp (sustain, 0.0, 0.5);
    int i = 0;
    // i stops at 20, so i + 1 is at most 21, the last column.
    while (i < 20 && s > axis[static_cast<std::size_t> (i + 1)])
        ++i;
    const double x0 = axis[static_cast<std::size_t> (i)];
    const double f = (s - x0) / (axis[static_cast<std::size_t> (i + 1)] - x0);
    const double w = 4.0 * u;
    const int r = std::min (static_cast<int> (w), 1);
    const double lo = table[r][i] + (table[r][i + 1] - table[r][i]) * f;
    const double hi = table[r + 1][i] + (table[r + 1][i + 1] - table[r + 1][i]) * f;
    return lo + (hi - lo) * (w - r);
}

// The memo holds one entry per sample of a block, indexed by the sample number passed to advance.
static_assert (PunchAttackMemo::samples == blockSize, "the attack memo holds one sub-block");

namespace
{

// The attack's level over its phase (0 .. 1): a power-law start, then the measured shape.
double attackLevel (double phase)
{
    // At phase 0.1 both pieces give 0.129 (1 - 0.871), so the level is continuous where the power
    // law hands over to the table.
    if (phase < 0.1)
        return 0.129 * std::pow (phase / 0.1, 1.47);
    return 1.0 - punchAttackShape().valueAt (phase);
}

// The filter output's curve over the attack level.
double attackCurve (double t)
{
    // The exponent rises from 0.8 at level 0 to 0.96 from level 0.3 on; at t = 0.15 it is 0.88.
    return std::pow (t, 0.8 + 0.16 * std::min (t / 0.3, 1.0));
}

// One memo entry: answers the value computed from exactly these bits of x, working it out only when the entry
// holds others.
double remembered (std::uint64_t& key, double& value, double x, double (*compute) (double))
{
    // Comparing bits rather than values makes -0 and +0 separate keys, so a cached result is
    // reused only for an identical input.
    const std::uint64_t bits = std::bit_cast<std::uint64_t> (x);
    if (key != bits)
    {
        key = bits;
        value = compute (x);
    }
    return value;
}

} // namespace

// Restarts the attack from the current level rather than from zero. From silence, phase -1 marks
// the silent delay that advance counts up to 0. Otherwise the phase is placed where 1 - shape
// equals the level, so attackLevel continues from it: a level of 0.5 gives phase ≈ 0.397.
// remaining is floored at 0.01, the shape's last value, so a level near 1 starts at phase 1 and
// the next advance goes straight to decay.
void PunchEnvelope::startAttack()
{
    const double remaining = std::clamp (1.0 - level, 0.0, 1.0);
    state = stateAttack;
    if (level <= 0.0)
        phase = -1.0;
    else
        phase = punchAttackShape().settingFor (std::max (remaining, 0.01));
}

// An idle envelope stays idle. Phase 0 tells the next advance in release to work out its entry
// point from releaseStart.
void PunchEnvelope::startRelease()
{
    if (state == stateIdle)
        return;
    releaseStart = level;
    state = stateRelease;
    phase = 0.0;
}

// Also forgets the recorded blend edges, so the next startPunch reads the buffers as fresh input.
void PunchEnvelope::clear()
{
    state = stateIdle;
    level = 0.0;
    phase = 0.0;
    releaseStart = 0.0;
    settle = 0.0;
    drop = 0.0;
    dropDepth = 0.0;
    shape = 0.0;
    forgetBlend();
}

void PunchEnvelope::forgetBlend()
{
    // NaN never compares equal, so startPunch cannot take any buffer for its own output until
    // endPunch records real values.
    for (auto& written : blendWritten)
        written[0] = written[1] = std::numeric_limits<float>::quiet_NaN();
}

// Advances one sample of step seconds and updates level (the amp target) and shape (the curve the
// filter envelope is built from outside attack). Each state recomputes its coefficients only when
// their inputs change, so a held note does no table lookups. Decay has no exit of its own and
// lasts until startRelease; only release returns to idle. When memo is given, it caches attack
// levels by sample index.
void PunchEnvelope::advance (double step, double attack, double decay, double s, double release,
                             PunchAttackMemo* memo, int sample)
{
    switch (state)
    {
        case stateAttack:
        {
            if (attack != cachedAttack)
            {
                cachedAttack = attack;
                // Short attacks use the fine curve. The delay is 1.5% of the time and the ramp
                // lasts t / 0.8628. Example: attack 0.3 gives t = 0.177 s, a 2.655 ms delay and a
                // ramp of about 205.1 ms.
                const double t = attack < 0.15 ? punchFineAttackTimes().valueAt (attack)
                                               : punchAttackTimes().valueAt (attack);
                attackDelay = attack > 0.0 ? 0.015 * t : 0.0;
                attackDuration = std::max (t / 0.8628, 1e-5);
            }
            if (phase < 0.0)
            {
                if (attackDelay > 0.0)
                {
                    phase += step / attackDelay;
                    level = 0.0;
                    // The ramp starts past the part of its duration the silent delay already used.
                    if (phase >= 0.0)
                        phase = attackDelay / attackDuration;
                    return;
                }
                // With no delay, as at attack 0, the ramp starts at once from phase 0.
                phase = 0.0;
            }
            phase += step / attackDuration;
            if (phase >= 1.0)
            {
                // At the peak the decay starts from shape 1. settle is capped at 0.065 and never
                // exceeds 1 - s, and the drop is the table depth scaled by 1 - s and capped at 1 -
                // s. Example: decay 0.12 with sustain 0.1 gives 0.0572 × 0.9 ≈ 0.0515 for both
                // drop and dropDepth.
                level = 1.0;
                state = stateDecay;
                phase = 0.0;
                settle = std::min (std::max (1.0 - s, 0.0), 0.065);
                const double depth = lookupPunchTable (punchDropDepthTable, decay, s);
                dropDepth = drop = std::max (std::min (depth * (1.0 - s), 1.0 - s), 0.0);
                shape = 1.0;
                return;
            }
            if (phase <= 0.0)
                level = 0.0;
            else if (memo != nullptr)
                level = remembered (memo->levelKey[sample], memo->level[sample], phase, attackLevel);
            else
                level = attackLevel (phase);
            // Maps level back to shape with the inverse of decay's level = shape·1.0204 − 0.0204,
            // so the shape handed on to decay or release matches the level.
            shape = (level + 0.0204) / 1.0204;
            return;
        }

        case stateDecay:
        {
            if (decay != cachedDecay || s != cachedSustain || step != cachedStep)
            {
                cachedDecay = decay;
                cachedSustain = s;
                cachedStep = step;
                // One-pole coefficients: each sample multiplies the distance to the target by
                // exp(-step / T). settle uses a fixed 16 ms, and the floors of 1e-5 s keep the
                // divisions finite.
                decayCoef = std::exp (-step / std::max (punchDecayTimes().valueAt (decay), 1e-5));
                settleCoef = std::exp (-step / 0.016);
                dropCoef = std::exp (-step / std::max (lookupPunchTable (punchDropTimeTable, decay, s), 1e-5));
            }
            // shape falls exponentially toward the sustain, while settle and drop fall toward 0.
            shape = s + (shape - s) * decayCoef;
            settle *= settleCoef;
            drop *= dropCoef;
            // As drop decays from dropDepth to 0, the subtracted share of shape's height above
            // sustain grows from 0 to dropDepth, which adds a dip to the plain decay.
            const double warped = shape - (dropDepth - drop) * (shape - s) / std::max (1.0 - s, 1e-9);
            // The 1.0204 / 0.0204 mapping lets the level reach 0 once warped falls to about 0.02,
            // instead of approaching it forever.
            level = std::max (std::clamp (warped, 0.0, 1.0) * 1.0204 - 0.0204, 0.0);
            return;
        }

        case stateRelease:
        {
            double* const t = releaseTimes;
            double* const l = releaseLogLevels;
            if (release != cachedRelease)
            {
                cachedRelease = release;
                // The release is piecewise log-linear through five points: full level at time 0,
                // then the 6, 20, 40 and 60 dB times, with time measured in units of the 40 dB
                // time. t[4] is kept just above 1 so the last segment never has zero length.
                const double t40 = std::max (punchReleaseTimes (40).valueAt (release), 1e-5);
                releaseTime40 = t40;
                t[0] = 0.0;
                t[1] = punchReleaseTimes (6).valueAt (release) / t40;
                t[2] = punchReleaseTimes (20).valueAt (release) / t40;
                t[3] = 1.0;
                t[4] = std::max (punchReleaseTimes (60).valueAt (release) / t40, 1.0001);
                const double exponents[5] = { 0.0, -0.30103, -1.0, -2.0, -3.0 };
                for (int k = 0; k < 5; ++k)
                    l[k] = std::log (std::pow (10.0, exponents[k]) + 0.076);
            }
            if (phase == 0.0)
            {
                // Enter the curve where it has the current level, so a release from a low level is short.
                const double q = std::log (std::clamp (releaseStart, 0.0, 1.0) + 0.076);
                // A start at or above full level begins at time 0. Otherwise the entry time is
                // interpolated in the segment whose levels bracket q: releaseStart 0.1 gives q =
                // l[2], so the release starts at the 20 dB time. The 1e-12 floor keeps phase off
                // the 0 that means "not yet entered".
                double p = 0.0;
                if (q < l[0])
                {
                    int k = 3;
                    for (int j = 0; j < 3; ++j)
                        if (l[j + 1] <= q)
                        {
                            k = j;
                            break;
                        }
                    p = t[k] + (t[k + 1] - t[k]) * (q - l[k]) / (l[k + 1] - l[k]);
                }
                phase = std::max (p, 1e-12);
            }
            phase += step / releaseTime40;
            // Past t[3], k stays 3, so beyond the 60 dB point the last segment is extended until
            // the level crosses 0. A release from level 0 enters there and ends on its first
            // sample.
            int k = 3;
            for (int j = 0; j < 3; ++j)
                if (phase <= t[j + 1])
                {
                    k = j;
                    break;
                }
            level = std::max (std::exp (l[k] + (l[k + 1] - l[k]) * (phase - t[k]) / (t[k + 1] - t[k])) - 0.076, 0.0);
            shape = (level + 0.0204) / 1.0204;
            if (level <= 0.0)
            {
                state = stateIdle;
                shape = 0.0;
                level = 0.0;
            }
            return;
        }

        // Idle, or any other state, outputs silence.
        default:
            shape = 0.0;
            level = 0.0;
            return;
    }
}

namespace
{

// The held decay of decayBlock. With a sustain of +0 the span is exactly 1 and the sustain offsets
// exactly vanish: dividing by 1 and taking +0 away change no bit, so that form drops them.
template <bool zeroSustain>
inline void decayLoop (PunchEnvelope& e, double s, double envAmount, double vca, double& follower,
                       float* __restrict filterEnvelope, float* __restrict ampEnvelope)
{
    // Copies the state into locals for the block and writes it back at the end. The coefficients
    // are used as cached, so they must already match the current settings and step, which
    // startPunch checks before it returns true.
    const double decayCoef = e.decayCoef;
    const double settleCoef = e.settleCoef;
    const double dropCoef = e.dropCoef;
    const double dropDepth = e.dropDepth;
    const double followerCoef = e.followerCoef;
    const double span = std::max (1.0 - s, 1e-9);
    // The same settle depth that advance sets at the attack's peak, recomputed from s.
    const double settleDepth = std::min (std::max (1.0 - s, 0.0), 0.065);
    double shape = e.shape;
    double settle = e.settle;
    double drop = e.drop;
    double level = e.level;
    double f = follower;
    for (int i = 0; i < blockSize; ++i)
    {
        const double above = zeroSustain ? shape : shape - s;
        shape = s + above * decayCoef;
        settle *= settleCoef;
        drop *= dropCoef;
        const double offset = zeroSustain ? shape : shape - s;
        const double warped =
            zeroSustain ? shape - (dropDepth - drop) * offset : shape - (dropDepth - drop) * offset / span;
        level = std::max (std::clamp (warped, 0.0, 1.0) * 1.0204 - 0.0204, 0.0);

        // The filter envelope subtracts a share of shape's height above sustain that grows toward
        // settleDepth as settle decays, using the same formula as startPunch in decay.
        const double g = settleDepth - settle;
        const double v = zeroSustain ? shape - offset * g : shape - offset * g / span;
        filterEnvelope[i] = static_cast<float> (std::clamp (v, 0.0, 1.0) * envAmount);

        const double m = level;
        if (m > 1e-4 && ! (m > f))
        {
            // Settling down onto a level above 1e-4 never comes near the flush threshold, which
            // would only lengthen the follower's chain from sample to sample.
            f += (m - f) * followerCoef;
        }
        else
        {
            // Rising: the follower aims at 1.556 times the level for a quicker approach but is
            // capped at the level. At or below 1e-4, a falling follower snaps to 0 once it drops
            // under 1e-6.
            if (m > f)
                f = std::min (f + (1.556 * m - f) * followerCoef, m);
            else if (f > 0.0)
            {
                f += (m - f) * followerCoef;
                if (f < 1e-6)
                    f = 0.0;
            }
            if (std::abs (f) < 1e-30)
                f = 0.0;
        }
        ampEnvelope[i] = static_cast<float> (f * vca);
    }
    e.shape = shape;
    e.settle = settle;
    e.drop = drop;
    e.level = level;
    follower = f;
}

} // namespace

// Runs one block of held decay for this voice after startPunch has returned true. Only +0 takes
// the zero-sustain form; a sustain of -0 takes the general one.
void CharacterStage::decayBlock (float* filterEnvelope, float* ampEnvelope)
{
    const double s = settings.punchSustain;
    if (s == 0.0 && ! std::signbit (s))
        decayLoop<true> (punch, s, smoothEnvAmount, smoothVca, ampFollower, filterEnvelope, ampEnvelope);
    else
        decayLoop<false> (punch, s, smoothEnvAmount, smoothVca, ampFollower, filterEnvelope, ampEnvelope);
}

// startPunch either fills the block itself and calls endPunch, or returns true for a settled
// decay, which decayBlock then fills and endPunch closes. gateOpen is not read.
void CharacterStage::processPunch ([[maybe_unused]] bool gateOpen, float* filterEnvelope, float* ampEnvelope)
{
    if (startPunch (filterEnvelope, ampEnvelope))
    {
        decayBlock (filterEnvelope, ampEnvelope);
        endPunch (filterEnvelope, ampEnvelope);
    }
}

// Fills one block of both envelopes and returns false, or returns true with the buffers untouched
// when the voice is in a settled decay, leaving the fill to a decay loop. Either way the edge
// checks below run first, and endPunch must follow the fill.
bool CharacterStage::startPunch (float* filterEnvelope, float* ampEnvelope, PunchAttackMemo* attackMemo)
{
    const CharacterSettings& st = settings;
    float* const buffers[2] = { filterEnvelope, ampEnvelope };
    bool stale[2];
    for (int b = 0; b < 2; ++b)
    {
        // A buffer whose first and last samples equal what endPunch recorded still holds this
        // stage's last output, so the blend uses the held value instead of blending with its own
        // output. Fresh input updates envelopeHeld with its last sample.
        stale[b] = buffers[b][0] == punch.blendWritten[b][0] && buffers[b][blockSize - 1] == punch.blendWritten[b][1];
        if (! stale[b])
            punch.envelopeHeld[b] = buffers[b][blockSize - 1];
    }

    const double vca = st.vca;
    const double envAmount = st.envAmount;
    const double s = st.punchSustain;

    if (invSampleRate != punch.cachedFollowerStep)
    {
        punch.cachedFollowerStep = invSampleRate;
        // The follower's one-pole coefficient for a 6 ms time constant, recomputed only when the
        // sample period changes; at 48 kHz it is about 0.00347.
        punch.followerCoef = 1.0 - std::exp (-invSampleRate / 0.006);
    }

    // A held note spends nearly all its time here: decay with settled rates, knobs at rest, punch fully
    // in. The same steps as below, run by decayBlock, or for many voices at once by runPunchDecayBatch.
    if (punch.state == PunchEnvelope::stateDecay && punch.cachedDecay == st.punchDecay && punch.cachedSustain == s
        && punch.cachedStep == invSampleRate && smoothVca == vca && smoothEnvAmount == envAmount && st.punch
        && punchFade >= 1.0)
        return true;

    for (int i = 0; i < blockSize; ++i)
    {
        // Smoothing snaps to the target within 1e-6 so that the exact equality tests of the fast
        // path above can come true.
        if (smoothVca != vca)
        {
            smoothVca += (vca - smoothVca) * smoothCoef;
            if (std::abs (vca - smoothVca) <= 1e-6)
                smoothVca = vca;
        }
        if (smoothEnvAmount != envAmount)
        {
            smoothEnvAmount += (envAmount - smoothEnvAmount) * smoothCoef;
            if (std::abs (envAmount - smoothEnvAmount) <= 1e-6)
                smoothEnvAmount = envAmount;
        }

        punch.advance (invSampleRate, st.punchAttack, st.punchDecay, s, st.punchRelease, attackMemo, i);

        double a;
        // In attack the filter follows attackCurve of the amp level. In decay it dips by the
        // settle gap, as in decayLoop. In release and idle the gap is 0 and the filter follows
        // shape.
        if (punch.state == PunchEnvelope::stateAttack)
        {
            const double t = std::max (punch.level, 0.0);
            a = attackMemo != nullptr ? remembered (attackMemo->curveKey[i], attackMemo->curve[i], t, attackCurve)
                                      : attackCurve (t);
        }
        else
        {
            const double g = punch.state == PunchEnvelope::stateDecay
                                 ? std::min (std::max (1.0 - s, 0.0), 0.065) - punch.settle
                                 : 0.0;
            const double v = punch.shape - (punch.shape - s) * g / std::max (1.0 - s, 1e-9);
            a = std::clamp (v, 0.0, 1.0);
        }
        const float filterValue = static_cast<float> (a * smoothEnvAmount);

        const double m = punch.level;
        double f = ampFollower;
        // The same follower rules as decayLoop, which reorders these branches; values under 1e-30
        // are set to exactly 0.
        if (m > f)
            f = std::min (f + (1.556 * m - f) * punch.followerCoef, m); // aims above the level, never passes it
        else if (m > 1e-4)
            f += (m - f) * punch.followerCoef;
        else if (f > 0.0)
        {
            f += (m - f) * punch.followerCoef;
            if (f < 1e-6)
                f = 0.0;
        }
        if (std::abs (f) < 1e-30)
            f = 0.0;
        ampFollower = f;
        const float ampValue = static_cast<float> (f * smoothVca);

        // punchFade moves one step per sample, toward 1 while punch is on and toward 0 while it is
        // off.
        if (st.punch && punchFade < 1.0)
            punchFade = std::min (1.0, punchFade + punchFadeStep);
        else if (! st.punch && punchFade > 0.0)
            punchFade = std::max (0.0, punchFade - punchFadeStep);

        if (punchFade >= 1.0)
        {
            filterEnvelope[i] = filterValue;
            ampEnvelope[i] = ampValue;
        }
        else
        {
            // While fading, each buffer crossfades from its incoming value, or from the held value
            // when stale, to the punch value.
            const float p = static_cast<float> (punchFade);
            const float e1 = stale[0] ? punch.envelopeHeld[0] : filterEnvelope[i];
            const float e2 = stale[1] ? punch.envelopeHeld[1] : ampEnvelope[i];
            filterEnvelope[i] = e1 + (filterValue - e1) * p;
            ampEnvelope[i] = e2 + (ampValue - e2) * p;
        }
    }

    // endPunch runs here as well, so a caller that gets false need not call it.
    endPunch (filterEnvelope, ampEnvelope);
    return false;
}

// Records the first and last samples just written, for the next startPunch to compare against.
// Once punchFade reaches 0 the stage stops blending and the record is cleared.
void CharacterStage::endPunch (const float* filterEnvelope, const float* ampEnvelope)
{
    if (punchFade <= 0.0)
    {
        // The engine stops calling; what is in the buffers now is the envelopes' own output.
        punch.forgetBlend();
        return;
    }
    const float* const buffers[2] = { filterEnvelope, ampEnvelope };
    for (int b = 0; b < 2; ++b)
    {
        punch.blendWritten[b][0] = buffers[b][0];
        punch.blendWritten[b][1] = buffers[b][blockSize - 1];
    }
}

namespace {

// The held decay of up to 32 voices side by side, one vector lane per voice (two for SSE2, four for
// AVX2, eight for AVX-512): the same steps as decayLoop, each lane's branches of the follower turned
// into selections between results that are all computed. Element-wise arithmetic and comparison on
// the vector types is the same IEEE operation per lane as on a double, and each selection picks what
// the branch would have computed, so a voice gives the same bits in any lane of any batch.
template <int C>
struct PunchLanes
{
    // V holds C doubles of state, F the C floats written out, and M the same bits as 64-bit
    // integers for masking.
    typedef double V __attribute__ ((vector_size (C * sizeof (double))));
    typedef float F __attribute__ ((vector_size (C * sizeof (float))));
    typedef std::int64_t M __attribute__ ((vector_size (C * sizeof (double))));

    // std::clamp (x, 0, 1) and std::max (x, 0), NaN passing through as there. The comparisons stay
    // inside the conditional: kept as a mask vector of their own, they were taken apart lane by lane.
    [[gnu::always_inline]] static V clampUnit (V x)
    {
        const V zero = V {};
        const V one = zero + 1.0;
        return x < zero ? zero : (one < x ? one : x);
    }
    [[gnu::always_inline]] static V maxZero (V x)
    {
        const V zero = V {};
        return x < zero ? zero : x;
    }
    [[gnu::always_inline]] static V abs (V x)
    {
        // Clears each lane's sign bit through the integer view, as std::abs does for a double.
        return reinterpret_cast<V> (reinterpret_cast<M> (x) & std::numeric_limits<std::int64_t>::max());
    }
};

// There is at most one lane per voice, so the staging arrays below are sized by maxVoices.
constexpr int punchMaxLanes = maxVoices;

template <int C, bool zeroSustain>
[[gnu::always_inline]] inline void decayLanes (CharacterStage* const* stages, float* const* filterEnvelopes,
                                               float* const* ampEnvelopes, int count)
{
    using L = PunchLanes<C>;
    using V = typename L::V;
    using F = typename L::F;
    using M = typename L::M;
    // Groups of C voices; the last group may be partial and is padded out to width.
    constexpr int maxGroups = (punchMaxLanes + C - 1) / C;
    const int groups = (count + C - 1) / C;
    const int width = groups * C;

    // Voice-major scalars in, lane vectors for the block, voice-major scalars out. Padding lanes run
    // a silent decay at rest and never touch a voice.
    enum { sSustain, sSpan, sSettleDepth, sDecay, sSettleCoef, sDropCoef, sDropDepth, sFollowerCoef, sEnvAmount,
           sVca, sShape, sSettle, sDrop, sLevel, sFollower, numScalars };
    alignas (64) double scalars[numScalars][maxGroups * C];
    for (int v = 0; v < width; ++v)
    {
        if (v >= count)
        {
            for (int k = 0; k < numScalars; ++k)
                scalars[k][v] = 0.0;
            // Padding lanes start at zero with span 1, so every value stays 0 and the division by
            // span cannot produce 0/0.
            scalars[sSpan][v] = 1.0;
            continue;
        }
        const CharacterStage& st = *stages[v];
        const PunchEnvelope& e = st.punch;
        const double s = st.settings.punchSustain;
        scalars[sSustain][v] = s;
        scalars[sSpan][v] = std::max (1.0 - s, 1e-9);
        scalars[sSettleDepth][v] = std::min (std::max (1.0 - s, 0.0), 0.065);
        scalars[sDecay][v] = e.decayCoef;
        scalars[sSettleCoef][v] = e.settleCoef;
        scalars[sDropCoef][v] = e.dropCoef;
        scalars[sDropDepth][v] = e.dropDepth;
        scalars[sFollowerCoef][v] = e.followerCoef;
        scalars[sEnvAmount][v] = st.smoothEnvAmount;
        scalars[sVca][v] = st.smoothVca;
        scalars[sShape][v] = e.shape;
        scalars[sSettle][v] = e.settle;
        scalars[sDrop][v] = e.drop;
        scalars[sLevel][v] = e.level;
        scalars[sFollower][v] = st.ampFollower;
    }
    V lanes[numScalars][maxGroups];
    for (int k = 0; k < numScalars; ++k)
        for (int g = 0; g < groups; ++g)
            std::memcpy (&lanes[k][g], &scalars[k][g * C], sizeof (V));

    // Each group's outputs as sample vectors, one lane per voice, turned into rows per voice at the end.
    F filterOut[maxGroups][blockSize];
    F ampOut[maxGroups][blockSize];
    const V zero = V {};
    // Samples run in order and each group takes one step per sample, so every lane follows
    // decayLoop's sequence of operations.
    for (int i = 0; i < blockSize; ++i)
    {
        for (int g = 0; g < groups; ++g)
        {
            const V s = lanes[sSustain][g];
            const V span = lanes[sSpan][g];
            V& shape = lanes[sShape][g];
            V& settle = lanes[sSettle][g];
            V& drop = lanes[sDrop][g];
            V& f = lanes[sFollower][g];

            const V above = zeroSustain ? shape : shape - s;
            shape = s + above * lanes[sDecay][g];
            settle *= lanes[sSettleCoef][g];
            drop *= lanes[sDropCoef][g];
            const V offset = zeroSustain ? shape : shape - s;
            const V warped = zeroSustain ? shape - (lanes[sDropDepth][g] - drop) * offset
                                         : shape - (lanes[sDropDepth][g] - drop) * offset / span;
            const V level = L::maxZero (L::clampUnit (warped) * 1.0204 - 0.0204);
            lanes[sLevel][g] = level;

            const V gap = lanes[sSettleDepth][g] - settle;
            const V v = zeroSustain ? shape - offset * gap : shape - offset * gap / span;
            filterOut[g][i] = __builtin_convertvector (L::clampUnit (v) * lanes[sEnvAmount][g], F);

            const V m = level;
            const V c = lanes[sFollowerCoef][g];
            // Every lane computes all candidate results. The selections below follow decayLoop's
            // branches: rising takes the capped and flushed rise; falling above 1e-4 takes the
            // plain one-pole step; otherwise a positive follower takes that step with its 1e-6
            // flush, a non-positive one stays put, and both get the 1e-30 flush.
            const V toward = f + (m - f) * c;
            // Rising: std::min (f + (1.556 * m - f) * c, m); each side flushed as after the branches.
            // Every comparison feeds one conditional only.
            const V aimed = f + (1.556 * m - f) * c;
            const V risen = m < aimed ? m : aimed;
            const V risenFlushed = L::abs (risen) < 1e-30 ? zero : risen;
            const V fallen = toward < 1e-6 ? zero : toward;
            const V idle = f > zero ? fallen : f;
            const V idleFlushed = L::abs (idle) < 1e-30 ? zero : idle;
            const V falling = m > 1e-4 ? toward : idleFlushed;
            f = m > f ? risenFlushed : falling;
            ampOut[g][i] = __builtin_convertvector (f * lanes[sVca][g], F);
        }
    }

    // Only the fields from sShape on change during the block, so only they are written back, and
    // only for real voices.
    for (int k = sShape; k < numScalars; ++k)
        for (int g = 0; g < groups; ++g)
            std::memcpy (&scalars[k][g * C], &lanes[k][g], sizeof (V));
    for (int v = 0; v < count; ++v)
    {
        CharacterStage& st = *stages[v];
        st.punch.shape = scalars[sShape][v];
        st.punch.settle = scalars[sSettle][v];
        st.punch.drop = scalars[sDrop][v];
        st.punch.level = scalars[sLevel][v];
        st.ampFollower = scalars[sFollower][v];
    }
    using T = FloatLanes<C>;
    // Output is transposed in C×C tiles: C sample vectors of a group become C voice rows of C
    // samples each, so the block length must be a multiple of C.
    static_assert (blockSize % C == 0);
    for (int g = 0; g < groups; ++g)
    {
        // n leaves out the padding lanes of the last group, whose rows are never written.
        const int n = std::min (C, count - g * C);
        for (int t = 0; t < blockSize; t += C)
        {
            F rows[C];
            for (int k = 0; k < C; ++k)
                rows[k] = filterOut[g][t + k];
            T::transpose (rows);
            for (int l = 0; l < n; ++l)
                std::memcpy (filterEnvelopes[g * C + l] + t, &rows[l], sizeof (F));
            for (int k = 0; k < C; ++k)
                rows[k] = ampOut[g][t + k];
            T::transpose (rows);
            for (int l = 0; l < n; ++l)
                std::memcpy (ampEnvelopes[g * C + l] + t, &rows[l], sizeof (F));
        }
    }
}

// The division by the span drops out when every voice of the batch holds no sustain (as decayBlock).
template <int C>
[[gnu::always_inline]] inline void decayBatchBody (CharacterStage* const* stages, float* const* filterEnvelopes,
                                                   float* const* ampEnvelopes, int count)
{
    // A single voice with nonzero or -0 sustain sends the whole batch through the general form.
    bool zeroSustain = true;
    for (int v = 0; v < count; ++v)
    {
        const double s = stages[v]->settings.punchSustain;
        zeroSustain = zeroSustain && s == 0.0 && ! std::signbit (s);
    }
    if (zeroSustain)
        decayLanes<C, true> (stages, filterEnvelopes, ampEnvelopes, count);
    else
        decayLanes<C, false> (stages, filterEnvelopes, ampEnvelopes, count);
}

// The two-lane baseline width. Each width is its own out-of-line function, so each body is
// compiled under its own target.
[[gnu::noinline]] void decayBatchBaseline (CharacterStage* const* stages, float* const* filterEnvelopes,
                                           float* const* ampEnvelopes, int count)
{
    decayBatchBody<2> (stages, filterEnvelopes, ampEnvelopes, count);
}

#if VELMORA_WIDE_PATH
[[gnu::noinline]] VELMORA_AVX2_TARGET void decayBatchAvx2 (CharacterStage* const* stages,
                                                           float* const* filterEnvelopes, float* const* ampEnvelopes,
                                                           int count)
{
    decayBatchBody<4> (stages, filterEnvelopes, ampEnvelopes, count);
}

[[gnu::noinline]] VELMORA_AVX512_TARGET void decayBatchAvx512 (CharacterStage* const* stages,
                                                               float* const* filterEnvelopes,
                                                               float* const* ampEnvelopes, int count)
{
    decayBatchBody<8> (stages, filterEnvelopes, ampEnvelopes, count);
}
#endif

} // namespace

// Runs the held decay for count voices. Each must have had startPunch return true this block,
// because the lanes use the cached coefficients as they are. A count outside 1..maxVoices writes
// nothing, and each voice's endPunch runs after the fill.
void runPunchDecayBatch (CharacterStage* const* stages, float* const* filterEnvelopes, float* const* ampEnvelopes,
                         int count)
{
    if (count < 1 || count > maxVoices)
        return;
    // A voice alone gains nothing from the lanes and would pay for the staging.
    if (count == 1)
    {
        stages[0]->decayBlock (filterEnvelopes[0], ampEnvelopes[0]);
        stages[0]->endPunch (filterEnvelopes[0], ampEnvelopes[0]);
        return;
    }
#if VELMORA_WIDE_PATH
    // The lane width is chosen from vectorPath() on each call.
    switch (vectorPath())
    {
        case VectorPath::avx512:
            decayBatchAvx512 (stages, filterEnvelopes, ampEnvelopes, count);
            break;
        case VectorPath::avx2:
            decayBatchAvx2 (stages, filterEnvelopes, ampEnvelopes, count);
            break;
        case VectorPath::baseline:
            decayBatchBaseline (stages, filterEnvelopes, ampEnvelopes, count);
            break;
    }
#else
    decayBatchBaseline (stages, filterEnvelopes, ampEnvelopes, count);
#endif
    for (int v = 0; v < count; ++v)
        stages[v]->endPunch (filterEnvelopes[v], ampEnvelopes[v]);
}

} // namespace velmora::dsp
