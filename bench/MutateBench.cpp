// Wall time of one MUTATE search (up to 75 test-note renders of 1.3 s at 32 kHz, three tasks per pass),
// with the process limited to 2 cores and with all of them, and how many cores it keeps busy.
#include "Params.h"
#include "mutate/Search.h"

#include <benchmark/benchmark.h>

#include <chrono>

#include <sched.h>
#include <sys/resource.h>

using namespace velmora;

namespace {

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void runSearch(benchmark::State& state, const std::vector<dsp::mutate::Direction>& directions)
{
    // Render tasks inherit the starting thread's CPU set.
    cpu_set_t saved;
    CPU_ZERO(&saved);
    sched_getaffinity(0, sizeof(saved), &saved);
    cpu_set_t limited;
    CPU_ZERO(&limited);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < state.range(0); ++cpu)
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &limited);
            ++taken;
        }
    sched_setaffinity(0, sizeof(limited), &limited);

    std::array<float, numParams> reference{};
    for (int p = 0; p < numParams; ++p)
        reference[p] = paramTable[p].defaultValue;
    reference[filterCut] = 0.55f;

    double cpuSeconds = 0.0, wallSeconds = 0.0;
    uint32_t seed = 1;
    for (auto _ : state) {
        dsp::mutate::Options options;
        options.seed = seed++;
        const double cpu0 = processCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        auto result = dsp::mutate::search(reference, 0.3, directions, options, 1.0, nullptr);
        wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpuSeconds += processCpuSeconds() - cpu0;
        benchmark::DoNotOptimize(result);
    }
    sched_setaffinity(0, sizeof(saved), &saved);
    state.counters["cores"] = static_cast<double>(taken);
    state.counters["busyCores"] = wallSeconds > 0.0 ? cpuSeconds / wallSeconds : 0.0;
}

// Strength 1 with two directions: the stop level is rarely reached, so this is close to the full 75 renders.
void BM_MutateSearchTwoDirections(benchmark::State& state)
{
    runSearch(state, {{"bright", 1}, {"width", 1}});
}

void BM_MutateSearchNoDirection(benchmark::State& state) { runSearch(state, {}); }

// One test note on a fresh private engine: a search makes at most 75 of them, 25 per task.
void BM_MutateTestNote(benchmark::State& state)
{
    std::array<float, numParams> params{};
    for (int p = 0; p < numParams; ++p)
        params[p] = paramTable[p].defaultValue;
    std::vector<float> mid, side;
    for (auto _ : state) {
        dsp::mutate::renderTestNote(params, 48.0, nullptr, mid, side);
        benchmark::DoNotOptimize(mid.data());
    }
}

} // namespace

BENCHMARK(BM_MutateTestNote)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MutateSearchTwoDirections)->Arg(2)->Arg(8)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MutateSearchNoDirection)->Arg(2)->Arg(8)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
