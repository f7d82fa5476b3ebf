/*
 * Reshapes every wave of a bank in two halves. The first measures harmonics 1..63 by direct sums
 * over a shared sine and cosine table, then edits their amplitudes and phases. The second
 * resynthesises the wave and bends it in the time domain, then removes DC, normalises and
 * optionally quantises. WaveShaper keeps the settings under a recursive mutex, writes each rebuild
 * into one of three output banks the engine cannot be reading, and hands banks over by swapping an
 * atomic pending pointer. The expected order is edits through setValue or setSettings, then a
 * rebuild, then a publish.
 */
#include "WaveShaper.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace velmora::dsp {

namespace {

constexpr int length = WaveBank::waveLength;
constexpr int harmonics = 63;         // harmonic 64 of a 128-sample wave is not measured
constexpr double pi = std::numbers::pi;
constexpr double octaveDb = 6.0206;   // the shaper's dB per octave divisor, kept as written

// Linear congruential generator; a draw is the top 24 bits of the new state as [0, 1).
inline double draw(uint32_t& s)
{
    // The state wraps modulo 2^32 through unsigned arithmetic. Shifting out the low 8 bits keeps
    // 24 bits, so a shifted value of 8388608 draws exactly 0.5, and no draw ever reaches 1.
    s = 1664525u * s + 1013904223u;
    return static_cast<double>(s >> 8) * (1.0 / 16777216.0);
}

inline uint32_t truncatedSeed(float value, double factor)
{
    // The value goes through int64_t first, so a negative product wraps into the unsigned range.
    // The fraction is truncated: seed 1.0 with factor 7919 gives 7919.
    return static_cast<uint32_t>(static_cast<int64_t>(static_cast<double>(value) * factor));
}

} // namespace

const WaveShaper::SettingInfo WaveShaper::settingTable[WaveShaper::settingCount] = {
    {"TILT", "SPECTRUM", -12.0f, 12.0f, 0.0f, "dB/oct", false},
    {"EXTEND", "SPECTRUM", 0.0f, 1.0f, 0.0f, "", false},
    {"EXT SLOPE", "SPECTRUM", -24.0f, 0.0f, -12.0f, "dB/oct", false},
    {"HARM LIMIT", "SPECTRUM", 1.0f, 63.0f, 63.0f, "", true},
    {"LIMIT SOFT", "SPECTRUM", 0.0f, 1.0f, 0.0f, "", false},
    {"EVEN/ODD", "SPECTRUM", -1.0f, 1.0f, 0.0f, "", false},
    {"ADD EVEN", "SPECTRUM", 0.0f, 1.0f, 0.0f, "", false},
    {"FUNDAMENTAL", "SPECTRUM", -24.0f, 12.0f, 0.0f, "dB", false},
    {"F1 FREQ", "FORMANTS", 1.0f, 40.0f, 6.0f, "harm", false},
    {"F1 GAIN", "FORMANTS", -24.0f, 24.0f, 0.0f, "dB", false},
    {"F1 WIDTH", "FORMANTS", 0.5f, 12.0f, 2.0f, "harm", false},
    {"F2 FREQ", "FORMANTS", 1.0f, 63.0f, 20.0f, "harm", false},
    {"F2 GAIN", "FORMANTS", -24.0f, 24.0f, 0.0f, "dB", false},
    {"F2 WIDTH", "FORMANTS", 0.5f, 20.0f, 4.0f, "harm", false},
    {"COMB EVERY", "FORMANTS", 2.0f, 12.0f, 3.0f, "harm", true},
    {"COMB DEPTH", "FORMANTS", 0.0f, 1.0f, 0.0f, "", false},
    {"RIPPLE", "FORMANTS", 0.0f, 18.0f, 0.0f, "dB", false},
    {"RIPPLE SEED", "FORMANTS", 0.0f, 99.0f, 1.0f, "", true},
    {"PH SMOOTH", "PHASE", 0.0f, 1.0f, 0.0f, "", false},
    {"PH PEAK", "PHASE", 0.0f, 1.0f, 0.0f, "", false},
    {"PH RANDOM", "PHASE", 0.0f, 1.0f, 0.0f, "", false},
    {"PH SEED", "PHASE", 0.0f, 99.0f, 1.0f, "", true},
    {"WARP", "SHAPE", -0.95f, 0.95f, 0.0f, "", false},
    {"FOLD", "SHAPE", 0.0f, 1.0f, 0.0f, "", false},
    {"DRIVE", "SHAPE", 0.0f, 1.0f, 0.0f, "", false},
    {"ASYM", "SHAPE", -1.0f, 1.0f, 0.0f, "", false},
    {"RECTIFY", "SHAPE", 0.0f, 1.0f, 0.0f, "", false},
    {"DECIMATE", "LO-FI", 1.0f, 16.0f, 1.0f, "smp", true},
    {"BITS", "LO-FI", 3.0f, 24.0f, 24.0f, "bit", true},
    {"SMOOTH", "LO-FI", 0.0f, 1.0f, 0.0f, "", false},
    {"POST LIMIT", "OUTPUT", 1.0f, 64.0f, 64.0f, "", true},
    {"RMS NORM", "OUTPUT", 0.0f, 1.0f, 0.0f, "", false},
    {"LEVEL", "OUTPUT", -24.0f, 0.0f, 0.0f, "dB", false},
};

WaveShaper::Settings::Settings()
{
    // Starts from every table default, then moves TILT and EXTEND off theirs, so a
    // default-constructed Settings is not neutral and shapeWave really processes with it.
    for (int i = 0; i < settingCount; ++i)
        values[i] = settingTable[i].defaultValue;
    values[tilt] = 1.5f;
    values[extend] = 1.0f;
}

WaveShaper::Settings WaveShaper::Settings::neutral()
{
    Settings s;
    // Copies the rows unchanged, so the result matches, byte for byte, what shapeWave's stage 0
    // compares against.
    for (int i = 0; i < settingCount; ++i)
        s.values[i] = settingTable[i].defaultValue;
    return s;
}

void buildHarmonicBasis(HarmonicBasis& basis)
{
    // Row k = 0 is filled as well, though analysis and resynthesis read only rows 1..63.
    for (int k = 0; k < 64; ++k) {
        for (int n = 0; n < length; ++n) {
            const double theta = n * (k * (2.0 * pi)) * (1.0 / 128.0);
            basis.cosTable[k][n] = std::cos(theta);
            basis.sinTable[k][n] = std::sin(theta);
        }
    }
}

const HarmonicBasis& harmonicBasis()
{
    // Built in place: the table is too large for a temporary on a worker thread's stack.
    static const HarmonicBasis& basis = *[] {
        // The function-local static is built once under the language's thread-safe initialisation,
        // and every later call returns the same reference.
        static HarmonicBasis table;
        buildHarmonicBasis(table);
        return &table;
    }();
    return basis;
}

void analyzeHarmonics(const double* samples, double* amplitude, double* phase)
{
    const HarmonicBasis& basis = harmonicBasis();
    for (int k = 1; k <= harmonics; ++k) {
        double c = 0.0;
        double s = 0.0;
        for (int n = 0; n < length; ++n) {
            c += samples[n] * basis.cosTable[k][n];
            s += samples[n] * basis.sinTable[k][n];
        }
        // For x[n] = A sin(theta + phi), s sums to 64 A cos phi and c to 64 A sin phi. The
        // amplitude is then 2 * 64A / 128 = A, and atan2(c, s) returns phi. Index 0 is never
        // written.
        amplitude[k] = 2.0 * std::hypot(c, s) / 128.0;
        phase[k] = std::atan2(c, s);
    }
}

void resynthesizeHarmonics(const double* amplitude, const double* phase, double* samples, int count)
{
    const HarmonicBasis& basis = harmonicBasis();
    // The output is cleared first, so it holds only harmonics 1..count; DC and anything above
    // count are dropped.
    std::fill(samples, samples + length, 0.0);
    count = std::min(count, harmonics);
    for (int k = 1; k <= count; ++k) {
        if (amplitude[k] == 0.0)
            continue;
        const double cp = std::cos(phase[k]);
        const double sp = std::sin(phase[k]);
        for (int n = 0; n < length; ++n)
            samples[n] += amplitude[k] * (cp * basis.sinTable[k][n] + sp * basis.cosTable[k][n]);
    }
}

void shapeWave(const float* input, int waveIndex, const WaveShaper::Settings& settings, float* output)
{
    using S = WaveShaper;
    // Stage 0: the neutral settings (bit for bit) leave the wave exactly as it is.
    const WaveShaper::Settings neutral = WaveShaper::Settings::neutral();
    // memcmp compares bytes, so a -0.0 where the neutral value holds 0.0 does not match and takes
    // the full shaping path.
    if (std::memcmp(&settings, &neutral, sizeof(WaveShaper::Settings)) == 0) {
        std::copy(input, input + length, output);
        return;
    }
    auto v = [&](int index) { return static_cast<double>(settings.values[index]); };

    double x[length];
    // Zeroed so index 0, which analysis never writes, stays 0.
    double amp[64] = {};
    double ph[64] = {};
    for (int n = 0; n < length; ++n)
        x[n] = input[n];
    analyzeHarmonics(x, amp, ph);

    // Top harmonic above -60 dB of the strongest.
    double peak = 0.0;
    for (int k = 1; k <= harmonics; ++k)
        peak = std::max(peak, amp[k]);
    // With a peak of 0.8 the threshold is 0.0008. top stays 1 when no harmonic from 2 up passes,
    // as for a pure sine or a silent wave.
    const double threshold = 0.001 * peak;
    int top = 1;
    for (int k = harmonics; k >= 2; --k) {
        if (amp[k] > threshold) {
            top = k;
            break;
        }
    }

    // Extension of a short spectrum, repeating the phases of 1..top.
    if (v(S::extend) > 0.0 && top >= 2 && top <= 62) {
        const double slope = v(S::extSlope) / octaveDb;
        for (int j = top + 1; j <= harmonics; ++j) {
            amp[j] = v(S::extend) * amp[top] * std::pow(static_cast<double>(j) / top, slope);
            ph[j] = ph[((j - 1) % top) + 1];
        }
    }

    // Harmonic gains.
    {
        // TILT 1.5 gives an exponent of about 0.249, so harmonic 2 is scaled by about 1.19 (+1.5
        // dB) and harmonic 4 by about 1.41.
        const double tiltExp = v(S::tilt) / octaveDb;
        const double limit = v(S::harmLimit);
        const double soft = v(S::limitSoft);
        const double evenOdd = v(S::evenOdd);
        const int combStep = static_cast<int>(settings.values[S::combEvery]);
        const double combDepth = v(S::combDepth);
        for (int j = 1; j <= harmonics; ++j) {
            const double jd = j;
            const double tiltGain = std::pow(jd, tiltExp);
            double limitGain = 1.0;
            if (jd > limit)
                limitGain = soft > 0.0 ? std::pow(limit / jd, (1.0 - soft) * 24.0 + 2.0) : 0.0;
            // EVEN/ODD 0.5 scales odd harmonics by 0.5 and leaves even ones at 1; -0.5 does the
            // reverse. Neither side ever gains.
            const double evenOddGain = (j % 2 == 1) ? std::min(1.0, 1.0 - evenOdd) : std::min(1.0, 1.0 + evenOdd);
            const double fundamentalGain = j == 1 ? std::pow(10.0, v(S::fundamental) / 20.0) : 1.0;
            const double d1 = (jd - v(S::f1Freq)) / v(S::f1Width);
            // The boost in dB follows a Gaussian over harmonic number. At j = F1 FREQ the full F1
            // GAIN applies; one width away, e^-1 (about 37%) of the dB value applies.
            const double formant1 = std::pow(10.0, v(S::f1Gain) * std::exp(-(d1 * d1)) / 20.0);
            const double d2 = (jd - v(S::f2Freq)) / v(S::f2Width);
            const double formant2 = std::pow(10.0, v(S::f2Gain) * std::exp(-(d2 * d2)) / 20.0);
            // COMB EVERY 3 with depth 0.4 scales harmonics 3, 6, 9 and so on by 0.6.
            const double combGain = (combDepth > 0.0 && combStep > 0 && j % combStep == 0) ? 1.0 - combDepth : 1.0;
            amp[j] *= tiltGain * limitGain * evenOddGain * fundamentalGain * formant1 * formant2 * combGain;
        }
    }

    // Fill missing even harmonics from their odd neighbours.
    if (v(S::addEven) > 0.0) {
        // k stops at 62 so that k + 1 stays within 63. Only nearly empty even slots are filled;
        // their phase is the mean of the two odd neighbours' phases.
        for (int k = 2; k <= 62; k += 2) {
            if (amp[k] < 1e-9) {
                amp[k] = (amp[k - 1] + amp[k + 1]) * (v(S::addEven) * 0.5);
                ph[k] = (ph[k - 1] + ph[k + 1]) * 0.5;
            }
        }
    }

    // Random ripple of +-RIPPLE/2 dB on harmonics 2..63.
    if (v(S::ripple) > 0.0) {
        // The stream depends on both RIPPLE SEED and waveIndex, so each wave ripples differently,
        // and the same seed reproduces the same pattern.
        uint32_t s = truncatedSeed(settings.values[S::rippleSeed], 7919.0)
                   - static_cast<uint32_t>(waveIndex) * 1640531535u + 1u;
        for (int k = 2; k <= harmonics; ++k) {
            const double u = draw(s);
            // u in [0, 1) gives a factor between -RIPPLE/2 and +RIPPLE/2 dB. With RIPPLE 18, the
            // range is about 0.355 to 2.82.
            amp[k] = amp[k] * std::pow(10.0, (u - 0.5) * v(S::ripple) / 20.0);
        }
    }

    // Phases: one draw per harmonic whatever the settings, so harmonic j always takes the j-th draw.
    {
        // Seeded from waveIndex and PH SEED, separately from the ripple stream, so ripple settings
        // never shift the phase draws.
        uint32_t s = static_cast<uint32_t>(waveIndex) * 40503u + 7u + truncatedSeed(settings.values[S::phSeed], 104729.0);
        for (int j = 1; j <= harmonics; ++j) {
            double p = ph[j];
            if (j >= 2)
                p = p + (-pi * j * (j - 1) / 63.0 - p) * v(S::phSmooth); // toward low-crest-factor phases
            // With PH PEAK 1, every phase becomes pi/2, so each harmonic is a cosine and all of
            // them peak together at sample 0.
            p = p + (pi / 2.0 - p) * v(S::phPeak);
            const double u = draw(s);
            // PH RANDOM 1 adds a random offset in [-pi, pi).
            ph[j] = p + (u - 0.5) * v(S::phRandom) * (2.0 * pi);
        }
    }

    // Rebuilds the wave from harmonics 1..63 only, so any DC in the input is gone from here on.
    resynthesizeHarmonics(amp, ph, x, harmonics);

    // Warp: the first half-cycle goes into 0..m, the second into m..1.
    if (settings.values[S::warp] != 0.0f) {
        // WARP 0.5 gives m = 0.75. At n = 64 (t = 0.5), pos is 0.333 * 128, so the output reads
        // about input sample 42.7.
        const double m = (v(S::warp) + 1.0) * 0.5;
        double y[length];
        for (int n = 0; n < length; ++n) {
            const double t = n / 128.0;
            double pos = m > t ? t * 0.5 / m : (t - m) * 0.5 / (1.0 - m) + 0.5;
            pos = pos * 128.0;
            // pos stays below 128, so i0 is at most 127, and the neighbour index wraps to sample 0
            // across the period end.
            const int i0 = static_cast<int>(pos) % length;
            const double f = pos - std::floor(pos);
            y[n] = (1.0 - f) * x[i0] + f * x[(i0 + 1) % length];
        }
        std::copy(y, y + length, x);
    }

    {
        // Peak-normalises to +-1 so that FOLD and DRIVE act on a fixed input range. A silent wave
        // is left at zero rather than divided.
        double p = 0.0;
        for (double s : x)
            p = std::max(p, std::fabs(s));
        if (p > 0.0)
            for (double& s : x)
                s = s / p;
    }

    if (v(S::fold) > 0.0) {
        // k runs from pi/2 at FOLD 0 up to 4 pi at FOLD 1. For example, FOLD 0.5 gives 2.25 pi, so
        // a full-scale input folds over several times.
        const double k = (v(S::fold) * 7.0 + 1.0) * pi / 2.0;
        for (double& s : x)
            s = std::sin(k * s);
    }

    if (v(S::drive) > 0.0 || v(S::asym) != 0.0) {
        const double b = v(S::asym) * 0.5;
        const double gain = v(S::drive) * 15.0 + 1.0;
        // Subtracting tanh(b) keeps an input of 0 at 0 when ASYM biases the curve. DRIVE 1 raises
        // the gain to 16.
        const double offset = std::tanh(b);
        for (double& s : x)
            s = std::tanh(gain * s + b) - offset;
    }

    if (v(S::rectify) > 0.0) {
        const double r = v(S::rectify);
        for (double& s : x)
            s = (2.0 * std::fabs(s) - 1.0) * r + (1.0 - r) * s;
    }

    if (v(S::decimate) > 1.0) {
        // Holds the first sample of each block of d: with d = 4, y[5] = x[4]. Index n - n % d
        // never leaves 0..127.
        const int d = static_cast<int>(settings.values[S::decimate]);
        double y[length];
        for (int n = 0; n < length; ++n)
            y[n] = x[n - (n % d)];
        std::copy(y, y + length, x);
    }

    // One-pole low-pass on the periodic wave: a first pass only settles the state.
    if (v(S::smooth) > 0.0) {
        // SMOOTH 1 gives a coefficient of 0.05. The first pass starts from the last sample and
        // runs a whole period, so the second pass begins in the state the wrap-around would leave
        // and the wave stays seamless.
        const double a = 1.0 - v(S::smooth) * 0.95;
        double y = x[length - 1];
        for (int n = 0; n < length; ++n)
            y = y + (x[n] - y) * a;
        for (int n = 0; n < length; ++n) {
            y = y + (x[n] - y) * a;
            x[n] = y;
        }
    }

    // POST LIMIT 64 skips this stage. POST LIMIT 10 keeps harmonics 1..10, and resynthesis also
    // drops any DC the nonlinear stages added.
    if (v(S::postLimit) < 64.0) {
        analyzeHarmonics(x, amp, ph);
        resynthesizeHarmonics(amp, ph, x, static_cast<int>(settings.values[S::postLimit]));
    }

    // Removes DC, then measures the peak and RMS of the centred wave for the final gain.
    double mean = 0.0;
    for (double s : x)
        mean += s;
    mean = mean / 128.0;
    double p = 0.0;
    double sumSquares = 0.0;
    for (double& s : x) {
        s = s - mean;
        p = std::max(p, std::fabs(s));
        sumSquares += s * s;
    }
    const double rms = std::sqrt(sumSquares / 128.0);

    // A wave that is silent after centring is written as zeros, avoiding division by a near-zero
    // peak.
    if (p <= 1e-12) {
        std::fill(output, output + length, 0.0f);
        return;
    }

    const double rmsNorm = v(S::rmsNorm);
    // RMS NORM 0 normalises the peak to 1. At RMS NORM 1, a sine (peak 1, RMS 0.707) gets
    // min(0.707, 2) and ends with RMS 0.5; the 2/p cap stops spiky waves from exceeding a peak of
    // 2. LEVEL -6 dB then multiplies by about 0.5.
    const double g = std::pow(10.0, v(S::level) / 20.0)
                   * ((1.0 - rmsNorm) * (1.0 / p) + rmsNorm * std::min(0.5 / std::max(rms, 1e-9), 2.0 / p));

    const bool quantise = v(S::bits) < 24.0;
    // BITS 8 gives q = 127 levels per side; BITS 24 skips quantising entirely.
    const double q = std::pow(2.0, v(S::bits) - 1.0) - 1.0;
    for (int n = 0; n < length; ++n) {
        double value = g * x[n];
        if (quantise)
            value = std::round(value * q) / q;
        output[n] = static_cast<float>(value);
    }
}

WaveShaper::WaveShaper()
{
    // Copies the default-constructed settings, so a NaN that arrives before the first rebuild
    // falls back to TILT 1.5 and EXTEND 1.0, not to the table defaults.
    accepted = settings;
}

WaveShaper::~WaveShaper() = default;

void WaveShaper::setValue(int index, float value)
{
    // Bad indices and NaN are dropped without touching the stored value.
    if (index < 0 || index >= settingCount || std::isnan(value))
        return;
    const SettingInfo& row = settingTable[index];
    // Comparisons rather than std::clamp keep -0.0 as written.
    if (value < row.minimum)
        value = row.minimum;
    else if (value > row.maximum)
        value = row.maximum;
    // Only the store is guarded; clamping reads nothing but the constant table.
    std::lock_guard<std::recursive_mutex> lock(mutex);
    settings.values[index] = value;
}

void WaveShaper::setSettings(const Settings& values)
{
    // Holding the lock across all 33 rows means another locked reader sees either none or all of
    // the new values. The recursive mutex lets setValue lock again.
    std::lock_guard<std::recursive_mutex> lock(mutex);
    for (int i = 0; i < settingCount; ++i)
        setValue(i, values.values[i]);
}

WaveShaper::Settings WaveShaper::getSettings() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return settings;
}

WaveBank* WaveShaper::rebuild()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return rebuildLocked();
}

WaveBank* WaveShaper::rebuildLocked()
{
    // A value written around the setters keeps the rule: NaN falls back, the rest is clamped.
    for (int i = 0; i < settingCount; ++i) {
        float& value = settings.values[i];
        if (std::isnan(value))
            value = accepted.values[i];
        else if (value < settingTable[i].minimum)
            value = settingTable[i].minimum;
        else if (value > settingTable[i].maximum)
            value = settingTable[i].maximum;
    }
    // Copied after cleaning, so accepted never holds NaN or out-of-range values.
    accepted = settings;

    // Rotate 0, 1, 2, ... but skip the banks the engine may be reading.
    int next = -1;
    for (int step = 1; step <= outputCount; ++step) {
        // The first rebuild, with lastOutput at -1, tries bank 0 first. After bank 2 it tries 0,
        // then 1, then 2.
        const int candidate = (lastOutput + step + outputCount) % outputCount;
        const WaveBank* bank = outputs[candidate].get();
        // An empty slot is always free. A filled one is free unless the engine may still hold it
        // as the pending or adopted bank.
        if (bank == nullptr || (bank != sent && bank != adopted)) {
            next = candidate;
            break;
        }
    }
    if (next < 0)
        next = (lastOutput + 1 + outputCount) % outputCount; // unreachable: at most two banks are busy
    lastOutput = next;
    if (!outputs[next])
        outputs[next] = std::make_unique<WaveBank>();

    WaveBank& out = *outputs[next];
    float shaped[WaveBank::waveLength];
    for (int w = 0; w < WaveBank::waveCount; ++w) {
        // Each wave passes its own index, so the ripple and phase streams differ from wave to
        // wave.
        shapeWave(source.waves[w], w, accepted, shaped);
        std::copy(shaped, shaped + WaveBank::waveLength, out.waves[w]);
    }
    lastShaped = &out;
    return lastShaped;
}

void WaveShaper::publish(std::atomic<WaveBank*>& pending, WaveBank& builtIn)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    publishLocked(pending, builtIn);
}

void WaveShaper::rebuildAndPublish(std::atomic<WaveBank*>& pending, WaveBank& builtIn)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // When off, no shaping runs, and publishLocked hands over the built-in bank instead.
    if (on.load())
        rebuildLocked();
    publishLocked(pending, builtIn);
}

void WaveShaper::publishLocked(std::atomic<WaveBank*>& pending, WaveBank& builtIn)
{
    WaveBank* bank = &builtIn;
    if (on.load())
        bank = lastShaped != nullptr ? lastShaped : rebuildLocked();
    WaveBank* previous = pending.exchange(bank);
    // Null back means the engine took what we sent last, so it no longer reads the bank it had before.
    // A bank back means it was never taken, and the engine still reads `adopted`.
    if (previous == nullptr)
        adopted = sent;
    // Recorded after the exchange, so the next rebuild can skip this bank.
    sent = bank;
}

void WaveShaper::save()
{
}

} // namespace velmora::dsp
