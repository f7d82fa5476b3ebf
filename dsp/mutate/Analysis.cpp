/*
 * Turns one rendered test note into a Features record. analyse skips the first 0.05 s, then
 * measures level and clipping, and builds a 64-sample RMS envelope for attack, length, sustain,
 * release and transient. It also averages 1024-point Hann spectra between the attack and note-off,
 * measures level wobble from the log envelope, roughness from band envelopes over a 16384-sample
 * window, and peak density. Finally it folds these into punch, dirt and move scores. analyseStereo
 * fills the stereo fields of a record that analyse returned.
 */
#include "mutate/Analysis.h"

#include "mutate/MutateTypes.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace velmora::dsp::mutate {

namespace {

// Nearest integer, halves going up.
long nearest(double x)
{
    // Halves round up: 2.5 gives 3, while 2.4 has ceil 3, and 2.5 > 2.4 steps it back to 2. For
    // -2.5, ceil is -2 and no step back happens, so the result is -2.
    double r = std::ceil(x);
    if (r - 0.5 > x)
        r -= 1.0;
    return static_cast<long>(r);
}

constexpr int frameHop = 64;           // envelope frame length in samples
constexpr int spectrumSize = 1024;
constexpr int spectrumBins = 511;      // bins 1..511
constexpr int bandCount = 24;
constexpr int longSize = 16384;

bool isPowerOfTwo(size_t n) { return n > 0 && (n & (n - 1)) == 0; }

struct RoughnessBand {
    double lowHz;
    double highHz;
};

constexpr RoughnessBand roughnessBands[4] = {{80, 400}, {400, 1200}, {1200, 3500}, {3500, 10000}};

// The caller must ensure that x holds r0 + 16384 samples. Per band, the envelope is averaged down
// to 1024 points, mean-removed and windowed. Its modulation spectrum is weighted around 70 Hz, and
// the result is scaled by the band's energy share and divided by its mean level.
double roughnessOf(const std::vector<float>& x, long r0, double sr)
{
    std::vector<double> re(longSize), im(longSize, 0.0);
    for (int n = 0; n < longSize; ++n)
        re[n] = x[static_cast<size_t>(r0 + n)];
    fft(re, im);
    double total = 0.0;
    for (int k = 1; k < longSize / 2; ++k)
        total += re[k] * re[k] + im[k] * im[k];
    // A silent window, or a NaN total, gives 0.
    if (!(total > 1e-12))
        return 0.0;

    // For example, 48000 / 16384 is about 2.93 Hz per bin.
    const double df = sr / longSize;
    const std::vector<float>& hann = hannWindow(spectrumSize);
    std::vector<double> a(longSize), b(longSize), e(spectrumSize), ei(spectrumSize);
    double roughness = 0.0;
    for (const RoughnessBand& band : roughnessBands) {
        std::fill(a.begin(), a.end(), 0.0);
        std::fill(b.begin(), b.end(), 0.0);
        double bandEnergy = 0.0;
        for (int k = 0; k < longSize / 2; ++k) {
            const double f = k * df;
            if (f >= band.lowHz && f < band.highHz) {
                // Doubling positive frequencies and dropping the rest keeps one side. Negating im
                // makes the forward fft act as an inverse up to conjugation and a factor of
                // longSize, which the division below removes.
                a[k] = 2.0 * re[k];
                b[k] = -2.0 * im[k];
                bandEnergy += re[k] * re[k] + im[k] * im[k];
            }
        }
        // Bands with under 1e-4 of the total energy are skipped; NaN is skipped too.
        if (!(bandEnergy >= 1e-4 * total))
            continue;
        // The one-sided spectrum transformed back is the band's analytic signal; its magnitude is the envelope.
        fft(a, b);
        double meanLevel = 0.0;
        for (int i = 0; i < spectrumSize; ++i) {
            double s = 0.0;
            // 16 samples per point x 1024 points covers all 16384 samples, so the envelope runs at
            // sr/16.
            for (int n = 16 * i; n < 16 * i + 16; ++n)
                s += std::sqrt(a[n] * a[n] + b[n] * b[n]) / longSize;
            e[i] = s / 16.0;
            meanLevel += e[i];
        }
        meanLevel /= spectrumSize;
        if (meanLevel < 1e-9)
            continue;
        for (int i = 0; i < spectrumSize; ++i) {
            e[i] = (e[i] - meanLevel) * hann[i];
            ei[i] = 0.0;
        }
        fft(e, ei);
        double modulation = 0.0;
        for (int q = 1; q <= spectrumBins; ++q) {
            // At sr/16 over 1024 points, modulation bin q is again q x df Hz. The weight peaks at
            // 70 Hz and falls to e^-0.5 one octave away, at 35 or 140 Hz.
            const double octaves = std::log2(q * df / 70.0);
            modulation += std::exp(-0.5 * octaves * octaves) * (e[q] * e[q] + ei[q] * ei[q]);
        }
        roughness += std::sqrt(2.0 * modulation / 393216.0) * (bandEnergy / total) / meanLevel;
    }
    return roughness;
}

// Returns the share of samples above 5% of the 99.9th-percentile magnitude that also exceed 89% of
// it.
double peakDensity(const std::vector<float>& x, long start)
{
    std::vector<float> mags(x.begin() + start, x.end());
    for (float& v : mags)
        v = std::fabs(v);
    const size_t count = mags.size();
    if (count == 0)
        return 0.0;
    // For example, 10000 samples give index floor(9999 x 0.999) = 9989. nth_element places that
    // value without a full sort.
    const size_t index = static_cast<size_t>(std::floor(static_cast<double>(count - 1) * 0.999));
    std::nth_element(mags.begin(), mags.begin() + static_cast<long>(index), mags.end());
    const double q = mags[index];
    long above = 0, high = 0;
    for (float v : mags) {
        if (v > 0.05 * q) {
            ++above;
            if (v > 0.89 * q)
                ++high;
        }
    }
    return above > 0 ? static_cast<double>(high) / static_cast<double>(above) : 0.0;
}

} // namespace

void fft(std::vector<double>& re, std::vector<double>& im)
{
    const size_t n = re.size();
    // Vectors of the wrong size are left untouched.
    if (im.size() != n || !isPowerOfTwo(n))
        return;
    // j is i bit-reversed. Incrementing the reversed counter clears top bits while they are set,
    // then sets the first clear one.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        // Swapping only when i < j exchanges each pair once.
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
    for (size_t b = 2; b <= n; b <<= 1) {
        const double angle = -2.0 * M_PI / static_cast<double>(b);
        const double wr = std::cos(angle), wi = std::sin(angle);
        const size_t half = b / 2;
        for (size_t block = 0; block < n; block += b) {
            double tr = 1.0, ti = 0.0;
            for (size_t k = block; k < block + half; ++k) {
                const double xr = re[k + half] * tr - im[k + half] * ti;
                const double xi = re[k + half] * ti + im[k + half] * tr;
                re[k + half] = re[k] - xr;
                im[k + half] = im[k] - xi;
                re[k] += xr;
                im[k] += xi;
                // The twiddle is advanced by complex multiplication, so cos and sin are called
                // once per stage.
                const double nr = tr * wr - ti * wi;
                ti = tr * wi + ti * wr;
                tr = nr;
            }
        }
    }
}

// Periodic: the window divides by length, not length - 1, so w[0] = 0 and the last value is not 0.
// std::map nodes never move, so returned references stay valid. A length of 0 or less yields an
// empty vector.
const std::vector<float>& hannWindow(int length)
{
    static std::mutex cacheMutex;
    static std::map<int, std::vector<float>> cache;
    std::lock_guard<std::mutex> lock(cacheMutex);
    std::vector<float>& w = cache[length];
    if (w.empty() && length > 0) {
        w.resize(static_cast<size_t>(length));
        for (int i = 0; i < length; ++i)
            w[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * i / length));
    }
    return w;
}

Features analyse(const std::vector<float>& x, double sr)
{
    const Features defaults;
    // A zero, negative, NaN or infinite rate gives the defaults, with silent still true.
    if (!(sr > 0.0) || !std::isfinite(sr))
        return defaults;
    const long N = static_cast<long>(x.size());
    // At 48 kHz, start is 2400 and off is 36000, or N if the render is shorter.
    const long start = nearest(0.05 * sr);
    const long off = std::min(N, nearest(0.75 * sr));
    if (N <= start + 16)
        return defaults;

    Features F;
    double peak = 0.0, sumSquares = 0.0;
    long clipCount = 0;
    for (long s = start; s < N; ++s) {
        const double v = std::fabs(static_cast<double>(x[s]));
        if (v > peak)
            peak = v;
        // Magnitudes above 0.89 count as clipping.
        if (v > 0.89)
            ++clipCount;
        sumSquares += v * v;
    }
    const double span = static_cast<double>(N - start);
    F.peak = peak;
    F.clipFraction = clipCount / span;
    F.rms = std::sqrt(sumSquares / span);
    if (!(peak > 0.0) || !std::isfinite(F.rms))
        return defaults;

    // Only whole 64-sample frames count; fewer than 4 gives the defaults.
    const long nFrames = (N - start) / frameHop;
    if (nFrames <= 3)
        return defaults;
    std::vector<float> env(static_cast<size_t>(nFrames));
    double envMax = 0.0;
    for (long i = 0; i < nFrames; ++i) {
        double s = 0.0;
        for (long n = start + frameHop * i; n < start + frameHop * (i + 1); ++n)
            s += static_cast<double>(x[n]) * x[n];
        env[i] = static_cast<float>(std::sqrt(s / frameHop));
        envMax = std::max(envMax, static_cast<double>(env[i]));
    }
    if (!(envMax > 0.0))
        return defaults;

    // j is the first frame at 10% of the envelope maximum, and h is the first frame from j
    // reaching 90%. For example, j = 2 and h = 12 at 48 kHz give 640 / 48000, about 13.3 ms.
    long j = 0;
    for (long i = 0; i < nFrames; ++i)
        if (env[i] >= 0.1 * envMax) { j = i; break; }
    long h = 0;
    for (long i = j; i < nFrames; ++i)
        if (env[i] >= 0.9 * envMax) { h = i; break; }
    F.attackTime = std::max(0.0005, static_cast<double>(h - j) * frameHop / sr);

    // The note's length runs to the last frame above 1% of the maximum.
    long k = 0;
    for (long i = nFrames - 1; i >= 0; --i)
        if (env[i] > 0.01 * envMax) { k = i; break; }
    F.length = std::max(0.002, static_cast<double>(k + 1) * frameHop / sr);

    // c is the note-off frame and r is 0.3 s later. At 48 kHz, c = 33600 / 64 = 525 and r = 525 +
    // 225 = 750, if enough frames exist.
    const long c = std::clamp((off - start) / frameHop, 0L, nFrames - 1);
    const long r = std::min(nFrames - 1, c + static_cast<long>(std::floor(0.3 * sr / frameHop)));
    // The 1e-9 terms keep both ratios finite on silent frames.
    F.releaseDrop = clampNan(20.0 * std::log10((env[c] + 1e-9) / (env[r] + 1e-9)), 0.0, 90.0);
    F.sustainLevel = clampNan((env[c] + 1e-9) / (envMax + 1e-9), 0.0, 1.0);

    // Transient: the attack's peak against the body that follows it.
    const long pe = std::min(j + static_cast<long>(std::ceil(0.04 * sr / frameHop)), nFrames);
    // At 48 kHz, the peak spans 30 frames from j, and the body spans frames j + 60 to j + 187, cut
    // at the note-off. A body shorter than 4 frames becomes up to 16 frames ending at max(c, pe +
    // 4).
    long l = j + static_cast<long>(std::floor(0.08 * sr / frameHop));
    long u = std::min(c, j + static_cast<long>(std::floor(0.25 * sr / frameHop)));
    if (u - l < 4) {
        u = std::min(std::max(c, pe + 4), nFrames);
        l = std::max(pe, u - 16);
    }
    double attackPeak = 0.0;
    for (long i = j; i < pe; ++i) {
        // A NaN frame keeps attackPeak NaN for the rest of the loop.
        if (std::isnan(env[i]) || std::isnan(attackPeak))
            attackPeak = std::nan("");
        else
            attackPeak = std::max(attackPeak, static_cast<double>(env[i]));
    }
    double bodySum = 0.0;
    long bodyCount = 0;
    for (long i = std::max(l, 0L); i < u && i < nFrames; ++i) {
        bodySum += env[i];
        ++bodyCount;
    }
    // An empty body counts as 0.
    const double body = bodyCount > 0 ? bodySum / bodyCount : 0.0;
    F.transientDb = clampNan(20.0 * std::log10((attackPeak + 1e-9) / (body + 1e-9)), -12.0, 36.0);

    // Spectral frames between the attack and the note-off.
    {
        const std::vector<float>& hann = hannWindow(spectrumSize);
        // Maps each bin to one of 24 log-spaced bands from 50 Hz to Nyquist; bins below 50 Hz get
        // -1 and are left out. At 48 kHz, bin 1 (46.9 Hz) is excluded.
        int band[spectrumBins + 1];
        const double bandScale = std::log(sr / 2.0 / 50.0);
        for (int m = 1; m <= spectrumBins; ++m) {
            const double f = m * sr / spectrumSize;
            band[m] = f >= 50.0 ? std::min(23, static_cast<int>(std::floor(24.0 * std::log(f / 50.0) / bandScale)))
                                : -1;
        }
        std::vector<double> re(spectrumSize), im(spectrumSize);
        double prev[bandCount] = {};
        double centroidSum = 0.0, flatnessSum = 0.0, weightSum = 0.0, fluxSum = 0.0;
        long fluxCount = 0;
        // The first frame starts 512 samples past the attack time. It is pulled back so that one
        // frame fits before off, but never before start.
        long pos = std::max(start, std::min(off - spectrumSize, start + nearest(sr * F.attackTime) + 512));
        // Frames overlap by half and must end by off.
        while (off >= pos + spectrumSize) {
            for (int n = 0; n < spectrumSize; ++n) {
                re[n] = static_cast<double>(x[pos + n]) * hann[n];
                im[n] = 0.0;
            }
            fft(re, im);
            double s1 = 0.0, s2 = 0.0, sf = 0.0, sl = 0.0;
            double bands[bandCount] = {};
            for (int m = 1; m <= spectrumBins; ++m) {
                const double mag = std::sqrt(re[m] * re[m] + im[m] * im[m]);
                s1 += mag;
                s2 += mag * mag;
                sf += (m * sr / spectrumSize) * mag;
                sl += std::log(mag + 1e-12);
                if (band[m] >= 0)
                    bands[band[m]] += mag;
            }
            // Frames with a near-zero magnitude sum add nothing, not even to frameCount.
            if (s1 > 1e-7) {
                // Centroid and flatness (the geometric over the arithmetic mean) are weighted by
                // the frame's L2 norm, so louder frames count more.
                const double w = std::sqrt(s2);
                centroidSum += (sf / s1) * w;
                flatnessSum += (std::exp(sl / spectrumBins) / (s1 / spectrumBins)) * w;
                weightSum += w;
                double t = 0.0;
                for (double b : bands)
                    t += b;
                // Flux compares normalised band shapes of consecutive counted frames; the first
                // counted frame only seeds prev.
                if (F.frameCount > 0.0 && t > 1e-9) {
                    double change = 0.0;
                    for (int b = 0; b < bandCount; ++b)
                        change += std::fabs(bands[b] / t - prev[b]);
                    fluxSum += change;
                    ++fluxCount;
                }
                if (t > 1e-9)
                    for (int b = 0; b < bandCount; ++b)
                        prev[b] = bands[b] / t;
                F.frameCount += 1.0;
            }
            pos += 512;
        }
        F.centroid = weightSum > 0.0 ? centroidSum / weightSum : 0.0;
        F.flatness = weightSum > 0.0 ? flatnessSum / weightSum : 0.0;
        F.flux = fluxCount > 0 ? fluxSum / fluxCount : 0.0;
    }

    // Level wobble: short-term against long-term mean log level while the note is held.
    {
        // The wobble window runs from 0.08 s to note-off, at least 8 frames. The 0.1% floor keeps
        // the log of silent frames finite.
        const long m0 = std::min(nFrames - 1, static_cast<long>(std::floor(0.08 * sr / frameHop)));
        const long m1 = std::max(m0 + 8, c);
        const long end = std::min(m1, nFrames);
        double mean = 0.0;
        for (long i = m0; i < end; ++i)
            mean += env[i];
        if (end - m0 >= 3 && mean / (end - m0) > 1e-7) {
            std::vector<double> L(static_cast<size_t>(nFrames));
            for (long i = 0; i < nFrames; ++i)
                L[i] = std::log(env[i] + 0.001 * envMax);
            // P and H are 10 ms and 100 ms in frames; at 48 kHz, 7.5 rounds to 8 and H is 75.
            const long P = nearest(0.01 * sr / frameHop);
            const long H = nearest(0.1 * sr / frameHop);
            auto meanOver = [&](long from, long to) {
                double s = 0.0;
                for (long i = from; i <= to; ++i)
                    s += L[i];
                return s / static_cast<double>(to - from + 1);
            };
            double acc = 0.0;
            long count = 0;
            for (long i = m0; i < end; ++i) {
                if (!(env[i] >= 0.01 * envMax))
                    continue;
                const double s = meanOver(std::max(0L, i - P), std::min(i + P, nFrames - 1));
                const double g = meanOver(std::max(0L, i - H), std::min(i + H, nFrames - 1));
                // The RMS difference between short and long averages, skipping frames under 1% of
                // the maximum.
                acc += (s - g) * (s - g);
                ++count;
            }
            F.levelWobble = count > 0 ? std::sqrt(acc / count) : 0.0;
        }
    }

    // At 48 kHz, r0 is 6240, so roughness needs N of at least 22624.
    const long r0 = nearest(0.08 * sr) + start;
    F.roughness = N >= r0 + longSize ? roughnessOf(x, r0, sr) : 0.0;

    const double density = peakDensity(x, start);

    // brightNorm is 0 at a 120 Hz centroid and 1 at 7680 Hz. attackSharp is 1 at 1 ms and 0 at
    // 1.024 s. loudNorm is 0 at -48 dB RMS and 1 at -12 dB. flatNorm is 0 at flatness 0.001.
    const double brightNorm = clampNan(std::log2(std::max(50.0, F.centroid) / 120.0) / 6.0, 0.0, 1.0);
    const double attackSharp = clampNan(1.0 - std::log2(std::max(0.001, F.attackTime) / 0.001) / 10.0, 0.0, 1.0);
    const double loudNorm = clampNan((20.0 * std::log10(F.rms + 1e-9) + 48.0) / 36.0, 0.0, 1.0);
    const double roughNorm = clampNan(2.0 * F.roughness, 0.0, 1.0);
    const double flatNorm = clampNan(1.0 + std::log10(F.flatness + 1e-6) / 3.0, 0.0, 1.0);
    const double densityNorm = clampNan(2.0 * density, 0.0, 1.0);
    // Flux is not clamped, so moveScore can exceed 1.
    F.moveScore = 0.7 * 1.7 * F.flux + 0.3 * clampNan(2.5 * F.levelWobble, 0.0, 1.0);
    F.dirtScore = 0.55 * flatNorm + 0.3 * roughNorm + 0.15 * densityNorm;
    F.punchScore = 0.26 * loudNorm + 0.32 * attackSharp + 0.22 * brightNorm + 0.2 * roughNorm;

    F.silent = false;
    // analyseStereo fills these fields later.
    F.stereoValid = false;
    F.width = 0.0;
    F.sideDb = 0.0;
    F.lowSideRatio = 0.0;
    return F;
}

void analyseStereo(Features& F, const std::vector<float>& mid, const std::vector<float>& side, double sr)
{
    if (!(sr > 0.0) || !std::isfinite(sr))
        return;
    // s0 counts from the render's first sample, not from the 0.05 s note start.
    const long s0 = nearest(0.08 * sr);
    const long end = std::min({static_cast<long>(mid.size()), static_cast<long>(side.size()), nearest(0.75 * sr)});
    double S = 0.0, M = 0.0;
    for (long s = s0; s < end; ++s) {
        S += static_cast<double>(side[s]) * side[s];
        M += static_cast<double>(mid[s]) * mid[s];
    }
    if (!(S + M >= 1e-12))
        return;
    F.stereoValid = true;
    // width is 0 for pure mid and 1 when side and mid energies match; sideDb is 0 dB when side is
    // silent.
    F.width = 2.0 * S / (S + M);
    F.sideDb = 10.0 * std::log10((S + M) / (M + 1e-12));

    // Both signals are read over the long window, so both must hold it.
    const long need = s0 + longSize;
    if (end + static_cast<long>(0.3 * sr) < need || static_cast<long>(mid.size()) < need
        || static_cast<long>(side.size()) < need)
        return;
    std::vector<double> mr(longSize), mi(longSize, 0.0), sr_(longSize), si(longSize, 0.0);
    for (int n = 0; n < longSize; ++n) {
        mr[n] = mid[static_cast<size_t>(s0 + n)];
        sr_[n] = side[static_cast<size_t>(s0 + n)];
    }
    fft(mr, mi);
    fft(sr_, si);
    double SL = 0.0, ML = 0.0;
    // At 48 kHz, bins 1 to 51 lie below 150 Hz (51 x 2.93 is about 149.4 Hz).
    for (int k = 1; k < longSize / 2 && k * sr / longSize < 150.0; ++k) {
        SL += sr_[k] * sr_[k] + si[k] * si[k];
        ML += mr[k] * mr[k] + mi[k] * mi[k];
    }
    F.lowSideRatio = SL + ML > 1e-12 ? SL / (SL + ML) : 0.0;
}

} // namespace velmora::dsp::mutate
