/*
 * Exercises the mutation search end to end on rendered test notes. It covers winner selection from
 * scored candidates, the test-note render and its wave bank, seeded repeatability with level
 * matching, and whether each direction moves its own measured feature. It also covers the
 * no-direction fallback and the priority of the render tasks. Candidate sets are arrays of
 * numParams floats. measure turns one into Features by rendering a note at one of the test keys
 * and analysing its mid signal, adding stereo analysis only when the note is not silent.
 */
#include "mutate/Search.h"
#include "mutate/ThreadPriority.h"

#include "Engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <thread>

#ifdef __linux__
#include <sched.h>
#include <sys/resource.h>
#endif

using namespace velmora;
using namespace velmora::dsp::mutate;

namespace velmora::dsp::mutate {
// Lets gtest print a Direction parameter as its key and sign in failure messages and test
// listings.
void PrintTo(const Direction& d, std::ostream* os) { *os << d.key << " " << d.sign; }
} // namespace velmora::dsp::mutate

namespace {

using Set = std::array<float, numParams>;

// A plain saw through a half-open low pass with a sustained amplifier envelope.
Set referenceSound()
{
    Set s{};
    for (int p = 0; p < numParams; ++p)
        s[p] = paramTable[p].defaultValue;
    s[filterCut] = 0.55f;
    return s;
}

Features measure(const Set& params, int keyIndex, const dsp::WaveBank* bank = nullptr)
{
    std::vector<float> mid, side;
    renderTestNote(params, testKeys[keyIndex], bank, mid, side);
    Features f = analyse(mid, testSampleRate);
    if (!f.silent)
        analyseStereo(f, mid, side, testSampleRate);
    return f;
}

Options seeded(uint32_t seed)
{
    Options o;
    o.seed = seed;
    return o;
}

} // namespace

TEST(MutateSearch, WinnerSelection)
{
    const double T = 1.0;
    EXPECT_EQ(targetWeighted(T, T), T);
    // An overshoot past the target counts against it at half weight, so 1.4 becomes 1.0 - 0.2 =
    // 0.8. Scores at or below the target pass through unchanged.
    EXPECT_NEAR(targetWeighted(T + 0.4, T), T - 0.2, 1e-12);
    EXPECT_EQ(targetWeighted(-2.0, T), -2.0);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto list = [](std::initializer_list<double> scores) {
        std::vector<Candidate> v;
        for (double s : scores) {
            Candidate c;
            c.score = s;
            v.push_back(c);
        }
        return v;
    };
    struct Case {
        std::vector<Candidate> accepted;
        int winner;
    };
    // pickWinner returns -1 when nothing is accepted or every score is NaN, and it skips NaN
    // entries. It compares target-weighted scores: in {1.4, 1.0} the 1.4 weighs 0.8, so index 1
    // wins. Among equal weighted scores the earliest index wins.
    const Case cases[] = {
        {list({}), -1},
        {list({nan}), -1},
        {list({nan, nan}), -1},
        {list({nan, 0.3}), 1},
        {list({0.3, nan, 0.5}), 2},
        {list({1.4, 1.0}), 1},      // exactly the target beats an overshoot of 0.4
        {list({0.5, 0.5}), 0},      // ties go to the earlier one
        {list({-1.0, nan, -0.5, -0.5}), 2},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(pickWinner(cases[i].accepted, T), cases[i].winner) << "case " << i;
}

TEST(MutateSearch, TestNoteRender)
{
    const Set ref = referenceSound();
    std::vector<float> mid, side;
    renderTestNote(ref, 48.0, nullptr, mid, side);
    // The render has a fixed length with note-on and note-off sample markers inside it. Before
    // note-on the mid channel must be exactly zero, and while the note is held its peak must
    // exceed 0.05.
    ASSERT_EQ(mid.size(), size_t(testLength));
    ASSERT_EQ(side.size(), size_t(testLength));
    double before = 0.0, held = 0.0;
    for (int s = 0; s < testNoteOnSample; ++s)
        before = std::max(before, std::fabs(double(mid[s])));
    for (int s = testNoteOnSample; s < testNoteOffSample; ++s)
        held = std::max(held, std::fabs(double(mid[s])));
    EXPECT_EQ(before, 0.0);
    EXPECT_GT(held, 0.05);

    // A shared bank reaches the private engine: an all-zero bank leaves only silence.
    auto silentBank = std::make_unique<dsp::WaveBank>();
    for (auto& wave : silentBank->waves)
        for (float& v : wave)
            v = 0.0f;
    // The zeroed bank gives a silent note while the default bank does not, which shows that the
    // render reads the bank it is handed.
    EXPECT_TRUE(measure(ref, 1, silentBank.get()).silent);
    EXPECT_FALSE(measure(ref, 1).silent);
}

TEST(MutateSearch, SeededSearchRepeatsAndKeepsLoudness)
{
    const Set ref = referenceSound();
    const std::vector<Direction> dirs = {{"bright", 1}};
    const auto a = search(ref, 0.4, dirs, seeded(2024u), 0.5, nullptr);
    const auto b = search(ref, 0.4, dirs, seeded(2024u), 0.5, nullptr);
    ASSERT_TRUE(a.has_value());
    ASSERT_TRUE(b.has_value());
    // The same seed gives an identical parameter set. That set differs from the reference but
    // leaves every parameter from firstEqParam to lastEqParam as it was.
    EXPECT_EQ(*a, *b);
    EXPECT_NE(*a, ref);
    for (int p = firstEqParam; p <= lastEqParam; ++p)
        EXPECT_EQ((*a)[p], ref[p]);

    // The winner is matched to the reference's level at key 48 through the master volume.
    const double refRms = measure(ref, 1).rms;
    const double winnerRms = measure(*a, 1).rms;
    EXPECT_NEAR(20.0 * std::log10(winnerRms / refRms), 0.0, 1.0);
}

class MutateSearchDirection : public ::testing::TestWithParam<Direction> {};

TEST_P(MutateSearchDirection, MovesTheMeasuredQuantity)
{
    const Direction dir = GetParam();
    const Set ref = referenceSound();
    Options o = seeded(77u);
    const auto result = search(ref, 0.5, {dir}, o, 0.6, nullptr);
    ASSERT_TRUE(result.has_value());
    double meanDelta = 0.0;
    for (int k = 0; k < 3; ++k)
        meanDelta += dir.sign * directionDelta(dir.key.c_str(), dir.sign, measure(*result, k), measure(ref, k)) / 3.0;
    EXPECT_GT(meanDelta, 0.1) << dir.key << " " << dir.sign;
}

INSTANTIATE_TEST_SUITE_P(Directions, MutateSearchDirection,
                         ::testing::Values(Direction{"bright", 1}, Direction{"bright", -1}, Direction{"aggr", 1},
                                           Direction{"aggr", -1}, Direction{"move", 1}, Direction{"dirt", 1},
                                           Direction{"dirt", -1}, Direction{"len", 1}, Direction{"len", -1},
                                           Direction{"width", 1}),
                         [](const auto& info) {
                             // Test names read as, for example, brightMore or dirtLess.
                             return info.param.key + (info.param.sign > 0 ? "More" : "Less");
                         });

TEST(MutateSearch, WithoutDirectionsTheFirstUsableCandidateWins)
{
    const Set ref = referenceSound();
    const auto result = search(ref, 0.3, {}, seeded(11u), 0.0, nullptr);
    ASSERT_TRUE(result.has_value());
    // The first candidate of the first batch that is usable at all three keys: here the very first one.
    Options o = seeded(11u);
    // A fresh Options with the same seed makes the same first candidate. Its master volume is
    // copied from the result because the search level-matches the winner through that parameter,
    // and every other parameter must match.
    Set first = makeCandidate(ref, 0.3, o);
    ASSERT_TRUE(envelopeTimesOk(first, ref));
    first[volumeGeneral] = (*result)[volumeGeneral];
    EXPECT_EQ(*result, first);
}

// The search only borrows what the audio leaves: the thread that searches lowers itself, and the three render tasks
// start at its priority. A caller that did not lower itself (as these tests) keeps its tasks at its own priority,
// and lowering one thread leaves every other thread as it was.
TEST(MutateSearch, RenderTasksRunAtTheSearchingThreadsPriority)
{
#ifndef __linux__
    GTEST_SKIP() << "thread priorities are only read back on Linux";
#else
    struct Priority {
        // The defaults lie outside anything sched_getscheduler or getpriority return for a real
        // thread, so a reading that never happened cannot pass.
        int policy = -1;
        int nice = -100;
        static Priority ofThisThread() { return {sched_getscheduler(0), getpriority(PRIO_PROCESS, 0)}; }
    };
    auto tasksSee = [] {
        std::array<Priority, 3> seen;
        runKeyTasks([&seen](int k) { seen[size_t(k)] = Priority::ofThisThread(); });
        return seen;
    };

    const Priority caller = Priority::ofThisThread();
    for (const Priority& task : tasksSee()) {
        EXPECT_EQ(task.policy, caller.policy);
        EXPECT_EQ(task.nice, caller.nice);
    }

    ThreadPriority lowered = ThreadPriority::unchanged;
    Priority searching;
    std::array<Priority, 3> tasks;
    // Lowering runs on a separate thread so the test thread keeps its own priority, which the last
    // two checks confirm.
    std::thread([&] {
        lowered = lowerThreadPriority();
        searching = Priority::ofThisThread();
        tasks = tasksSee();
    }).join();
    if (lowered == ThreadPriority::unchanged)
        GTEST_SKIP() << "this system refuses both SCHED_IDLE and nice 19";
    for (const Priority& thread : {searching, tasks[0], tasks[1], tasks[2]}) {
        // SCHED_IDLE is checked by policy alone. The nice fallback must keep the caller's policy
        // and show nice 19 on the searching thread and on all three tasks.
        if (lowered == ThreadPriority::idle) {
            EXPECT_EQ(thread.policy, SCHED_IDLE);
        } else {
            EXPECT_EQ(thread.policy, caller.policy);
            EXPECT_EQ(thread.nice, 19);
        }
    }
    EXPECT_EQ(Priority::ofThisThread().policy, caller.policy);
    EXPECT_EQ(Priority::ofThisThread().nice, caller.nice);
#endif
}
