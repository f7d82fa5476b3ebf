#include "Oscillator.h"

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

inline void sinSquaredBlock(const float* w, const int* index, const float* frac, float* out) {
    double s2[blockSize], c2[blockSize];
    for (int n = 0; n < blockSize; ++n) {
        const double theta = frac[n] * quarterTurn;
        const double s = sinQuadrant(theta);
        const double c = sinQuadrant(1.5707963267948966 - theta);   // cos(theta)
        s2[n] = s * s;
        c2[n] = c * c;
    }
    for (int n = 0; n < blockSize; ++n)
        out[n] = static_cast<float>(static_cast<double>(w[(index[n] + 1) & waveMask]) * s2[n] +
                                    static_cast<double>(w[index[n] & waveMask]) * c2[n]);
}

// Uniform quadratic B-spline over three points `stride` samples apart.
inline float splineSample(const float* w, int i, int stride, float f) {
    const double fd = f;
    const double a = w[i & waveMask];
    const double b = w[(i + stride) & waveMask];
    const double c = w[(i + 2 * stride) & waveMask];
    const double oneMinus = 1.0 - fd;
    const double onePlus = fd + 1.0;
    return static_cast<float>(0.5 * (a * (oneMinus * oneMinus) + c * (fd * fd)) +
                              (0.5 * (onePlus * onePlus) - 1.5 * (fd * fd)) * b);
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

// The phase walk is sequential; the interpolation weights are not, so they run in a second loop the
// compiler can vectorise.
void Oscillator::renderSinSquaredKeepEdges(const float* w, float increment, float* out) {
    float p = phase;
    int index[blockSize];
    float frac[blockSize];
    for (int n = 0; n < blockSize; ++n) {
        p = advancePhase(p, increment);
        const int i = static_cast<int>(p);
        float f = p - static_cast<float>(i);
        // Keep a steep step of the wave steep at low pitch instead of smearing it over a whole sample.
        const double d = static_cast<double>(w[i & waveMask] - w[(i + 1) & waveMask]);
        if ((d > 0.8 || d < -0.8) && f > 0.1 && f < 0.9)
            f = f > 0.5f ? 0.9f : 0.1f;
        index[n] = i;
        frac[n] = f;
    }
    phase = p;
    sinSquaredBlock(w, index, frac, out);
}

void Oscillator::renderSinSquared(const float* w, float increment, float* out) {
    float p = phase;
    int index[blockSize];
    float frac[blockSize];
    for (int n = 0; n < blockSize; ++n) {
        p = advancePhase(p, increment);
        const int i = static_cast<int>(p);
        index[n] = i;
        frac[n] = p - static_cast<float>(i);
    }
    phase = p;
    sinSquaredBlock(w, index, frac, out);
}

void Oscillator::renderSpline(const float* w, float increment, float* out) {
    float p = phase;
    for (int n = 0; n < blockSize; ++n) {
        p = advancePhase(p, increment);
        const int i = static_cast<int>(p);
        out[n] = splineSample(w, i, 1, p - static_cast<float>(i));
    }
    phase = p;
}

void Oscillator::renderSplineHalf(const float* w, float increment, float* out) {
    float p = phase;
    for (int n = 0; n < blockSize; ++n) {
        p = advancePhase(p, increment);
        const float x = p * 0.5f;
        const int j = static_cast<int>(x);
        out[n] = splineSample(w, 2 * j, 2, x - static_cast<float>(j));
    }
    phase = p;
}

void Oscillator::renderSplineQuarter(const float* w, float increment, float* out) {
    float p = phase;
    for (int n = 0; n < blockSize; ++n) {
        p = advancePhase(p, increment);
        const float x = p * 0.25f;
        const int j = static_cast<int>(x);
        out[n] = splineSample(w, 4 * j, 4, x - static_cast<float>(j));
    }
    phase = p;
}

} // namespace velmora::dsp
