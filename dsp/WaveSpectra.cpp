/*
 * Builds harmonic spectra for four families of numbered recipes, holding sine amplitudes at index
 * h and cosine amplitudes at cosineOffset + h. Most recipes write amplitudes directly from
 * formulas. The rest sample a time-domain shape over one period and project it onto harmonics
 * through shapeSpectrum, which also rolls off the top harmonics. Each family maps any recipe
 * number outside its range to its last recipe.
 */
#include "WaveSpectra.h"

#include <cmath>

namespace velmora::dsp {

namespace {

constexpr double twoPi = 6.283185307179586;
constexpr double pi = 3.141592653589793;
// Sine harmonic h sits at s[h] and cosine harmonic h at s[64 + h], so h = 63 uses slots 63 and
// 127.
constexpr int cosineOffset = 64;
constexpr int analysisPoints = 8192;
constexpr double analysisStep = 0.0001220703125; // 2^-13

void setSine(HarmonicSpectrum& s, int h, double v) { s[h] = v; }
void setCosine(HarmonicSpectrum& s, int h, double v) { s[cosineOffset + h] = v; }

// Stays in [0, 1) for negative input as well: -0.25 gives 0.75.
double frac(double x) { return x - std::floor(x); }

bool isPrime(int n) {
    if (n < 2)
        return false;
    // Trial division only up to the square root: 49 is rejected at d = 7, and 61 passes once d * d
    // exceeds 61.
    for (int d = 2; d * d <= n; ++d)
        if (n % d == 0)
            return false;
    return true;
}

} // namespace

double steppedSine(double t) {
    // floor(6t) runs 0..5, so the sine is held at six levels per period.
    return std::sin(twoPi * std::floor(6.0 * t) / 6.0 + 0.5235987755982988);
}

double phaseMod7(double t) {
    return std::sin(twoPi * t + 1.6 * std::sin(43.982297150257104 * t));
}

double phaseMod3(double t) {
    return std::sin(twoPi * t + 2.5 * std::sin(18.84955592153876 * t));
}

double phaseMod5(double t) {
    return std::sin(twoPi * t + 4.0 * std::sin(31.41592653589793 * t));
}

double syncSaw(double t) {
    // Ramps 3.3 times per period, with the last ramp cut short, so the wave jumps where the period
    // wraps.
    const double x = 3.3 * t;
    return 2.0 * (x - std::floor(x)) - 1.0;
}

double phaseDistortedCosine(double t) {
    // The phase reaches 0.5 at t = 0.15, squeezing the first half-cycle of the cosine into 15% of
    // the period.
    const double p = t < 0.15 ? t * 0.5 / 0.15 : (t - 0.15) * 0.5 / 0.85 + 0.5;
    return std::cos(twoPi * p);
}

double foldedSine(double t) {
    return std::sin(3.5 * std::sin(twoPi * t));
}

double grayCodeSteps(double t) {
    const int s = static_cast<int>(16.0 * t) & 15; // t is in [0, 1): the conversion stays in range
    // Gray code of the step number: s = 5 gives g = 7, which maps to -0.067. Codes 0..15 map onto
    // -1..1.
    const int g = s ^ (s >> 1);
    return g / 7.5 - 1.0;
}

double tanhSine(double t) {
    // The +1 inside tanh biases the sine, so positive peaks clip harder than negative ones.
    return std::tanh(4.0 * std::sin(twoPi * t) + 1.0);
}

double decayingSine(double t) {
    // The envelope falls to e^-5, about 0.0067, by the end of the period.
    return std::sin(37.69911184307752 * t) * std::exp(-5.0 * t);
}

HarmonicSpectrum shapeSpectrum(WaveShapeFunction shape, int count) {
    HarmonicSpectrum result{};
    // Harmonics above 63 are never computed; a count of zero or less leaves the spectrum empty.
    if (count > 63)
        count = 63;
    double sineSum[64] = {};
    double cosineSum[64] = {};
    for (int i = 0; i < analysisPoints; ++i) {
        // Midpoint sampling: t = (i + 0.5) / 8192, so neither 0 nor 1 is evaluated.
        const double t = (i + 0.5) * analysisStep;
        const double theta = twoPi * t;
        const double d = shape(t);
        // Harmonic sines and cosines by angle addition: two trigonometric calls per point instead of 2 x count.
        const double c1 = std::cos(theta);
        const double s1 = std::sin(theta);
        double ch = c1;
        double sh = s1;
        for (int h = 1; h <= count; ++h) {
            sineSum[h] += d * sh;
            cosineSum[h] += d * ch;
            // Rotating by theta each step gives harmonic h + 1 from h; rounding error grows slowly
            // over the 63 steps.
            const double cn = ch * c1 - sh * s1;
            const double sn = ch * s1 + sh * c1;
            ch = cn;
            sh = sn;
        }
    }
    for (int h = 1; h <= count; ++h) {
        // Rolls off the top harmonics: h = 24 keeps about 0.985, h = 48 keeps 0.5, and h = 63
        // keeps about 0.16.
        const double weight = 1.0 / (std::pow(h / 48.0, 6.0) + 1.0);
        // 2 * sum * step approximates 2 times the integral of shape times sine over one period,
        // the harmonic's amplitude.
        setSine(result, h, 2.0 * sineSum[h] * analysisStep * weight);
        setCosine(result, h, 2.0 * cosineSum[h] * analysisStep * weight);
    }
    return result;
}

HarmonicSpectrum softWaveSpectrum(int recipe) {
    HarmonicSpectrum s{};
    // Any out-of-range recipe, negative ones included, falls to the default branch.
    if (recipe < 0 || recipe > 12)
        recipe = 12;
    switch (recipe) {
    case 0:
        setSine(s, 1, 1.0);
        setSine(s, 2, 0.25);
        break;
    case 1:
        for (int h = 1; h <= 31; h += 2) {
            const double v = 1.0 / (static_cast<double>(h) * h);
            // Odd harmonics only, with alternating sign: h = 1 is +1, h = 3 is -1/9, h = 5 is
            // +1/25.
            setSine(s, h, ((h - 1) / 2) % 2 == 1 ? -v : v);
        }
        break;
    case 2:
        for (int h = 1; h <= 24; ++h)
            setSine(s, h, 1.0 / std::pow(h, 1.6));
        break;
    case 3:
        setSine(s, 1, 1.0);
        setSine(s, 2, 0.35);
        setSine(s, 3, 0.15);
        setSine(s, 4, 0.05);
        break;
    case 4:
        for (int h = 1; h <= 15; h += 2)
            setSine(s, h, 1.0 / std::pow(h, 2.2));
        break;
    case 5:
        setSine(s, 1, 1.0);
        setCosine(s, 2, 0.2);
        setSine(s, 3, 0.08);
        setCosine(s, 4, 0.03);
        break;
    case 6:
        for (int h = 1; h <= 32; ++h)
            setCosine(s, h, 1.0 / (static_cast<double>(h) * h));
        break;
    case 7:
        for (int h = 1; h <= 24; ++h)
            setCosine(s, h, std::sin(0.3 * pi * h) / std::pow(h, 1.5));
        break;
    case 8:
        setSine(s, 1, 0.5);
        for (int h = 1; h <= 12; ++h) {
            const double x = (h - 2) / 1.5;
            // Writes straight into the sine slots: a Gaussian centred on harmonic 2 is added, so
            // harmonic 1 ends with 0.5 + e^-0.44.
            s[h] += std::exp(-(x * x));
        }
        break;
    case 9:
        setSine(s, 1, 0.6);
        for (int h = 1; h <= 16; ++h) {
            const double x = (h - 4) / 2.2;
            const double g = std::exp(-(x * x));
            // Odd harmonics of the bump go to sine slots and even ones to cosine slots.
            if (h % 2 == 1)
                s[h] += g;
            else
                s[cosineOffset + h] += g;
        }
        break;
    case 10:
        for (int h = 1; h <= 20; ++h) {
            const double v = 1.0 / std::pow(h, 1.7);
            if (h % 3 == 0)
                setCosine(s, h, v);
            else
                setSine(s, h, v);
        }
        break;
    case 11:
        setSine(s, 1, 0.5);
        for (int h = 2; h <= 32; h += 2)
            setCosine(s, h, -2.0 / ((static_cast<double>(h) * h - 1.0) * pi));
        break;
    default:
        for (int h = 1; h <= 10; ++h) {
            const double v = 1.0 / std::pow(h, 2.5);
            setSine(s, h, h % 2 == 1 ? v : -v);
        }
        break;
    }
    return s;
}

HarmonicSpectrum brightWaveSpectrum(int recipe) {
    HarmonicSpectrum s{};
    if (recipe < 0 || recipe > 9)
        recipe = 9;
    switch (recipe) {
    case 0:
        for (int h = 1; h <= 63; ++h)
            setSine(s, h, 1.0 / h);
        break;
    case 1:
        for (int h = 1; h <= 63; h += 2)
            setSine(s, h, 1.0 / h);
        break;
    case 2:
        for (int h = 1; h <= 63; ++h)
            setSine(s, h, h % 2 == 1 ? 1.0 / h : 0.5 / h);
        break;
    case 3:
        for (int h = 1; h <= 48; ++h)
            setSine(s, h, 1.0 / std::pow(h, 0.7));
        break;
    case 4:
        for (int h = 1; h <= 40; ++h) {
            const double x = (h - 8) / 3.0;
            setSine(s, h, (1.0 + 1.5 * std::exp(-(x * x))) / h);
        }
        break;
    case 5:
        for (int h = 1; h <= 63; ++h)
            setCosine(s, h, std::sin(0.125 * pi * h) / h);
        break;
    case 6:
        // Even harmonics only, as cosines, up to 62.
        for (int h = 2; h <= 62; h += 2)
            setCosine(s, h, 2.0 * std::sin(0.15 * pi * h) / h);
        break;
    case 7:
        // Returns the measured spectrum directly, bypassing the switch's result.
        return shapeSpectrum(syncSaw, 63);
    case 8:
        for (int h = 1; h <= 63; ++h) {
            if (h % 2 == 1)
                setSine(s, h, 1.0 / h);
            else
                setCosine(s, h, 0.3 / h);
        }
        break;
    default:
        for (int h = 1; h <= 63; ++h)
            if (h % 3 != 0)
                setSine(s, h, 1.0 / h);
        break;
    }
    return s;
}

HarmonicSpectrum metalWaveSpectrum(int recipe) {
    HarmonicSpectrum s{};
    if (recipe < 0 || recipe > 8)
        recipe = 8;
    switch (recipe) {
    case 0:
        setSine(s, 1, 1.0);
        // Primes 2..61 get 1/sqrt(p): p = 2 gives 0.707, p = 61 about 0.128.
        for (int p = 2; p <= 61; ++p)
            if (isPrime(p))
                setSine(s, p, 1.0 / std::sqrt(static_cast<double>(p)));
        break;
    case 1:
        setSine(s, 1, 1.0);
        setSine(s, 17, 0.6);
        setCosine(s, 18, 0.6);
        setSine(s, 19, 0.6);
        setCosine(s, 20, 0.6);
        setSine(s, 21, 0.6);
        break;
    case 2:
        setSine(s, 1, 0.8);
        for (int h = 9; h <= 11; ++h)
            setSine(s, h, 0.7);
        for (int h = 27; h <= 31; ++h)
            setCosine(s, h, 0.4);
        break;
    case 3:
        setSine(s, 1, 0.5);
        setCosine(s, 12, 0.5);
        setCosine(s, 14, -0.5);
        setCosine(s, 20, 0.15);
        setCosine(s, 22, -0.15);
        break;
    case 4:
        return shapeSpectrum(phaseMod3, 63);
    case 5:
        return shapeSpectrum(phaseMod7, 63);
    case 6:
        return shapeSpectrum(phaseMod5, 63);
    case 7:
        for (int i = 1; i <= 7; ++i) {
            // Square harmonics 1, 4, 9, ..., 49; harmonic 1 gets 1.
            const int h = i * i;
            setSine(s, h, 1.0 / std::pow(static_cast<double>(h), 0.4));
        }
        break;
    default:
        // Cosine partials only, at 1, 7, 15, ..., 47, with falling amplitudes.
        setCosine(s, 1, 1.0);
        setCosine(s, 7, 0.7);
        setCosine(s, 15, 0.5);
        setCosine(s, 23, 0.4);
        setCosine(s, 31, 0.3);
        setCosine(s, 39, 0.25);
        setCosine(s, 47, 0.2);
        break;
    }
    return s;
}

HarmonicSpectrum experimentWaveSpectrum(int recipe) {
    HarmonicSpectrum s{};
    if (recipe < 0 || recipe > 10)
        recipe = 10;
    switch (recipe) {
    case 0:
        return shapeSpectrum(foldedSine, 63);
    case 1:
        return shapeSpectrum(phaseDistortedCosine, 48);
    case 2:
        return shapeSpectrum(steppedSine, 40);
    case 3:
        return shapeSpectrum(tanhSine, 63);
    case 4:
        setSine(s, 1, 0.5);
        for (int h = 1; h <= 63; ++h) {
            const double x = (h - 5) / 1.5;
            const double y = (h - 23) / 3.0;
            // Two Gaussian bumps are added to the sine slots, centred on harmonics 5 and 23.
            // Harmonic 1 keeps its 0.5 plus a small tail of the first bump.
            s[h] += std::exp(-(x * x)) + 0.7 * std::exp(-(y * y));
        }
        break;
    case 5:
        for (int h = 1; h <= 63; ++h)
            if (h % 4 != 0)
                setSine(s, h, h % 2 == 1 ? 1.0 / h : -1.0 / h);
        break;
    case 6:
        for (int h = 1; h <= 63; ++h) {
            // The fractional-part factor keeps v between 0.3/sqrt(h) and 1/sqrt(h). A second
            // fractional part chooses the sine or the cosine slot.
            const double v = (0.7 * frac(0.6180339887 * h) + 0.3) / std::sqrt(static_cast<double>(h));
            if (frac(1.4142135624 * h) < 0.5)
                setSine(s, h, v);
            else
                setCosine(s, h, v);
        }
        break;
    case 7:
        setSine(s, 1, 1.0);
        for (int h = 2; h <= 40; ++h)
            setSine(s, h, 0.5 * h / 40.0);
        break;
    case 8:
        return shapeSpectrum(decayingSine, 63);
    case 9:
        for (int j = 0; j <= 5; ++j)
            setSine(s, 1 << j, 1.0 / std::pow(1.4, j));
        break;
    default:
        // The default recipe measures the Gray-code steps up to harmonic 48 only.
        return shapeSpectrum(grayCodeSteps, 48);
    }
    return s;
}

} // namespace velmora::dsp
