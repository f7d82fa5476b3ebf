// Cost of the punch envelope, the sub oscillator and the after-amplifier stage (DIST), per voice-sample at 48 kHz.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include <xmmintrin.h>

#include "Block.h"
#include "character/CharacterStage.h"

using namespace velmora::dsp;

namespace {

// Every benchmark below runs 32 stages per iteration, and report divides the iteration rate by
// voices times blockSize.
constexpr int voices = 32;

// Holds 32 stages set up alike except for the sub octave, with one buffer and two envelope outputs
// per voice; block counts iterations for the source cycling and the punch release timing.
struct Rig
{
    std::vector<CharacterStage> stages { static_cast<std::size_t> (voices) };
    std::vector<float> source;  // precomputed so that signal generation stays out of the timing
    float buffer[voices][blockSize] = {};
    float env1[voices][blockSize] = {};
    float env2[voices][blockSize] = {};
    // Advanced by nextSource in the DIST benches and directly in BM_PunchEnvelope, never both in
    // one benchmark.
    long block = 0;

    explicit Rig (float dist)
    {
        _mm_setcsr (_mm_getcsr() | 0x8040);
        for (std::size_t v = 0; v < stages.size(); ++v)
        {
            CharacterStage& s = stages[v];
            s.settings.dist = dist;
            s.settings.sub = 0.5f;
            // Spreads the sub octave over the voices as 0, 1, 2, 0, 1, ...
            s.settings.subOctave = static_cast<int> (v % 3);
            s.settings.growl = 0.3f;
            s.settings.resonance = 0.6f;
            s.settings.punch = true;
            s.settings.punchAttack = 0.05;
            s.settings.punchDecay = 0.4;
            s.settings.punchSustain = 0.5;
            s.settings.punchRelease = 0.3;
            s.prepare (48000.0);
            // Starting the smoothed growl at the same 0.3 as settings.growl.
            s.smoothGrowl = 0.3;
            s.punch.startAttack();
        }
        // 64 blocks of a sine with amplitude 0.8 stepping 0.037 radians per sample, about 170
        // samples per cycle.
        source.resize (64 * blockSize);
        for (std::size_t i = 0; i < source.size(); ++i)
            source[i] = static_cast<float> (0.8 * std::sin (0.037 * static_cast<double> (i)));
    }

    // Post-increments block and wraps over the 64 stored blocks: block 65 returns the second
    // stored block.
    const float* nextSource() { return source.data() + (block++ % 64) * blockSize; }
};

// kIsRate with kInvert turns voice-samples per second into seconds per voice-sample, shown as
// nanoseconds.
void report (benchmark::State& state)
{
    state.counters["ns_per_voice_sample"] = benchmark::Counter (
        static_cast<double> (state.iterations()) * voices * blockSize, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PunchEnvelope (benchmark::State& state)
{
    Rig rig (0.0f);
    for (auto _ : state)
    {
        for (int v = 0; v < voices; ++v)
        {
            CharacterStage& s = rig.stages[static_cast<std::size_t> (v)];
            // Keep the envelopes cycling through attack, decay and release.
            if (s.punch.state == PunchEnvelope::stateIdle)
                s.punch.startAttack();
            else if (s.punch.state == PunchEnvelope::stateDecay && (rig.block & 511) == 0)
                s.punch.startRelease();
            rig.stages[static_cast<std::size_t> (v)].processPunch (true, rig.env1[v], rig.env2[v]);
        }
        // Only this loop advances block here, so the test at the release branch fires on blocks 0,
        // 512, 1024 and so on, once every 512 iterations.
        ++rig.block;
        benchmark::DoNotOptimize (rig.env2);
    }
    report (state);
}

void BM_SubOscillator (benchmark::State& state)
{
    Rig rig (0.0f);
    for (auto _ : state)
    {
        for (int v = 0; v < voices; ++v)
            rig.stages[static_cast<std::size_t> (v)].addSubOscillator (rig.buffer[v], 55.0f * static_cast<float> (1 + v));
        benchmark::DoNotOptimize (rig.buffer);
    }
    report (state);
}

// Steady amount: the 16-sample polyphase block path.
void BM_AfterAmpDistSteady (benchmark::State& state)
{
    Rig rig (0.6f);
    for (auto _ : state)
    {
        const float* src = rig.nextSource();
        for (int v = 0; v < voices; ++v)
        {
            // Each voice starts from the same source block every iteration rather than from its
            // previous output.
            std::copy (src, src + blockSize, rig.buffer[v]);
            rig.stages[static_cast<std::size_t> (v)].processAfterAmp (rig.buffer[v]);
        }
        benchmark::DoNotOptimize (rig.buffer);
    }
    report (state);
}

// A moving amount: the exact per-sample path.
void BM_AfterAmpDistMoving (benchmark::State& state)
{
    Rig rig (0.6f);
    for (auto _ : state)
    {
        const float* src = rig.nextSource();
        for (int v = 0; v < voices; ++v)
        {
            CharacterStage& s = rig.stages[static_cast<std::size_t> (v)];
            // Alternates the amount between 0.6 and 0.5 on the parity of block, which nextSource
            // has just advanced, so consecutive iterations never see the same amount.
            s.settings.dist = (rig.block & 1) ? 0.6f : 0.5f;
            std::copy (src, src + blockSize, rig.buffer[v]);
            s.processAfterAmp (rig.buffer[v]);
        }
        benchmark::DoNotOptimize (rig.buffer);
    }
    report (state);
}

} // namespace

// Microseconds here are per iteration, that is per block of all 32 voices.
BENCHMARK (BM_PunchEnvelope)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_SubOscillator)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_AfterAmpDistSteady)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_AfterAmpDistMoving)->Unit (benchmark::kMicrosecond);
