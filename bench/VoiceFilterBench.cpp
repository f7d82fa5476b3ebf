// The LOW PASS ladder kernel per voice-sample, by batch size: the batched cost per voice must fall as
// the batch grows (the voice loop runs across voices in vector registers).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include <xmmintrin.h>

#include "Block.h"
#include "filter/LowPassKernel.h"
#include "filter/VoiceFilter.h"

namespace {

using velmora::dsp::blockSize;
using velmora::dsp::VoiceFilter;

void BM_VoiceFilterKernel(benchmark::State& state)
{
    _mm_setcsr(_mm_getcsr() | 0x8040);   // flush denormals to zero, as the plug-in's audio thread does
    const int count = static_cast<int>(state.range(0));
    std::vector<VoiceFilter> filters(static_cast<std::size_t>(count));
    std::vector<float> outputs(static_cast<std::size_t>(count) * blockSize);
    std::vector<VoiceFilter*> states;
    std::vector<float*> outs;
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    for (int v = 0; v < count; ++v) {
        VoiceFilter& f = filters[static_cast<std::size_t>(v)];
        f.prepare(48000.0);
        f.setType(VoiceFilter::lowPass, true);
        f.setCutoff(300.0f + 200.0f * static_cast<float>(v));
        f.setResonance(static_cast<float>(v % 5));
        float in[blockSize], offsets[blockSize] = {};
        for (float& x : in)
            x = dist(rng);
        f.beginBlock(in, offsets, 0.0f);
        states.push_back(&f);
        outs.push_back(outputs.data() + static_cast<std::size_t>(v) * blockSize);
    }
    for (auto _ : state) {
        for (VoiceFilter* f : states)
            f->kernelNeeded = true;
        velmora::dsp::runVoiceFilterBatch(states.data(), outs.data(), count);
        benchmark::DoNotOptimize(outputs.data());
        benchmark::ClobberMemory();
    }
    const double voiceSamples = static_cast<double>(count) * blockSize;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * count * blockSize);
    // Seconds per voice-sample (shown with its SI prefix: "n" is nanoseconds).
    state.counters["per_voice_sample"] =
        benchmark::Counter(voiceSamples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_VoiceFilterKernel)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Arg(24)->Arg(32);

} // namespace
