// Envelope settings moved under a held chord: where the new settings leave a running segment far from its end
// level, the output glides there instead of stepping. The chord C-E-G is held while ENV2 decays through a long
// third segment; mid-segment its T3 becomes short or its L3 rises. Around the change and the segment's end, no
// voice's ENV2 level may move faster than the envelope's own fastest glide (0.3125 ms over a full-scale change),
// and the output may show no one-sample step that stands out from the sound's own slope around it.
//
// VELMORA_PRINT_CLICKS=1 prints the figures.
#include "Engine.h"
#include "support/EnvelopeSteps.h"
#include "support/Signal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <xmmintrin.h>

using namespace velmora;
using namespace velmora::dsp;

namespace {

constexpr int sampleRate = 48000;
constexpr int changeAt = 600 * sampleRate / 1000;  // 600 ms after the chord: ENV2 at about 0.2, falling
constexpr int length = 1500 * sampleRate / 1000;

struct Change {
    const char* name;
    int param;
    float value;
};

void sines(Engine& e)
{
    for (int k = 0; k < 4; ++k)
        e.params.set(osc1Wave + k, 0.0f);
    e.params.set(filterCut, 1.0f);
}

void defaultWaves(Engine&) {}

// Mono sum of the chord; the change (if any) is written at changeAt, between two sub-blocks.
std::vector<float> renderChord(void (*sound)(Engine&), const Change* change, velmora::test::EnvelopeSteps& steps)
{
    auto e = std::make_unique<Engine>();
    sound(*e);
    // ENV2: 22 ms up to 1, 22 ms at 1, then 713 ms down to 0.
    e->params.set(env2L0, 0.0f);
    e->params.set(env2L1, 1.0f);
    e->params.set(env2L2, 1.0f);
    e->params.set(env2L3, 0.0f);
    e->params.set(env2T1, 0.05f);
    e->params.set(env2T2, 0.05f);
    e->params.set(env2T3, 0.4f);
    for (int key : {60, 64, 67})
        e->noteOn(key, 0.9f);
    std::vector<float> left(length), right(length), mono(length);
    for (int i = 0; i < length; i += 32) {
        if (change != nullptr && i == changeAt)
            e->params.set(change->param, change->value);
        e->render(left.data() + i, right.data() + i, 32);
        steps.take(*e);
    }
    for (int i = 0; i < length; ++i)
        mono[i] = left[i] + right[i];
    return mono;
}

}  // namespace

TEST(HeldChordChanges, Env2TimeAndLevelMovedMidSegmentDoNotStep)
{
    const unsigned savedCsr = _mm_getcsr();
    _mm_setcsr(savedCsr | 0x8040);
    const bool print = std::getenv("VELMORA_PRINT_CLICKS") != nullptr;
    const Change changes[] = {
        {"ENV2 T3 to 0.1", env2T3, 0.1f},  // the segment is already longer than 53 ms: it ends at once
        {"ENV2 L3 0 to 0.8", env2L3, 0.8f},  // the segment ends near 0.2 while its end level is 0.8
    };
    struct Sound {
        const char* name;
        void (*set)(Engine&);
    };
    for (const Sound& sound : {Sound{"sines", sines}, Sound{"default waves", defaultWaves}}) {
        velmora::test::EnvelopeSteps plainSteps;
        const std::vector<float> plain = renderChord(sound.set, nullptr, plainSteps);
        const double ownExcess = velmora::test::stepExcess(plain, changeAt - 4800, length);
        for (const Change& c : changes) {
            velmora::test::EnvelopeSteps steps;
            const std::vector<float> x = renderChord(sound.set, &c, steps);
            const double excess = velmora::test::stepExcess(x, changeAt, length);
            if (print)
                std::printf("CLICK %s, %s: largest ENV2 step %.4f (unchanged %.4f), largest step %.4f (unchanged "
                            "%.4f), step excess %.2f (unchanged %.2f), sub-block rise %+.1f dB (unchanged %+.1f dB)\n",
                            sound.name, c.name, steps.largest, plainSteps.largest,
                            velmora::test::largestStep(x, changeAt, length),
                            velmora::test::largestStep(plain, changeAt, length), excess, ownExcess,
                            velmora::test::subBlockRiseDb(x, changeAt, length),
                            velmora::test::subBlockRiseDb(plain, changeAt, length));
            EXPECT_LT(steps.largest, velmora::test::fastestEnvelopeStep) << sound.name << ", " << c.name;
            EXPECT_LT(excess, 2.0) << sound.name << ", " << c.name;
        }
    }
    _mm_setcsr(savedCsr);
}
