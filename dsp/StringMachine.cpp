/*
 * Renders a string layer and blends it into the main stereo bus. Each StringsVoice steps a linear
 * envelope and two saw phases, one at twice the other's rate, per sample, then renders both
 * correction-smoothed saws for the whole block. StringMachine sums voice outputs into a mono
 * strings bus; mixStrings runs the main bus through mainEnsemble with level compensation, copies
 * the strings bus to both sides, filters it in StringsBody, widens it in stringsEnsemble and
 * crossfades it in. Ensemble is a modulated delay with six cubic-interpolated taps driven by two
 * sine LFOs. The hot loops are single inline bodies compiled for several targets and picked at run
 * time by vectorPath. addVoice only accumulates, so clearBus must precede a block's voices, and
 * prepare must set the rate before any processing.
 */
#include "StringMachine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "VectorPath.h"

namespace velmora::dsp {

namespace {

constexpr double pi = 3.141592653589793;
constexpr double twoPi = 6.283185307179586;

// Cosine and sine of the ensemble taps' offsets from their LFO: 2 pi j / 3, then the same plus pi / 3.
struct TapAngles {
    double cosine[6];
    double sine[6];
};

// Angles for j = 0..2 are 0, 2π/3 and 4π/3, and for j = 3..5 they are π/3, π and 5π/3; j = 0 has
// angle 0, which is why the tap code uses the LFO's own sine there.
const TapAngles tapAngles = [] {
    TapAngles a{};
    for (int j = 0; j < 6; ++j) {
        const double u = twoPi * static_cast<double>(j % 3) / 3.0 + (j < 3 ? 0.0 : pi / 3.0);
        a.cosine[j] = std::cos(u);
        a.sine[j] = std::sin(u);
    }
    return a;
}();

} // namespace

// ---------------------------------------------------------------------------------------------
// StringsVoice

namespace {

#define VELMORA_STRINGS_INLINE inline __attribute__((always_inline))

// Per-block saw constants: the two phase increments (also the correction widths), their gains and
// the loudness normalization.
struct StringsSawMix {
    double inc8, inc4, g8, g4, norm;
};

// cond ? a : b as a bit mask, so that the sample loop keeps no branch.
VELMORA_STRINGS_INLINE double pick(bool cond, double a, double b)
{
    // Negating 0 or 1 gives all-zero or all-one bits, so the and/or keeps exactly one operand's
    // bits.
    const std::uint64_t mask = -static_cast<std::uint64_t>(cond);
    return std::bit_cast<double>((std::bit_cast<std::uint64_t>(a) & mask) | (std::bit_cast<std::uint64_t>(b) & ~mask));
}

// Naive saw with the two-sample step correction on either side of the wrap; both sides share one
// division, the correction is taken only inside its window.
VELMORA_STRINGS_INLINE double saw(double p, double d)
{
    // At the wrap both corrections meet at zero: as p→0, t→0 and −1 − (−1) = 0; as p→1, t→0 and 1
    // − 1 = 0. With d at zero neither window opens, and the plain saw is returned.
    const double s = 2.0 * p - 1.0;
    const bool rising = p < d;
    const bool falling = p > 1.0 - d;
    const double t = pick(rising, p, p - 1.0) / d;
    const double corrected = pick(rising, s - (2.0 * t - t * t - 1.0), s - (t * t + 2.0 * t + 1.0));
    return pick(rising || falling, corrected, s);
}

VELMORA_STRINGS_INLINE void sawsBody(const StringsSawMix& m, const double* __restrict p8, const double* __restrict p4,
                                     const double* __restrict env, float* __restrict out)
{
    // Always runs over the full blockSize, so every array must hold that many samples.
    for (int n = 0; n < blockSize; ++n) {
        const double saw8 = saw(p8[n], m.inc8);
        const double saw4 = saw(p4[n], m.inc4);
        out[n] = static_cast<float>((saw4 * m.g4 + saw8 * m.g8) * m.norm * env[n]);
    }
}

void sawsBaseline(const StringsSawMix& m, const double* p8, const double* p4, const double* e, float* out)
{
    sawsBody(m, p8, p4, e, out);
}
#if VELMORA_WIDE_PATH
VELMORA_AVX2_TARGET void sawsAvx2(const StringsSawMix& m, const double* p8, const double* p4, const double* e, float* out)
{
    sawsBody(m, p8, p4, e, out);
}
VELMORA_AVX512_TARGET void sawsAvx512(const StringsSawMix& m, const double* p8, const double* p4, const double* e,
                                      float* out)
{
    sawsBody(m, p8, p4, e, out);
}
#endif

void stringsSaws(const StringsSawMix& m, const double* p8, const double* p4, const double* env, float* out)
{
#if VELMORA_WIDE_PATH
    // Every branch runs the same sawsBody, compiled for a different target.
    switch (vectorPath()) {
    case VectorPath::avx512: sawsAvx512(m, p8, p4, env, out); return;
    case VectorPath::avx2: sawsAvx2(m, p8, p4, env, out); return;
    default: break;
    }
#endif
    sawsBaseline(m, p8, p4, env, out);
}

} // namespace

void StringsVoice::prepare(double sampleRate)
{
    inverseSampleRate = 1.0 / sampleRate;
    reset();
}

void StringsVoice::reset()
{
    phase8 = 0.0;
    phase4 = 0.0;
    envelope = 0.0;
    frequency = 0.0;
    // targetFrequency and the knob copies are left as they are.
    state = idle;
}

void StringsVoice::startRelease()
{
    // An idle voice stays idle; attack and sustain both go to release, which falls linearly from
    // the current level.
    if (state != idle)
        state = release;
}

void StringsVoice::process(float* out, float glide)
{
    // Pitch glide is a one-pole step per block, not per sample; glide 1 jumps straight to the
    // target.
    frequency += (targetFrequency - frequency) * static_cast<double>(glide);

    const double a = static_cast<double>(attackKnob);
    const double r = static_cast<double>(releaseKnob);
    // Attack from 0 to 1 takes 8a³ + 0.004 s: 4 ms at knob 0, 1.004 s at 0.5, 8.004 s at 1.
    const double attackStep = inverseSampleRate / (8.0 * a * a * a + 0.004);
    // Release from full level takes 12r^2.5 + 0.05 s, about 2.17 s at 0.5; from a lower level it
    // ends sooner because the step is fixed.
    const double releaseStep = inverseSampleRate / (12.0 * std::pow(r, 2.5) + 0.05);

    const double mix = static_cast<double>(registerMix);
    // Register crossfade: mix 0 plays only the lower saw, 1 only the upper, and 0.5 both at full
    // gain, where norm scales the pair by 1/1.5.
    const double g8 = std::min(1.0, 2.0 * (1.0 - mix));
    const double g4 = std::min(1.0, 2.0 * mix);
    const double norm = 1.0 / std::max(1.0, 0.75 * (g8 + g4));

    double f = frequency;
    if (bendRatio != 1.0)
        f *= bendRatio;
    double inc = f * inverseSampleRate;
    double inc4 = 2.0 * inc;
    // High keys with a wide bend (or a low sample rate) would push a saw past Nyquist, where the
    // step correction breaks down and one wrap per sample no longer keeps the phase in range.
    if (!(inc <= maxIncrement))
        inc = maxIncrement;
    if (!(inc4 <= maxIncrement))
        inc4 = maxIncrement;
    // Negative increments, from a negative bend or frequency, stop the phases rather than running
    // them backward; the negated tests above also turn NaN into maxIncrement.
    if (!(inc >= 0.0))
        inc = 0.0;
    if (!(inc4 >= 0.0))
        inc4 = 0.0;

    // The envelope and both phases step sample by sample; the saws then go over the whole block as
    // vector code.
    alignas(64) double env[blockSize], p8[blockSize], p4[blockSize];
    for (int n = 0; n < blockSize; ++n) {
        // Sustain and idle leave the envelope where it is.
        if (state == attack) {
            envelope += attackStep;
            if (envelope >= 1.0) {
                envelope = 1.0;
                state = sustain;
            }
        } else if (state == release) {
            envelope -= releaseStep;
            if (envelope <= 0.0) {
                envelope = 0.0;
                state = idle;
            }
        }
        phase8 += inc;
        if (phase8 >= 1.0)
            phase8 -= 1.0;
        phase4 += inc4;
        if (phase4 >= 1.0)
            phase4 -= 1.0;
        env[n] = envelope;
        p8[n] = phase8;
        p4[n] = phase4;
    }
    const StringsSawMix mixing{inc, inc4, g8, g4, norm};
    // The saws get the clamped increments, so each correction width matches the actual phase step.
    stringsSaws(mixing, p8, p4, env, out);
}

// ---------------------------------------------------------------------------------------------
// StringsBody

void StringsBody::design()
{
    {
        // High-pass in audio-EQ-cookbook form with every coefficient divided by a0; both channels
        // share the design but keep separate state.
        const double w = 1690.1768476313086 / sampleRate;
        const double alpha = std::sin(w) / 0.86;
        const double cw = std::cos(w);
        const double a0 = 1.0 + alpha;
        Biquad hp;
        hp.b0 = (1.0 + cw) / 2.0 / a0;
        hp.b2 = hp.b0;
        hp.b1 = -(1.0 + cw) / a0;
        hp.a1 = -2.0 * cw / a0;
        hp.a2 = (1.0 - alpha) / a0;
        for (Channel& c : channels) {
            c.highPass.b0 = hp.b0;
            c.highPass.b1 = hp.b1;
            c.highPass.b2 = hp.b2;
            c.highPass.a1 = hp.a1;
            c.highPass.a2 = hp.a2;
        }
    }
    {
        // Peaking boost with A = 10^(dB/40), about 1.259 at 4 dB; in this shape b1 and a1 are
        // equal, so one value fills both.
        const double A = std::pow(10.0, peakGainDb / 40.0);
        const double w = 4209.734155810323 / sampleRate;
        const double alpha = std::sin(w) / 2.44;
        const double cw = std::cos(w);
        const double a0 = 1.0 + alpha / A;
        const double b0 = (1.0 + alpha * A) / a0;
        const double b1 = -2.0 * cw / a0;
        const double b2 = (1.0 - alpha * A) / a0;
        const double a2 = (1.0 - alpha / A) / a0;
        for (Channel& c : channels) {
            c.peak.b0 = b0;
            c.peak.b1 = b1;
            c.peak.a1 = b1;
            c.peak.b2 = b2;
            c.peak.a2 = a2;
        }
    }
    designTone();
}

void StringsBody::designTone()
{
    // Low-pass corner is 12763 Hz at tone 0.45 and about 2.68 kHz at tone 0; the 0.45-of-rate cap
    // (21.6 kHz at 48 kHz) takes over from tone ≈ 0.6.
    const double fc = std::min(0.45 * sampleRate, 12763.0 * std::pow(2.0, (tone - 0.45) * 5.0));
    const double w = twoPi * fc / sampleRate;
    const double alpha = std::sin(w) / 1.14;
    const double cw = std::cos(w);
    const double a0 = 1.0 + alpha;
    const double b0 = (1.0 - cw) / 2.0 / a0;
    const double b1 = (1.0 - cw) / a0;
    const double a1 = -2.0 * cw / a0;
    const double a2 = (1.0 - alpha) / a0;
    for (Channel& c : channels) {
        c.lowPass.b0 = b0;
        c.lowPass.b1 = b1;
        c.lowPass.b2 = b0;
        c.lowPass.a1 = a1;
        c.lowPass.a2 = a2;
    }
}

void StringsBody::clearState()
{
    // Zeroes the delay state of all three stages in both channels and leaves the coefficients.
    for (Channel& c : channels)
        for (Biquad* b : { &c.highPass, &c.peak, &c.lowPass })
            b->z1 = b->z2 = 0.0;
}

void StringsBody::process(float* left, float* right, int count)
{
    // From here on, setParameters sets only targetTone, and the tone glides here instead of
    // jumping.
    firstBlock = false;
    Channel& l = channels[0];
    Channel& r = channels[1];
    for (int n = 0; n < count; ++n) {
        // While the tone glides, the low-pass is redesigned every sample; snapping within 1e-4
        // ends the redesigns.
        if (tone != targetTone) {
            tone += (targetTone - tone) * toneCoef;
            if (std::fabs(targetTone - tone) < 1e-4)
                tone = targetTone;
            designTone();
        }
        left[n] = static_cast<float>(l.lowPass.process(l.peak.process(l.highPass.process(static_cast<double>(left[n])))));
        right[n] = static_cast<float>(r.lowPass.process(r.peak.process(r.highPass.process(static_cast<double>(right[n])))));
    }
}

// ---------------------------------------------------------------------------------------------
// Ensemble

namespace {

// What the taps need of one block, sample by sample.
struct EnsembleBlock {
    alignas(64) double amount[blockSize];
    alignas(64) double sweep[blockSize];
    alignas(64) double sinSlow[blockSize];
    alignas(64) double cosSlow[blockSize];
    alignas(64) double sinFast[blockSize];
    alignas(64) double cosFast[blockSize];
    alignas(64) double writePosition[blockSize];
    // Ring length and per-block depth scales; slowScale and fastScale are multiplied by each
    // sample's sweep.
    std::int32_t lineLength;
    double baseDelay, slowScale, fastScale;
};

// Cubic read of the ring at a position writePos - d, in samples (d below the ring's length).
inline double readCubic(const float* buf, int32_t N, double position)
{
    // Four-point cubic Hermite interpolation around i, with neighbours i−1, i+1 and i+2 wrapped
    // into the ring; f = 0 returns buf[i] exactly.
    while (position < 0.0)
        position += static_cast<double>(N);
    int32_t i = static_cast<int32_t>(position);
    const double f = position - static_cast<double>(i);
    if (i >= N)
        i -= N; // a position a hair below 0 can round up to N after the wrap
    const int32_t im1 = i == 0 ? N - 1 : i - 1;
    const int32_t i1 = i + 1 >= N ? i + 1 - N : i + 1;
    const int32_t i2 = i + 2 >= N ? i + 2 - N : i + 2;
    const double x0 = buf[i];
    const double xm1 = buf[im1];
    const double x1 = buf[i1];
    const double x2 = buf[i2];
    const double c1 = 0.5 * (x1 - xm1);
    const double c2 = xm1 - 2.5 * x0 + 2.0 * x1 - 0.5 * x2;
    const double c3 = 1.5 * (x0 - x1) + 0.5 * (x2 - xm1);
    return ((c3 * f + c2) * f + c1) * f + x0;
}

#define VELMORA_ENSEMBLE_INLINE inline __attribute__((always_inline))

// The six taps of a block in three passes: their read positions as vector code, the ring reads one
// by one (the wrap arithmetic of readCubic, for delays shorter than the ring), then the cubic and
// the mix as vector code again, in readCubic's and process's order of operations.
VELMORA_ENSEMBLE_INLINE void tapsBody(const EnsembleBlock& b, const float* __restrict buf, float* __restrict left,
                                      float* __restrict right)
{
    constexpr int tapCount = 6; // left 0..2, right 3..5
    const std::int32_t N = b.lineLength;
    const double baseDelay = b.baseDelay;
    const double slowScale = b.slowScale;
    const double fastScale = b.fastScale;
    const TapAngles& taps = tapAngles;
    alignas(64) double position[tapCount][blockSize];
    for (int n = 0; n < blockSize; ++n) {
        // Each delay is baseDelay plus both depths scaled by 1 ± a sine, so it lies between
        // baseDelay and baseDelay + 2·(slow + fast) depths.
        const double fastDepth = fastScale * b.sweep[n];
        const double slowDepth = slowScale * b.sweep[n];
        const double sinSlow = b.sinSlow[n];
        const double cosSlow = b.cosSlow[n];
        const double sinFast = b.sinFast[n];
        const double cosFast = b.cosFast[n];
        const double head = b.writePosition[n];
#pragma GCC unroll 3
        for (int j = 0; j < 3; ++j) {
            const double ss = j == 0 ? sinSlow : sinSlow * taps.cosine[j] + cosSlow * taps.sine[j];
            const double sf = j == 0 ? sinFast : sinFast * taps.cosine[j] + cosFast * taps.sine[j];
            const double sf3 = sinFast * taps.cosine[j + 3] + cosFast * taps.sine[j + 3];
            const double ss3 = sinSlow * taps.cosine[j + 3] + cosSlow * taps.sine[j + 3];
            const double dL = (1.0 + ss) * slowDepth + baseDelay + (1.0 + sf) * fastDepth;
            // Right taps take the fast LFO with the opposite sign and offsets shifted by π/3, so
            // the two sides move differently.
            const double dR = (1.0 - sf3) * fastDepth + (1.0 + ss3) * slowDepth + baseDelay;
            position[j][n] = head - dL;
            position[j + 3][n] = head - dR;
        }
    }

    alignas(64) double frac[tapCount][blockSize], xm1[tapCount][blockSize], x0[tapCount][blockSize],
        x1[tapCount][blockSize], x2[tapCount][blockSize];
    for (int t = 0; t < tapCount; ++t)
        for (int n = 0; n < blockSize; ++n) {
            double p = position[t][n];
            // One wrap is enough because every delay is shorter than the ring, so a position is
            // less than one ring length below zero.
            if (p < 0.0)
                p += static_cast<double>(N);
            std::int32_t i = static_cast<std::int32_t>(p);
            frac[t][n] = p - static_cast<double>(i);
            if (i >= N)
                i -= N;
            x0[t][n] = buf[i];
            xm1[t][n] = buf[i == 0 ? N - 1 : i - 1];
            x1[t][n] = buf[i + 1 >= N ? i + 1 - N : i + 1];
            x2[t][n] = buf[i + 2 >= N ? i + 2 - N : i + 2];
        }

    alignas(64) double value[tapCount][blockSize];
    for (int t = 0; t < tapCount; ++t)
        for (int n = 0; n < blockSize; ++n) {
            const double f = frac[t][n];
            const double c1 = 0.5 * (x1[t][n] - xm1[t][n]);
            const double c2 = xm1[t][n] - 2.5 * x0[t][n] + 2.0 * x1[t][n] - 0.5 * x2[t][n];
            const double c3 = 1.5 * (x0[t][n] - x1[t][n]) + 0.5 * (x2[t][n] - xm1[t][n]);
            value[t][n] = ((c3 * f + c2) * f + c1) * f + x0[t][n];
        }

    for (int n = 0; n < blockSize; ++n) {
        double sumL = 0.0;
        double sumR = 0.0;
        for (int j = 0; j < 3; ++j) {
            sumL += value[j][n];
            sumR += value[j + 3][n];
        }
        const double amount = b.amount[n];
        // Dry falls to 0.3 at full amount, while the three taps' sum is added in proportion to
        // amount.
        const double dry = 1.0 - 0.7 * amount;
        left[n] = static_cast<float>(static_cast<double>(left[n]) * dry + sumL * amount * 0.5882352941176471);
        right[n] = static_cast<float>(static_cast<double>(right[n]) * dry + sumR * amount * 0.5882352941176471);
    }
}

void tapsBaseline(const EnsembleBlock& b, const float* buf, float* l, float* r) { tapsBody(b, buf, l, r); }
#if VELMORA_WIDE_PATH
VELMORA_AVX2_TARGET void tapsAvx2(const EnsembleBlock& b, const float* buf, float* l, float* r) { tapsBody(b, buf, l, r); }
VELMORA_AVX512_TARGET void tapsAvx512(const EnsembleBlock& b, const float* buf, float* l, float* r)
{
    tapsBody(b, buf, l, r);
}
#endif

// Sine and cosine of a block of LFO phases, in place of the phases (sine) and into cosine: the library's
// at the block's first phase and after each wrap, the rest by angle addition with the short step
// from there, whose sine and cosine series end far below double precision.
VELMORA_ENSEMBLE_INLINE void lfoSinesBody(const double* __restrict anchorSin, const double* __restrict anchorCos,
                                          const double* __restrict step, double* __restrict sine,
                                          double* __restrict cosine)
{
    for (int n = 0; n < blockSize; ++n) {
        const double d = step[n];
        const double d2 = d * d;
        // Nested Horner forms of the sine series through d^11 and the cosine series through d^12.
        const double sinStep =
            d * (1.0 - d2 / 6.0 * (1.0 - d2 / 20.0 * (1.0 - d2 / 42.0 * (1.0 - d2 / 72.0 * (1.0 - d2 / 110.0)))));
        const double cosStep =
            1.0 - d2 / 2.0 * (1.0 - d2 / 12.0 * (1.0 - d2 / 30.0 * (1.0 - d2 / 56.0 * (1.0 - d2 / 90.0 * (1.0 - d2 / 132.0)))));
        sine[n] = anchorSin[n] * cosStep + anchorCos[n] * sinStep;
        cosine[n] = anchorCos[n] * cosStep - anchorSin[n] * sinStep;
    }
}

void lfoSinesBaseline(const double* as, const double* ac, const double* st, double* s, double* c)
{
    lfoSinesBody(as, ac, st, s, c);
}
#if VELMORA_WIDE_PATH
VELMORA_AVX2_TARGET void lfoSinesAvx2(const double* as, const double* ac, const double* st, double* s, double* c)
{
    lfoSinesBody(as, ac, st, s, c);
}
VELMORA_AVX512_TARGET void lfoSinesAvx512(const double* as, const double* ac, const double* st, double* s, double* c)
{
    lfoSinesBody(as, ac, st, s, c);
}
#endif

// phaseInSineOut holds the phases on entry and their sines on return.
void lfoSines(double* phaseInSineOut, double* cosine)
{
    alignas(64) double anchorSin[blockSize], anchorCos[blockSize], step[blockSize];
    double anchor = 0.0, s = 0.0, c = 1.0;
    for (int n = 0; n < blockSize; ++n) {
        const double phase = phaseInSineOut[n];
        // Anchors at the first sample and wherever the phase dropped from a wrap, so step never
        // goes negative and stays within one block's advance.
        if (n == 0 || phase < phaseInSineOut[n - 1]) {
            anchor = phase;
            s = std::sin(phase);
            c = std::cos(phase);
        }
        anchorSin[n] = s;
        anchorCos[n] = c;
        step[n] = phase - anchor;
    }
#if VELMORA_WIDE_PATH
    switch (vectorPath()) {
    case VectorPath::avx512: lfoSinesAvx512(anchorSin, anchorCos, step, phaseInSineOut, cosine); return;
    case VectorPath::avx2: lfoSinesAvx2(anchorSin, anchorCos, step, phaseInSineOut, cosine); return;
    default: break;
    }
#endif
    lfoSinesBaseline(anchorSin, anchorCos, step, phaseInSineOut, cosine);
}

void ensembleTaps(const EnsembleBlock& b, const float* buf, float* left, float* right)
{
#if VELMORA_WIDE_PATH
    switch (vectorPath()) {
    case VectorPath::avx512: tapsAvx512(b, buf, left, right); return;
    case VectorPath::avx2: tapsAvx2(b, buf, left, right); return;
    default: break;
    }
#endif
    tapsBaseline(b, buf, left, right);
}

} // namespace

void Ensemble::prepare(double newSampleRate)
{
    sampleRate = newSampleRate;
    // 50 ms of history plus 8 spare samples, 2408 at 48 kHz, well beyond the deepest tap.
    line.assign(static_cast<size_t>(static_cast<int64_t>(0.05 * sampleRate)) + 8, 0.0f);
    writePos = 0;
    slowPhase = 0.0;
    fastPhase = 0.0;
    amount = targetAmount;
    sweep = targetSweep;
    // Until the first process call, setKnob jumps amount and sweep instead of gliding.
    firstBlock = true;
    // Per-sample one-pole coefficient with a 20 ms time constant.
    smoothing = 1.0 - std::exp(-1.0 / (sampleRate * 0.02));
}

void Ensemble::setKnob(double knob)
{
    targetAmount = std::min(1.0, std::max(0.0, knob));
    // Sweep scales the modulation depth: 0.6 at knob 0, 1.0 at 0.5 and 1.4 at 1.
    targetSweep = std::max(0.0, 0.8 * knob + 0.6);
    if (firstBlock) {
        amount = targetAmount;
        sweep = targetSweep;
    }
}

void Ensemble::process(float* left, float* right, int count)
{
    firstBlock = false;
    const int32_t N = static_cast<int32_t>(line.size());
    if (N == 0)
        return;
    float* const buf = line.data();

    // Bypass once the knob is off and the glide has nearly ended: the audio is left untouched, but
    // the ring keeps taking the mono sum so the taps find current history when the effect returns.
    if (targetAmount <= 0.0 && amount < 1e-4) {
        amount = 0.0;
        for (int n = 0; n < count; ++n) {
            buf[writePos] = (left[n] + right[n]) * 0.5f;
            if (++writePos >= N)
                writePos = 0;
        }
        return;
    }

    const double baseDelay = 0.004 * sampleRate;
    // The taps reach at most baseDelay + 2 (slow + fast) depths back, far more than a block: the
    // samples they read were all written before the block, so the block's writes can go first and
    // the taps then run over the whole block at once.
    const double longestTap = baseDelay + 2.0 * sampleRate * (8e-4 + 6e-5) * std::max(sweep, targetSweep) + 4.0;
    // Example at 48 kHz with sweep 1.4: longestTap = 192 + 2·48000·8.6e-4·1.4 + 4 ≈ 311.6, well
    // inside the 2408-sample ring; blocks of any other length take the per-sample path.
    if (count != blockSize || static_cast<double>(count) + longestTap >= static_cast<double>(N)) {
        processPerSample(left, right, count);
        return;
    }

    EnsembleBlock b;
    b.lineLength = N;
    b.baseDelay = baseDelay;
    b.slowScale = sampleRate * 8e-4;
    b.fastScale = sampleRate * 6e-5;
    for (int n = 0; n < count; ++n) {
        amount += (targetAmount - amount) * smoothing;
        sweep += (targetSweep - sweep) * smoothing;
        buf[writePos] = (left[n] + right[n]) * 0.5f;
        b.amount[n] = amount;
        b.sweep[n] = sweep;
        b.writePosition[n] = static_cast<double>(writePos);
        b.sinSlow[n] = slowPhase; // the phases for now; lfoSines turns them into sines and cosines
        b.sinFast[n] = fastPhase;
        slowPhase += 3.958406743523139 / sampleRate;
        fastPhase += 43.35397861953915 / sampleRate;
        // Phases are in radians and wrap once past 2π; lfoSines sees the wrap as a drop in phase.
        if (slowPhase > twoPi)
            slowPhase -= twoPi;
        if (fastPhase > twoPi)
            fastPhase -= twoPi;
        if (++writePos >= N)
            writePos = 0;
    }
    lfoSines(b.sinSlow, b.cosSlow);
    lfoSines(b.sinFast, b.cosFast);
    // Runs after all of the block's writes, with each sample's taps placed against that sample's
    // stored write position.
    ensembleTaps(b, buf, left, right);
}

void Ensemble::processPerSample(float* left, float* right, int count)
{
    const int32_t N = static_cast<int32_t>(line.size());
    float* const buf = line.data();
    const double baseDelay = 0.004 * sampleRate;
    // Reads against the current write position, which already holds this sample when the taps run.
    auto readAt = [buf, N, this](double d) { return readCubic(buf, N, static_cast<double>(writePos) - d); };

    // The taps sit at fixed angles from the two LFOs: one sine and cosine per LFO and sample, and
    // every tap's sine by angle addition.
    const TapAngles& taps = tapAngles;
    for (int n = 0; n < count; ++n) {
        amount += (targetAmount - amount) * smoothing;
        sweep += (targetSweep - sweep) * smoothing;
        buf[writePos] = (left[n] + right[n]) * 0.5f;
        const double fastDepth = sampleRate * 6e-5 * sweep;
        const double slowDepth = sampleRate * 8e-4 * sweep;
        const double dry = 1.0 - 0.7 * amount;
        const double sinSlow = std::sin(slowPhase);
        const double cosSlow = std::cos(slowPhase);
        const double sinFast = std::sin(fastPhase);
        const double cosFast = std::cos(fastPhase);
        double sumL = 0.0;
        double sumR = 0.0;
        for (int j = 0; j < 3; ++j) {
            const double ss = j == 0 ? sinSlow : sinSlow * taps.cosine[j] + cosSlow * taps.sine[j];
            const double sf = j == 0 ? sinFast : sinFast * taps.cosine[j] + cosFast * taps.sine[j];
            const double sf3 = sinFast * taps.cosine[j + 3] + cosFast * taps.sine[j + 3];
            const double ss3 = sinSlow * taps.cosine[j + 3] + cosSlow * taps.sine[j + 3];
            const double dL = (1.0 + ss) * slowDepth + baseDelay + (1.0 + sf) * fastDepth;
            const double dR = (1.0 - sf3) * fastDepth + (1.0 + ss3) * slowDepth + baseDelay;
            sumL += readAt(dL);
            sumR += readAt(dR);
        }
        left[n] = static_cast<float>(static_cast<double>(left[n]) * dry + sumL * amount * 0.5882352941176471);
        right[n] = static_cast<float>(static_cast<double>(right[n]) * dry + sumR * amount * 0.5882352941176471);
        slowPhase += 3.958406743523139 / sampleRate;
        fastPhase += 43.35397861953915 / sampleRate;
        if (slowPhase > twoPi)
            slowPhase -= twoPi;
        if (fastPhase > twoPi)
            fastPhase -= twoPi;
        if (++writePos >= N)
            writePos = 0;
    }
}

// ---------------------------------------------------------------------------------------------
// StringMachine

void StringMachine::prepare(double sampleRate)
{
    stringsBody.sampleRate = sampleRate;
    // The body starts at its target tone, and firstBlock lets setParameters jump it until audio
    // runs.
    stringsBody.tone = stringsBody.targetTone;
    stringsBody.firstBlock = true;
    // Per-sample tone glide coefficient with a 20 ms time constant.
    stringsBody.toneCoef = 1.0 - std::exp(-1.0 / (0.02 * sampleRate));
    stringsBody.clearState();
    stringsBody.design();
    stringsEnsemble.prepare(sampleRate);
    mainEnsemble.prepare(sampleRate);
    std::fill(std::begin(stringsBusLeft), std::end(stringsBusLeft), 0.0f);
    std::fill(std::begin(stringsBusRight), std::end(stringsBusRight), 0.0f);
    levelCompensation = 1.0f;
    // Per-call step of the strings mix: at 48 kHz 32/960 ≈ 0.033, so a full 0-to-1 move takes 30
    // calls.
    stringsMixStep = static_cast<float>(32.0 / (0.02 * sampleRate));
}

bool StringMachine::setParameters(float strMix, float strRegister, float strTone, float strEnsemble,
                                  float strAttack, float strRelease, float ensembleA, bool snap)
{
    bool switchedOn = false;
    // Switching on starts the layer silent with the main bus at full gain, so mixStrings fades it
    // in.
    if (strMix > 0.0f) {
        if (!stringsActive) {
            switchedOn = true;
            stringsMainGain = 1.0f;
            stringsLayerGain = 0.0f;
            stringsMix = 0.0f;
            stringsActive = true;
        }
    } else if (snap) {
        stringsActive = false;
    }

    stringsRegister = strRegister;
    stringsAttack = strAttack;
    stringsRelease = strRelease;

    const double t = std::min(1.0, std::max(0.0, static_cast<double>(strTone)));
    // Redesigns only when the tone target or the peak gain has moved; the peak gain is held at 4
    // dB.
    if (std::fabs(t - stringsBody.targetTone) >= 1e-9 || std::fabs(stringsBody.peakGainDb - 4.0) >= 1e-9) {
        stringsBody.targetTone = t;
        if (stringsBody.firstBlock) {
            stringsBody.tone = t;
            stringsBody.peakGainDb = 4.0;
            stringsBody.design();
        } else if (stringsBody.peakGainDb != 4.0) {
            stringsBody.peakGainDb = 4.0;
            stringsBody.design();
        }
    }

    stringsEnsemble.setKnob(static_cast<double>(strEnsemble));
    mainEnsemble.setKnob(static_cast<double>(ensembleA));

    // On a snap the compensation jumps to the current ensemble amount, so mixStrings applies it
    // without a ramp.
    if (snap)
        levelCompensation = 1.0f + 0.45f * static_cast<float>(mainEnsemble.amount);
    return switchedOn;
}

void StringMachine::handTo(StringsVoice& voice) const
{
    // The voice reads these copies in its next process call.
    voice.registerMix = stringsRegister;
    voice.attackKnob = stringsAttack;
    voice.releaseKnob = stringsRelease;
}

void StringMachine::clearBus()
{
    // Only the left bus accumulates voices; mixStrings overwrites the right with a copy.
    std::fill(std::begin(stringsBusLeft), std::end(stringsBusLeft), 0.0f);
}

void StringMachine::addVoice(const float* stringsOut)
{
    // Sums one mono voice block into the strings bus.
    for (int n = 0; n < blockSize; ++n)
        stringsBusLeft[n] += stringsOut[n];
}

bool StringMachine::mixStrings(float* busLeft, float* busRight, float strMix, float strLevel, bool subBlockRendered)
{
    mainEnsemble.process(busLeft, busRight, blockSize);

    // Main-bus gain compensation rises with the ensemble amount, up to 1.45 at full.
    const float c = static_cast<float>(mainEnsemble.amount) * 0.45f + 1.0f;
    if (c == levelCompensation) {
        if (c != 1.0f) {
            for (int n = 0; n < blockSize; ++n) {
                busLeft[n] *= c;
                busRight[n] *= c;
            }
        }
    } else {
        // A changed compensation ramps linearly over the block and reaches the new value at n =
        // 31.
        for (int n = 0; n < blockSize; ++n) {
            const float g = levelCompensation + (c - levelCompensation) * static_cast<float>(n + 1) * 0.03125f;
            busLeft[n] *= g;
            busRight[n] *= g;
        }
        levelCompensation = c;
    }

    if (!stringsActive)
        return false;

    const float m = strMix;
    // If the strings were rendered this block and the knob is more than one step away, the mix
    // moves one step per call; otherwise it jumps to the knob.
    if (subBlockRendered && std::fabs(m - stringsMix) > stringsMixStep)
        stringsMix += m > stringsMix ? stringsMixStep : -stringsMixStep;
    else
        stringsMix = m;

    // Up to mix 0.5 the main bus stays at full gain while the layer rises; above that the main bus
    // falls. Example: mix 0.25 gives main 1 and layer 0.5 · 0.6 · level.
    const float mainGain = std::min(1.0f, 2.0f * (1.0f - stringsMix));
    const float layerGain = std::min(1.0f, 2.0f * stringsMix) * 0.3f * 2.0f * strLevel;

    // Copies the mono strings bus to the right so the body and ensemble start from two identical
    // channels; the ensemble's left and right taps then make them differ.
    std::copy(std::begin(stringsBusLeft), std::end(stringsBusLeft), std::begin(stringsBusRight));
    stringsBody.process(stringsBusLeft, stringsBusRight, blockSize);
    stringsEnsemble.process(stringsBusLeft, stringsBusRight, blockSize);

    // Both gains ramp from the last block's values to this block's.
    for (int n = 0; n < blockSize; ++n) {
        const float t = static_cast<float>(n + 1) * 0.03125f;
        const float a = stringsMainGain + (mainGain - stringsMainGain) * t;
        const float b = stringsLayerGain + (layerGain - stringsLayerGain) * t;
        busLeft[n] = b * stringsBusLeft[n] + a * busLeft[n];
        busRight[n] = b * stringsBusRight[n] + a * busRight[n];
    }
    stringsMainGain = mainGain;
    stringsLayerGain = layerGain;

    // Returns true only in the call where the faded layer reaches zero and switches off.
    if (stringsMix <= 0.0f) {
        stringsActive = false;
        return true;
    }
    return false;
}

} // namespace velmora::dsp
