/*
 * Runs each oscillator's two-integrator state-variable filter in place over one block.
 * coefficientsFor turns cutoff, key ratio and envelope into the filter's coefficients, and each
 * sample updates both integrators and takes low-pass, high-pass, band-pass or notch. The
 * oscFilterKernel functions interleave two to four filters and compute their coefficients on every
 * call. runOscFilterBatch processes groups of 4, 8 or 16 filters, chosen by vectorPath, and reuses
 * cached coefficients while a filter's Tuning stays the same. Both paths write the integrators
 * back and zero them if they have become non-finite.
 */
#include "OscFilter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "VectorPath.h"

namespace velmora::dsp {

namespace {

struct Coefficients {
    float k, a1, a2, a3;
};

Coefficients coefficientsFor(const OscFilter& f, float keyRatio, float envelopeValue)
{
    // For example, cutoff 1000 Hz, keyRatio 2, keyFollow 1, envelope 0.5 and amount 24 semitones
    // give 2000 x 2^1 = 4000 Hz.
    float fc = std::pow(keyRatio, f.keyFollow) * f.cutoffHz * std::exp2(envelopeValue * f.envelopeAmount / 12.0f);
    // The cutoff is clamped to between 10 Hz and 0.45 x rate (21600 Hz at 48 kHz); a NaN cutoff
    // falls to 10 Hz because std::max returns its first argument when the comparison fails.
    fc = std::min(0.45f * f.sampleRate, std::max(10.0f, fc));
    const float g = std::tan(fc * 3.1415927f / f.sampleRate);
    // A NaN resonance becomes 0 in the same way. k runs from 2 at resonance 0 down to 0.04 at
    // resonance 1.
    const float r = std::min(1.0f, std::max(0.0f, f.resonance));
    Coefficients c;
    c.k = 2.0f - 1.96f * r;
    c.a1 = 1.0f / ((c.k + g) * g + 1.0f);
    c.a2 = c.a1 * g;
    c.a3 = c.a2 * g;
    return c;
}

// The two integrator states are updated in place. Types 1 to 3 give low-pass, high-pass and scaled
// band-pass; any other type gets the notch x - k*bp.
inline float tick(float x, const Coefficients& c, int type, float& ic1, float& ic2)
{
    const float bp = c.a1 * ic1 + c.a2 * (x - ic2);
    const float lp = ic2 + c.a2 * ic1 + c.a3 * (x - ic2);
    ic1 = 2.0f * bp - ic1;
    ic2 = 2.0f * lp - ic2;
    switch (type) {
        case 1: return lp;
        case 2: return x - c.k * bp - lp;
        case 3: return c.k * bp;
        default: return x - c.k * bp;
    }
}

inline void guard(OscFilter& f)
{
    // Checked once per block: a non-finite state is zeroed, so an unstable block does not carry
    // over into later blocks.
    if (!std::isfinite(f.integrator1) || !std::isfinite(f.integrator2)) {
        f.integrator1 = 0.0f;
        f.integrator2 = 0.0f;
    }
}

// N filters interleaved sample by sample; each filter's arithmetic is the same as the single path.
template <int N>
void kernel(OscFilter* const* filters, float* const* buffers, const float* keyRatios, const float* envelopeValues)
{
    // This path keeps no cache: coefficients are computed again on every call.
    Coefficients c[N];
    float ic1[N], ic2[N];
    int type[N];
    for (int v = 0; v < N; ++v) {
        c[v] = coefficientsFor(*filters[v], keyRatios[v], envelopeValues[v]);
        ic1[v] = filters[v]->integrator1;
        ic2[v] = filters[v]->integrator2;
        type[v] = filters[v]->type;
    }
    // Sample-major order with filters in the inner loop, so the independent filters' steps can
    // overlap.
    for (int j = 0; j < blockSize; ++j)
        for (int v = 0; v < N; ++v)
            buffers[v][j] = tick(buffers[v][j], c[v], type[v], ic1[v], ic2[v]);
    for (int v = 0; v < N; ++v) {
        filters[v]->integrator1 = ic1[v];
        filters[v]->integrator2 = ic2[v];
        guard(*filters[v]);
    }
}

} // namespace

// Fixed-count entry points; each array must hold at least that many entries.
void oscFilterKernel2(OscFilter* const* f, float* const* b, const float* k, const float* e) { kernel<2>(f, b, k, e); }
void oscFilterKernel3(OscFilter* const* f, float* const* b, const float* k, const float* e) { kernel<3>(f, b, k, e); }
void oscFilterKernel4(OscFilter* const* f, float* const* b, const float* k, const float* e) { kernel<4>(f, b, k, e); }

namespace {

#define VELMORA_OSC_FILTER_INLINE inline __attribute__((always_inline))

// cond ? a : b as a bit mask, so that the lane loop keeps no branch.
VELMORA_OSC_FILTER_INLINE float pick(bool cond, float a, float b)
{
    // Negating 1 gives all ones, so the mask keeps a when cond is true and b when it is false.
    const std::uint32_t mask = -static_cast<std::uint32_t>(cond);
    return std::bit_cast<float>((std::bit_cast<std::uint32_t>(a) & mask) | (std::bit_cast<std::uint32_t>(b) & ~mask));
}

// Up to W filters side by side, one per lane, every lane with tick's arithmetic; all four responses
// are formed and the filter's own is kept. Lanes past count run silent and are not written back.
template <int W>
VELMORA_OSC_FILTER_INLINE void laneBody(OscFilter* const* filters, float* const* buffers, const float* keyRatios,
                                        const float* envelopeValues, int count)
{
    alignas(64) float k[W], a1[W], a2[W], a3[W], ic1[W], ic2[W];
    alignas(64) std::int32_t type[W];
    // Samples are stored transposed as [sample][lane], so the inner loop over lanes reads
    // contiguous memory.
    alignas(64) float x[blockSize][W];
    for (int v = 0; v < W; ++v) {
        if (v < count) {
            OscFilter& f = *filters[v];
            const OscFilter::Tuning tuning{keyRatios[v], envelopeValues[v], f.cutoffHz,  f.resonance,
                                           f.envelopeAmount, f.keyFollow, f.sampleRate};
            // The NaN initial Tuning never compares equal, so the first block always computes
            // coefficients; any NaN input causes a recompute on every block.
            if (!(tuning == f.lastTuning)) {
                const Coefficients c = coefficientsFor(f, keyRatios[v], envelopeValues[v]);
                f.lastTuning = tuning;
                f.k = c.k;
                f.a1 = c.a1;
                f.a2 = c.a2;
                f.a3 = c.a3;
            }
            k[v] = f.k;
            a1[v] = f.a1;
            a2[v] = f.a2;
            a3[v] = f.a3;
            ic1[v] = filters[v]->integrator1;
            ic2[v] = filters[v]->integrator2;
            type[v] = filters[v]->type;
            for (int j = 0; j < blockSize; ++j)
                x[j][v] = buffers[v][j];
        } else {
            // Silent lanes have zero coefficients and input, so every value they compute stays
            // zero.
            k[v] = a1[v] = a2[v] = a3[v] = ic1[v] = ic2[v] = 0.0f;
            type[v] = 1;
            for (int j = 0; j < blockSize; ++j)
                x[j][v] = 0.0f;
        }
    }
    for (int j = 0; j < blockSize; ++j) {
        for (int v = 0; v < W; ++v) {
            const float in = x[j][v];
            const float bp = a1[v] * ic1[v] + a2[v] * (in - ic2[v]);
            const float lp = ic2[v] + a2[v] * ic1[v] + a3[v] * (in - ic2[v]);
            ic1[v] = 2.0f * bp - ic1[v];
            ic2[v] = 2.0f * lp - ic2[v];
            const float kbp = k[v] * bp;
            const float notch = in - kbp;
            const float highPass = notch - lp;
            // The nested picks choose the same output as tick: 1 low-pass, 2 high-pass, 3
            // band-pass, anything else notch.
            x[j][v] = pick(type[v] == 1, lp, pick(type[v] == 2, highPass, pick(type[v] == 3, kbp, notch)));
        }
    }
    // Only real lanes are written back, so pointers past count are never touched.
    for (int v = 0; v < count; ++v) {
        for (int j = 0; j < blockSize; ++j)
            buffers[v][j] = x[j][v];
        filters[v]->integrator1 = ic1[v];
        filters[v]->integrator2 = ic2[v];
        guard(*filters[v]);
    }
}

template <int W>
VELMORA_OSC_FILTER_INLINE void batchBody(OscFilter* const* filters, float* const* buffers, const float* keyRatios,
                                         const float* envelopeValues, int32_t count)
{
    // The last group may be partial: 10 filters with W 4 run as groups of 4, 4 and 2.
    for (int32_t i = 0; i < count; i += W)
        laneBody<W>(filters + i, buffers + i, keyRatios + i, envelopeValues + i, std::min<int32_t>(W, count - i));
}

void batchBaseline(OscFilter* const* f, float* const* b, const float* k, const float* e, int32_t n)
{
    batchBody<4>(f, b, k, e, n);
}
#if VELMORA_WIDE_PATH
// Same lane arithmetic compiled for wider registers: 8 lanes here and 16 in the AVX-512 version.
VELMORA_AVX2_TARGET void batchAvx2(OscFilter* const* f, float* const* b, const float* k, const float* e, int32_t n)
{
    batchBody<8>(f, b, k, e, n);
}
VELMORA_AVX512_TARGET void batchAvx512(OscFilter* const* f, float* const* b, const float* k, const float* e, int32_t n)
{
    batchBody<16>(f, b, k, e, n);
}
#endif

} // namespace

void runOscFilterBatch(OscFilter* const* filters, float* const* buffers, const float* keyRatios,
                       const float* envelopeValues, int32_t count)
{
    // The count is capped at 128 entries; zero or a negative count runs no group.
    count = std::min(count, static_cast<int32_t>(maxOscFilterEntries));
#if VELMORA_WIDE_PATH
    switch (vectorPath()) {
        case VectorPath::avx512: batchAvx512(filters, buffers, keyRatios, envelopeValues, count); return;
        case VectorPath::avx2: batchAvx2(filters, buffers, keyRatios, envelopeValues, count); return;
        default: break;
    }
#endif
    batchBaseline(filters, buffers, keyRatios, envelopeValues, count);
}

} // namespace velmora::dsp
