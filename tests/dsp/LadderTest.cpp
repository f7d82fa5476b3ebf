// The CHARACTER ladder: tuning values, measured cutoff and self-oscillation pitch, growl feedback,
// batch/single identity and numerical safety.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "Block.h"
#include "character/CharacterStage.h"
#include "character/Ladder.h"

using namespace velmora::dsp;

namespace {

constexpr double pi = 3.141592653589793;

// One voice's ladder driven block by block, with the buffers the engine would hand over.
struct LadderRig {
    CharacterStage stage;
    float input[blockSize] = {};
    float offsets[blockSize] = {};
    float amp[blockSize] = {};
    float offset = 0.0f;
    float scale = 1.0f;

    explicit LadderRig(double sampleRate) { stage.prepare(sampleRate); }

    void setTargets(float character, float growl, float resonance, float cutoffHz)
    {
        stage.settings.character = character;
        stage.settings.growl = growl;
        stage.settings.resonance = resonance;
        stage.settings.cutoffHz = cutoffHz;
    }

    // Targets and smoothed values agree, as after a note reset.
    void snap(float character, float growl, float resonance, float cutoffHz)
    {
        setTargets(character, growl, resonance, cutoffHz);
        stage.resetForNote();
    }

    LadderVoiceInput entry() { return {input, offsets, offset, scale, amp}; }

    void runBlock()
    {
        CharacterStage* stages[1] = {&stage};
        const LadderVoiceInput inputs[1] = {entry()};
        runLadderBatch(stages, inputs, 1);
    }

    // Renders a signal through the ladder; the output is ladderOut sample by sample.
    std::vector<float> render(const std::vector<float>& signal, float ampLevel = 0.0f)
    {
        std::vector<float> out(signal.size());
        for (std::size_t start = 0; start + blockSize <= signal.size(); start += blockSize) {
            for (int i = 0; i < blockSize; ++i) {
                input[i] = signal[start + i];
                amp[i] = ampLevel;
            }
            runBlock();
            for (int i = 0; i < blockSize; ++i)
                out[start + i] = stage.ladderOut[i];
        }
        return out;
    }
};

std::vector<float> sine(double hz, double sampleRate, double amplitude, std::size_t length)
{
    std::vector<float> s(length);
    for (std::size_t n = 0; n < length; ++n)
        s[n] = static_cast<float>(amplitude * std::sin(2.0 * pi * hz * static_cast<double>(n) / sampleRate));
    return s;
}

// Amplitude of the component at hz over [from, end) by correlation (whole periods give an exact answer).
double amplitudeAt(const std::vector<float>& x, double hz, double sampleRate, std::size_t from)
{
    const double samplesPerPeriod = sampleRate / hz;
    const std::size_t periods = static_cast<std::size_t>((x.size() - from) / samplesPerPeriod);
    const std::size_t end = from + static_cast<std::size_t>(std::floor(periods * samplesPerPeriod));
    double re = 0.0, im = 0.0;
    for (std::size_t n = from; n < end; ++n) {
        const double ph = 2.0 * pi * hz * static_cast<double>(n) / sampleRate;
        re += x[n] * std::cos(ph);
        im += x[n] * std::sin(ph);
    }
    return 2.0 * std::hypot(re, im) / static_cast<double>(end - from);
}

// Frequency from rising zero crossings (linearly interpolated) over [from, end).
double zeroCrossingHz(const std::vector<float>& x, double sampleRate, std::size_t from)
{
    double first = -1.0, last = -1.0;
    int count = 0;
    for (std::size_t n = from + 1; n < x.size(); ++n) {
        if (x[n - 1] < 0.0f && x[n] >= 0.0f) {
            const double t = static_cast<double>(n - 1) + x[n - 1] / (x[n - 1] - x[n]);
            if (first < 0.0)
                first = t;
            last = t;
            ++count;
        }
    }
    if (count < 2)
        return 0.0;
    return (count - 1) * sampleRate / (last - first);
}

double cents(double measured, double expected) { return 1200.0 * std::log2(measured / expected); }

} // namespace

// ---- Tuning ------------------------------------------------------------------------------------

TEST(LadderTuning, ResonanceDependentValues)
{
    LadderState s;
    s.tune(1000.0, 0.0, 96000.0);
    EXPECT_EQ(s.coefficients.feedback, 0.0);
    EXPECT_EQ(s.coefficients.inputGain, 1.0);
    EXPECT_EQ(s.bumpFactor, 1.0);
    EXPECT_EQ(s.resonanceIndex, 0);
    EXPECT_EQ(s.resonanceFraction, 0.0);

    s.tune(1000.0, 0.6, 96000.0);
    EXPECT_NEAR(s.coefficients.feedback, 2.93, 1e-12);
    EXPECT_NEAR(s.bumpFactor, std::pow(2.83 / 2.93, 0.25), 1e-12);

    s.tune(1000.0, 1.0, 96000.0);
    EXPECT_NEAR(s.coefficients.feedback, 5.68, 1e-12);
    EXPECT_NEAR(s.coefficients.inputGain, (1 + 0.26 * 5.68) * (1 + 0.274 * 5.68), 1e-12);
    EXPECT_EQ(s.resonanceIndex, 18);
    EXPECT_EQ(s.resonanceFraction, 1.0);
    EXPECT_NEAR(s.resonanceCents, 0.1, 1e-12);

    // Out-of-range resonance is clamped for the tables but cached under its own value.
    s.tune(1000.0, 1.5, 96000.0);
    EXPECT_EQ(s.lastResonance, 1.5);
    EXPECT_NEAR(s.coefficients.feedback, 5.68, 1e-12);
}

TEST(LadderTuning, RateBlendAndFrequencyDependentValues)
{
    const struct { double rate; double blend; } blends[] = {
        {88200.0, 0.0}, {96000.0, 0.0}, {176400.0, std::log2(176400.0 / 96000.0)}, {192000.0, 1.0}, {384000.0, 1.0}};
    for (const auto& b : blends) {
        LadderState s;
        s.tune(440.0, 0.5, b.rate);
        EXPECT_NEAR(s.rateBlend, b.blend, 1e-12) << b.rate;
        EXPECT_DOUBLE_EQ(s.maxFrequency, std::min(0.47 * b.rate, 20600.0));
    }

    LadderState s;
    s.tune(1000.0, 0.0, 96000.0);
    EXPECT_EQ(s.coefficients.saturation, 1.0);
    s.tune(30000.0, 0.0, 96000.0);
    EXPECT_EQ(s.clampedFrequency, 20600.0);
    EXPECT_NEAR(s.coefficients.saturation, std::pow(10.0, -ladderHighFreqLossDb(20600.0) / 20.0), 1e-15);
    EXPECT_NEAR(ladderHighFreqLossDb(20569.0), 1.26, 1e-12);
    s.tune(0.5, 0.0, 96000.0);
    EXPECT_EQ(s.clampedFrequency, 1.0);
}

TEST(LadderTuning, StartLevelOncePerNote)
{
    LadderState s;
    s.tune(10.0, 0.5, 96000.0);
    EXPECT_NEAR(s.coefficients.startLevel, std::pow(10.0, 8.3 / 20.0), 1e-12);

    // The solver clears the pending flag; a later retuning in the note keeps the note's start level.
    s.startPending = false;
    s.tune(200.0, 0.5, 96000.0);
    EXPECT_NEAR(s.coefficients.startLevel, std::pow(10.0, 8.3 / 20.0), 1e-12);

    // A new note computes it again, for the frequency in use.
    s.startPending = true;
    s.tune(200.0, 0.5, 96000.0);
    EXPECT_NEAR(s.coefficients.startLevel, std::pow(10.0, -6.3 / 20.0), 1e-12);
}

TEST(LadderTuning, IdenticalInputsReuseTheCache)
{
    LadderState s;
    const LadderCoefficients* first = s.tune(523.25, 0.77, 96000.0);
    EXPECT_EQ(first, &s.coefficients);
    // A marker survives only if the second call does not recompute.
    s.coefficients.integratorGain = -1.0;
    s.tune(523.25, 0.77, 96000.0);
    EXPECT_EQ(s.coefficients.integratorGain, -1.0);
    s.tune(523.26, 0.77, 96000.0);
    EXPECT_GT(s.coefficients.integratorGain, 0.0);
}

TEST(LadderTables, LevelLawAndHelpers)
{
    EXPECT_EQ(ladderLevelLaw(0.0), 0.0);
    EXPECT_EQ(ladderLevelLaw(0.3), 0.0);
    EXPECT_NEAR(ladderLevelLaw(0.63), -5.0, 1e-12);
    EXPECT_NEAR(ladderLevelLaw(1.0), -4.5, 1e-12);

    // Rational tanh stays within its bound and is accurate where the growl path lives.
    for (double z = -20.0; z <= 20.0; z += 0.125) {
        EXPECT_LE(std::fabs(padeTanh(z)), 1.0);
        if (std::fabs(z) <= 6.0)
            EXPECT_NEAR(padeTanh(z), std::tanh(z), 1e-6) << z;
    }

    // The conductance matches (1 + z^2.5)^-0.4 across its series, Newton and library ranges.
    for (double z : {0.0, 1e-6, 0.01, 0.1, 0.2499, 0.25, 0.5, 1.0, 3.0, 10.0, 100.0, 1e6, 1e30}) {
        const double expected = std::pow(1.0 + std::pow(z, 2.5), -0.4);
        EXPECT_NEAR(ladderConductance(z), expected, 1e-8 * std::max(expected, 1e-12) + 1e-12) << z;
    }
}

// ---- Measured behaviour ------------------------------------------------------------------------

// Without resonance each of the four stages is 3 dB down at the cutoff, so the ladder is 12 dB down.
TEST(LadderResponse, CutoffTracksTheSetting)
{
    const struct { double rate; double hz; } cases[] = {
        {44100.0, 100.0}, {48000.0, 250.0}, {48000.0, 1000.0}, {48000.0, 3000.0}, {96000.0, 8000.0}, {192000.0, 12000.0}};
    for (const auto& c : cases) {
        LadderRig rig(c.rate);
        rig.snap(0.0f, 0.0f, 0.0f, static_cast<float>(c.hz));
        const std::size_t length = static_cast<std::size_t>(c.rate * 0.5) / blockSize * blockSize;
        const auto in = sine(c.hz, c.rate, 0.01, length);
        const auto out = rig.render(in);
        const double gainDb = 20.0 * std::log10(amplitudeAt(out, c.hz, c.rate, length / 2) / 0.01);
        // 0.3 dB of the 12 dB/octave slope is about 30 cents.
        EXPECT_NEAR(gainDb, -12.04, 0.3) << c.rate << " Hz rate, cutoff " << c.hz;

        // Two octaves below, four poles each 1 / sqrt(1 + 1/16) down: -1.05 dB.
        LadderRig below(c.rate);
        below.snap(0.0f, 0.0f, 0.0f, static_cast<float>(c.hz));
        const auto low = below.render(sine(c.hz / 4.0, c.rate, 0.01, length));
        EXPECT_NEAR(20.0 * std::log10(amplitudeAt(low, c.hz / 4.0, c.rate, length / 2) / 0.01), -1.053, 0.1);
    }
}

// Cutoff offsets (semitones) and the key scale move the cutoff, sampled every 8 samples.
TEST(LadderResponse, OffsetsAndScaleMoveTheCutoff)
{
    const double rate = 48000.0;
    const std::size_t length = 24000 / blockSize * blockSize;
    LadderRig rig(rate);
    rig.snap(0.0f, 0.0f, 0.0f, 500.0f);
    for (float& o : rig.offsets)
        o = 7.0f;
    rig.offset = 5.0f;
    rig.scale = 0.5f; // 500 Hz x 0.5 x 2^(12/12) = 500 Hz
    const auto out = rig.render(sine(500.0, rate, 0.01, length));
    EXPECT_NEAR(20.0 * std::log10(amplitudeAt(out, 500.0, rate, length / 2) / 0.01), -12.04, 0.3);
}

// Full resonance on silence: the start impulse grows into a steady oscillation at the cutoff.
TEST(LadderResponse, SelfOscillatesAtTheCutoffPitch)
{
    const double rate = 48000.0;
    for (double hz : {100.0, 220.0, 440.0, 1000.0, 2500.0, 5000.0, 8000.0}) {
        LadderRig rig(rate);
        rig.snap(0.0f, 0.0f, 1.0f, static_cast<float>(hz));
        const std::size_t length = static_cast<std::size_t>(rate * 3.0) / blockSize * blockSize;
        const auto out = rig.render(std::vector<float>(length, 0.0f));
        const double measured = zeroCrossingHz(out, rate, length / 2);
        EXPECT_NEAR(cents(measured, hz), 0.0, 1.0) << "cutoff " << hz << " measured " << measured;
        double peak = 0.0;
        for (std::size_t n = length / 2; n < length; ++n)
            peak = std::max(peak, static_cast<double>(std::fabs(out[n])));
        EXPECT_GT(peak, 0.05) << hz;
        EXPECT_LT(peak, 10.0) << hz;
    }
}

// Silence without a start impulse stays silent: the oscillation comes from the note start.
TEST(LadderResponse, NoImpulseNoOscillation)
{
    LadderRig rig(48000.0);
    rig.snap(0.0f, 0.0f, 1.0f, 1000.0f);
    rig.stage.ladder.startPending = false;
    const auto out = rig.render(std::vector<float>(9600, 0.0f));
    for (float v : out)
        ASSERT_EQ(v, 0.0f);
}

// ---- Growl ---------------------------------------------------------------------------------------

TEST(LadderGrowl, WithoutGrowlTheInputIsUntouchedButTheHighPassRuns)
{
    LadderRig rig(48000.0);
    rig.snap(1.0f, 0.0f, 0.5f, 800.0f);
    const auto in = sine(110.0, 48000.0, 0.5, blockSize);
    for (int i = 0; i < blockSize; ++i) {
        rig.input[i] = in[i];
        rig.amp[i] = 1.0f;
    }
    rig.runBlock();
    rig.runBlock(); // the second block's high-pass sees the first block's feedback value
    for (int i = 0; i < blockSize; ++i)
        ASSERT_EQ(std::bit_cast<uint32_t>(rig.input[i]), std::bit_cast<uint32_t>(in[i]));
    EXPECT_NE(rig.stage.growlHighPassOut, 0.0);
    EXPECT_NE(rig.stage.growlSource, 0.0);
}

// Growl rewrites the input: a saturating gain of 1 + 4e^2 for small signals, plus the ladder output
// fed back through a 20 Hz high-pass, scaled by the amplifier envelope and 5e^2.
TEST(LadderGrowl, ShapesAndFeedsBackThroughTheHighPass)
{
    const double rate = 48000.0;
    const std::size_t length = 48000 / blockSize * blockSize;

    auto rewrittenGain = [&](float growl, float ampLevel, const std::vector<float>& in, double hz) {
        LadderRig rig(rate);
        rig.snap(0.0f, growl, 0.0f, 8000.0f);
        std::vector<float> rewritten(in.size());
        for (std::size_t start = 0; start + blockSize <= in.size(); start += blockSize) {
            for (int i = 0; i < blockSize; ++i) {
                rig.input[i] = in[start + i];
                rig.amp[i] = ampLevel;
            }
            rig.runBlock();
            for (int i = 0; i < blockSize; ++i)
                rewritten[start + i] = rig.input[i];
        }
        if (hz <= 0.0) // DC: the settled value
            return static_cast<double>(rewritten.back()) / in.back();
        return amplitudeAt(rewritten, hz, rate, in.size() / 2) / amplitudeAt(in, hz, rate, in.size() / 2);
    };

    const auto tone = sine(200.0, rate, 1e-3, length);
    for (float e : {0.2f, 0.5f}) {
        const double shaping = 1.0 + 4.0 * e * e;
        // No amplifier envelope: no feedback, only the shaping.
        EXPECT_NEAR(rewrittenGain(e, 0.0f, tone, 200.0), shaping, 0.01 * shaping) << e;
    }
    // With the envelope the loop gain 5e^2 (1 + 4e^2) adds the feedback: 1.16 / (1 - 0.232) at e = 0.2.
    const double loop = 5.0 * 0.04 * 1.16;
    EXPECT_NEAR(rewrittenGain(0.2f, 1.0f, tone, 200.0), 1.16 / (1.0 - loop), 0.03 * 1.16 / (1.0 - loop));
    // Half the envelope, half the feedback.
    const double halfLoop = 0.5 * loop;
    EXPECT_NEAR(rewrittenGain(0.2f, 0.5f, tone, 200.0), 1.16 / (1.0 - halfLoop), 0.03 * 1.16 / (1.0 - halfLoop));

    // The feedback is high-passed: a steady input settles back to the shaping alone.
    const std::vector<float> dc(length, 1e-3f);
    EXPECT_NEAR(rewrittenGain(0.2f, 1.0f, dc, 0.0), 1.16, 0.01);
}

TEST(LadderGrowl, GrowlSmoothsAndSnaps)
{
    LadderRig rig(48000.0);
    rig.snap(0.0f, 0.0f, 0.0f, 1000.0f);
    rig.stage.settings.growl = 1.0f;
    rig.runBlock();
    EXPECT_GT(rig.stage.smoothGrowl, 0.0);
    EXPECT_LT(rig.stage.smoothGrowl, 0.1);
    // Within 1e-6 of its target (about 14 time constants) it lands exactly on it.
    for (int b = 0; b < 240; ++b)
        rig.runBlock();
    EXPECT_EQ(rig.stage.smoothGrowl, 1.0);

    // CHARACTER released: 10 ms decay, exactly 0 at the end of the block where it falls below 1e-5.
    rig.snap(1.0f, 0.0f, 0.0f, 1000.0f);
    rig.stage.settings.character = 0.0f;
    rig.runBlock();
    EXPECT_NEAR(rig.stage.smoothCharacter, std::pow(1.0 - rig.stage.smoothCoef, 32.0), 1e-12);
    int blocks = 1;
    while (rig.stage.smoothCharacter != 0.0 && blocks < 1000) {
        rig.runBlock();
        ++blocks;
    }
    // 1e-5 is 11.5 time constants of 480 samples: about 173 blocks.
    EXPECT_NEAR(blocks, 173, 2);
}

// ---- The batch family --------------------------------------------------------------------------

namespace {

// Sixteen voices in different states: settings, smoothing, growl, note starts, inputs and envelopes.
struct VoicePool {
    std::array<CharacterStage, 16> stages;
    std::array<std::array<float, blockSize>, 16> input{}, offsets{}, amp{};
    std::array<float, 16> offset{}, scale{};

    explicit VoicePool(double rate)
    {
        std::mt19937 rng(1234);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        for (int v = 0; v < 16; ++v) {
            CharacterStage& s = stages[static_cast<std::size_t>(v)];
            s.prepare(rate);
            s.settings.character = (v % 4 == 0) ? 0.0f : u(rng);
            s.settings.growl = (v % 3 == 0) ? 0.0f : u(rng);
            s.settings.resonance = (v % 5 == 0) ? 1.0f : u(rng);
            s.settings.cutoffHz = 20.0f + 12000.0f * u(rng) * u(rng);
            s.resetForNote();
            // Some voices still smoothing toward new targets, some mid-note without a start impulse.
            if (v % 2 == 1)
                s.settings.character = u(rng);
            if (v % 3 == 1)
                s.settings.growl = u(rng);
            if (v % 4 == 3)
                s.ladder.startPending = false;
            offset[static_cast<std::size_t>(v)] = 12.0f * (u(rng) - 0.5f);
            scale[static_cast<std::size_t>(v)] = 0.25f + 2.0f * u(rng);
        }
    }

    void fillBlock(int block)
    {
        for (int v = 0; v < 16; ++v) {
            const auto sv = static_cast<std::size_t>(v);
            for (int i = 0; i < blockSize; ++i) {
                const double t = block * blockSize + i;
                input[sv][static_cast<std::size_t>(i)] = static_cast<float>(
                    (0.3 + 0.1 * v) * std::sin(t * (0.01 + 0.013 * v)) + ((v % 3 == 2) ? 0.5 : 0.0));
                offsets[sv][static_cast<std::size_t>(i)] = static_cast<float>(24.0 * std::sin(t * 0.002 * (v + 1)));
                amp[sv][static_cast<std::size_t>(i)] = static_cast<float>(0.5 + 0.5 * std::cos(t * 0.001 * (v + 1)));
            }
        }
    }

    LadderVoiceInput entry(int v)
    {
        const auto sv = static_cast<std::size_t>(v);
        return {input[sv].data(), offsets[sv].data(), offset[sv], scale[sv], amp[sv].data()};
    }
};

template <typename T>
bool sameBits(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

void expectSameVoice(const CharacterStage& a, const CharacterStage& b, int n, int v)
{
    for (int i = 0; i < blockSize; ++i)
        ASSERT_TRUE(sameBits(a.ladderOut[i], b.ladderOut[i])) << "batch " << n << " voice " << v << " sample " << i;
    for (int j = 0; j < 4; ++j) {
        ASSERT_TRUE(sameBits(a.ladder.stage[j], b.ladder.stage[j])) << n << "/" << v;
        ASSERT_TRUE(sameBits(a.ladder.conductance[j], b.ladder.conductance[j])) << n << "/" << v;
    }
    ASSERT_TRUE(sameBits(a.ladder.feedbackConductance, b.ladder.feedbackConductance));
    ASSERT_EQ(a.ladder.startPending, b.ladder.startPending);
    ASSERT_TRUE(sameBits(a.smoothCharacter, b.smoothCharacter));
    ASSERT_TRUE(sameBits(a.smoothGrowl, b.smoothGrowl));
    ASSERT_TRUE(sameBits(a.prevInput, b.prevInput));
    ASSERT_TRUE(sameBits(a.growlSource, b.growlSource));
    ASSERT_TRUE(sameBits(a.growlHighPassIn, b.growlHighPassIn));
    ASSERT_TRUE(sameBits(a.growlHighPassOut, b.growlHighPassOut));
}

} // namespace

TEST(LadderBatch, EveryBatchSizeMatchesSingleVoiceBitForBit)
{
    for (double rate : {48000.0, 96000.0}) {
        for (int n = 1; n <= 16; ++n) {
            VoicePool batched(rate);
            VoicePool single(rate);
            for (int block = 0; block < 12; ++block) {
                batched.fillBlock(block);
                single.fillBlock(block);

                CharacterStage* stages[16];
                LadderVoiceInput inputs[16];
                for (int v = 0; v < n; ++v) {
                    stages[v] = &batched.stages[static_cast<std::size_t>(v)];
                    inputs[v] = batched.entry(v);
                }
                runLadderBatch(stages, inputs, n);

                for (int v = 0; v < n; ++v) {
                    CharacterStage* one[1] = {&single.stages[static_cast<std::size_t>(v)]};
                    const LadderVoiceInput oneInput[1] = {single.entry(v)};
                    runLadderBatch(one, oneInput, 1);
                }

                for (int v = 0; v < n; ++v) {
                    const auto sv = static_cast<std::size_t>(v);
                    expectSameVoice(batched.stages[sv], single.stages[sv], n, v);
                    for (int i = 0; i < blockSize; ++i)
                        ASSERT_TRUE(sameBits(batched.input[sv][static_cast<std::size_t>(i)],
                                             single.input[sv][static_cast<std::size_t>(i)]))
                            << "growl input, batch " << n << " voice " << v;
                }
            }
        }
    }
}

TEST(LadderBatch, CountsOutsideTheFamilyDoNothing)
{
    VoicePool pool(48000.0);
    pool.fillBlock(0);
    const VoicePool before = pool;
    CharacterStage* stages[17];
    LadderVoiceInput inputs[17];
    for (int v = 0; v < 16; ++v) {
        stages[v] = &pool.stages[static_cast<std::size_t>(v)];
        inputs[v] = pool.entry(v);
    }
    stages[16] = stages[0];
    inputs[16] = inputs[0];
    for (int count : {0, -1, 17}) {
        runLadderBatch(stages, inputs, count);
        for (int v = 0; v < 16; ++v) {
            const auto sv = static_cast<std::size_t>(v);
            expectSameVoice(pool.stages[sv], before.stages[sv], count, v);
            ASSERT_EQ(pool.input[sv], before.input[sv]);
        }
    }
}

// ---- Numerical safety --------------------------------------------------------------------------

TEST(LadderSafety, NoNanOrInfAnywhere)
{
    const float characters[] = {0.0f, 0.5f, 1.0f};
    const float growls[] = {0.0f, 0.5f, 1.0f};
    const float resonances[] = {0.0f, 0.62f, 0.9f, 1.0f};
    const float cutoffs[] = {15.38f, 1000.0f, 20000.0f, 48964.86f};
    const float offsetsSemis[] = {-200.0f, 0.0f, 108.0f};
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> noise(-4.0f, 4.0f);
        for (float ch : characters)
            for (float gr : growls)
                for (float res : resonances)
                    for (float cut : cutoffs)
                        for (float semis : offsetsSemis) {
                            LadderRig rig(rate);
                            rig.snap(ch, gr, res, cut);
                            rig.scale = 11.0f; // the top key
                            for (float& o : rig.offsets)
                                o = semis;
                            for (int block = 0; block < 40; ++block) {
                                for (int i = 0; i < blockSize; ++i) {
                                    rig.input[i] = block < 20 ? noise(rng) : 0.0f; // loud, then silent
                                    rig.amp[i] = 1.0f;
                                }
                                rig.runBlock();
                                for (int i = 0; i < blockSize; ++i) {
                                    ASSERT_TRUE(std::isfinite(rig.stage.ladderOut[i]))
                                        << rate << " " << ch << " " << gr << " " << res << " " << cut << " " << semis;
                                    ASSERT_TRUE(std::isfinite(rig.input[i]));
                                }
                            }
                            for (double st : rig.stage.ladder.stage)
                                ASSERT_TRUE(std::isfinite(st));
                            ASSERT_TRUE(std::isfinite(rig.stage.growlSource));
                        }
    }
}
