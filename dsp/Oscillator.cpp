#include "Oscillator.h"

#include "VectorPath.h"

#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if VELMORA_WIDE_PATH
#include <immintrin.h>
#endif

namespace velmora::dsp {

namespace {

constexpr int waveMask = WaveBank::waveLength - 1;
constexpr double quarterTurn = 1.5707963; // deliberately not full-precision pi/2: part of the sound

// The phase runs downwards and wraps by whole cycles, so any increment (even one of a cycle or more)
// lands back in 0..128. A NaN or infinite frequency, or an increment so large that float rounding
// leaves the range, is caught here so that no such phase ever reaches an integer conversion.
inline float advancePhase(float phase, float increment) {
    phase -= increment;
    if (phase < 0.0f) {
        const float cycles = phase * -0.0078125f;
        // Below 2^23 the value may still carry a fraction; above it every float is whole (or inf).
        const float whole = cycles < 8388608.0f ? static_cast<float>(static_cast<int32_t>(cycles)) : cycles;
        phase += 128.0f * (1.0f + whole);
    }
    if (!(phase >= 0.0f && phase <= 128.0f)) [[unlikely]] {
        if (std::isfinite(phase)) {
            phase = std::fmod(phase, 128.0f);
            if (phase < 0.0f)
                phase += 128.0f;
        } else {
            phase = 0.0f;
        }
    }
    return phase;
}

// sin(x) for |x| <= pi/2 from its Taylor series to x^21: the truncation error (about 1e-18) is below one
// double rounding step, so the float samples match the library sine's, at a fraction of its cost per sample.
inline double sinQuadrant(double x) {
    const double x2 = x * x;
    double p = -1.0 / 51090942171709440000.0;
    p = p * x2 + 1.0 / 121645100408832000.0;
    p = p * x2 - 1.0 / 355687428096000.0;
    p = p * x2 + 1.0 / 1307674368000.0;
    p = p * x2 - 1.0 / 6227020800.0;
    p = p * x2 + 1.0 / 39916800.0;
    p = p * x2 - 1.0 / 362880.0;
    p = p * x2 + 1.0 / 5040.0;
    p = p * x2 - 1.0 / 120.0;
    p = p * x2 + 1.0 / 6.0;
    p = p * x2 - 1.0;
    return -x * p;
}

// Uniform quadratic B-spline through a, b, c.
[[gnu::always_inline]] inline float splineSample(double a, double b, double c, float f) {
    const double fd = f;
    const double oneMinus = 1.0 - fd;
    const double onePlus = fd + 1.0;
    return static_cast<float>(0.5 * (a * (oneMinus * oneMinus) + c * (fd * fd)) +
                              (0.5 * (onePlus * onePlus) - 1.5 * (fd * fd)) * b);
}

enum class Interpolation { sinSquaredKeepEdges, sinSquared, spline, splineHalf, splineQuarter, noise };

// How the wave reads of a block are made: one load per sample, or (AVX-512) from the whole wave held
// in eight registers, sixteen samples per table permute.
enum class WaveRead { load, permute };

// dst[n] = w[(index[n] + offset) mod 128] for the block.
[[gnu::always_inline]] inline void readWaveByLoads(const float* w, const int* index, int offset, float* dst) {
    for (int n = 0; n < blockSize; ++n)
        dst[n] = w[(index[n] + offset) & waveMask];
}

#if VELMORA_WIDE_PATH
// The same reads without a gather: four two-register permutes each cover a quarter of the wave, and
// index bits 5 and 6 choose among the quarters.
VELMORA_AVX512_TARGET inline void readWaveByPermutes(const float* w, const int* index, int offset, float* dst) {
    static_assert(WaveBank::waveLength == 128 && blockSize % 16 == 0);
    __m512 table[8];
    for (int q = 0; q < 8; ++q)
        table[q] = _mm512_loadu_ps(w + 16 * q);
    const __m512i mask = _mm512_set1_epi32(waveMask);
    const __m512i add = _mm512_set1_epi32(offset);
    const __m512i bit5 = _mm512_set1_epi32(32);
    const __m512i bit6 = _mm512_set1_epi32(64);
    for (int n = 0; n < blockSize; n += 16) {
        const __m512i i = _mm512_and_si512(_mm512_add_epi32(_mm512_loadu_si512(index + n), add), mask);
        const __m512 q0 = _mm512_permutex2var_ps(table[0], i, table[1]);
        const __m512 q1 = _mm512_permutex2var_ps(table[2], i, table[3]);
        const __m512 q2 = _mm512_permutex2var_ps(table[4], i, table[5]);
        const __m512 q3 = _mm512_permutex2var_ps(table[6], i, table[7]);
        const __mmask16 upperHalfOfPair = _mm512_test_epi32_mask(i, bit5);
        const __mmask16 upperPair = _mm512_test_epi32_mask(i, bit6);
        const __m512 lowPair = _mm512_mask_blend_ps(upperHalfOfPair, q0, q1);
        const __m512 highPair = _mm512_mask_blend_ps(upperHalfOfPair, q2, q3);
        _mm512_storeu_ps(dst + n, _mm512_mask_blend_ps(upperPair, lowPair, highPair));
    }
}
#endif

template <WaveRead R>
[[gnu::always_inline]] inline void readWave(const float* w, const int* index, int offset, float* dst) {
#if VELMORA_WIDE_PATH
    if constexpr (R == WaveRead::permute) {
        readWaveByPermutes(w, index, offset, dst);
        return;
    }
#endif
    readWaveByLoads(w, index, offset, dst);
}

// Everything after the phase walk: samples from the 32 phases of the block. No sample depends on
// another; the wave reads are gathered into arrays first so that the arithmetic runs in vector lanes.
template <Interpolation K, WaveRead R = WaveRead::load>
[[gnu::always_inline]] inline void interpolate(const float* w, const float* phases, float* out) {
    int index[blockSize];
    float frac[blockSize];
    if constexpr (K == Interpolation::sinSquaredKeepEdges || K == Interpolation::sinSquared ||
                  K == Interpolation::spline) {
        for (int n = 0; n < blockSize; ++n) {
            const float p = phases[n];
            const int i = static_cast<int>(p);
            index[n] = i;
            frac[n] = p - static_cast<float>(i);
        }
    } else {
        constexpr int stride = K == Interpolation::splineHalf ? 2 : 4;
        constexpr float scale = K == Interpolation::splineHalf ? 0.5f : 0.25f;
        for (int n = 0; n < blockSize; ++n) {
            const float x = phases[n] * scale;
            const int j = static_cast<int>(x);
            index[n] = stride * j;
            frac[n] = x - static_cast<float>(j);
        }
    }

    if constexpr (K == Interpolation::sinSquaredKeepEdges || K == Interpolation::sinSquared) {
        float lower[blockSize], upper[blockSize];
        readWave<R>(w, index, 0, lower);
        readWave<R>(w, index, 1, upper);
        if constexpr (K == Interpolation::sinSquaredKeepEdges) {
            // Keep a steep step of the wave steep at low pitch instead of smearing it over a whole
            // sample. For a float x, x > 0.8 in double holds exactly when x >= 0.8f, x < -0.8 when
            // x <= -0.8f, x > 0.1 when x >= 0.1f and x < 0.9 when x <= 0.9f: the tests stay in
            // float lanes.
            for (int n = 0; n < blockSize; ++n) {
                const float f = frac[n];
                const float d = lower[n] - upper[n];
                const bool steep = (d >= 0.8f) | (d <= -0.8f);
                const bool inside = (f >= 0.1f) & (f <= 0.9f);
                const float edge = f > 0.5f ? 0.9f : 0.1f;
                frac[n] = steep & inside ? edge : f;
            }
        }
        for (int n = 0; n < blockSize; ++n) {
            const double theta = frac[n] * quarterTurn;
            const double s = sinQuadrant(theta);
            const double c = sinQuadrant(1.5707963267948966 - theta);   // cos(theta)
            out[n] = static_cast<float>(static_cast<double>(upper[n]) * (s * s) +
                                        static_cast<double>(lower[n]) * (c * c));
        }
    } else {
        constexpr int stride = K == Interpolation::spline ? 1 : K == Interpolation::splineHalf ? 2 : 4;
        float a[blockSize], b[blockSize], c[blockSize];
        readWave<R>(w, index, 0, a);
        readWave<R>(w, index, stride, b);
        readWave<R>(w, index, 2 * stride, c);
        for (int n = 0; n < blockSize; ++n)
            out[n] = splineSample(a[n], b[n], c[n], frac[n]);
    }
}

template <Interpolation K>
[[gnu::noinline]] void interpolateBaseline(const float* w, const float* phases, float* out) {
    interpolate<K>(w, phases, out);
}

#if VELMORA_WIDE_PATH
template <Interpolation K>
[[gnu::noinline]] VELMORA_AVX2_TARGET void interpolateAvx2(const float* w, const float* phases, float* out) {
    interpolate<K>(w, phases, out);
}

template <Interpolation K>
[[gnu::noinline]] VELMORA_AVX512_TARGET void interpolateAvx512(const float* w, const float* phases, float* out) {
    interpolate<K, WaveRead::permute>(w, phases, out);
}
#endif

template <Interpolation K>
inline void interpolateOnPath(const float* w, const float* phases, float* out) {
#if VELMORA_WIDE_PATH
    switch (vectorPath()) {
    case VectorPath::avx512:
        interpolateAvx512<K>(w, phases, out);
        return;
    case VectorPath::avx2:
        interpolateAvx2<K>(w, phases, out);
        return;
    case VectorPath::baseline:
        break;
    }
#endif
    interpolateBaseline<K>(w, phases, out);
}

void interpolateBlock(Interpolation k, const float* w, const float* phases, float* out) {
    switch (k) {
    case Interpolation::sinSquaredKeepEdges:
        interpolateOnPath<Interpolation::sinSquaredKeepEdges>(w, phases, out);
        return;
    case Interpolation::sinSquared:
        interpolateOnPath<Interpolation::sinSquared>(w, phases, out);
        return;
    case Interpolation::spline:
        interpolateOnPath<Interpolation::spline>(w, phases, out);
        return;
    case Interpolation::splineHalf:
        interpolateOnPath<Interpolation::splineHalf>(w, phases, out);
        return;
    case Interpolation::splineQuarter:
        interpolateOnPath<Interpolation::splineQuarter>(w, phases, out);
        return;
    case Interpolation::noise:
        return;
    }
}

// The phase walk is the one sequential part.
inline void walkPhase(float& phase, float increment, float* phases) {
    float p = phase;
    for (int n = 0; n < blockSize; ++n) {
        p = advancePhase(p, increment);
        phases[n] = p;
    }
    phase = p;
}

// Four phase walks at once, each lane the same steps as advancePhase. The wrap and the range check
// are taken only when some lane needs them, so the common step is one subtraction for all four.
inline void walkFourPhases(float* phase, const float* increment, float (*phases)[blockSize]) {
#if defined(__SSE2__)
    const __m128 inc = _mm_loadu_ps(increment);
    const __m128 zero = _mm_setzero_ps();
    const __m128 top = _mm_set1_ps(128.0f);
    __m128 p = _mm_loadu_ps(phase);
    alignas(16) float lanes[blockSize][4];
    for (int n = 0; n < blockSize; ++n) {
        p = _mm_sub_ps(p, inc);
        const __m128 negative = _mm_cmplt_ps(p, zero);
        if (_mm_movemask_ps(negative) != 0) [[unlikely]] {
            __m128 wrapped;
            if (_mm_movemask_ps(_mm_cmple_ps(p, _mm_set1_ps(-128.0f))) == 0) {
                // Past zero by less than a cycle (every increment below 128 does that): the whole
                // count is 0 and the wrap adds exactly 128, the one float addition it makes there.
                wrapped = _mm_add_ps(p, top);
            } else {
                const __m128 cycles = _mm_mul_ps(p, _mm_set1_ps(-0.0078125f));
                const __m128 truncated = _mm_cvtepi32_ps(_mm_cvttps_epi32(cycles));
                const __m128 small = _mm_cmplt_ps(cycles, _mm_set1_ps(8388608.0f));
                const __m128 whole = _mm_or_ps(_mm_and_ps(small, truncated), _mm_andnot_ps(small, cycles));
                wrapped = _mm_add_ps(p, _mm_mul_ps(top, _mm_add_ps(_mm_set1_ps(1.0f), whole)));
            }
            p = _mm_or_ps(_mm_and_ps(negative, wrapped), _mm_andnot_ps(negative, p));
        }
        const __m128 inside = _mm_and_ps(_mm_cmpge_ps(p, zero), _mm_cmple_ps(p, top));
        if (_mm_movemask_ps(inside) != 0xF) [[unlikely]] {
            // A NaN, an infinity or a phase float rounding left outside: advancePhase's own repair,
            // which is a no-op for lanes already in range.
            alignas(16) float v[4];
            _mm_store_ps(v, p);
            for (float& x : v) {
                if (!(x >= 0.0f && x <= 128.0f)) {
                    if (std::isfinite(x)) {
                        x = std::fmod(x, 128.0f);
                        if (x < 0.0f)
                            x += 128.0f;
                    } else {
                        x = 0.0f;
                    }
                }
            }
            p = _mm_load_ps(v);
        }
        _mm_store_ps(lanes[n], p);
    }
    _mm_storeu_ps(phase, p);
    for (int k = 0; k < 4; ++k)
        for (int n = 0; n < blockSize; ++n)
            phases[k][n] = lanes[n][k];
#else
    for (int n = 0; n < blockSize; ++n) {
        for (int k = 0; k < 4; ++k) {
            phase[k] = advancePhase(phase[k], increment[k]);
            phases[k][n] = phase[k];
        }
    }
#endif
}

template <Interpolation K>
inline void renderKernel(float& phase, const float* w, float increment, float* out) {
    float phases[blockSize];
    walkPhase(phase, increment, phases);
    interpolateOnPath<K>(w, phases, out);
}

} // namespace

const std::array<float, 241>& pitchRatioTable() {
    static const std::array<float, 241> table = [] {
        std::array<float, 241> t{};
        for (int i = 0; i < 241; ++i)
            t[i] = static_cast<float>(std::pow(2.0, (i - 120) / 12.0));
        return t;
    }();
    return table;
}

void Oscillator::prepare(double sampleRate, const WaveBank* waveBank) {
    bank = waveBank;
    invSampleRate = static_cast<float>(1.0 / sampleRate);
    (void)pitchRatioTable();
}

namespace {

// The block's glide and pitch. Answers the interpolation its frequency asks for, with the wave and
// the phase increment; a noise block is rendered into out here and answers noise.
Interpolation beginBlock(Oscillator& o, float* out, const float*& samples, float& increment) {
    float ratio = 1.0f;
    const float s = o.pitchModSemitones;
    if (s != 0.0f) {
        const auto& t = pitchRatioTable();
        if (s > 120.0f || std::isnan(s)) {
            ratio = t[240];
        } else if (s < -120.0f) {
            ratio = t[0];
        } else {
            const int i = static_cast<int>(s); // toward zero: a negative fraction extrapolates below entry i
            const float f = s - static_cast<float>(i);
            ratio = f == 0.0f ? t[i + 120] : t[i + 120] * (1.0f - f) + f * t[i + 121];
        }
    }

    o.glidedHz += (o.targetHz * ratio - o.glidedHz) * o.glideCoefficient;
    // A NaN would otherwise stick in the glide forever, even after the target is valid again.
    if (!std::isfinite(o.glidedHz)) [[unlikely]]
        o.glidedHz = o.targetHz * ratio;
    o.outputHz = o.glidedHz * o.bendRatio;

    if (o.wave >= WaveBank::noiseWave || o.wave < 0 || o.bank == nullptr) {
        uint32_t state = static_cast<uint32_t>(o.noiseState);
        for (int n = 0; n < blockSize; ++n) {
            state = state * 196314165u + 907633515u;
            out[n] = static_cast<float>(static_cast<int32_t>(state)) * 2.793968e-10f;
        }
        o.noiseState = static_cast<int32_t>(state);
        return Interpolation::noise;
    }

    samples = o.bank->waves[o.wave];
    const float hz = o.outputHz;
    increment = hz * 128.0f * o.invSampleRate;
    if (!(hz >= 128.0f))
        return Interpolation::sinSquaredKeepEdges;
    if (hz < 258.0f)
        return Interpolation::sinSquared;
    if (hz < 344.0f)
        return Interpolation::spline;
    if (hz < 688.0f)
        return Interpolation::splineHalf;
    return Interpolation::splineQuarter;
}

} // namespace

void Oscillator::render(float* out) {
    const float* samples = nullptr;
    float increment = 0.0f;
    const Interpolation k = beginBlock(*this, out, samples, increment);
    if (k == Interpolation::noise)
        return;
    float phases[blockSize];
    walkPhase(phase, increment, phases);
    interpolateBlock(k, samples, phases, out);
}

void renderVoiceOscillators(Oscillator* oscillators, float (*out)[blockSize]) {
    constexpr int count = voiceOscillatorCount;
    const float* samples[count] = {};
    float increments[count] = {};
    Interpolation kinds[count];
    for (int k = 0; k < count; ++k)
        kinds[k] = beginBlock(oscillators[k], out[k], samples[k], increments[k]);

    // The four walks side by side: each is a chain of dependent steps, and running them together
    // lets the processor overlap them. A noise lane walks a dummy phase that is never written back.
    float p[count];
    for (int k = 0; k < count; ++k)
        p[k] = kinds[k] == Interpolation::noise ? 0.0f : oscillators[k].phase;
    float phases[count][blockSize];
    walkFourPhases(p, increments, phases);
    for (int k = 0; k < count; ++k) {
        if (kinds[k] == Interpolation::noise)
            continue;
        oscillators[k].phase = p[k];
        interpolateBlock(kinds[k], samples[k], phases[k], out[k]);
    }
}

void Oscillator::renderSinSquaredKeepEdges(const float* w, float increment, float* out) {
    renderKernel<Interpolation::sinSquaredKeepEdges>(phase, w, increment, out);
}

void Oscillator::renderSinSquared(const float* w, float increment, float* out) {
    renderKernel<Interpolation::sinSquared>(phase, w, increment, out);
}

void Oscillator::renderSpline(const float* w, float increment, float* out) {
    renderKernel<Interpolation::spline>(phase, w, increment, out);
}

void Oscillator::renderSplineHalf(const float* w, float increment, float* out) {
    renderKernel<Interpolation::splineHalf>(phase, w, increment, out);
}

void Oscillator::renderSplineQuarter(const float* w, float increment, float* out) {
    renderKernel<Interpolation::splineQuarter>(phase, w, increment, out);
}

} // namespace velmora::dsp
