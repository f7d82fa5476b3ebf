// What host automation costs: 32 voices held while parameters move every block, against the same sounds held
// still. Sounds: 0 the default, 1 the heaviest, 2 random sounds. Moves: 0 none (held), 1 four knobs, 2 all 177
// host parameters written every block. Each block is timed on its own (manual time), so the sound sets' own costs
// weigh the same in the held and the moving runs.
#include "Engine.h"
#include "support/HeaviestSound.h"
#include "support/Rng.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <xmmintrin.h>

using namespace velmora;
using namespace velmora::dsp;

using velmora::test::Rng;

namespace {

bool isHostParam(int i) { return i < firstEqParam || i > lastEqParam; }

constexpr int setCount = 64;
using Set = std::vector<float>;

// Sets near a sound, so that the moving runs keep the sound's own cost: every continuous parameter moved by
// up to 1 % of its value (one at 0 stays off, stepped ones stay: a stage switched on or off would change the
// sound's cost, not the application's); or sets drawn over the whole range, where every parameter moves.
std::vector<Set> makeSets(const Engine& e, bool random)
{
    Rng r(2024);
    std::vector<Set> sets;
    for (int k = 0; k < setCount; ++k) {
        Set s(numParams);
        for (int i = 0; i < numParams; ++i) {
            const ParamInfo& row = paramTable[i];
            const float base = e.params.get(i);
            if (!isHostParam(i) || i == keyMode || (i == unisonVoices && !random))
                s[i] = base;   // POLY, and the unison the notes were struck with: 32 voices sound
            else if (random)
                s[i] = row.minimum + (row.maximum - row.minimum) * r.uniform();
            else if (row.stepped)
                s[i] = base;
            else
                s[i] = base * (1.0f + 0.02f * (r.uniform() - 0.5f));
        }
        sets.push_back(std::move(s));
    }
    return sets;
}

void apply(Engine& e, const Set& s)
{
    for (int i = 0; i < numParams; ++i)
        if (isHostParam(i))
            e.params.set(i, s[i]);
}

void BM_Automation(benchmark::State& state)
{
    _mm_setcsr(_mm_getcsr() | 0x8040);
    const int sound = static_cast<int>(state.range(0));
    const int moves = static_cast<int>(state.range(1));
    const int block = static_cast<int>(state.range(2));
    auto e = std::make_unique<Engine>();
    if (sound == 1)
        velmora::test::setHeaviestSound(*e);
    const std::vector<Set> sets = makeSets(*e, sound == 2);
    apply(*e, sets[0]);
    // 32 voices: unison 4 takes four per note.
    const int unison = static_cast<int>(e->params.get(unisonVoices));
    const auto strike = [unison](Engine& engine) {
        for (int n = 0; n < 32 / unison; ++n)
            engine.noteOn(36 + (n * 7) % 60, 0.8f);
    };
    strike(*e);
    std::vector<float> left(static_cast<size_t>(block)), right(static_cast<size_t>(block));
    for (int i = 0; i < 200; ++i)
        e->render(left.data(), right.data(), block);

    Rng r(99);
    const Param knobs[] = { filterCut, filterRez, vectorX, volumeGeneral };
    int64_t blocks = 0;
    int next = 0;
    int current = 0;
    int64_t voiceBlocks = 0;
    for (auto _ : state) {
        if (blocks % 16 == 0) {
            // Each set is held for 16 blocks (the moving runs pass through the same sets). Envelopes that end
            // or loops that run out would let voices fall silent: strike the notes again. This block is not timed.
            if (moves != 2) {
                current = next;
                apply(*e, sets[static_cast<size_t>(current)]);
                next = (next + 1) % setCount;
            }
            e->allNotesOff();
            strike(*e);
            e->render(left.data(), right.data(), block);
        }
        if (moves == 2) {
            apply(*e, sets[static_cast<size_t>(next)]);
            next = (next + 1) % setCount;
        }
        if (moves == 1)
            for (Param p : knobs)
                e->params.set(p, sets[static_cast<size_t>(current)][p] + 0.02f * (r.uniform() - 0.5f));
        const auto start = std::chrono::steady_clock::now();
        e->render(left.data(), right.data(), block);
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(left.data());
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        ++blocks;
        for (const Voice& v : e->voices)
            voiceBlocks += v.active;
    }
    state.counters["voices"] = static_cast<double>(voiceBlocks) / static_cast<double>(std::max<int64_t>(1, blocks));
    state.counters["us_per_block"] = benchmark::Counter(static_cast<double>(blocks) * 1e-6,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The application alone, once per block: nothing written, four knobs, or every host parameter new (random
// sets). The notes' voices are active but nothing renders.
void BM_ApplyParams(benchmark::State& state)
{
    const int moves = static_cast<int>(state.range(0));
    auto e = std::make_unique<Engine>();
    const std::vector<Set> sets = makeSets(*e, true);
    apply(*e, sets[0]);
    for (int n = 0; n < 32; ++n)
        e->noteOn(36 + n, 0.8f);
    std::vector<float> left(32), right(32);
    e->render(left.data(), right.data(), 32);
    Rng r(5);
    int next = 1;
    for (auto _ : state) {
        if (moves == 2) {
            apply(*e, sets[static_cast<size_t>(next)]);
            next = (next + 1) % setCount;
        } else if (moves == 1) {
            for (Param p : { filterCut, filterRez, vectorX, volumeGeneral })
                e->params.set(p, r.uniform());
        }
        e->applyParams(false);
        benchmark::ClobberMemory();
    }
}

} // namespace

BENCHMARK(BM_ApplyParams)->Arg(0)->Arg(1)->Arg(2)->ArgName("moves");
BENCHMARK(BM_Automation)
    ->ArgsProduct({ { 0, 1, 2 }, { 0, 1, 2 }, { 64, 512 } })
    ->ArgNames({ "sound", "moves", "block" })
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
