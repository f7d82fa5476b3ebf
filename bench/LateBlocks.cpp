// Late audio blocks while MUTATE searches, as a host without real-time scheduling meets them: the engine plays a
// held chord of the heaviest sound at 48 kHz in 128-sample blocks, each block released by the clock on an ordinary
// (SCHED_OTHER) thread, and a block counts as late when it finishes after the next one is due. Three conditions
// take turns in every round: no search, searches one after another on a thread at normal priority, and the same on
// a thread lowered as the editor's MUTATE job lowers itself.
//
//   taskset -c 0,1 velmora_late_blocks [rounds] [seconds per condition] [notes]
#include "Engine.h"
#include "Params.h"
#include "mutate/Search.h"
#include "mutate/ThreadPriority.h"
#include "support/HeaviestSound.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <sched.h>
#include <xmmintrin.h>

using namespace velmora;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 128;

enum Condition { noSearch, searchAtNormalPriority, searchLowered, conditionCount };
const char* const conditionNames[conditionCount] = {"no search", "search, normal priority", "search, lowered"};

struct RunResult {
    int blocks = 0;
    int late = 0;
    double medianBlockMicros = 0.0;  // CPU time of the audio thread per block
    int searches = 0;
};

double threadCpuMicros()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) * 1e-3;
}

// Searches one after another until told to stop, each from the same sound with another seed.
void searchUntil(const std::atomic<bool>& stop, bool lowered, std::atomic<int>& searches)
{
    if (lowered && dsp::mutate::lowerThreadPriority() == dsp::mutate::ThreadPriority::unchanged)
        std::fprintf(stderr, "the search thread could not be lowered\n");
    std::array<float, numParams> reference{};
    for (int p = 0; p < numParams; ++p)
        reference[p] = paramTable[p].defaultValue;
    reference[filterCut] = 0.55f;
    const std::vector<dsp::mutate::Direction> directions = {{"bright", 1}};
    for (uint32_t seed = 1; !stop.load(); ++seed) {
        dsp::mutate::Options options;
        options.seed = seed;
        (void) dsp::mutate::search(reference, 0.3, directions, options, 1.0, nullptr);
        searches.fetch_add(1);
    }
}

RunResult playFor(double seconds, int notes)
{
    RunResult result;
    std::thread audio([&] {
        _mm_setcsr(_mm_getcsr() | 0x8040);  // flush denormals to zero, as the plug-in's audio thread does
        auto engine = std::make_unique<dsp::Engine>();
        engine->prepare(sampleRate);
        test::setHeaviestSound(*engine);
        for (int n = 0; n < notes; ++n)
            engine->noteOn(36 + (n * 7) % 60, 0.8f);
        std::vector<float> left(blockSize), right(blockSize);
        // The chord's attack and the first touch of every page go by before the clock starts.
        for (int i = 0; i < static_cast<int>(sampleRate) / blockSize; ++i)
            engine->render(left.data(), right.data(), blockSize);

        const auto period = std::chrono::duration<double>(blockSize / sampleRate);
        const int total = static_cast<int>(seconds * sampleRate) / blockSize;
        std::vector<double> cpu(static_cast<size_t>(total));
        const auto start = Clock::now();
        auto due = [&](int b) { return start + std::chrono::duration_cast<Clock::duration>(period * b); };
        for (int b = 0; b < total; ++b) {
            std::this_thread::sleep_until(due(b));
            const double cpu0 = threadCpuMicros();
            engine->render(left.data(), right.data(), blockSize);
            cpu[static_cast<size_t>(b)] = threadCpuMicros() - cpu0;
            if (Clock::now() > due(b + 1))
                ++result.late;
        }
        result.blocks = total;
        std::nth_element(cpu.begin(), cpu.begin() + total / 2, cpu.end());
        result.medianBlockMicros = cpu[static_cast<size_t>(total / 2)];
    });
    audio.join();
    return result;
}

RunResult run(Condition condition, double seconds, int notes)
{
    std::atomic<bool> stop{false};
    std::atomic<int> searches{0};
    std::thread searcher;
    if (condition != noSearch) {
        searcher = std::thread(searchUntil, std::cref(stop), condition == searchLowered, std::ref(searches));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the first pass's tasks are running
    }
    RunResult result = playFor(seconds, notes);
    stop = true;
    if (searcher.joinable())
        searcher.join();
    result.searches = searches.load();
    return result;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const double seconds = argc > 2 ? std::max(1.0, std::atof(argv[2])) : 10.0;
    const int notes = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, 8) : 3;

    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    sched_getaffinity(0, sizeof(cpus), &cpus);
    std::printf("%d cores, %d rounds of %.0f s per condition, heaviest sound, %d notes held (%d voices), %d-sample "
                "blocks at %.0f Hz (budget %.0f us)\n",
                CPU_COUNT(&cpus), rounds, seconds, notes, notes * 4, blockSize, sampleRate,
                1e6 * blockSize / sampleRate);

    std::vector<double> latePercent[conditionCount];
    for (int r = 0; r < rounds; ++r) {
        for (int c = 0; c < conditionCount; ++c) {
            const RunResult result = run(static_cast<Condition>(c), seconds, notes);
            const double percent = 100.0 * result.late / std::max(1, result.blocks);
            latePercent[c].push_back(percent);
            std::printf("round %d  %-24s late %5d of %6d blocks (%6.3f %%), median block %6.0f us, %d searches\n",
                        r + 1, conditionNames[c], result.late, result.blocks, percent, result.medianBlockMicros,
                        result.searches);
            std::fflush(stdout);
        }
    }
    std::printf("\nlate blocks, %% of blocks: median [lowest .. highest] over %d rounds\n", rounds);
    for (int c = 0; c < conditionCount; ++c) {
        const auto [lo, hi] = std::minmax_element(latePercent[c].begin(), latePercent[c].end());
        std::printf("  %-24s %6.3f [%6.3f .. %6.3f]\n", conditionNames[c], median(latePercent[c]), *lo, *hi);
    }
    return 0;
}
