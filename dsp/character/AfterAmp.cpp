/*
 * Runs DIST, a hard clipper at four times the sample rate, together with the growl level
 * compensation that follows the amplifier. Each input is multiplied by a gain derived from the
 * amount and spread into four interpolated phases by the 21-tap low-pass. The phases are clipped,
 * filtered back down by the same taps and crossfaded with the dry signal. DistStage carries the
 * last five gained inputs and the last 32 clipped 4x values between calls, so processSample and
 * processBlock can be interleaved on one stage, and both form the same sums in the same order.
 * processAfterAmp takes the block path while the amount holds still and the per-sample path while
 * it is being smoothed, and ramps the compensation factor across every block.
 */
#include "character/AfterAmp.h"

#include <algorithm>
#include <cmath>

#include "VectorPath.h"
#include "character/CharacterStage.h"

namespace velmora::dsp {

namespace {

// Breakpoint amounts for distGain, ascending from 0 to 1; distGainValues holds the gain at each,
// and distGain interpolates between neighbours in the log domain.
constexpr double distGainAmounts[12] = { 0.0, 0.05, 0.1, 0.15, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.85, 1.0 };
constexpr double distGainValues[12] = { 1.0, 1.0, 1.012, 1.04, 1.096, 1.486, 2.536, 4.75, 8.78, 15.4, 30.7, 36.8 };

// A NaN fails both comparisons and passes through unclipped.
inline double clipDist (double v)
{
    return v > distClipLevel ? distClipLevel : (v < -distClipLevel ? -distClipLevel : v);
}

// Phase j of the 4x stream from gained inputs x[0], x[-1], ... (phase 0 has six taps, the others five).
inline double interpolatePhase (const double* x, int j)
{
    // Tap m belongs to phase m % 4, so with 21 taps phase 0 owns taps 0, 4, ..., 20 and the other
    // phases five taps each; phase 0 therefore reads back to x[-5].
    const int taps = j == 0 ? 6 : 5;
    double acc = distFirTaps[j] * x[0];
    for (int k = 1; k < taps; ++k)
        acc += distFirTaps[4 * k + j] * x[-k];
    // Each phase's taps sum to about 0.25, so the factor 4 restores unity gain before the clip.
    return clipDist (4.0 * acc);
}

// Wet output from the phase sequences at one input sample: taps in ascending order m = 4k + 3 - j,
// the same summation order as the newest-first ring of the per-sample path.
inline double decimateAt (const double* const* phases, int i)
{
    double acc = 0.0;
    bool first = true;
    for (int k = 0; k < 6; ++k)
        for (int j = 3; j >= 0; --j)
        {
            // As k and j vary, m runs over 0..23; 21..23 lie past the last tap and are skipped.
            // Phase j of sample i - k is the value the per-sample path finds at ring offset m.
            const int m = 4 * k + 3 - j;
            if (m > 20)
                continue;
            const double term = distFirTaps[m] * phases[j][i - k];
            // Starting from the first term, rather than adding it to 0.0, forms the same sum the
            // per-sample path starts with distFirTaps[0] * ring[ringIndex].
            acc = first ? term : acc + term;
            first = false;
        }
    return acc;
}

inline double mixWet (double dry, double wet, double mix)
{
    // Wet values below 1e-30 in magnitude become exact zero before the mix, on every path.
    if (std::abs (wet) < 1e-30)
        wet = 0.0;
    // Linear crossfade: mix 0 gives the dry signal only, mix 1 the wet signal only.
    return (1.0 - mix) * dry + mix * wet;
}

} // namespace

double distGain (double amount)
{
    // Non-positive amounts and NaN give unity gain.
    if (! (amount > 0.0))
        return 1.0;
    if (amount >= 1.0)
        return 36.8;
    int k = 0;
    // k ends at the segment that holds the amount: for 0.25 it stops at 4, the segment between 0.2
    // and 0.3.
    while (k < 10 && amount > distGainAmounts[k + 1])
        ++k;
    // Interpolating the logarithms makes the gain geometric within a segment: amount 0.25 gives
    // sqrt(1.096 × 1.486) ≈ 1.276.
    const double a = std::log (distGainValues[k]);
    const double b = std::log (distGainValues[k + 1]);
    return std::exp (a + (b - a) * (amount - distGainAmounts[k]) / (distGainAmounts[k + 1] - distGainAmounts[k]));
}

double growlLevelCompensation (double resonance, double growl)
{
    // Example: resonance 0.5 and growl 0.5 give 1 / ((0.375 + 1) × 1 + 1) = 1 / 2.375 ≈ 0.421.
    return 1.0 / ((3.0 * resonance * resonance * (1.0 - growl) + 1.0) * 2.0 * growl + 1.0);
}

namespace
{

#define VELMORA_DIST_INLINE inline __attribute__ ((always_inline))

// One phase of the 4x stream over a 16-sample chunk: the same sums as interpolatePhase, laid out so that
// the loop over samples becomes vector code.
template <int J>
VELMORA_DIST_INLINE void interpolateRun (const double* __restrict x, double* __restrict out)
{
    // The tap count is a compile-time constant here, so each of the four instantiations has a
    // fixed inner loop; for i = 0, x[i - k] reaches back to the lead values before the chunk.
    constexpr int taps = J == 0 ? 6 : 5;
    for (int i = 0; i < 16; ++i)
    {
        double acc = distFirTaps[J] * x[i];
#pragma GCC unroll 8
        for (int k = 1; k < taps; ++k)
            acc += distFirTaps[4 * k + J] * x[i - k];
        const double v = 4.0 * acc;
        // This is the same clip as clipDist, so chunk samples and tail samples agree.
        out[i] = v > distClipLevel ? distClipLevel : (v < -distClipLevel ? -distClipLevel : v);
    }
}

VELMORA_DIST_INLINE void interpolateChunk (const double* gained, double* const* phases)
{
    // The phases are independent; all four read the same gained values.
    interpolateRun<0> (gained, phases[0]);
    interpolateRun<1> (gained, phases[1]);
    interpolateRun<2> (gained, phases[2]);
    interpolateRun<3> (gained, phases[3]);
}

// decimateAt and mixWet for 16 samples, term by term in decimateAt's order.
VELMORA_DIST_INLINE void decimateChunk (const double* const* phases, const double* __restrict dry,
                                        double* __restrict out, double mix)
{
    const double* __restrict p0 = phases[0];
    const double* __restrict p1 = phases[1];
    const double* __restrict p2 = phases[2];
    const double* __restrict p3 = phases[3];
    // Indexing by m & 3 for the phase and m >> 2 for the sample offset reproduces decimateAt's
    // pairing m = 4k + 3 - j.
    const double* const p[4] = { p0, p1, p2, p3 };
    for (int i = 0; i < 16; ++i)
    {
        // Taps 0..3 all read the current sample (offset 0).
        double acc = distFirTaps[0] * p3[i];
        acc += distFirTaps[1] * p2[i];
        acc += distFirTaps[2] * p1[i];
        acc += distFirTaps[3] * p0[i];
#pragma GCC unroll 24
        // m = 20 reaches back to i - 5, the oldest value each phase's lead holds.
        for (int m = 4; m < 21; ++m)
            acc += distFirTaps[m] * p[3 - (m & 3)][i - (m >> 2)];
        const double wet = std::abs (acc) < 1e-30 ? 0.0 : acc;
        out[i] = (1.0 - mix) * dry[i] + mix * wet;
    }
}

// The same chunk bodies, compiled once per instruction set; the dispatchers below choose between
// these wrappers.
void interpolateBaseline (const double* g, double* const* p) { interpolateChunk (g, p); }
void decimateBaseline (const double* const* p, const double* d, double* o, double m) { decimateChunk (p, d, o, m); }
#if VELMORA_WIDE_PATH
VELMORA_AVX2_TARGET void interpolateAvx2 (const double* g, double* const* p) { interpolateChunk (g, p); }
VELMORA_AVX2_TARGET void decimateAvx2 (const double* const* p, const double* d, double* o, double m)
{
    decimateChunk (p, d, o, m);
}
VELMORA_AVX512_TARGET void interpolateAvx512 (const double* g, double* const* p) { interpolateChunk (g, p); }
VELMORA_AVX512_TARGET void decimateAvx512 (const double* const* p, const double* d, double* o, double m)
{
    decimateChunk (p, d, o, m);
}
#endif

} // namespace

// Takes the widest path that vectorPath reports. Any other answer, or a build without the wide
// path, uses the baseline.
void interpolate4x (const double* gained, double* const* phases)
{
#if VELMORA_WIDE_PATH
    switch (vectorPath())
    {
        case VectorPath::avx512: interpolateAvx512 (gained, phases); return;
        case VectorPath::avx2: interpolateAvx2 (gained, phases); return;
        default: break;
    }
#endif
    interpolateBaseline (gained, phases);
}

void decimate4x (const double* const* phases, const double* dry, double* out, double mix)
{
#if VELMORA_WIDE_PATH
    switch (vectorPath())
    {
        case VectorPath::avx512: decimateAvx512 (phases, dry, out, mix); return;
        case VectorPath::avx2: decimateAvx2 (phases, dry, out, mix); return;
        default: break;
    }
#endif
    decimateBaseline (phases, dry, out, mix);
}

void DistStage::reset()
{
    std::fill (std::begin (history), std::end (history), 0.0);
    std::fill (std::begin (ring), std::end (ring), 0.0);
    ringIndex = 0;
}

double DistStage::processSample (double x, double amount)
{
    // A zero amount leaves history and ring untouched, so they still hold the values from before
    // the bypass.
    if (amount <= 0.0)
        return x;
    if (amount != cachedAmount)
    {
        cachedAmount = amount;
        // The mix reaches fully wet at amount 0.2; amount 0.1 mixes half dry and half wet.
        mix = std::min (amount / 0.2, 1.0);
        gain = distGain (amount);
    }
    // Oldest first, so that interpolatePhase can read backwards from the newest value.
    double window[6];
    for (int k = 0; k < 5; ++k)
        window[k] = history[4 - k];
    window[5] = gain * x;
    for (int j = 0; j < 4; ++j)
    {
        const double y = interpolatePhase (window + 5, j);
        // Stepping the index down one slot per phase keeps the ring newest first: after the four
        // writes, ring[ringIndex] holds phase 3 of this sample and ring[ringIndex + 3] holds phase
        // 0. Writing both slot and slot + 32 keeps the two halves equal.
        ringIndex = (ringIndex + 31) & 31;
        ring[ringIndex] = ring[ringIndex + 32] = y;
    }
    // History shifts only after all four phases have been computed from the old values.
    for (int k = 4; k > 0; --k)
        history[k] = history[k - 1];
    history[0] = window[5];

    // ringIndex + 20 is at most 51, inside the 64 mirrored slots, so the 21 taps read without
    // wrapping.
    double wet = distFirTaps[0] * ring[ringIndex];
    for (int m = 1; m < 21; ++m)
        wet += distFirTaps[m] * ring[ringIndex + m];
    return mixWet (x, wet, mix);
}

void DistStage::processBlock (const double* in, double* out, int n, double amount)
{
    if (amount <= 0.0)
    {
        // A negative n copies nothing.
        std::copy (in, in + std::max (n, 0), out);
        return;
    }
    // Longer runs than the local buffers hold go through in pieces; the result is the same.
    while (n > maxBlock)
    {
        // Each piece is exactly maxBlock long, so the recursion goes only one level deep.
        processBlock (in, out, maxBlock, amount);
        in += maxBlock;
        out += maxBlock;
        n -= maxBlock;
    }
    if (n <= 0)
        return;

    if (amount != cachedAmount)
    {
        cachedAmount = amount;
        mix = std::min (amount / 0.2, 1.0);
        gain = distGain (amount);
    }

    constexpr int lead = 5;
    alignas (64) double gained[lead + maxBlock];
    alignas (64) double phaseData[4][lead + maxBlock];
    // gained[0..4] holds the history oldest first, so gained + lead + i can read five samples back
    // for any i.
    for (int k = 0; k < lead; ++k)
        gained[k] = history[lead - 1 - k];
    for (int i = 0; i < n; ++i)
        gained[lead + i] = gain * in[i];
    // Each phase starts with its five newest values from the ring: sample -1 - r, phase j sits at 4r + 3 - j.
    for (int j = 0; j < 4; ++j)
        for (int r = 0; r < lead; ++r)
            phaseData[j][lead - 1 - r] = ring[ringIndex + 4 * r + 3 - j];

    double* phases[4] = { phaseData[0] + lead, phaseData[1] + lead, phaseData[2] + lead, phaseData[3] + lead };
    // Whole 16-sample chunks go through the dispatch and the remainder uses the scalar helpers: n
    // = 37 gives two chunks and a tail of five.
    const int chunked = n & ~15;
    for (int start = 0; start < chunked; start += 16)
    {
        double* chunk[4] = { phases[0] + start, phases[1] + start, phases[2] + start, phases[3] + start };
        interpolate4x (gained + lead + start, chunk);
    }
    for (int i = chunked; i < n; ++i)
        for (int j = 0; j < 4; ++j)
            phases[j][i] = interpolatePhase (gained + lead + i, j);

    // Decimation starts only after every phase value of the block exists. Each chunk reads the
    // five values before it, supplied by the previous chunk or by the lead.
    for (int start = 0; start < chunked; start += 16)
    {
        const double* chunk[4] = { phases[0] + start, phases[1] + start, phases[2] + start, phases[3] + start };
        decimate4x (chunk, in + start, out + start, mix);
    }
    for (int i = chunked; i < n; ++i)
    {
        const double* const view[4] = { phases[0], phases[1], phases[2], phases[3] };
        out[i] = mixWet (in[i], decimateAt (view, i), mix);
    }

    // The block wrote 4n ring values, so the index moves down 4n modulo 32: ringIndex 3 with n = 5
    // lands on 15, the same place twenty per-sample steps reach.
    ringIndex = ((ringIndex - 4 * n) % 32 + 32) % 32;
    if (n >= 8)
    {
        // The whole ring is new: lay its 32 values out newest first, then copy them in as the two
        // mirrored halves.
        double newest[32];
        // newest[4r + k] is phase 3 - k of sample n - 1 - r, the order the per-sample path leaves
        // in the ring.
        for (int r = 0; r < 8; ++r)
            for (int k = 0; k < 4; ++k)
                newest[4 * r + k] = phases[3 - k][n - 1 - r];
        std::copy (newest, newest + 32, ring + ringIndex);
        // Slots ringIndex..ringIndex + 31 received newest[0..31]. These two copies fill ringIndex
        // + 32..63 and 0..ringIndex - 1, so every slot s again equals slot s + 32.
        std::copy (newest, newest + 32 - ringIndex, ring + ringIndex + 32);
        std::copy (newest + 32 - ringIndex, newest + 32, ring);
    }
    else
    {
        // With fewer than 32 new values, only the 4n newest slots change and older entries stay.
        for (int m = 0; m < 4 * n; ++m)
        {
            const int r = m / 4;
            const int j = 3 - (m % 4);
            const int slot = (ringIndex + m) & 31;
            ring[slot] = ring[slot + 32] = phases[j][n - 1 - r];
        }
    }
    // For n below five, the older entries come from the lead, that is from the previous history.
    for (int k = 0; k < lead; ++k)
        history[k] = gained[lead + n - 1 - k];
}

void CharacterStage::processAfterAmp (float* post)
{
    // The factor ramps linearly from the previous block's compensation and reaches the new target
    // at the last sample; an unchanged target gives a flat factor.
    const double target = growlLevelCompensation (settings.resonance, smoothGrowl);
    const double old = levelComp;
    levelComp = target;
    double factor[blockSize];
    for (int i = 0; i < blockSize; ++i)
        factor[i] = target == old ? target : old + (i + 1) * (target - old) / blockSize;

    const double dist = settings.dist;
    // With a steady, nonzero amount, the whole block runs through processBlock on the
    // distSignalScale scale and is scaled back afterwards.
    if (smoothDist == dist && smoothDist > 0.0)
    {
        double in[blockSize];
        double out[blockSize];
        for (int i = 0; i < blockSize; ++i)
            in[i] = static_cast<double> (post[i]) * distSignalScale;
        distStage.processBlock (in, out, blockSize, smoothDist);
        for (int i = 0; i < blockSize; ++i)
            post[i] = static_cast<float> (out[i] / distSignalScale * factor[i]);
        return;
    }

    // The amount moves (or is off): per sample, so the smoothing can change it every sample.
    const bool moving = smoothDist != dist;
    for (int i = 0; i < blockSize; ++i)
    {
        if (moving)
        {
            // One-pole smoothing toward the knob, snapped onto it within 1e-6 so that moving
            // eventually ends.
            smoothDist += (dist - smoothDist) * smoothCoef;
            if (std::abs (dist - smoothDist) <= 1e-6)
                smoothDist = dist;
            // With the knob off and the smoothed amount nearly decayed, DIST switches off and its
            // state is cleared, so a later engagement starts from silence.
            if (dist <= 0.0 && smoothDist < 1e-4)
            {
                smoothDist = 0.0;
                distStage.reset();
            }
        }
        if (smoothDist > 0.0)
            post[i] = static_cast<float> (
                distStage.processSample (static_cast<double> (post[i]) * distSignalScale, smoothDist) / distSignalScale
                * factor[i]);
        else
            post[i] = static_cast<float> (post[i] * factor[i]);
    }
}

} // namespace velmora::dsp
