// The ladder's exact output bits, pinned: any change to the kernels' arithmetic (operation order,
// contraction, a cheaper library replacement) shows up here even when batch and single voice agree.
// Every pinned value is checked on every batch size and on each instruction-set path the build has.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "Block.h"
#include "character/CharacterStage.h"
#include "character/Ladder.h"

using namespace velmora::dsp;

namespace {

// FNV-1a over raw bytes: each byte is XORed in, then the running value is multiplied by the 64-bit
// prime, so any single changed bit in any hashed field changes the result.
struct Fnv {
    std::uint64_t h = 1469598103934665603ULL;
    void bytes(const void* p, std::size_t n)
    {
        const auto* b = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < n; ++i) {
            h ^= b[i];
            h *= 1099511628211ULL;
        }
    }
    template <typename T>
    void add(const T& v)
    {
        // Hashes the object's bytes rather than its value, so the pin is on exact bit patterns:
        // 0.0 and -0.0, for instance, hash differently.
        bytes(&v, sizeof(T));
    }
};

// The fields are fed in a fixed order and the hash depends on that order, so reordering or adding
// a field here changes every golden value.
void hashVoice(Fnv& f, const CharacterStage& s)
{
    f.add(s.ladderOut);
    f.add(s.ladder.stage);
    f.add(s.ladder.conductance);
    f.add(s.ladder.feedbackConductance);
    f.add(s.ladder.startPending);
    f.add(s.ladder.coefficients);
    f.add(s.smoothCharacter);
    f.add(s.smoothGrowl);
    f.add(s.prevInput);
    f.add(s.growlSource);
    f.add(s.growlHighPassIn);
    f.add(s.growlHighPassOut);
}

// Sixteen voices through settings changes, retriggers, resets, silence, tiny and loud inputs.
struct Scenario {
    std::array<CharacterStage, 16> stages;
    std::array<std::array<float, blockSize>, 16> input{}, offsets{}, amp{};
    std::array<float, 16> offset{}, scale{};
    // One seeded generator feeds construction, events and fill in a fixed order; moving, adding or
    // skipping any draw shifts every later value and with it the pinned hashes.
    std::mt19937 rng{99};
    std::uniform_real_distribution<float> u{0.0f, 1.0f};

    explicit Scenario(double rate)
    {
        for (int v = 0; v < 16; ++v) {
            CharacterStage& s = stages[static_cast<std::size_t>(v)];
            s.prepare(rate);
            // When the ternary takes its constant, no number is drawn, so which voices draw
            // decides the sequence the later voices see.
            s.settings.character = (v % 5 == 0) ? 0.0f : u(rng);
            s.settings.growl = (v % 4 == 0) ? 0.0f : u(rng);
            s.settings.resonance = (v % 6 == 0) ? 1.0f : u(rng);
            // A product of two uniforms leans toward low cutoffs, spanning 10 to 19010 Hz.
            s.settings.cutoffHz = 10.0f + 19000.0f * u(rng) * u(rng);
            // The reset snaps smoothed values to the targets; the targets changed just after it
            // leave those voices smoothing toward new values in the first blocks.
            s.resetForNote();
            if (v % 3 == 1)
                s.settings.growl = u(rng);
            if (v % 2 == 1)
                s.settings.character = u(rng);
            // Offsets span -12 to +12 and key scales 0.1 to 4.1.
            offset[static_cast<std::size_t>(v)] = 24.0f * (u(rng) - 0.5f);
            scale[static_cast<std::size_t>(v)] = 0.1f + 4.0f * u(rng);
        }
    }

    void events(int block)
    {
        for (int v = 0; v < 16; ++v) {
            CharacterStage& s = stages[static_cast<std::size_t>(v)];
            // Block 6 moves every setting at once; the draws happen only on this block.
            if (block == 6) {
                s.settings.growl = (v % 3 == 0) ? 0.0f : u(rng);
                s.settings.character = u(rng);
                s.settings.resonance = (v % 7 == 0) ? 0.0f : u(rng);
                s.settings.cutoffHz = 30.0f + 15000.0f * u(rng) * u(rng);
            }
            // Raises the start flag mid-note on voices 2, 5, 8, 11 and 14, as a retrigger would.
            if (block == 10 && v % 3 == 2)
                s.ladder.startPending = true;
            if (block == 14 && v % 4 == 1)
                s.resetForNote();
            // Odd voices keep their character; even ones drop to 0 and decay from there.
            if (block == 17)
                s.settings.character = (v % 2 == 0) ? 0.0f : s.settings.character;
        }
    }

    void fill(int block)
    {
        for (int v = 0; v < 16; ++v) {
            const auto sv = static_cast<std::size_t>(v);
            for (int i = 0; i < blockSize; ++i) {
                const double t = block * blockSize + i;
                // The noise draw runs for every voice and sample, including voice 3 whose value is
                // then replaced, so the generator's sequence does not depend on the special cases.
                double x = (0.2 + 0.15 * v) * std::sin(t * (0.007 + 0.011 * v)) + 0.1 * (u(rng) - 0.5);
                if (v == 3)
                    x = 0.0; // silence: the start impulse alone
                if (v == 7)
                    x *= 1e-33; // tiny: the conductances' fallback to 1
                if (v == 11)
                    x *= 3e4; // loud: deep saturation
                input[sv][static_cast<std::size_t>(i)] = static_cast<float>(x);
                // Voices 2, 6, 10 and 14 get no per-sample offset; the rest sweep through ±30.
                offsets[sv][static_cast<std::size_t>(i)] =
                    (v % 4 == 2) ? 0.0f : static_cast<float>(30.0 * std::sin(t * 0.003 * (v + 1)));
                amp[sv][static_cast<std::size_t>(i)] = static_cast<float>(0.5 + 0.5 * std::cos(t * 0.002 * (v + 1)));
            }
        }
    }

    LadderVoiceInput entry(int v)
    {
        const auto sv = static_cast<std::size_t>(v);
        return {input[sv].data(), offsets[sv].data(), offset[sv], scale[sv], amp[sv].data()};
    }
};

// All sixteen voices for 24 blocks, run in batches of count (the last batch takes the rest).
std::uint64_t runScenario(double rate, int count)
{
    // A fresh scenario per call, so every batch size starts from the same seed and the same voice
    // states.
    Scenario sc(rate);
    Fnv f;
    for (int block = 0; block < 24; ++block) {
        sc.events(block);
        sc.fill(block);
        // Count 5, for example, runs batches of 5, 5, 5 and 1.
        for (int first = 0; first < 16; first += count) {
            const int n = std::min(count, 16 - first);
            CharacterStage* stages[16];
            LadderVoiceInput inputs[16];
            for (int v = 0; v < n; ++v) {
                stages[v] = &sc.stages[static_cast<std::size_t>(first + v)];
                inputs[v] = sc.entry(first + v);
            }
            runLadderBatch(stages, inputs, n);
        }
        for (int v = 0; v < 16; ++v) {
            for (float x : sc.stages[static_cast<std::size_t>(v)].ladderOut)
                EXPECT_TRUE(std::isfinite(x)); // NaN bits need not agree between paths
            hashVoice(f, sc.stages[static_cast<std::size_t>(v)]);
            // The input is hashed after the run because growl rewrites it in place, so the
            // rewritten samples are pinned too.
            f.add(sc.input[static_cast<std::size_t>(v)]);
        }
    }
    return f.h;
}

std::uint64_t hashHelpers()
{
    Fnv f;
    // Fixed points: zero, extremes, and 0.25 with its nearest doubles on either side.
    for (double z : {0.0, 1e-300, 0.25, std::nextafter(0.25, 0.0), std::nextafter(0.25, 1.0), 5.3e7, 6e7, 1e300}) {
        f.add(ladderConductance(z));
    }
    // A geometric sweep in 1% steps, about 13,900 points over sixty decades.
    for (double z = 1e-20; z < 1e40; z *= 1.01)
        f.add(ladderConductance(z));
    for (double z = -25.0; z <= 25.0; z += 0.0137)
        f.add(padeTanh(z));

    // The solver on its own, three voices for a few hundred steps.
    LadderState states[3];
    LadderState* pointers[3] = {&states[0], &states[1], &states[2]};
    const LadderCoefficients* coefficients[3];
    const double rates[3] = {96000.0, 88200.0, 192000.0};
    for (int step = 0; step < 300; ++step) {
        double in[3], out[3];
        for (int v = 0; v < 3; ++v) {
            // The frequency rises every step, so tune never reuses its cached coefficients here.
            coefficients[v] = states[v].tune(200.0 + 3000.0 * v + step, 0.3 * v + 0.1, rates[v]);
            in[v] = (v + 1) * 0.4 * std::sin(0.05 * step * (v + 1));
        }
        ladderCore<3>(pointers, in, coefficients, out);
        f.add(out);
        for (const LadderState& s : states) {
            f.add(s.stage);
            f.add(s.conductance);
            f.add(s.feedbackConductance);
        }
    }
    return f.h;
}

struct Golden {
    double rate;
    std::uint64_t hash;
};

// One hash per rate, which every batch size and every path must reproduce, so batching must not
// change a single bit.
constexpr Golden goldenRuns[] = {
    {44100.0, 0xa8114174ad4f31a1ULL},
    {48000.0, 0x9d3c85bc5ee90587ULL},
    {96000.0, 0xd1d48b89e4324e08ULL},
    {192000.0, 0x424d0f1b750f43a6ULL},
};
constexpr std::uint64_t goldenHelpers = 0x2d4d0bbfb182f6a4ULL;

// Runs the check once per instruction-set path this machine offers.
template <typename Check>
void onEveryPath(Check check)
{
    const std::pair<LadderIsa, const char*> paths[] = {
        {LadderIsa::baseline, "baseline"}, {LadderIsa::avx2, "avx2"}, {LadderIsa::avx512, "avx512"}};
    // Paths the machine cannot run are skipped.
    for (const auto& [isa, name] : paths)
        if (ladderUseIsaForTesting(isa))
            check(name);
    // Returns to automatic selection so later tests are not left on a forced path.
    ladderUseIsaForTesting(LadderIsa::automatic);
}

} // namespace

TEST(LadderGolden, KernelOutputsKeepTheirBits)
{
    onEveryPath([](const char* path) {
        for (const Golden& g : goldenRuns)
            for (int count : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}) {
                const std::uint64_t h = runScenario(g.rate, count);
                EXPECT_EQ(h, g.hash) << path << " rate " << g.rate << " batch " << count << " got 0x" << std::hex << h;
            }
    });
}

TEST(LadderGolden, SolverAndHelpersKeepTheirBits)
{
    onEveryPath([](const char* path) {
        const std::uint64_t h = hashHelpers();
        EXPECT_EQ(h, goldenHelpers) << path << " got 0x" << std::hex << h;
    });
}
