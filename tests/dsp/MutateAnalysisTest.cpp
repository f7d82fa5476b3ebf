/*
 * Tests the single-note analysis with synthetic renders at 32 kHz. Each render is 1.3 s long,
 * silent for its first 1600 samples, then a sine under a gain curve or uniform noise. Each test
 * feeds a render to analyse and checks the returned Features against values the signal fixes in
 * advance: level, length, attack, centroid, flatness and modulation. Stereo tests pass mid and
 * side signals to analyseStereo, which fills the stereo fields of an existing Features value. The
 * FFT and Hann window helpers are checked on their own.
 */
#include "mutate/Analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>

using namespace velmora::dsp::mutate;

namespace {

constexpr double sr = 32000.0;
// 41600 samples: 0.05 s of silence, then 1.25 s of note.
constexpr int renderLength = 41600;
// A note that lasts from here to the end is 40000 samples, or 1.25 s.
constexpr int noteOn = 1600;

// A note from the note-on to the end, shaped by gain(t) with t in seconds after the note-on.
template <typename Gain>
std::vector<float> note(double hz, Gain gain)
{
    std::vector<float> x(renderLength, 0.0f);
    for (int s = noteOn; s < renderLength; ++s) {
        // Time restarts at the note-on, so every note begins at zero phase and at gain(0).
        const double t = (s - noteOn) / sr;
        x[s] = static_cast<float>(gain(t) * std::sin(2.0 * M_PI * hz * t));
    }
    return x;
}

std::vector<float> noise(double level, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(renderLength, 0.0f);
    // Uniform values in ±level; the same seed gives the same noise.
    for (int s = noteOn; s < renderLength; ++s)
        x[s] = static_cast<float>(level) * dist(gen);
    return x;
}

} // namespace

TEST(MutateAnalysis, SilenceAndTooShortGiveTheDefaults)
{
    // An all-zero render, one ending 16 samples after the note-on, and an empty one all count as
    // silent.
    for (const std::vector<float>& x : {std::vector<float>(renderLength, 0.0f), std::vector<float>(1616, 0.5f),
                                        std::vector<float>()}) {
        const Features f = analyse(x, sr);
        EXPECT_TRUE(f.silent);
        // Silent results carry fixed defaults: attack 1 and release drop 99.
        EXPECT_EQ(f.attackTime, 1.0);
        EXPECT_EQ(f.releaseDrop, 99.0);
        EXPECT_EQ(f.rms, 0.0);
        EXPECT_FALSE(f.stereoValid);
    }
}

TEST(MutateAnalysis, SteadyToneFromNoteOnToEnd)
{
    // 500 Hz at 32 kHz is exactly one period per 64-sample frame, so every frame has the same level.
    const std::vector<float> x = note(500.0, [](double) { return 0.5; });
    const Features f = analyse(x, sr);
    ASSERT_FALSE(f.silent);
    EXPECT_NEAR(f.peak, 0.5, 1e-3);
    EXPECT_NEAR(f.rms, 0.5 / std::sqrt(2.0), 1e-3);
    EXPECT_EQ(f.clipFraction, 0.0);
    // A tone at full level from the note-on reports 0.0005 s, compared exactly.
    EXPECT_EQ(f.attackTime, 0.0005);
    // 40000 samples / 32000 Hz = 1.25 s, the whole note.
    EXPECT_NEAR(f.length, 1.25, 1e-12);
    // Sustain is relative, so a constant tone reads 1.
    EXPECT_NEAR(f.sustainLevel, 1.0, 1e-5);
    EXPECT_NEAR(f.releaseDrop, 0.0, 1e-3);
    EXPECT_NEAR(f.transientDb, 0.0, 1e-3);
    EXPECT_NEAR(f.centroid, 500.0, 40.0);
    EXPECT_GT(f.frameCount, 30.0);
    EXPECT_LT(f.levelWobble, 1e-3);
    EXPECT_LT(f.flux, 0.01);
}

TEST(MutateAnalysis, ToneThatDiesBeforeTheNoteOff)
{
    // A 0.05 s decay dies long before the render ends, so sustain is near zero and the onset
    // stands well above the rest.
    const std::vector<float> x = note(440.0, [](double t) { return 0.8 * std::exp(-t / 0.05); });
    const Features f = analyse(x, sr);
    ASSERT_FALSE(f.silent);
    EXPECT_LT(f.sustainLevel, 1e-3);
    EXPECT_LT(f.length, 0.75);
    EXPECT_GT(f.length, 0.2);   // 1 % of the peak after about 0.23 s
    EXPECT_NEAR(f.length, 0.05 * std::log(100.0), 0.02);
    EXPECT_GT(f.transientDb, 10.0);
}

TEST(MutateAnalysis, SlowAttackIsMeasured)
{
    // Linear rise over 0.5 s: 10 % at 0.05 s, 90 % at 0.45 s.
    const std::vector<float> x = note(500.0, [](double t) { return 0.5 * std::min(1.0, t / 0.5); });
    const Features f = analyse(x, sr);
    // Attack reads as the 10 % to 90 % span: 0.45 − 0.05 = 0.4 s.
    EXPECT_NEAR(f.attackTime, 0.4, 0.01);
}

TEST(MutateAnalysis, NoiseIsFlatAndClippingIsCounted)
{
    const Features sine = analyse(note(1000.0, [](double) { return 0.5; }), sr);
    const Features white = analyse(noise(0.5, 7), sr);
    EXPECT_NEAR(sine.centroid, 1000.0, 50.0);
    // Noise must be more than 100 times flatter than a sine.
    EXPECT_GT(white.flatness, 100.0 * sine.flatness);
    EXPECT_GT(white.flatness, 0.3);
    EXPECT_GT(white.centroid, 6000.0);
    EXPECT_GT(white.dirtScore, sine.dirtScore);

    std::vector<float> square(renderLength, 0.0f);
    // Flips every 40 samples at ±0.95, and every note sample counts as clipped, so the clip level
    // is at or below 0.95.
    for (int s = noteOn; s < renderLength; ++s)
        square[s] = ((s / 40) % 2) ? 0.95f : -0.95f;
    EXPECT_NEAR(analyse(square, sr).clipFraction, 1.0, 1e-9);
    EXPECT_EQ(sine.clipFraction, 0.0);
}

TEST(MutateAnalysis, MovementAndRoughness)
{
    const Features steady = analyse(note(1000.0, [](double) { return 0.5; }), sr);
    // A 5 Hz tremolo of depth 0.8 moves the level slowly.
    const Features tremolo = analyse(note(1000.0, [](double t) { return 0.5 * (1.0 + 0.8 * std::sin(2 * M_PI * 5 * t)); }), sr);
    // Only the modulation rate differs from the tremolo case.
    const Features rough = analyse(note(1000.0, [](double t) { return 0.5 * (1.0 + 0.8 * std::sin(2 * M_PI * 70 * t)); }), sr);
    EXPECT_GT(tremolo.levelWobble, 0.2);
    EXPECT_GT(tremolo.moveScore, steady.moveScore + 0.1);
    EXPECT_LT(steady.roughness, 0.01);
    EXPECT_GT(rough.roughness, 0.2);
    EXPECT_GT(rough.roughness, 10.0 * tremolo.roughness);
}

TEST(MutateAnalysis, Stereo)
{
    const std::vector<float> mid = note(100.0, [](double) { return 0.5; });
    const std::vector<float> silentSide(renderLength, 0.0f);

    Features f = analyse(mid, sr);
    analyseStereo(f, mid, mid, sr);   // hard-panned: identical mid and side
    ASSERT_TRUE(f.stereoValid);
    EXPECT_NEAR(f.width, 1.0, 1e-9);
    // Side equal to mid gives 10·log10 2 ≈ 3.01 dB.
    EXPECT_NEAR(f.sideDb, 10.0 * std::log10(2.0), 1e-6);
    EXPECT_NEAR(f.lowSideRatio, 0.5, 1e-6);

    Features mono = analyse(mid, sr);
    analyseStereo(mono, mid, silentSide, sr);
    ASSERT_TRUE(mono.stereoValid);
    EXPECT_EQ(mono.width, 0.0);
    EXPECT_NEAR(mono.sideDb, 0.0, 1e-9);
    EXPECT_EQ(mono.lowSideRatio, 0.0);

    // Side above 150 Hz only: no low side share.
    Features high = analyse(mid, sr);
    analyseStereo(high, mid, note(1000.0, [](double) { return 0.5; }), sr);
    EXPECT_LT(high.lowSideRatio, 0.01);

    Features quiet;
    // Silent mid and side leave stereoValid false.
    analyseStereo(quiet, silentSide, silentSide, sr);
    EXPECT_FALSE(quiet.stereoValid);
}

TEST(MutateAnalysis, StereoReadsNoFurtherThanEitherSignal)
{
    const std::vector<float> mid = note(100.0, [](double) { return 0.5; });
    for (size_t sideLength : {size_t{0}, size_t{3000}, size_t{18000}}) {
        // Side keeps only the first 0, 3000 or 18000 samples of mid.
        const std::vector<float> side(mid.begin(), mid.begin() + static_cast<long>(sideLength));
        Features f = analyse(mid, sr);
        analyseStereo(f, mid, side, sr);
        EXPECT_EQ(f.lowSideRatio, 0.0) << sideLength;   // too short for the low-band window
        if (sideLength > 3000)
            EXPECT_NEAR(f.width, 2.0 * 0.5 / 1.0, 1e-3);   // equal energy over the shared span
        Features g = analyse(mid, sr);
        // Swapping the arguments checks the same bound when mid is the short one.
        analyseStereo(g, side, mid, sr);
        EXPECT_EQ(g.lowSideRatio, 0.0) << sideLength;
    }
}

TEST(MutateAnalysis, FftMatchesNaiveDft)
{
    std::mt19937 gen(3);
    std::normal_distribution<double> dist;
    for (int n : {1, 2, 8, 64, 1024}) {
        std::vector<double> re(n), im(n);
        for (int i = 0; i < n; ++i) {
            re[i] = dist(gen);
            im[i] = dist(gen);
        }
        std::vector<std::complex<double>> expected(n);
        // Reference DFT with the e^(−2πikt/n) sign convention, in O(n²) time.
        for (int k = 0; k < n; ++k)
            for (int t = 0; t < n; ++t)
                expected[k] += std::complex<double>(re[t], im[t]) * std::polar(1.0, -2.0 * M_PI * k * t / n);
        fft(re, im);
        for (int k = 0; k < n; ++k) {
            // The tolerance grows with n as rounding error builds up.
            EXPECT_NEAR(re[k], expected[k].real(), 1e-9 * n) << n << " bin " << k;
            EXPECT_NEAR(im[k], expected[k].imag(), 1e-9 * n) << n << " bin " << k;
        }
    }
    // Mismatched or non-power-of-two lengths are left alone rather than read past.
    std::vector<double> re(6, 1.0), im(6, 0.0), shortIm(2, 0.0);
    fft(re, im);
    fft(re, shortIm);
    // re[0] still being 1.0 shows neither call transformed the data; a transform of six ones would
    // put 6 in bin 0.
    EXPECT_EQ(re[0], 1.0);
}

TEST(MutateAnalysis, HannWindowIsPeriodicAndCached)
{
    const std::vector<float>& w = hannWindow(1024);
    ASSERT_EQ(w.size(), 1024u);
    // Periodic form: it starts at 0, peaks at N/2 and ends above zero, whereas a symmetric window
    // returns to 0 at N−1.
    EXPECT_EQ(w[0], 0.0f);
    EXPECT_FLOAT_EQ(w[512], 1.0f);
    EXPECT_FLOAT_EQ(w[256], 0.5f);
    EXPECT_GT(w[1023], 0.0f);
    // A second call for the same size returns the same vector.
    EXPECT_EQ(&hannWindow(1024), &w);
}
