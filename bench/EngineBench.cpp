// Whole-engine cost: real-time factor and nanoseconds per voice-sample at 48 kHz.
#include "Engine.h"
#include "support/HeaviestSound.h"
#include "VectorPath.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include <xmmintrin.h>

using namespace velmora;
using namespace velmora::dsp;

namespace {

constexpr double sampleRate = 48000.0;
// Samples per render call in every benchmark of this file.
constexpr int blockSize = 256;

// voicesArgument names the range index holding the voice count: 0 for the plain benches, 1 for the
// path bench, whose index 0 is the path.
void renderHeld(benchmark::State& state, bool heavy, int voicesArgument = 0)
{
    _mm_setcsr(_mm_getcsr() | 0x8040);   // flush denormals to zero, as the plug-in's audio thread does
    const int voices = static_cast<int>(state.range(voicesArgument));
    auto e = std::make_unique<Engine>();
    if (heavy)
        velmora::test::setHeaviestSound(*e);
    // Unison 4 takes four voices per note.
    const int notes = heavy ? std::max(1, voices / 4) : voices;
    // Pitches step by 7 semitones and wrap within 60: note 9 lands on 36 + 3 = 39.
    for (int n = 0; n < notes; ++n)
        e->noteOn(36 + (n * 7) % 60, 0.8f);
    std::vector<float> left(blockSize), right(blockSize);
    // 200 untimed blocks, about 1.07 s, let the attacks pass before timing.
    for (int i = 0; i < 200; ++i)
        e->render(left.data(), right.data(), blockSize);
    int64_t samples = 0;
    for (auto _ : state) {
        e->render(left.data(), right.data(), blockSize);
        benchmark::DoNotOptimize(left.data());
        samples += blockSize;
    }
    // Counted after the timed loop, so the counters use the voices still active at the end.
    int active = 0;
    for (const Voice& v : e->voices)
        active += v.active;
    state.counters["voices"] = active;
    state.counters["ns_per_voice_sample"] = benchmark::Counter(
        static_cast<double>(samples) * active, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Seconds of audio per second of run time; above 1 is faster than real time.
    state.counters["realtime_factor"] = benchmark::Counter(static_cast<double>(samples) / sampleRate,
                                                           benchmark::Counter::kIsRate);
    state.SetItemsProcessed(samples);
}

void BM_DefaultSoundHeld(benchmark::State& state) { renderHeld(state, false); }

// The same on one vector path: first argument 0 baseline, 1 AVX2, 2 AVX-512; second the voices.
// A path the processor lacks is skipped.
void BM_DefaultSoundHeldPath(benchmark::State& state)
{
    const auto path = static_cast<VectorPath>(state.range(0));
    if (path > widestVectorPath()) {
        state.SkipWithError("vector path not available on this processor");
        return;
    }
    const VectorPath saved = vectorPath();
    setVectorPath(path);
    renderHeld(state, false, 1);
    // Restored so later benchmarks run on the path that was set before; a skipped path returns
    // before anything changes.
    setVectorPath(saved);
}
void BM_HeaviestSoundHeld(benchmark::State& state) { renderHeld(state, true); }

// Ten seconds of the default sound with eight notes, rendered whole.
void BM_TenSecondsDefaultSound(benchmark::State& state)
{
    _mm_setcsr(_mm_getcsr() | 0x8040);
    std::vector<float> left(blockSize), right(blockSize);
    for (auto _ : state) {
        // Construction and note-on stay outside the timing; only the render loop counts.
        state.PauseTiming();
        auto e = std::make_unique<Engine>();
        for (int n = 0; n < 8; ++n)
            e->noteOn(48 + n * 3, 0.8f);
        state.ResumeTiming();
        // 480000 / 256 = 1875 blocks, exactly 10 s of audio.
        for (int i = 0; i < static_cast<int>(10 * sampleRate) / blockSize; ++i)
            e->render(left.data(), right.data(), blockSize);
        benchmark::DoNotOptimize(left.data());
    }
    // Each iteration is 10 s of audio, so this rate is the real-time factor.
    state.counters["realtime_factor"] = benchmark::Counter(10.0 * state.iterations(), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_DefaultSoundHeld)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DefaultSoundHeldPath)
    ->ArgsProduct({{0, 1, 2}, {1, 8, 32}})
    ->ArgNames({"path", "voices"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HeaviestSoundHeld)->Arg(32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TenSecondsDefaultSound)->Unit(benchmark::kMillisecond)->Iterations(3);
