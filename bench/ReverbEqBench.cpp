// Reverb and master EQ cost per stereo sample, and the wave shaper's rebuild time (off the audio thread).
#include "MasterEq.h"
#include "Reverb.h"
#include "WaveShaper.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <random>
#include <vector>

namespace {

using namespace velmora::dsp;

// Each effect call takes 32 samples; 48000 divides into exactly 1500 such blocks, so runBlocks
// never passes a short final block.
constexpr int block = 32;

// The fixed seed gives every run the same input, uniform in -0.5 to 0.5.
void fillNoise(std::vector<float>& v, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (float& x : v)
        x = noise(gen);
}

// Processes one second of stereo noise per iteration, 32 samples per call as the render loop does.
template <typename Effect>
void runBlocks(benchmark::State& state, Effect& effect)
{
    std::vector<float> left(48000), right(48000);
    fillNoise(left, 1);
    fillNoise(right, 2);
    // Both effects work in place, so each iteration processes the previous iteration's output
    // rather than fresh noise.
    for (auto _ : state) {
        for (size_t i = 0; i < left.size(); i += block)
            effect.process(left.data() + i, right.data() + i, block);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(left.size()));
    // kIsRate divides samples times 1e-9 by the elapsed seconds, and kInvert turns that into
    // nanoseconds per sample: 48000 samples in 0.96 ms show as 20.
    state.counters["ns_per_sample"] = benchmark::Counter(
        double(state.iterations()) * double(left.size()) * 1e-9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Reverb(benchmark::State& state)
{
    Reverb r;
    r.mixTarget = 0.3f;
    r.sizeTarget = 0.8f;
    r.decayTarget = 0.7f;
    // Arg 0 runs with no shimmer and Arg 1 runs with shimmer at 0.5.
    r.shimmerTarget = state.range(0) != 0 ? 0.5f : 0.0f;
    r.prepare(48000.0);
    r.snapMix = true;
    runBlocks(state, r);
}
BENCHMARK(BM_Reverb)->Arg(0)->Arg(1)->ArgName("shimmer")->Unit(benchmark::kMillisecond);

void BM_MasterEq(benchmark::State& state)
{
    MasterEq eq;
    eq.prepare(48000.0);
    eq.target.on = true;
    eq.target.hpfHz = 40.0f;
    eq.target.hpfSteep = true;
    eq.target.db160 = -3.0f;
    eq.target.db2k5 = 2.0f;
    eq.target.mudDb = -6.0f;
    eq.target.airFreq = 4;
    eq.target.airDb = 6.0f;
    eq.snapNext = true;
    runBlocks(state, eq);
}
BENCHMARK(BM_MasterEq)->Unit(benchmark::kMillisecond);

// The EQ while its settings glide: one redesign per block.
void BM_MasterEqGliding(benchmark::State& state)
{
    MasterEq eq;
    eq.prepare(48000.0);
    eq.target.on = true;
    eq.target.airFreq = 5;
    std::vector<float> left(block), right(block);
    fillNoise(left, 3);
    fillNoise(right, 4);
    // The targets flip on every iteration, so each one starts a new glide in the opposite
    // direction and no iteration measures a settled EQ.
    bool up = false;
    for (auto _ : state) {
        up = !up;
        eq.target.db40 = up ? 6.0f : -6.0f;
        eq.target.airDb = up ? 12.0f : 3.0f;
        for (int b = 0; b < 20; ++b)
            eq.process(left.data(), right.data(), block);
        benchmark::DoNotOptimize(left.data());
    }
    // Each iteration is 20 blocks of 32, which is 640 samples, shown in nanoseconds per sample in
    // the same way as in runBlocks.
    state.counters["ns_per_sample"] = benchmark::Counter(
        double(state.iterations()) * 20.0 * block * 1e-9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MasterEqGliding);

void BM_WaveShaperRebuild(benchmark::State& state)
{
    WaveShaper shaper;
    // Arg 0 sets postLimit to 64 and Arg 1 sets it to 40.
    shaper.setValue(WaveShaper::postLimit, state.range(0) != 0 ? 40.0f : 64.0f);
    shaper.rebuild(); // the first rebuilds also create the output banks
    shaper.rebuild();
    shaper.rebuild();
    // Only the rebuilds after the setup calls are timed, and DoNotOptimize keeps each result in
    // use.
    for (auto _ : state)
        benchmark::DoNotOptimize(shaper.rebuild());
}
BENCHMARK(BM_WaveShaperRebuild)->Arg(0)->Arg(1)->ArgName("postLimit")->Unit(benchmark::kMillisecond);

} // namespace
