#include "Oscillator.h"

#include "VectorPath.h"

#include <cmath>
#include <cstdint>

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

enum class Interpolation { sinSquaredKeepEdges, sinSquared, spline, splineHalf, splineQuarter };

// Everything after the phase walk: samples from the 32 phases of the block. No sample depends on
// another; the wave reads are gathered into arrays first so that the arithmetic runs in vector lanes.
template <Interpolation K>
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
        for (int n = 0; n < blockSize; ++n) {
            lower[n] = w[index[n] & waveMask];
            upper[n] = w[(index[n] + 1) & waveMask];
        }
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
        for (int n = 0; n < blockSize; ++n) {
            a[n] = w[index[n] & waveMask];
            b[n] = w[(index[n] + stride) & waveMask];
            c[n] = w[(index[n] + 2 * stride) & waveMask];
        }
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
    interpolate<K>(w, phases, out);
}
#endif

template <Interpolation K>
inline void renderKernel(float& phase, const float* w, float increment, float* out) {
    // The phase walk is the one sequential part.
    float phases[blockSize];
    float p = phase;
    for (int n = 0; n < blockSize; ++n) {
        p = advancePhase(p, increment);
        phases[n] = p;
    }
    phase = p;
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

void Oscillator::render(float* out) {
    float ratio = 1.0f;
    const float s = pitchModSemitones;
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

    glidedHz += (targetHz * ratio - glidedHz) * glideCoefficient;
    // A NaN would otherwise stick in the glide forever, even after the target is valid again.
    if (!std::isfinite(glidedHz)) [[unlikely]]
        glidedHz = targetHz * ratio;
    outputHz = glidedHz * bendRatio;

    if (wave >= WaveBank::noiseWave || wave < 0 || bank == nullptr) {
        uint32_t state = static_cast<uint32_t>(noiseState);
        for (int n = 0; n < blockSize; ++n) {
            state = state * 196314165u + 907633515u;
            out[n] = static_cast<float>(static_cast<int32_t>(state)) * 2.793968e-10f;
        }
        noiseState = static_cast<int32_t>(state);
        return;
    }

    const float* samples = bank->waves[wave];
    const float increment = outputHz * 128.0f * invSampleRate;
    if (!(outputHz >= 128.0f))
        renderSinSquaredKeepEdges(samples, increment, out);
    else if (outputHz < 258.0f)
        renderSinSquared(samples, increment, out);
    else if (outputHz < 344.0f)
        renderSpline(samples, increment, out);
    else if (outputHz < 688.0f)
        renderSplineHalf(samples, increment, out);
    else
        renderSplineQuarter(samples, increment, out);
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
