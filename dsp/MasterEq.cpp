/*
 * Designs the master EQ's nine biquad sections from an EqSettings record and runs them in place
 * over a stereo block. The settings constructor reads the parameter array, design fills every
 * section (an identity section for any unused band) plus the output gain, and responseDb sums the
 * magnitudes of that same chain. MasterEq::process keeps a working copy that glides toward the
 * target once per call and redesigns the sections only when a value moved or a switch changed.
 * Switching on starts from flat and glides up; switching off glides back to flat and then stops
 * filtering.
 */
#include "MasterEq.h"

#include "Params.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace velmora::dsp {

namespace {

constexpr double twoPi = 2.0 * std::numbers::pi;
// Each block keeps 0.65 of the remaining distance: a 10 dB step becomes 6.5 dB left after one
// block and 4.225 dB after two.
constexpr float glide = 0.35f;       // share of the remaining distance covered per block
// Once a glided value comes this close to its goal it is set exactly to the goal, so the glide
// ends and the exact comparisons in isFlat can succeed.
constexpr float settleDistance = 0.0001f;

Biquad designHighPass(double sampleRate, double freqHz, double twoQ)
{
    const double w = twoPi * freqHz / sampleRate;
    const double cw = std::cos(w);
    const double alpha = std::sin(w) / twoQ;
    const double a0 = 1.0 + alpha;
    Biquad s;
    s.b0 = (1.0 + cw) / 2.0 / a0;
    s.b1 = -(1.0 + cw) / a0;
    s.b2 = s.b0;
    s.a1 = -2.0 * cw / a0;
    s.a2 = (1.0 - alpha) / a0;
    return s;
}

// Choices 1..4 map to their band and anything else, including 5 and the larger values the
// constructor allows up to 1000, maps to 40 kHz; design calls this only when the choice is at
// least 1.
double airBandHz(int32_t choice)
{
    switch (choice) {
    case 1: return 2500.0;
    case 2: return 5000.0;
    case 3: return 10000.0;
    case 4: return 20000.0;
    default: return 40000.0;
    }
}

// The settings the EQ glides back to when switched off: every gain 0 and no low cut.
bool isFlat(const EqSettings& s)
{
    // Exact comparisons are enough here because the glide snaps each value onto its goal. mudHz
    // and mudQ are not checked because a 0 dB bell is an identity section whatever its frequency
    // and Q.
    return s.hpfHz == 10.0f && s.subDb == 0.0f && s.db40 == 0.0f && s.db160 == 0.0f && s.db650 == 0.0f
        && s.db2k5 == 0.0f && s.mudDb == 0.0f && s.airDb == 0.0f && s.outDb == 0.0f;
}

// Leaves on, hpfSteep, mudHz, mudQ and airFreq as they are, so callers copy those fields first.
void makeFlat(EqSettings& s)
{
    s.hpfHz = 10.0f;
    s.subDb = 0.0f;
    s.db40 = 0.0f;
    s.db160 = 0.0f;
    s.db650 = 0.0f;
    s.db2k5 = 0.0f;
    s.mudDb = 0.0f;
    s.airDb = 0.0f;
    s.outDb = 0.0f;
}

} // namespace

// Evaluates the transfer function at z^-1 = e^(-jw); the default identity section gives 0 dB, and
// a zero magnitude gives minus infinity.
double Biquad::magnitudeDb(double sampleRate, double freqHz) const
{
    const double w = twoPi * freqHz / sampleRate;
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> h = (b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2);
    return 20.0 * std::log10(std::abs(h));
}

Biquad designPeak(double sampleRate, double freqHz, double q, double gainDb)
{
    // A is the square root of the linear gain, so the bell reaches gainDb at freqHz; at 0 dB A is
    // 1 and the section reduces to identity (b0 1, b1 equal to a1, b2 equal to a2).
    const double a = std::pow(10.0, gainDb / 40.0);
    const double w = twoPi * freqHz / sampleRate;
    const double cw = std::cos(w);
    const double alpha = std::sin(w) / (2.0 * q);
    const double a0 = 1.0 + alpha / a;
    Biquad s;
    s.b0 = (1.0 + alpha * a) / a0;
    s.b1 = -2.0 * cw / a0;
    s.b2 = (1.0 - alpha * a) / a0;
    s.a1 = s.b1;
    s.a2 = (1.0 - alpha / a) / a0;
    return s;
}

Biquad designHighShelf(double sampleRate, double freqHz, double q, double gainDb)
{
    // At 0 dB a is 1 and every coefficient pair cancels, leaving an identity section.
    const double a = std::pow(10.0, gainDb / 40.0);
    const double w = twoPi * freqHz / sampleRate;
    const double cw = std::cos(w);
    const double beta = 2.0 * std::sqrt(a) * std::sin(w) / (2.0 * q);
    const double a0 = (a + 1.0) - (a - 1.0) * cw + beta;
    Biquad s;
    s.b0 = a * ((a + 1.0) + (a - 1.0) * cw + beta) / a0;
    s.b1 = -2.0 * a * ((a - 1.0) + (a + 1.0) * cw) / a0;
    s.b2 = a * ((a + 1.0) + (a - 1.0) * cw - beta) / a0;
    s.a1 = 2.0 * ((a - 1.0) - (a + 1.0) * cw) / a0;
    s.a2 = ((a + 1.0) - (a - 1.0) * cw - beta) / a0;
    return s;
}

Biquad designMatchedShelf(double sampleRate, double freqHz, double gainDb)
{
    // At 48 kHz the corner is 16800 Hz and the reference 19200 Hz; a 40 kHz air band is above the
    // corner, so its gain is matched rather than used directly.
    const double corner = 0.35 * sampleRate;
    if (freqHz <= corner || gainDb == 0.0)
        return designHighShelf(sampleRate, std::min(freqHz, corner), 0.5, gainDb);

    // The analog shelf (Q 0.5) with its corner at freqHz, measured at the reference frequency.
    const double reference = 0.4 * sampleRate;
    const double a = std::pow(10.0, gainDb / 40.0);
    // omega is the reference as a multiple of the analog corner: 19200 / 40000 = 0.48 for the 40
    // kHz band at 48 kHz.
    const double omega = reference / freqHz;
    const double k = 2.0 * std::sqrt(a) * omega;
    const std::complex<double> num(a * (1.0 - a * omega * omega), a * k);
    const std::complex<double> den(a - omega * omega, k);
    const double goal = 20.0 * std::log10(std::abs(num / den));

    // Bisection between 0 and gainDb on the digital shelf's gain; forty halvings shrink the
    // interval to a 2^-40 share of its width.
    double lo = 0.0;
    double hi = gainDb;
    for (int step = 0; step < 40; ++step) {
        const double mid = (lo + hi) / 2.0;
        const double m = designHighShelf(sampleRate, corner, 0.5, mid).magnitudeDb(sampleRate, reference);
        if (goal > m)
            lo = mid;
        else
            hi = mid;
    }
    return designHighShelf(sampleRate, corner, 0.5, (lo + hi) / 2.0);
}

EqSettings::EqSettings(const float* params)
{
    // Parameters are indexed by the names from Params.h.
    on = params[eqOn] > 0.5f;
    hpfHz = params[eqHpfHz];
    hpfSteep = params[eqHpfSteep] > 0.5f;
    subDb = params[eqSub];
    db40 = params[eq40];
    db160 = params[eq160];
    db650 = params[eq650];
    db2k5 = params[eq2k5];
    mudHz = params[eqMudHz];
    mudQ = params[eqMudQ];
    mudDb = params[eqMudDb];
    const float air = params[eqAirFreq];
    // A NaN fails the comparison and gives 0, as does anything below 1; for example 2.7 truncates
    // to 2, the 5 kHz band.
    airFreq = air >= 1.0f ? static_cast<int32_t>(std::min(air, 1000.0f)) : 0; // NaN-safe truncation
    airDb = params[eqAirDb];
    outDb = params[eqOutDb];
}

// Every slot is first reset to identity, so a band left at 0 dB passes audio through unchanged.
// count is always set to all nine sections, so the cascade runs every slot. Slots 0 and 1 hold the
// low cut, with slot 1 used only when it is steep. Slots 2 to 8 hold SUB, the 40, 160 and 650 Hz
// bells, the 2.5 kHz shelf, the BOOM bell and AIR.
void EqSettings::design(double sampleRate, Biquad* out, int* count, double* gain) const
{
    for (int i = 0; i < sectionCount; ++i)
        out[i] = Biquad{};
    const double hpf = static_cast<double>(hpfHz);
    // The default of 10 Hz sits below this threshold, so a cut at 10 Hz means no section at all.
    if (hpf > 10.5) {
        if (hpfSteep) {
            out[0] = designHighPass(sampleRate, hpf, 1.0823922);
            out[1] = designHighPass(sampleRate, hpf, 2.613126);
        } else {
            out[0] = designHighPass(sampleRate, hpf, 1.4142136);
        }
    }
    if (subDb != 0.0f)
        out[2] = designPeak(sampleRate, 10.0, 0.5, subDb);
    if (db40 != 0.0f)
        out[3] = designPeak(sampleRate, 40.0, 0.6, db40);
    if (db160 != 0.0f)
        out[4] = designPeak(sampleRate, 160.0, 0.6, db160);
    if (db650 != 0.0f)
        out[5] = designPeak(sampleRate, 650.0, 0.6, db650);
    if (db2k5 != 0.0f)
        out[6] = designHighShelf(sampleRate, 2500.0, 0.6, db2k5);
    if (mudDb != 0.0f)
        out[7] = designPeak(sampleRate, mudHz, mudQ, mudDb);
    if (airDb != 0.0f && airFreq >= 1)
        out[8] = designMatchedShelf(sampleRate, airBandHz(airFreq), airDb);
    *count = sectionCount;
    *gain = std::pow(10.0, static_cast<double>(outDb) / 20.0);
}

double EqSettings::responseDb(double sampleRate, double freqHz) const
{
    if (!on)
        return 0.0;
    // Default-constructed sections are identity, the same starting point that design writes.
    Biquad chain[sectionCount];
    int count = 0;
    double gain = 1.0;
    design(sampleRate, chain, &count, &gain);
    // For example, outDb 6 gives a gain of about 1.995, which is back to 6 dB here.
    double db = 20.0 * std::log10(gain);
    for (int i = 0; i < count; ++i)
        db += chain[i].magnitudeDb(sampleRate, freqHz);
    return db;
}

void MasterEq::prepare(double rate)
{
    sampleRate = rate;
    // reset also sets snapWorking, so the first block after prepare jumps straight to its goal
    // instead of gliding.
    reset();
}

void MasterEq::reset()
{
    for (auto& channel : state)
        for (auto& section : channel)
            section[0] = section[1] = 0.0;
    // With snapWorking set, the next process copies the goal values directly instead of gliding
    // toward them.
    snapWorking = true;
}

void MasterEq::process(float* left, float* right, int n)
{
    // While the EQ is off, audio passes untouched once it has stopped; snapNext makes a switch-off
    // stop at once, without the glide down to flat.
    if (!target.on && (snapNext || !running)) {
        running = false;
        snapNext = false;
        return;
    }

    bool startedFlat = false;
    if (!running) {
        // Clears the section state left over from the last run. When snapNext is set, snapWorking
        // stays set and working jumps straight to the target.
        reset();
        running = true;
        if (!snapNext) {
            // Switching on starts from flat and glides up, so the EQ never clicks in.
            working.on = target.on;
            working.hpfSteep = target.hpfSteep;
            working.mudHz = target.mudHz;
            working.mudQ = target.mudQ;
            working.airFreq = target.airFreq;
            makeFlat(working);
            snapWorking = false;
            startedFlat = true;
        }
    }
    snapNext = false;

    // When switching off, the goal is flat but keeps working's switches and BOOM settings, so only
    // the gains and the low cut move and no section changes type during the glide.
    EqSettings goal = target;
    if (!target.on) {
        goal.hpfSteep = working.hpfSteep;
        goal.mudHz = working.mudHz;
        goal.mudQ = working.mudQ;
        goal.airFreq = working.airFreq;
        makeFlat(goal);
    }

    // The two arrays must list the same eleven fields in the same order; mudHz and mudQ glide
    // along with the gains.
    float* const values[] = {&working.hpfHz, &working.subDb, &working.db40, &working.db160,
                             &working.db650, &working.db2k5, &working.mudHz, &working.mudQ,
                             &working.mudDb, &working.airDb, &working.outDb};
    const float goals[] = {goal.hpfHz, goal.subDb, goal.db40, goal.db160, goal.db650, goal.db2k5,
                           goal.mudHz, goal.mudQ, goal.mudDb, goal.airDb, goal.outDb};
    bool changed = startedFlat;
    if (snapWorking) {
        for (int i = 0; i < 11; ++i)
            *values[i] = goals[i];
        changed = true;
    } else {
        for (int i = 0; i < 11; ++i) {
            const float v = *values[i];
            // For example, a glide from 0 to 6 dB gives 2.1 after one block and 3.465 after two,
            // and settles after about 26 blocks.
            const float next = v + (goals[i] - v) * glide;
            if (std::fabs(next - goals[i]) < settleDistance) {
                // A value counts as changed only when it actually moves, so a settled EQ is not
                // redesigned every block.
                if (v != goals[i])
                    changed = true;
                *values[i] = goals[i];
            } else {
                if (next != v)
                    changed = true;
                *values[i] = next;
            }
        }
    }

    // hpfSteep and airFreq jump to their goal values rather than gliding, and the sections are
    // redesigned at once while the per-section state is kept.
    const bool switched = working.hpfSteep != goal.hpfSteep || working.airFreq != goal.airFreq;
    if (switched) {
        working.hpfSteep = goal.hpfSteep;
        working.airFreq = goal.airFreq;
    }
    if (switched || changed) {
        working.on = true;
        snapWorking = false;
        working.design(sampleRate, sections, &sectionCount, &outputGain);
    }

    // This block is still filtered with the flat design; the next call returns early at the top of
    // process.
    if (!target.on && isFlat(working))
        running = false;

    float* const buffers[2] = {left, right};
    for (int c = 0; c < 2; ++c) {
        float* buffer = buffers[c];
        if (buffer == nullptr)
            continue;
        for (int i = 0; i < n; ++i) {
            double x = buffer[i];
            for (int s = 0; s < sectionCount; ++s) {
                const Biquad& q = sections[s];
                double* st = state[c][s];
                // Transposed direct form: two state values per section and channel carry over
                // between blocks.
                const double y = q.b0 * x + st[0];
                st[0] = q.b1 * x - q.a1 * y + st[1];
                st[1] = q.b2 * x - q.a2 * y;
                x = y;
            }
            // The output gain is applied once, after the whole cascade, still in double precision.
            buffer[i] = static_cast<float>(x * outputGain);
        }
    }
}

} // namespace velmora::dsp
