// The wave oscillator: pitch (measured from renders), pitch modulation through the semitone table,
// glide, bend, kernel choice by frequency, the edge-keeping kernel, noise, and robustness of the phase.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Block.h"
#include "Oscillator.h"
#include "WaveBank.h"

namespace {

using namespace velmora::dsp;

constexpr double sampleRate = 48000.0;

const WaveBank& bank() {
    static const WaveBank b;
    return b;
}

Oscillator makeOscillator(int wave, float hz) {
    Oscillator o;
    o.prepare(sampleRate, &bank());
    o.wave = wave;
    o.targetHz = hz;
    o.glidedHz = hz;
    return o;
}

std::vector<float> renderSamples(Oscillator& o, int blocks) {
    std::vector<float> out(static_cast<size_t>(blocks) * blockSize);
    for (int b = 0; b < blocks; ++b)
        o.render(out.data() + static_cast<size_t>(b) * blockSize);
    return out;
}

// Hann-windowed projection onto a complex exponential at `hz`, over `length` samples starting at `start`.
std::complex<double> projection(const std::vector<float>& x, size_t start, size_t length, double hz) {
    std::complex<double> acc = 0.0;
    const double w = 2.0 * M_PI * hz / sampleRate;
    for (size_t n = 0; n < length; ++n) {
        const double window = 0.5 - 0.5 * std::cos(2.0 * M_PI * (n + 0.5) / length);
        const double phase = w * static_cast<double>(start + n);
        acc += static_cast<double>(x[start + n]) * window * std::complex<double>(std::cos(phase), -std::sin(phase));
    }
    return acc;
}

// Measures the fundamental's frequency near `expectedHz` from the drift of its phase between two windows
// `gap` samples apart. Returns NaN when the fundamental is too weak to measure.
double measureHz(const std::vector<float>& x, double expectedHz) {
    constexpr size_t window = 8192;
    const size_t gap = x.size() - window;
    const std::complex<double> a = projection(x, 0, window, expectedHz);
    const std::complex<double> b = projection(x, gap, window, expectedHz);
    double rms = 0.0;
    for (size_t n = 0; n < window; ++n)
        rms += static_cast<double>(x[n]) * x[n];
    rms = std::sqrt(rms / window);
    // The fundamental's amplitude is 4|X|/window with a Hann window.
    if (4.0 * std::abs(a) / window < 0.02 * rms)
        return std::numeric_limits<double>::quiet_NaN();
    const double drift = std::arg(b / a); // (ω - ω0) · gap, unambiguous within ±sampleRate / (2 gap)
    return expectedHz + drift / (2.0 * M_PI * static_cast<double>(gap)) * sampleRate;
}

double cents(double hz, double referenceHz) { return 1200.0 * std::log2(hz / referenceHz); }

// ---------------------------------------------------------------------------------------------

TEST(PitchRatioTable, EntriesAndSharedAcrossThreads) {
    const auto& t = pitchRatioTable();
    ASSERT_EQ(t.size(), 241u);
    EXPECT_EQ(t[0], 1.0f / 1024.0f);
    EXPECT_EQ(t[120], 1.0f);
    EXPECT_EQ(t[132], 2.0f);
    EXPECT_EQ(t[240], 1024.0f);
    EXPECT_EQ(t[121], static_cast<float>(std::pow(2.0, 1.0 / 12.0)));

    const std::array<float, 241>* seen[4] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&seen, i] { seen[i] = &pitchRatioTable(); });
    for (auto& th : threads)
        th.join();
    for (auto* p : seen)
        EXPECT_EQ(p, &t);
}

TEST(Oscillator, PrepareAndInitialState) {
    Oscillator o;
    EXPECT_EQ(o.bank, nullptr);
    EXPECT_EQ(o.targetHz, 440.0f);
    EXPECT_EQ(o.noiseState, 22222);
    EXPECT_EQ(o.invSampleRate, 1.0f / 48000.0f);
    o.prepare(96000.0, &bank());
    EXPECT_EQ(o.bank, &bank());
    EXPECT_EQ(o.invSampleRate, static_cast<float>(1.0 / 96000.0));
}

TEST(Oscillator, PitchModulationRatio) {
    const auto& t = pitchRatioTable();
    const struct {
        float semitones;
        float ratio;
    } cases[] = {
        {0.0f, 1.0f},
        {12.0f, 2.0f},
        {-12.0f, 0.5f},
        {120.0f, 1024.0f},
        {121.0f, 1024.0f},
        {std::numeric_limits<float>::infinity(), 1024.0f},
        {std::numeric_limits<float>::quiet_NaN(), 1024.0f},
        {-120.0f, 1.0f / 1024.0f},
        {-500.0f, 1.0f / 1024.0f},
        {-std::numeric_limits<float>::infinity(), 1.0f / 1024.0f},
        // Truncation toward zero: a negative fraction extrapolates the line through entries 120 and 121.
        {-0.5f, 1.5f * t[120] - 0.5f * t[121]},
        {0.5f, t[120] * 0.5f + 0.5f * t[121]},
        {7.25f, t[127] * 0.75f + 0.25f * t[128]},
    };
    for (const auto& c : cases) {
        Oscillator o = makeOscillator(0, 100.0f);
        o.pitchModSemitones = c.semitones;
        float out[blockSize];
        o.render(out);
        EXPECT_FLOAT_EQ(o.outputHz, 100.0f * c.ratio) << "semitones " << c.semitones;
    }
    EXPECT_NEAR(1.5f * t[120] - 0.5f * t[121], 0.97027f, 1e-5f);
}

TEST(Oscillator, GlideAndBend) {
    Oscillator o = makeOscillator(0, 100.0f);
    o.glideCoefficient = 0.5f;
    o.targetHz = 200.0f;
    o.bendRatio = 2.0f;
    float out[blockSize];
    o.render(out);
    EXPECT_FLOAT_EQ(o.glidedHz, 150.0f);
    EXPECT_FLOAT_EQ(o.outputHz, 300.0f);
    o.render(out);
    EXPECT_FLOAT_EQ(o.glidedHz, 175.0f);
    // Pitch modulation passes through the glide too.
    o.pitchModSemitones = 12.0f;
    o.render(out);
    EXPECT_FLOAT_EQ(o.glidedHz, 175.0f + (400.0f - 175.0f) * 0.5f);
}

// Each family (and named waves) measured at several pitches, through every kernel band.
TEST(Oscillator, RenderedPitchWithinOneCent) {
    const int waves[] = {0, 10, 17, 31, 50, 61, 77, 46, 1, 16, 37};
    const float pitches[] = {41.2f, 110.0f, 130.81f, 261.63f, 300.0f, 440.0f, 1000.0f, 2637.0f};
    for (int w : waves) {
        for (float hz : pitches) {
            Oscillator o = makeOscillator(w, hz);
            const std::vector<float> x = renderSamples(o, 1280);
            const double measured = measureHz(x, hz);
            ASSERT_FALSE(std::isnan(measured)) << "wave " << w << " at " << hz;
            EXPECT_NEAR(cents(measured, hz), 0.0, 1.0) << "wave " << w << " at " << hz << " Hz";
        }
    }
}

TEST(Oscillator, ModulatedAndBentPitchMeasured) {
    Oscillator o = makeOscillator(10, 220.0f);
    o.pitchModSemitones = 7.0f;
    o.bendRatio = 0.5f;
    const std::vector<float> x = renderSamples(o, 1280);
    const double expected = 220.0 * std::pow(2.0, 7.0 / 12.0) * 0.5;
    EXPECT_NEAR(cents(measureHz(x, expected), expected), 0.0, 1.0);
}

TEST(Oscillator, KernelChosenByFrequency) {
    using Kernel = void (Oscillator::*)(const float*, float, float*);
    const struct {
        float hz;
        Kernel kernel;
    } cases[] = {
        {20.0f, &Oscillator::renderSinSquaredKeepEdges},  {127.99f, &Oscillator::renderSinSquaredKeepEdges},
        {128.0f, &Oscillator::renderSinSquared},          {257.99f, &Oscillator::renderSinSquared},
        {258.0f, &Oscillator::renderSpline},              {343.99f, &Oscillator::renderSpline},
        {344.0f, &Oscillator::renderSplineHalf},          {687.99f, &Oscillator::renderSplineHalf},
        {688.0f, &Oscillator::renderSplineQuarter},       {15000.0f, &Oscillator::renderSplineQuarter},
    };
    // Wave 31 (a narrow pulse with a steep edge) tells the kernels apart.
    for (const auto& c : cases) {
        Oscillator o = makeOscillator(31, c.hz);
        o.phase = 3.5f;
        Oscillator direct = o;
        float viaRender[blockSize];
        float viaKernel[blockSize];
        o.render(viaRender);
        const float inc = c.hz * 128.0f * direct.invSampleRate;
        (direct.*c.kernel)(bank().waves[31], inc, viaKernel);
        for (int n = 0; n < blockSize; ++n)
            ASSERT_EQ(viaRender[n], viaKernel[n]) << c.hz << " Hz, sample " << n;
        EXPECT_EQ(o.phase, direct.phase);
    }
}

TEST(Oscillator, KernelGoldenPoints) {
    // A ramp wave makes the interpolation visible: w[k] = k / 128.
    float ramp[128];
    for (int k = 0; k < 128; ++k)
        ramp[k] = k / 128.0f;
    float out[blockSize];

    Oscillator o;
    o.phase = 10.25f + 0.5f; // one step of 0.5 lands on 10.25
    o.renderSinSquared(ramp, 0.5f, out);
    const double theta = 0.25 * 1.5707963;
    EXPECT_FLOAT_EQ(out[0], static_cast<float>(11 / 128.0 * std::sin(theta) * std::sin(theta) +
                                               10 / 128.0 * std::cos(theta) * std::cos(theta)));

    // The spline is centred half a sample after the phase: at f = 0 it is the mean of w[i] and w[i + 1].
    o.phase = 20.0f + 1.0f;
    o.renderSpline(ramp, 1.0f, out);
    EXPECT_FLOAT_EQ(out[0], 20.5f / 128.0f);
    o.phase = 40.0f + 1.0f;
    o.renderSplineHalf(ramp, 1.0f, out); // points 40, 42, 44: mean of the first two
    EXPECT_FLOAT_EQ(out[0], 41.0f / 128.0f);
    o.phase = 40.0f + 1.0f;
    o.renderSplineQuarter(ramp, 1.0f, out); // points 40, 44, 48
    EXPECT_FLOAT_EQ(out[0], 42.0f / 128.0f);
}

// Below 128 Hz a step of more than 0.8 between neighbouring samples stays steep: no output lies strictly
// between the 0.1 and 0.9 crossfade points of the edge, while the plain kernel at 128 Hz fills that gap.
TEST(Oscillator, EdgeKeepingBelow128Hz) {
    const float hi = bank().waves[31][3];
    const float lo = bank().waves[31][4];
    ASSERT_EQ(hi, 1.0f);
    auto crossfade = [&](float f) {
        const double th = f * 1.5707963;
        const double sn = std::sin(th);
        const double cs = std::cos(th);
        return static_cast<float>(lo * (sn * sn) + hi * (cs * cs));
    };
    const float upper = crossfade(0.1f);
    const float lower = crossfade(0.9f);
    auto countInGap = [&](float hz) {
        Oscillator o = makeOscillator(31, hz);
        const std::vector<float> x = renderSamples(o, 400);
        return std::count_if(x.begin(), x.end(), [&](float v) { return v > lower && v < upper; });
    };
    EXPECT_EQ(countInGap(50.0f), 0);
    EXPECT_EQ(countInGap(127.99f), 0);
    EXPECT_GT(countInGap(128.0f), 10);

    // Where neighbours differ by 0.8 or less (a sine), the crossfade stays continuous.
    Oscillator s = makeOscillator(0, 20.0f);
    const std::vector<float> x = renderSamples(s, 100);
    for (size_t n = 1; n < x.size(); ++n)
        ASSERT_LT(std::fabs(x[n] - x[n - 1]), 0.01f) << n;
}

TEST(Oscillator, NoiseSequence) {
    Oscillator o = makeOscillator(95, 440.0f);
    o.phase = 17.5f;
    const std::vector<float> x = renderSamples(o, 64);
    uint32_t state = 22222u;
    for (size_t n = 0; n < x.size(); ++n) {
        state = state * 196314165u + 907633515u;
        ASSERT_EQ(x[n], static_cast<float>(static_cast<int32_t>(state)) * 2.793968e-10f) << n;
    }
    EXPECT_EQ(static_cast<uint32_t>(o.noiseState), state);
    EXPECT_EQ(o.phase, 17.5f);
    const auto [mn, mx] = std::minmax_element(x.begin(), x.end());
    EXPECT_GE(*mn, -0.6f);
    EXPECT_LE(*mx, 0.6f);
    EXPECT_LT(*mn, -0.4f);
    EXPECT_GT(*mx, 0.4f);

    // Independent of frequency; a missing bank also gives noise.
    Oscillator other = makeOscillator(95, 31.0f);
    EXPECT_EQ(renderSamples(other, 64), x);
    Oscillator noBank = makeOscillator(3, 440.0f);
    noBank.bank = nullptr;
    EXPECT_EQ(renderSamples(noBank, 64), x);
}

// Every wave, at every band and far above the sample rate: outputs within ±1, phase within 0..128.
TEST(Oscillator, OutputAndPhaseBounded) {
    const float pitches[] = {5.0f, 60.0f, 200.0f, 300.0f, 500.0f, 3000.0f, 47999.0f, 48000.0f, 300000.0f, 7.7e6f};
    for (int w = 0; w < WaveBank::waveCount; ++w) {
        for (float hz : pitches) {
            Oscillator o = makeOscillator(w, hz);
            o.phase = 127.9f;
            float out[blockSize];
            for (int b = 0; b < 20; ++b) {
                o.render(out);
                ASSERT_GE(o.phase, 0.0f);
                ASSERT_LE(o.phase, 128.0f);
                for (float v : out)
                    ASSERT_LE(std::fabs(v), 1.0f) << "wave " << w << " at " << hz;
            }
        }
    }
}

// A NaN or infinite frequency (or an increment too large for float arithmetic to wrap) never leaves the
// phase outside 0..128, and the oscillator recovers once its target is valid again.
TEST(Oscillator, NonFiniteFrequencyIsContained) {
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), 3.0e38f, -3.0e38f, -440.0f};
    for (float hz : bad) {
        for (float bend : {1.0f, std::numeric_limits<float>::infinity()}) {
            Oscillator o = makeOscillator(5, 440.0f);
            o.targetHz = hz;
            o.bendRatio = bend;
            float out[blockSize];
            for (int b = 0; b < 4; ++b) {
                o.render(out);
                ASSERT_TRUE(o.phase >= 0.0f && o.phase <= 128.0f) << hz << " x " << bend;
                for (float v : out)
                    ASSERT_TRUE(std::isfinite(v));
            }
            o.targetHz = 440.0f;
            o.bendRatio = 1.0f;
            const std::vector<float> x = renderSamples(o, 1280);
            EXPECT_EQ(o.outputHz, 440.0f) << hz << " x " << bend;
            EXPECT_NEAR(cents(measureHz(x, 440.0), 440.0), 0.0, 1.0);
        }
    }
}

// Parameter writes the voice makes between blocks keep the phase running: the next note continues.
TEST(Oscillator, PhaseContinuesAcrossNotesAndBanks) {
    Oscillator o = makeOscillator(10, 440.0f);
    float out[blockSize];
    o.render(out);
    const float phase = o.phase;
    const auto other = std::make_unique<WaveBank>(bank());
    o.bank = other.get();
    o.targetHz = o.glidedHz = 220.0f;
    EXPECT_EQ(o.phase, phase);
    o.render(out);
    const float inc = 220.0f * 128.0f * o.invSampleRate;
    float expected = phase;
    for (int n = 0; n < blockSize; ++n) {
        expected -= inc;
        if (expected < 0.0f)
            expected += 128.0f;
    }
    EXPECT_NEAR(o.phase, expected, 1e-3f);
}

} // namespace

namespace {

std::uint32_t bitsOf(float v) {
    std::uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

// A voice renders its four oscillators together; every sample, phase and noise state must match four
// separate render calls bit for bit, whatever each lane does: noise, every band, wraps of many cycles
// per sample, non-finite frequencies, glides and pitch modulation.
TEST(Oscillator, VoiceQuadMatchesSeparateRenders) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Lane {
        int wave;
        float hz;
        float phase;
        float pitchMod;
    };
    const Lane lanes[][4] = {
        {{0, 65.0f, 0.0f, 0.0f}, {17, 200.0f, 128.0f, 0.0f}, {40, 300.0f, 64.0f, 0.0f}, {84, 2000.0f, 1.5f, 0.0f}},
        {{95, 440.0f, 3.0f, 0.0f}, {5, 440.0f, 3.0f, 0.0f}, {-1, 440.0f, 3.0f, 0.0f}, {96, 500.0f, 3.0f, 0.0f}},
        {{5, 48000.0f, 127.9f, 0.0f}, {6, 96001.0f, 0.1f, 0.0f}, {7, 7.7e6f, 50.0f, 0.0f}, {8, 3.0e38f, 9.0f, 0.0f}},
        {{9, nan, 1.0f, 0.0f}, {10, inf, 2.0f, 0.0f}, {11, -inf, 3.0f, 0.0f}, {12, -440.0f, 4.0f, 0.0f}},
        {{16, 48000.0f, 0.0f, 0.0f}, {17, 96000.0f, 0.0f, 0.0f}, {18, 24000.0f, 64.0f, 0.0f}, {19, 47999.0f, 0.0f, 0.0f}},
        {{13, 1.0e11f, 5.0f, 0.0f}, {14, 4.0e9f, 6.0f, 0.0f}, {15, 1.0e9f, 7.0f, 0.0f}, {95, 1.0e11f, 8.0f, 0.0f}},
        {{20, 100.0f, 20.0f, 7.5f}, {30, 130.0f, 30.0f, -13.25f}, {50, 700.0f, 40.0f, 200.0f}, {60, 1.0f, 127.0f, nan}},
    };
    for (const auto& row : lanes) {
        Oscillator quad[4];
        Oscillator single[4];
        for (int k = 0; k < 4; ++k) {
            quad[k] = makeOscillator(row[k].wave, row[k].hz);
            // A glide in progress, except in the rows that start on a whole-cycle step.
            const bool glides = row[0].wave != 16;
            quad[k].glidedHz = glides ? 300.0f : row[k].hz;
            quad[k].glideCoefficient = glides ? 0.25f : 1.0f;
            quad[k].phase = row[k].phase;
            quad[k].pitchModSemitones = row[k].pitchMod;
            quad[k].noiseState = 1000 + k;
            single[k] = quad[k];
        }
        for (int b = 0; b < 40; ++b) {
            float quadOut[4][blockSize];
            float singleOut[blockSize];
            renderVoiceOscillators(quad, quadOut);
            for (int k = 0; k < 4; ++k) {
                single[k].render(singleOut);
                for (int n = 0; n < blockSize; ++n)
                    ASSERT_EQ(bitsOf(quadOut[k][n]), bitsOf(singleOut[n]))
                        << "lane " << k << " wave " << row[k].wave << " block " << b << " sample " << n;
                ASSERT_EQ(bitsOf(quad[k].phase), bitsOf(single[k].phase)) << "lane " << k << " block " << b;
                ASSERT_EQ(bitsOf(quad[k].glidedHz), bitsOf(single[k].glidedHz));
                ASSERT_EQ(quad[k].noiseState, single[k].noiseState);
            }
        }
    }
}

} // namespace
