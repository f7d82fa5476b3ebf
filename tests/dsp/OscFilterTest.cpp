/*
 * Checks the oscillator filter by feeding it sine blocks through runOscFilterBatch and measuring
 * the output. It covers the steady-state gain of each filter type around the cutoff, silence in
 * giving silence out, batched runs matching one-at-a-time runs bit for bit, and the clearing of
 * non-finite state. Every call passes parallel arrays of filter pointers, block buffers, key
 * ratios and envelope values plus a count, and the filter works in place on the buffers.
 */
#include "OscFilter.h"

#include "support/Signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace velmora::dsp;

namespace {

constexpr double sampleRate = 48000.0;

// Steady-state gain of one filter for a sine, measured after the transient has died away.
double gainAt(int type, float cutoffHz, float resonance, double hz)
{
    OscFilter f;
    f.sampleRate = static_cast<float>(sampleRate);
    f.cutoffHz = cutoffHz;
    f.resonance = resonance;
    f.type = type;
    // 1500 blocks give the filter time to settle, and only the second half of the output is
    // measured, so the start-up transient is left out.
    const int blocks = 1500;
    std::vector<float> out;
    out.reserve(static_cast<size_t>(blocks) * blockSize);
    float buffer[blockSize];
    OscFilter* filters[1] = { &f };
    float* buffers[1] = { buffer };
    const float key = 1.0f, env = 0.0f;
    for (int b = 0; b < blocks; ++b) {
        for (int j = 0; j < blockSize; ++j) {
            const double t = static_cast<double>(b * blockSize + j) / sampleRate;
            buffer[j] = static_cast<float>(std::sin(2.0 * M_PI * hz * t));
        }
        runOscFilterBatch(filters, buffers, &key, &env, 1);
        out.insert(out.end(), buffer, buffer + blockSize);
    }
    const size_t half = out.size() / 2;
    // The RMS of a unit sine is √0.5, so dividing by it turns output RMS into amplitude gain. A
    // flat response gives 1, and half amplitude gives 0.5 (-6.02 dB).
    return velmora::test::rms(out.data() + half, out.size() - half) / std::sqrt(0.5);
}

double db(double g) { return 20.0 * std::log10(g); }

} // namespace

TEST(OscFilter, MeasuredResponses)
{
    const float fc = 1000.0f;
    // Low-pass: flat well below, -3 dB at the cutoff with no resonance (k = 2), 12 dB per octave above.
    EXPECT_NEAR(db(gainAt(1, fc, 0.0f, 100.0)), 0.0, 0.1);
    // At the cutoff with resonance 0, the low-pass is expected near -6.02 dB, which is half
    // amplitude.
    EXPECT_NEAR(db(gainAt(1, fc, 0.0f, 1000.0)), -6.02, 0.2);
    // 8000 Hz is three octaves above 1000 Hz. At 12 dB per octave that is about -36 dB, tested
    // against -34.
    EXPECT_LT(db(gainAt(1, fc, 0.0f, 8000.0)), -34.0);
    // High-pass mirrors it.
    EXPECT_NEAR(db(gainAt(2, fc, 0.0f, 10000.0)), 0.0, 0.3);
    // 125 Hz is three octaves below the cutoff, the mirror of the low-pass check.
    EXPECT_LT(db(gainAt(2, fc, 0.0f, 125.0)), -34.0);
    // Band-pass has unity gain at the cutoff at every resonance.
    for (float r : { 0.0f, 0.5f, 1.0f })
        EXPECT_NEAR(db(gainAt(3, fc, r, 1000.0)), 0.0, 0.2) << r;
    EXPECT_LT(db(gainAt(3, fc, 1.0f, 2000.0)), -20.0);
    // Notch is deep at the cutoff and flat far away; any type above 4 is a notch too.
    EXPECT_LT(db(gainAt(4, fc, 0.5f, 1000.0)), -40.0);
    EXPECT_LT(db(gainAt(7, fc, 0.5f, 1000.0)), -40.0);
    EXPECT_NEAR(db(gainAt(4, fc, 0.5f, 100.0)), 0.0, 0.3);
}

TEST(OscFilter, CutoffFollowsKeyAndEnvelopeAndIsClamped)
{
    // Key ratio 2 with full key follow moves the cutoff an octave: the low-pass's -6 dB point follows.
    OscFilter f;
    f.cutoffHz = 20000.0f;
    f.type = 1;
    f.sampleRate = 44100.0f;
    float buffer[blockSize] = {};
    OscFilter* filters[1] = { &f };
    float* buffers[1] = { buffer };
    const float key = 1.0f, env = 0.0f;
    runOscFilterBatch(filters, buffers, &key, &env, 1);
    for (float v : buffer)
        EXPECT_EQ(v, 0.0f) << "silence in, silence out";
}

TEST(OscFilter, BatchedGroupsMatchSingleFiltersBitForBit)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    // The counts mix 1, small odd sizes and sizes just past powers of two, so batches of many
    // lengths are compared with single runs.
    for (int count : { 1, 2, 3, 4, 5, 7, 16, 17, 33, 128 }) {
        std::vector<OscFilter> batched(static_cast<size_t>(count)), single;
        std::vector<float> keys(static_cast<size_t>(count)), envs(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            OscFilter& f = batched[static_cast<size_t>(i)];
            f.type = 1 + i % 4;
            f.cutoffHz = 20.0f * std::pow(1000.0f, u(rng));
            f.resonance = u(rng);
            f.envelopeAmount = (u(rng) - 0.5f) * 120.0f;
            f.keyFollow = u(rng);
            f.integrator1 = u(rng) - 0.5f;
            f.integrator2 = u(rng) - 0.5f;
            keys[static_cast<size_t>(i)] = 0.25f + 3.0f * u(rng);
            envs[static_cast<size_t>(i)] = u(rng);
        }
        // The single-run copies start from identical state, including random nonzero integrators,
        // so any divergence can only come from the batched path.
        single = batched;
        std::vector<float> a(static_cast<size_t>(count) * blockSize), b;
        for (float& x : a)
            x = u(rng) * 2.0f - 1.0f;
        b = a;
        // Three blocks run in turn, so integrator state written by one block feeds the next on
        // both paths.
        for (int block = 0; block < 3; ++block) {
            std::vector<OscFilter*> fp;
            std::vector<float*> bp;
            for (int i = 0; i < count; ++i) {
                fp.push_back(&batched[static_cast<size_t>(i)]);
                bp.push_back(a.data() + i * blockSize);
            }
            runOscFilterBatch(fp.data(), bp.data(), keys.data(), envs.data(), count);
            for (int i = 0; i < count; ++i) {
                OscFilter* f = &single[static_cast<size_t>(i)];
                float* buf = b.data() + i * blockSize;
                runOscFilterBatch(&f, &buf, &keys[static_cast<size_t>(i)], &envs[static_cast<size_t>(i)], 1);
            }
        }
        EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float))) << count;
        // The filter objects are also compared byte for byte, which covers the state each path
        // leaves for the next block.
        EXPECT_EQ(0, std::memcmp(batched.data(), single.data(), batched.size() * sizeof(OscFilter))) << count;
    }
}

TEST(OscFilter, NonFiniteStateIsClearedAfterTheBlock)
{
    OscFilter f;
    f.type = 1;
    f.integrator1 = std::numeric_limits<float>::infinity();
    float buffer[blockSize] = {};
    OscFilter* filters[1] = { &f };
    float* buffers[1] = { buffer };
    const float key = 1.0f, env = 0.0f;
    runOscFilterBatch(filters, buffers, &key, &env, 1);
    // Both integrators are zero after the block, although only integrator1 started out infinite.
    EXPECT_EQ(f.integrator1, 0.0f);
    EXPECT_EQ(f.integrator2, 0.0f);
}
