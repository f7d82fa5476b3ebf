// Oscillator cost per sample of one oscillator (a voice runs four), for a stored wave in each kernel
// band and for noise. Many oscillators are rendered per iteration so the bank stays in cache as it
// does in the engine's render loop.
#include <benchmark/benchmark.h>

#include <memory>

#include "Block.h"
#include "Oscillator.h"
#include "WaveBank.h"

namespace {

using velmora::dsp::blockSize;
using velmora::dsp::Oscillator;
using velmora::dsp::WaveBank;

constexpr int oscillatorCount = 128; // 32 voices x 4 oscillators

void renderOscillators(benchmark::State& state, int wave, float hz) {
    static const auto bank = std::make_unique<WaveBank>();
    Oscillator oscillators[oscillatorCount];
    for (int i = 0; i < oscillatorCount; ++i) {
        Oscillator& o = oscillators[i];
        o.prepare(48000.0, bank.get());
        o.wave = wave;
        // Spread the pitches a little inside the band so that phases differ.
        o.targetHz = o.glidedHz = hz * (1.0f + 0.0005f * static_cast<float>(i));
        o.phase = static_cast<float>(i % 128);
    }
    alignas(64) float out[blockSize];
    for (auto _ : state) {
        for (Oscillator& o : oscillators) {
            o.render(out);
            benchmark::DoNotOptimize(out);
        }
        benchmark::ClobberMemory();
    }
    const double samples = static_cast<double>(oscillatorCount) * blockSize;
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(samples));
    // Seconds per oscillator sample (printed with an SI prefix: "3.1n" is 3.1 ns).
    state.counters["s_per_sample"] = benchmark::Counter(
        samples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_OscillatorWave(benchmark::State& state) {
    renderOscillators(state, 10, static_cast<float>(state.range(0)));
}
// 100 Hz: edge-keeping sin², 200: sin², 300: spline, 500: half spline, 1000: quarter spline.
BENCHMARK(BM_OscillatorWave)->Arg(100)->Arg(200)->Arg(300)->Arg(500)->Arg(1000);

// The same oscillators four at a time, as a voice renders them.
void BM_VoiceOscillators(benchmark::State& state) {
    static const auto bank = std::make_unique<WaveBank>();
    const float hz = static_cast<float>(state.range(0));
    Oscillator oscillators[oscillatorCount];
    for (int i = 0; i < oscillatorCount; ++i) {
        Oscillator& o = oscillators[i];
        o.prepare(48000.0, bank.get());
        o.wave = 10;
        o.targetHz = o.glidedHz = hz * (1.0f + 0.0005f * static_cast<float>(i));
        o.phase = static_cast<float>(i % 128);
    }
    alignas(64) float out[velmora::dsp::voiceOscillatorCount][blockSize];
    for (auto _ : state) {
        for (int i = 0; i < oscillatorCount; i += velmora::dsp::voiceOscillatorCount) {
            velmora::dsp::renderVoiceOscillators(oscillators + i, out);
            benchmark::DoNotOptimize(out);
        }
        benchmark::ClobberMemory();
    }
    const double samples = static_cast<double>(oscillatorCount) * blockSize;
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(samples));
    state.counters["s_per_sample"] = benchmark::Counter(
        samples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_VoiceOscillators)->Arg(100)->Arg(200)->Arg(300)->Arg(500)->Arg(1000);

void BM_OscillatorNoise(benchmark::State& state) {
    renderOscillators(state, WaveBank::noiseWave, 440.0f);
}
BENCHMARK(BM_OscillatorNoise);

} // namespace
