/*
 * Builds every stored wave in the bank constructor. The family row picks a formula, SPECTRUM slots
 * get hashed partials, and any slot listed in namedWaves is replaced by resynthesis from a
 * harmonic spectrum. Each wave then has its mean removed and is scaled to a peak of 1. The display
 * functions read the same family and named-wave tables, so names and numbers follow those tables.
 */
#include "WaveBank.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "WaveSpectra.h"

namespace velmora::dsp {

namespace {

constexpr double twoPi = 6.283185307179586;
constexpr double inv128 = 0.0078125;
constexpr int length = WaveBank::waveLength;

enum FamilyRow { sineRow, sawRow, squareRow, pulseRow, triSawRow, organRow, spectrumRow };

// An index outside every family falls back to the sine row.
int familyRowOf(int wave) {
    for (int r = 0; r < 7; ++r)
        if (wave >= waveFamilies[r].first && wave < waveFamilies[r].first + waveFamilies[r].count)
            return r;
    return sineRow;
}

const NamedWave* namedWaveAt(int wave) {
    for (const NamedWave& row : namedWaves)
        if (row.wave == wave)
            return &row;
    return nullptr;
}

void familyShape(int row, int n, double* x) {
    for (int k = 0; k < length; ++k) {
        const double t = k * inv128;
        const double theta = k * twoPi * inv128;
        double v = 0.0;
        switch (row) {
        case sineRow:
            v = std::sin(theta);
            break;
        case sawRow:
            // Saw wave n sums harmonics 1..n+2 at 1/j: wave 1 (n = 0) has two harmonics.
            for (int j = 1; j <= n + 2; ++j)
                v += std::sin(j * theta) / j;
            break;
        case squareRow:
            // Square wave n uses odd harmonics up to 2n+3.
            for (int j = 1; j <= 2 * n + 3; j += 2)
                v += std::sin(j * theta) / j;
            break;
        case pulseRow:
            // Pulse wave n is high for the first (n+1)/32 of the cycle: n = 0 gives 4 of the 128
            // samples.
            v = t < (n + 1) / 32.0 ? 1.0 : 0.0;
            break;
        case triSawRow: {
            const double tri = t < 0.5 ? 4.0 * t - 1.0 : 3.0 - 4.0 * t;
            // Blends from triangle toward saw by n/14, so n = 14 is a pure ramp.
            const double share = n / 14.0;
            v = (1.0 - share) * tri + share * (2.0 * t - 1.0);
            break;
        }
        case organRow:
            v = std::sin(theta) + 0.7 * std::sin((n + 2) * theta);
            break;
        default: // SPECTRUM: built from hashed partials
            break;
        }
        x[k] = v;
    }
}

// Sixteen partials whose amplitudes and sine/cosine choice come from a hash of the wave index.
void spectrumPartials(int wave, double* x) {
    // The hash depends only on the wave index, so each slot gets the same partials every time a
    // bank is built; step answers the top 24 bits of the state scaled into [0, 1).
    uint32_t s = static_cast<uint32_t>(wave) * 2654435761u;
    s ^= 2654435769u;
    double amplitude[17] = {};
    bool isCosine[17] = {};
    auto step = [&s] {
        s = 1664525u * s + 1013904223u;
        return static_cast<double>(s >> 8) * (1.0 / 16777216.0);
    };
    for (int p = 1; p <= 16; ++p) {
        // Amplitudes fall off as 1/sqrt(p) on top of the random draw.
        amplitude[p] = step() / std::sqrt(static_cast<double>(p));
        isCosine[p] = step() < 0.5;
    }
    for (int k = 0; k < length; ++k) {
        const double theta = k * twoPi * inv128;
        double v = 0.0;
        for (int p = 1; p <= 16; ++p)
            v += amplitude[p] * (isCosine[p] ? std::cos(p * theta) : std::sin(p * theta));
        x[k] = v;
    }
}

HarmonicSpectrum namedSpectrum(const NamedWave& row) {
    const int recipe = row.number - 1;
    switch (static_cast<WaveCategory>(row.category)) {
    case WaveCategory::soft:
        return softWaveSpectrum(recipe);
    case WaveCategory::bright:
        return brightWaveSpectrum(recipe);
    case WaveCategory::metal:
        return metalWaveSpectrum(recipe);
    default:
        return experimentWaveSpectrum(recipe);
    }
}

void resynthesise(const HarmonicSpectrum& spectrum, double* x) {
    for (int k = 0; k < length; ++k) {
        const double theta = k * twoPi * inv128;
        double v = 0.0;
        for (int h = 1; h <= 63; ++h)
            v += spectrum[64 + h] * std::cos(h * theta) + spectrum[h] * std::sin(h * theta);
        x[k] = v;
    }
}

} // namespace

WaveBank::WaveBank() {
    std::memset(waves, 0, sizeof(waves));
    for (int w = 0; w < waveCount; ++w) {
        double x[length];
        const int row = familyRowOf(w);
        const int n = w - waveFamilies[row].first;
        familyShape(row, n, x);
        if (row == spectrumRow)
            spectrumPartials(w, x);
        if (const NamedWave* named = namedWaveAt(w))
            resynthesise(namedSpectrum(*named), x);

        double sum = 0.0;
        for (int k = 0; k < length; ++k)
            sum += x[k];
        // Removing the mean gives each wave zero DC before the peak is measured.
        const double mean = sum * inv128;
        double peak = 0.0;
        for (int k = 0; k < length; ++k) {
            x[k] -= mean;
            peak = std::fmax(peak, std::fabs(x[k]));
        }
        // An all-zero wave is left as it is instead of being divided by 0.
        if (peak > 0.0)
            for (int k = 0; k < length; ++k)
                x[k] /= peak;
        for (int k = 0; k < length; ++k)
            waves[w][k] = static_cast<float>(x[k]);
    }
}

const char* waveName(int wave) {
    // Checked first, because 95 equals waveCount and the range test below would otherwise answer
    // "?".
    if (wave == WaveBank::noiseWave)
        return "NOISE";
    if (wave < 0 || wave >= WaveBank::waveCount)
        return "?";
    if (const NamedWave* named = namedWaveAt(wave))
        return waveCategoryNames[named->category];
    return waveFamilies[familyRowOf(wave)].name;
}

int waveNumber(int wave) {
    if (wave < 0 || wave >= WaveBank::waveCount)
        return 0;
    if (const NamedWave* named = namedWaveAt(wave))
        return named->number;
    const int row = familyRowOf(wave);
    const int n = wave - waveFamilies[row].first;
    switch (row) {
    case sineRow:
        return 0;
    case sawRow:
        // Family numbers follow the formulas above: the saw's harmonic count, the square's highest
        // odd harmonic, and the pulse width in 32nds.
        return n + 2;
    case squareRow:
        return 2 * n + 3;
    case pulseRow:
        return n + 1;
    case triSawRow:
        return n;
    case organRow:
        return n + 2;
    default:
        return n;
    }
}

const WaveFamily& waveFamilyOf(int wave) {
    return waveFamilies[familyRowOf(wave)];
}

} // namespace velmora::dsp
