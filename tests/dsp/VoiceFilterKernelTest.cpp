// The LOW PASS ladder kernel: golden values, batch independence and its measured response.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "VoiceFilterTestSupport.h"
#include "filter/LowPassKernel.h"

namespace velmora::dsp {
namespace {

using namespace testing;

// The ladder written the plain way, one voice, with the ring and both clipper branches as they read.
// The kernel reorganises this for vectorisation (mirrored knee, unrolled history); it must not change
// a single bit.
struct PlainLadder {
    // Stage nonlinearity as one rational expression of z; at z = 0, d is 0 and the result is 2 / 2
    // = 1.
    static double g(double z)
    {
        const double d = z * 4.99999987368938e-05;
        return 2.0 / (((((z * 4.16666677871641e-07 + 0.0416666679084301) * d + 0.16666667163372) * d + 0.5) * d + 1.0) * d + 2.0);
    }
    // Cubic saturator that is flat at ±1 from |q| = 1 on, where the cubic also reaches 1 with zero
    // slope; q = 0.5 gives 1.375 * 0.5 = 0.6875.
    static double c(double q)
    {
        if (std::fabs(q) >= 1.0)
            return q > 0.0 ? 1.0 : -1.0;
        return (1.5 - (q * q) * 0.5) * q;
    }
    // Halves p, the sum of two successive fourth-stage values, and passes it straight through up
    // to the threshold; beyond it a cubic knee starts at 0.6 and levels off at 0.400000005960465 +
    // 0.6.
    static double clip(double p)
    {
        const double s = 0.5 * p;
        // Worked case: p = 2.0 gives s = 1.0, so the knee evaluates c(0.6667) = 0.8519 and returns
        // 0.9407.
        if (std::fabs(s) > 0.600000023841858) {
            if (s > 0.0)
                return 0.400000005960465 * c(-1.00000001589457 + 0.833333313465118 * p) + 0.6;
            return -0.400000005960465 * c(-1.00000001589457 - 0.833333313465118 * p) - 0.6;
        }
        return s;
    }
    // One ladder step: the scaled feedback is subtracted from the input, then each stage moves by
    // stageGain times the difference between its stored shape and g of its input.
    static void step(VoiceFilter& f, double x)
    {
        const double u = x - (f.ladderFeedback * f.resonanceGain) * f.resonanceComp;
        const double t0 = g(u);
        f.ladderStage[0] = f.ladderStage[0] + (f.ladderShape[0] - t0) * f.stageGain;
        const double t1 = g(f.ladderStage[0]);
        f.ladderStage[1] = f.ladderStage[1] + (f.ladderShape[1] - t1) * f.stageGain;
        const double t2 = g(f.ladderStage[1]);
        f.ladderStage[2] = f.ladderStage[2] + (f.ladderShape[2] - t2) * f.stageGain;
        const double t3 = g(f.ladderStage[2]);
        f.ladderStage[3] = f.ladderStage[3] + (f.ladderShape[3] - t3) * f.stageGain;
        // Shapes are refreshed only after all four stages have moved, so this step compared every
        // stage against the previous step's shape.
        f.ladderShape[0] = t1;
        f.ladderShape[1] = t2;
        f.ladderShape[2] = t3;
        f.ladderShape[3] = g(f.ladderStage[3]);
        // The feedback is the clipped sum of the old and new fourth stage; the same value goes
        // into the 11-slot ring, whose position runs 0 to 10.
        const double v = clip(f.ladderStage4Prev + f.ladderStage[3]);
        f.ladderStage4Prev = f.ladderStage[3];
        f.ladderFeedback = v;
        f.decimRing[f.decimPos] = v;
        f.decimPos = f.decimPos <= 9 ? f.decimPos + 1 : 0;
    }
    static void block(VoiceFilter& f, float* out)
    {
        for (int i = 0; i < blockSize; ++i) {
            // Each input sample drives two ladder steps, so the ring advances two places per
            // output sample.
            const double x = static_cast<double>(f.input[i]) + f.inputBias;
            step(f, x);
            step(f, x);
            double w[11];
            // After the writes decimPos points at the oldest entry, so w[0] is the oldest and
            // w[10] the newest.
            for (int j = 0; j < 11; ++j)
                w[j] = f.decimRing[(f.decimPos + j) % 11];
            // Symmetric taps with the odd ones zero apart from the centre; they sum to 1.15, so
            // with the 1.7 factor a steady feedback v gives 1.955 v.
            double acc = 0.111 * w[0];
            acc = acc - 0.1032 * w[2];
            acc = 0.3172 * w[4] + acc;
            acc = 0.5 * w[5] + acc;
            acc = 0.3172 * w[6] + acc;
            acc = acc - 0.1032 * w[8];
            acc = 0.111 * w[10] + acc;
            out[i] = static_cast<float>(acc) * 1.7f;
        }
        // A finished block clears the request and marks the voice done, as the kernel does.
        f.kernelNeeded = false;
        f.batchDone = true;
    }
};

// The kernel's part of the record: the ladder state and the two flags.
void expectSameLadder(const VoiceFilter& a, const VoiceFilter& b)
{
    // memcmp demands every bit to match, including the sign of zero.
    EXPECT_EQ(0, std::memcmp(a.ladderStage, b.ladderStage, sizeof a.ladderStage));
    EXPECT_EQ(0, std::memcmp(&a.ladderStage4Prev, &b.ladderStage4Prev, sizeof(double)));
    EXPECT_EQ(0, std::memcmp(&a.ladderFeedback, &b.ladderFeedback, sizeof(double)));
    EXPECT_EQ(0, std::memcmp(a.ladderShape, b.ladderShape, sizeof a.ladderShape));
    EXPECT_EQ(0, std::memcmp(a.decimRing, b.decimRing, sizeof a.decimRing));
    EXPECT_EQ(a.decimPos, b.decimPos);
    EXPECT_EQ(a.kernelNeeded, b.kernelNeeded);
    EXPECT_EQ(a.batchDone, b.batchDone);
}

// 32 voices in different states: rates, cutoffs, resonances (self-oscillating ones too), key scales,
// inputs from silence to clipping, and ladders at different ring positions.
std::vector<VoiceFilter> variedVoices(unsigned seed)
{
    const double rates[] = {44100.0, 48000.0, 96000.0, 192000.0};
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> knob(0.0f, 1.0f);
    std::vector<VoiceFilter> voices(maxVoices);
    for (int v = 0; v < maxVoices; ++v) {
        VoiceFilter& f = voices[static_cast<std::size_t>(v)];
        f = makeFilter(rates[v % 4], VoiceFilter::lowPass, filterCutoffHz(knob(rng)), filterResonance(knob(rng)));
        // The cutoff scale doubles every six voices: 0.5 at voice 10, 1 at 16, 2 at 22.
        f.cutoffScale = std::exp2(static_cast<float>(v - 16) / 6.0f);
        // Every fifth voice stays silent; the others reach v * 0.1, up to 3.1 on voice 31, well
        // past the knee.
        const float amplitude = v % 5 == 0 ? 0.0f : static_cast<float>(v) * 0.1f;
        const int warmBlocks = v % 11;
        // Processes warmBlocks blocks, then begins one more without processing it, so each voice
        // comes back with input loaded for the kernel.
        for (int b = 0; b <= warmBlocks; ++b) {
            float in[blockSize], offsets[blockSize], out[blockSize];
            for (int i = 0; i < blockSize; ++i) {
                in[i] = amplitude * (knob(rng) * 2.0f - 1.0f);
                offsets[i] = 24.0f * knob(rng);
            }
            f.beginBlock(in, offsets, static_cast<float>(v));
            if (b < warmBlocks)
                f.processSingle(out);
        }
    }
    return voices;
}

TEST(LowPassKernel, SettlesToTheGoldenOutputsForConstantInput)
{
    struct Case {
        double x;
        float expected;
    };
    // At x = 1.0 the clipper sees p = 2.0 and returns 0.9407, giving 1.8391; from about 1.2 on the
    // knee is flat and the output stays at 1.955.
    const Case cases[] = {
        {0.25, 0.48875001072883606f},       {0.5, 0.9775000214576721f},        {1.0, 1.8391481637954712f},
        {1.2000000381, 1.9550000429153442f}, {7.0, 1.9550000429153442f},        {-0.25, -0.48875001072883606f},
        {-0.5, -0.9775000214576721f},        {-1.0, -1.8391481637954712f},      {-3.0, -1.9550000429153442f},
    };
    for (const Case& c : cases) {
        VoiceFilter f;
        f.stageGain = 4000.0;
        f.resonanceGain = 0.0;
        f.inputBias = 0.0;
        std::fill(std::begin(f.input), std::end(f.input), static_cast<float>(c.x));
        float out[blockSize];
        // Each processed block clears kernelNeeded, so it is set again before every one of the 200
        // settling blocks.
        for (int b = 0; b < 200; ++b) {
            f.kernelNeeded = true;
            f.processSingle(out);
        }
        EXPECT_EQ(out[blockSize - 1], c.expected) << "x = " << c.x;
        EXPECT_LE(std::fabs(f.ladderFeedback), 1.000000005960465);
        // Here p is at least 2.4, the cubic sits on its flat top and the feedback equals the
        // ceiling exactly.
        if (std::fabs(c.x) >= 1.2000000381)
            EXPECT_EQ(std::fabs(f.ladderFeedback), 0.400000005960465 + 0.6);
    }
}

// With a zero stage gain the stages hold still, so the clipper sees twice the held fourth stage.
TEST(LowPassKernel, ClipperPassesTheThresholdAndBendsJustAboveIt)
{
    const double threshold = 0.600000023841858;
    const struct {
        double held, expected;
    } cases[] = {
        {threshold, threshold},
        {-threshold, -threshold},
        {std::nextafter(threshold, 1.0), 0.6},   // the knee starts at 0.6, 2.4e-8 below the threshold
        {-std::nextafter(threshold, 1.0), -0.6},
        {1.3, 0.400000005960465 + 0.6},
    };
    for (const auto& c : cases) {
        VoiceFilter f;
        // Old and new fourth stage hold the same value, so p = 2 * held and the clipper tests s =
        // held.
        f.ladderStage[3] = f.ladderStage4Prev = c.held;
        f.kernelNeeded = true;
        float out[blockSize];
        f.processSingle(out);
        EXPECT_NEAR(f.ladderFeedback, c.expected, 1e-15) << c.held;
        // The clipper never returns more than it was given in magnitude.
        EXPECT_LE(std::fabs(f.ladderFeedback), std::fabs(c.held));
    }
}

// A silent, freshly prepared filter must output zeros and keep a zero ladder at every ring start;
// only decimPos moves.
TEST(LowPassKernel, AtRestWithSilenceStaysAtRestButTheRingMoves)
{
    for (int start = 0; start < 11; ++start) {
        VoiceFilter f;
        f.prepare(48000.0);
        f.decimPos = start;
        f.stageGain = 2498.61376953125;
        f.resonanceGain = 4.07;
        f.kernelNeeded = true;
        float out[blockSize];
        // Prefilled with 1 so the expected zeros prove every sample was written.
        std::fill(std::begin(out), std::end(out), 1.0f);
        VoiceFilter* states[1] = {&f};
        float* outputs[1] = {out};
        voiceFilterKernel1(states, outputs);
        for (float y : out)
            EXPECT_EQ(y, 0.0f);
        VoiceFilter rest;
        // 32 samples of two steps move the ring 64 places, and 64 mod 11 is 9; start 5 ends at 3.
        rest.decimPos = (start + 9) % 11;
        rest.batchDone = true;
        expectSameLadder(f, rest);
    }
}

// Block 0 uses the input variedVoices left loaded; later blocks give both copies the same fresh
// sine, continuing from identical state.
TEST(LowPassKernel, MatchesThePlainLadderBitForBit)
{
    auto kernelVoices = variedVoices(11);
    auto plainVoices = kernelVoices;
    for (int b = 0; b < 3; ++b) {
        for (int v = 0; v < maxVoices; ++v) {
            VoiceFilter& k = kernelVoices[static_cast<std::size_t>(v)];
            VoiceFilter& p = plainVoices[static_cast<std::size_t>(v)];
            if (b > 0) {
                // Later blocks keep the state and coefficients and take the same fresh input.
                for (int i = 0; i < blockSize; ++i)
                    k.input[i] = p.input[i] = std::sin(static_cast<float>(i * (v + 1)) * 0.1f) * 0.8f;
                k.kernelNeeded = p.kernelNeeded = true;
            }
            float kernelOut[blockSize], plainOut[blockSize];
            k.processSingle(kernelOut);
            PlainLadder::block(p, plainOut);
            ASSERT_EQ(0, std::memcmp(kernelOut, plainOut, sizeof kernelOut)) << "voice " << v << " block " << b;
            expectSameLadder(k, p);
        }
    }
}

// The reference runs each voice alone through voiceFilterKernel1; every batch size from 1 to 32
// must reproduce its outputs and state bit for bit.
TEST(LowPassKernel, EveryBatchSizeGivesTheSingleVoiceBits)
{
    const auto start = variedVoices(5);
    constexpr int blocks = 3;

    // Reference: every voice alone, three blocks.
    auto single = start;
    float singleOut[blocks][maxVoices][blockSize];
    for (int b = 0; b < blocks; ++b)
        for (int v = 0; v < maxVoices; ++v) {
            VoiceFilter& f = single[static_cast<std::size_t>(v)];
            f.kernelNeeded = true;
            VoiceFilter* states[1] = {&f};
            float* outputs[1] = {singleOut[b][v]};
            voiceFilterKernel1(states, outputs);
        }

    for (int n = 1; n <= maxVoices; ++n) {
        // Voices fill batches of n in a rotated order, so each voice meets different neighbours and
        // lane positions; the remainder runs as a smaller batch.
        auto batched = start;
        float out[blocks][maxVoices][blockSize];
        for (int b = 0; b < blocks; ++b) {
            for (int first = 0; first < maxVoices; first += n) {
                VoiceFilter* states[maxVoices];
                float* outputs[maxVoices];
                const int count = std::min(n, maxVoices - first);
                for (int j = 0; j < count; ++j) {
                    // The order is shifted by n: with n = 5 the first batch is voices 5 to 9, and
                    // the last, starting at 30, holds voices 3 and 4.
                    const int v = (first + j + n) % maxVoices;
                    batched[static_cast<std::size_t>(v)].kernelNeeded = true;
                    states[j] = &batched[static_cast<std::size_t>(v)];
                    outputs[j] = out[b][v];
                }
                runVoiceFilterBatch(states, outputs, count);
            }
        }
        for (int v = 0; v < maxVoices; ++v) {
            for (int b = 0; b < blocks; ++b)
                ASSERT_EQ(0, std::memcmp(out[b][v], singleOut[b][v], sizeof out[b][v])) << "batch " << n << " voice " << v;
            expectSameLadder(batched[static_cast<std::size_t>(v)], single[static_cast<std::size_t>(v)]);
        }
    }
}

// Counts of zero, below zero or above maxVoices must leave every output buffer and ladder
// untouched.
TEST(LowPassKernel, BatchOutsideOneToThirtyTwoTouchesNothing)
{
    auto voices = variedVoices(3);
    const auto before = voices;
    VoiceFilter* states[maxVoices + 1];
    float buffers[maxVoices + 1][blockSize];
    float* outputs[maxVoices + 1];
    for (int v = 0; v <= maxVoices; ++v) {
        // The extra slot points back at voice 0, so all 33 entries hold valid pointers.
        states[v] = &voices[static_cast<std::size_t>(v % maxVoices)];
        std::fill(std::begin(buffers[v]), std::end(buffers[v]), 0.25f);
        outputs[v] = buffers[v];
    }
    for (int count : {0, -1, 33, 1000}) {
        runVoiceFilterBatch(states, outputs, count);
        for (int v = 0; v <= maxVoices; ++v)
            for (float y : buffers[v])
                ASSERT_EQ(y, 0.25f);
        for (int v = 0; v < maxVoices; ++v)
            expectSameLadder(voices[static_cast<std::size_t>(v)], before[static_cast<std::size_t>(v)]);
    }
}

// Measures the gain at 100 Hz and at one and two octaves above a 1 kHz cutoff with zero resonance,
// at three rates.
TEST(LowPassKernel, FallsAboutTwentyFourDecibelsPerOctaveAboveCutoff)
{
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        const double pass = gainDb(rate, VoiceFilter::lowPass, 1000.0f, 0.0f, 100.0);
        const double octave = gainDb(rate, VoiceFilter::lowPass, 1000.0f, 0.0f, 2000.0);
        const double twoOctaves = gainDb(rate, VoiceFilter::lowPass, 1000.0f, 0.0f, 4000.0);
        // 1.955 is the decimator's steady gain, 1.15 * 1.7.
        EXPECT_NEAR(pass, 20.0 * std::log10(1.955 / (1.0 + 0.4 * 1.0344)), 0.3) << rate;
        // The first octave above cutoff must lose between 20 and 32 dB; the next about 22 ± 4 dB.
        EXPECT_LT(octave - pass, -20.0) << rate;
        EXPECT_GT(octave - pass, -32.0) << rate;
        EXPECT_NEAR(twoOctaves - octave, -22.0, 4.0) << rate;
    }
}

// A single kick into a 1 kHz filter: at resonance 4.07 it must keep oscillating near 1 kHz, while
// at 3.5 it must decay below 1e-3.
TEST(LowPassKernel, SelfOscillatesAtTheCutoffOnlyAtTheTopOfTheResonanceRange)
{
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
        for (float resonance : {4.07f, 3.5f}) {
            VoiceFilter f = makeFilter(rate, VoiceFilter::lowPass, 1000.0f, resonance);
            // About one second cut to whole blocks; at 48000 Hz that is 1500 blocks.
            std::vector<float> in(static_cast<std::size_t>(rate) / blockSize * blockSize, 0.0f);
            in[0] = 0.5f;   // one kick, then silence
            const auto out = runSignal(f, in);
            // Only the second half is analysed, after the kick's transient, and measured around
            // its own mean so an offset does not shift the crossings.
            const std::size_t from = out.size() / 2;
            double mean = 0.0;
            for (std::size_t i = from; i < out.size(); ++i)
                mean += out[i];
            mean /= static_cast<double>(out.size() - from);
            int upCrossings = 0;
            double peak = 0.0;
            for (std::size_t i = from + 1; i < out.size(); ++i) {
                upCrossings += (out[i - 1] < mean && out[i] >= mean) ? 1 : 0;
                peak = std::max(peak, std::fabs(out[i] - mean));
            }
            // Upward crossings per second: at 48000 Hz the half-second window needs about 500
            // crossings for 1000 Hz.
            const double hz = upCrossings / (static_cast<double>(out.size() - from) / rate);
            if (resonance > 4.0f) {
                EXPECT_NEAR(hz, 1000.0, 20.0) << rate;
                EXPECT_GT(peak, 1.0) << rate;
                EXPECT_LT(peak, 2.7) << rate;   // the clipped feedback through the decimator and the gain
            } else {
                EXPECT_LT(peak, 1e-3) << rate;   // rings out
            }
        }
    }
}

} // namespace
} // namespace velmora::dsp
