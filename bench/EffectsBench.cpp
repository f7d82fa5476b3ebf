// Cost of the string machine, chorus and delay per sample, and the worst sub-block while the delay
// switches off (its crossfade, then the clear of both 1 MB rings).
#include "Chorus.h"
#include "Delay.h"
#include "StringMachine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>

using namespace velmora::dsp;

namespace {

constexpr double sampleRate = 48000.0;

// Copies the next stretch of a precomputed noise table, so that the timed loops cost no generator.
void fillNoise(float* x, int n, std::mt19937& rng)
{
    constexpr int tableSize = 8192;
    static const std::unique_ptr<float[]> table = [] {
        std::unique_ptr<float[]> t(new float[tableSize]);
        std::mt19937 g(11);
        std::uniform_real_distribution<float> d(-0.3f, 0.3f);
        for (int i = 0; i < tableSize; ++i)
            t[static_cast<size_t>(i)] = d(g);
        return t;
    }();
    const int offset = static_cast<int>(rng() % (tableSize - blockSize));
    std::copy(table.get() + offset, table.get() + offset + n, x);
}

// Seconds per processed sample (shown as ns per sample).
void perSample(benchmark::State& state, int samplesPerIteration)
{
    state.counters["per_sample"] = benchmark::Counter(static_cast<double>(samplesPerIteration) * state.iterations(),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_StringsVoice(benchmark::State& state)
{
    StringsVoice v;
    v.prepare(sampleRate);
    v.registerMix = 0.5f;
    v.targetFrequency = v.frequency = 261.6255798339844;
    v.state = StringsVoice::sustain;
    v.envelope = 1.0;
    float out[blockSize];
    for (auto _ : state) {
        v.process(out, 1.0f);
        benchmark::DoNotOptimize(out);
    }
    perSample(state, blockSize);
}
BENCHMARK(BM_StringsVoice);

// The bus stage: arg 0 = strEnsemble, arg 1 = ensembleA (tenths). The string machine is on.
void BM_StringMachineMix(benchmark::State& state)
{
    auto m = std::make_unique<StringMachine>();
    m->prepare(sampleRate);
    (void)m->setParameters(0.6f, 0.7f, 0.45f, static_cast<float>(state.range(0)) / 10.0f, 0.15f, 0.4f,
                     static_cast<float>(state.range(1)) / 10.0f, true);
    std::mt19937 rng(1);
    float l[blockSize], r[blockSize], voice[blockSize];
    fillNoise(voice, blockSize, rng);
    for (auto _ : state) {
        fillNoise(l, blockSize, rng);
        std::copy(l, l + blockSize, r);
        m->clearBus();
        m->addVoice(voice);
        (void)m->mixStrings(l, r, 0.6f, 0.5f, true);
        benchmark::DoNotOptimize(l);
        benchmark::DoNotOptimize(r);
    }
    perSample(state, blockSize);
}
BENCHMARK(BM_StringMachineMix)->Args({ 0, 0 })->Args({ 7, 0 })->Args({ 7, 10 });

// The tone moving: the low-pass is redesigned every sample.
void BM_StringsBodyToneGlide(benchmark::State& state)
{
    StringsBody body;
    body.design();
    body.firstBlock = false;
    std::mt19937 rng(2);
    float l[blockSize], r[blockSize];
    fillNoise(l, blockSize, rng);
    std::copy(l, l + blockSize, r);
    bool up = true;
    for (auto _ : state) {
        if (body.tone == body.targetTone) {
            body.targetTone = up ? 1.0 : 0.0;
            up = !up;
        }
        body.process(l, r, blockSize);
        benchmark::DoNotOptimize(l);
    }
    perSample(state, blockSize);
}
BENCHMARK(BM_StringsBodyToneGlide);

// arg = chorus type (0..2 = one to three tap pairs)
void BM_Chorus(benchmark::State& state)
{
    auto chorus = std::make_unique<Chorus>();
    chorus->prepare(sampleRate);
    chorus->setParameters(0.5f, 0.6f, 0.5f, static_cast<float>(state.range(0)) / 3.0f + 0.1f);
    std::mt19937 rng(3);
    float l[blockSize], r[blockSize];
    for (auto _ : state) {
        fillNoise(l, blockSize, rng);
        fillNoise(r, blockSize, rng);
        chorus->process(l, r);
        benchmark::DoNotOptimize(l);
        benchmark::DoNotOptimize(r);
    }
    perSample(state, blockSize);
}
BENCHMARK(BM_Chorus)->DenseRange(0, 2);

// Both lines (a stereo sample per processed sample). arg 0: steady; 1: a time crossfade always running.
void BM_Delay(benchmark::State& state)
{
    auto left = std::make_unique<DelayLine>();
    auto right = std::make_unique<DelayLine>();
    for (DelayLine* d : { left.get(), right.get() }) {
        d->prepare(sampleRate);
        d->setFeedback(0.6f);
        d->wetTarget = 0.4f;
        d->setTimeMs(375.0f);
        d->jumpToTime();
    }
    std::mt19937 rng(4);
    float l[blockSize], r[blockSize];
    float ms = 375.0f;
    for (auto _ : state) {
        if (state.range(0) == 1 && !left->crossfading) {
            ms = ms == 375.0f ? 250.0f : 375.0f;
            left->setTimeMs(ms);
            right->setTimeMs(ms);
        }
        fillNoise(l, blockSize, rng);
        fillNoise(r, blockSize, rng);
        left->process(l);
        right->process(r);
        benchmark::DoNotOptimize(l);
        benchmark::DoNotOptimize(r);
    }
    perSample(state, blockSize);
}
BENCHMARK(BM_Delay)->Arg(0)->Arg(1);

// The engine's delay stage switching off, as the render loop runs it: 20 ms of crossfade against the
// dry bus, then the clear of both lines in the sub-block whose fade reaches 0, then idle sub-blocks.
// Reported time is the slowest sub-block of each sequence, averaged over the runs (a maximum over
// all runs would report the scheduler's preemptions rather than the delay). arg 1 zeroes both rings at the clear, the
// way a memory clear would, for comparison.
void BM_DelaySwitchOffWorstSubBlock(benchmark::State& state)
{
    const bool zeroMemory = state.range(0) == 1;
    auto left = std::make_unique<DelayLine>();
    auto right = std::make_unique<DelayLine>();
    for (DelayLine* d : { left.get(), right.get() }) {
        d->prepare(sampleRate);
        d->setFeedback(0.5f);
        d->setTimeMs(1000.0f);
        d->jumpToTime();
    }
    std::mt19937 rng(5);
    float l[blockSize], r[blockSize], dryL[blockSize], dryR[blockSize];
    const float fadeStep = static_cast<float>(1.0 / (0.02 * sampleRate));
    for (auto _ : state) {
        // a full history, so that the rings are hot with old data as in use
        for (int i = 0; i < DelayLine::ringSize / blockSize + 8; ++i) {
            fillNoise(l, blockSize, rng);
            fillNoise(r, blockSize, rng);
            left->process(l);
            right->process(r);
        }
        float fade = 1.0f;
        double worst = 0.0;
        for (int block = 0; block < 40; ++block) {
            fillNoise(l, blockSize, rng);
            fillNoise(r, blockSize, rng);
            const auto start = std::chrono::steady_clock::now();
            if (fade <= 0.0f) {
                left->idle();
                right->idle();
            } else {
                std::copy(l, l + blockSize, dryL);
                std::copy(r, r + blockSize, dryR);
                left->process(l);
                right->process(r);
                for (int k = 0; k < blockSize; ++k) {
                    fade = std::max(0.0f, fade - fadeStep);
                    l[k] = dryL[k] + (l[k] - dryL[k]) * fade;
                    r[k] = dryR[k] + (r[k] - dryR[k]) * fade;
                }
                if (fade <= 0.0f) {
                    left->clear();
                    right->clear();
                    if (zeroMemory) {
                        std::fill(left->ring.get(), left->ring.get() + DelayLine::ringSize, 0.0f);
                        std::fill(right->ring.get(), right->ring.get() + DelayLine::ringSize, 0.0f);
                    }
                }
            }
            benchmark::DoNotOptimize(l);
            benchmark::DoNotOptimize(r);
            benchmark::ClobberMemory();
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            worst = std::max(worst, took.count());
        }
        state.SetIterationTime(worst);
    }
    state.counters["budget_us"] = blockSize / sampleRate * 1e6;
}
BENCHMARK(BM_DelaySwitchOffWorstSubBlock)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Restarting after the clear: the first 5.5 s read through the written-since-clear check.
void BM_DelayAfterClear(benchmark::State& state)
{
    auto left = std::make_unique<DelayLine>();
    left->prepare(sampleRate);
    left->setFeedback(0.6f);
    left->setTimeMs(375.0f);
    left->jumpToTime();
    std::mt19937 rng(6);
    float l[blockSize];
    int blocks = 0;
    for (auto _ : state) {
        if (++blocks == 4000) {
            blocks = 0;
            left->clear();
        }
        fillNoise(l, blockSize, rng);
        left->process(l);
        benchmark::DoNotOptimize(l);
    }
    perSample(state, blockSize);
}
BENCHMARK(BM_DelayAfterClear);

} // namespace
