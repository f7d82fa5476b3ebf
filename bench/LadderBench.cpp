// CHARACTER ladder cost per voice-sample for batches of 1, 4 and 16 voices at 48 kHz (2x oversampled),
// on the widest instruction set the machine has and on each path alone.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

#include "Block.h"
#include "character/CharacterStage.h"

using namespace velmora::dsp;

namespace {

// The entries point into the per-voice input, offsets and amp arrays, so fill copying new blocks
// into input and offsets changes what runLadderBatch reads without rebuilding the entries.
struct LadderBatchRig {
    std::vector<CharacterStage> stages;
    std::vector<std::array<float, blockSize>> input, offsets, amp;
    std::vector<CharacterStage*> pointers;
    std::vector<LadderVoiceInput> entries;
    long block = 0;

    // input, offsets and amp are declared after stages, so stages.size() is valid in their
    // initialisers. pointers and entries keep addresses into these vectors, which must never be
    // resized afterwards.
    LadderBatchRig(int voices, bool growl)
        : stages(static_cast<std::size_t>(voices)), input(stages.size()), offsets(stages.size()), amp(stages.size())
    {
        for (std::size_t v = 0; v < stages.size(); ++v) {
            CharacterStage& s = stages[v];
            s.prepare(48000.0);
            s.settings.character = 0.7f;
            s.settings.growl = growl ? 0.5f : 0.0f;
            s.settings.resonance = 0.8f;
            // Cutoffs 100 Hz apart per voice: 400 Hz for voice 0 up to 1900 Hz for voice 15.
            s.settings.cutoffHz = 400.0f + 100.0f * static_cast<float>(v);
            s.resetForNote();
            amp[v].fill(0.8f);
            pointers.push_back(&s);
            entries.push_back({input[v].data(), offsets[v].data(), 0.0f, 1.0f, amp[v].data()});
        }
    }

    // Precomputed blocks, copied in per run so that signal generation stays out of the timing.
    static constexpr int storedBlocks = 64;
    std::vector<std::array<float, blockSize>> storedInput, storedOffsets;

    void precompute(bool sweep)
    {
        storedInput.resize(stages.size() * storedBlocks);
        storedOffsets.resize(stages.size() * storedBlocks);
        for (std::size_t v = 0; v < stages.size(); ++v)
            for (int b = 0; b < storedBlocks; ++b)
                for (int i = 0; i < blockSize; ++i) {
                    // t runs on across the stored blocks, so each voice's sine stays continuous
                    // over all 64 blocks, at 0.02 radians per sample scaled up by 10 % per voice.
                    const double t = static_cast<double>(b * blockSize + i);
                    // Block b of voice v sits at v * 64 + b.
                    const std::size_t k = v * storedBlocks + static_cast<std::size_t>(b);
                    storedInput[k][static_cast<std::size_t>(i)] =
                        static_cast<float>(0.5 * std::sin(0.02 * t * (1.0 + 0.1 * static_cast<double>(v))));
                    // A sweeping filter envelope makes every 8-sample retuning a real one.
                    storedOffsets[k][static_cast<std::size_t>(i)] =
                        sweep ? static_cast<float>(24.0 * std::sin(2.0 * 3.141592653589793 * t / (storedBlocks * blockSize)))
                              : 0.0f;
                }
    }

    void fill()
    {
        // Cycles through the stored blocks: block 70 reads stored block 6.
        const int b = static_cast<int>(block % storedBlocks);
        for (std::size_t v = 0; v < stages.size(); ++v) {
            input[v] = storedInput[v * storedBlocks + static_cast<std::size_t>(b)];
            offsets[v] = storedOffsets[v * storedBlocks + static_cast<std::size_t>(b)];
        }
        ++block;
    }
};

void runLadderBench(benchmark::State& state, bool growl, bool sweep, LadderIsa isa = LadderIsa::automatic)
{
    const int voices = static_cast<int>(state.range(0));
    // The instruction set is chosen before the rig is built; a path the machine lacks skips the
    // benchmark.
    if (!ladderUseIsaForTesting(isa)) {
        state.SkipWithError("instruction set not available here");
        return;
    }
    LadderBatchRig rig(voices, growl);
    rig.precompute(sweep);
    for (auto _ : state) {
        rig.fill();
        runLadderBatch(rig.pointers.data(), rig.entries.data(), voices);
        benchmark::DoNotOptimize(rig.stages[0].ladderOut[0]);
    }
    const double voiceSamples = static_cast<double>(voices) * blockSize;
    // Back to automatic so later benchmarks use the widest path.
    ladderUseIsaForTesting(LadderIsa::automatic);
    state.SetItemsProcessed(state.iterations() * static_cast<long>(voiceSamples));
    // kIsIterationInvariantRate multiplies voiceSamples by the iteration count; kInvert then gives
    // the time per voice-sample.
    state.counters["ns_per_voice_sample"] = benchmark::Counter(
        voiceSamples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_LadderSteady(benchmark::State& state) { runLadderBench(state, false, false); }
void BM_LadderSweepGrowl(benchmark::State& state) { runLadderBench(state, true, true); }
// Each instruction-set path on its own (argument 2: 0 baseline, 1 AVX2, 2 AVX-512), sweep and growl.
void BM_LadderPath(benchmark::State& state)
{
    // range(0) is the voice count read by runLadderBench; range(1) picks the path.
    runLadderBench(state, true, true, static_cast<LadderIsa>(state.range(1)));
}

} // namespace

BENCHMARK(BM_LadderSteady)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(12)->Arg(16);
BENCHMARK(BM_LadderSweepGrowl)->Arg(1)->Arg(4)->Arg(16);
// Nine runs: 1, 4 and 16 voices on each of the three paths.
BENCHMARK(BM_LadderPath)->ArgsProduct({{1, 4, 16}, {0, 1, 2}});
