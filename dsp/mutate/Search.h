#pragma once
// MUTATE: proposes one variation of a parameter set. Random candidates are rendered as short test notes at
// three keys on private engines (three parallel tasks per pass), analysed, scored against the reference,
// and the winner comes back loudness-matched to the reference.
#include "mutate/Analysis.h"
#include "mutate/Candidates.h"
#include "mutate/MutateTypes.h"
#include "mutate/Scoring.h"

#include "Params.h"
#include "WaveBank.h"

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace velmora::dsp::mutate {

struct Candidate {
    std::array<float, numParams> params{};
    Features features;   // at key 48
    double score = 0.0;  // mean over the three test keys
};

inline constexpr double testKeys[3] = {36.0, 48.0, 72.0};
inline constexpr double testSampleRate = 32000.0;
inline constexpr int testLength = 41600;      // 1.3 s
inline constexpr int testNoteOnSample = 1600;  // 0.05 s
inline constexpr int testNoteOffSample = 24000; // 0.75 s
inline constexpr float testVelocity = 100.0f / 127.0f;

using MidSideLists = std::array<std::vector<std::vector<float>>, 3>;

// Blocks until done. Answers a complete set of 191 values, or nothing when the search could not run
// (out of memory, no thread to start, any other failure): it never throws, so a waiting caller always
// hears back. bank may be null (each private engine keeps its own waves); the caller keeps it alive.
// The render tasks run at the calling thread's priority: the caller decides (lowerThreadPriority).
std::optional<std::array<float, numParams>> search(const std::array<float, numParams>& reference, double amount,
                                                   const std::vector<Direction>& directions, Options options,
                                                   double strength, const WaveBank* bank);

// One test note on a fresh private engine at 32 kHz; mid and side are resized to 41600 samples.
void renderTestNote(const std::array<float, numParams>& params, double key, const WaveBank* bank,
                    std::vector<float>& mid, std::vector<float>& side);

// task(0), task(1) and task(2) on three new threads, which start at the calling thread's priority (Linux hands a
// thread's policy and nice value on to the threads it starts); waits for them in that order; an exception a task
// raised leaves here, the earliest task's first.
void runKeyTasks(const std::function<void(int)>& task);

// One render task: the whole render list at one test key, into that key's mid and side lists.
void renderAtKey(int keyIndex, const std::vector<std::array<float, numParams>>& renderList, MidSideLists& mids,
                 MidSideLists& sides, const WaveBank* bank);

// The winner's weight: a score above the target counts half as much below it as it overshoots.
double targetWeighted(double score, double target);

// Index of the first candidate with the largest target-weighted score; NaN scores never win. -1 when none.
int pickWinner(const std::vector<Candidate>& accepted, double target);

} // namespace velmora::dsp::mutate
