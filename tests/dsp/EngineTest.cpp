#include "Engine.h"

#include "support/Signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

using namespace velmora;
using namespace velmora::dsp;
using velmora::test::rms;

namespace {

std::unique_ptr<Engine> makeEngine(double sampleRate = 48000.0)
{
    auto e = std::make_unique<Engine>();
    if (sampleRate != 48000.0)
        e->prepare(sampleRate);
    return e;
}

struct Stereo {
    std::vector<float> left, right;
};

Stereo render(Engine& e, int n, int blockSize = 512)
{
    Stereo out{ std::vector<float>(static_cast<size_t>(n)), std::vector<float>(static_cast<size_t>(n)) };
    for (int i = 0; i < n; i += blockSize) {
        const int k = std::min(blockSize, n - i);
        e.render(out.left.data() + i, out.right.data() + i, k);
    }
    return out;
}

// Four sine oscillators at the same pitch give a clean tone whose zero crossings measure its pitch.
void useSines(Engine& e)
{
    for (int k = 0; k < 4; ++k)
        e.params.set(osc1Wave + k, 0.0f);
    e.params.set(filterCut, 1.0f);
}

} // namespace

TEST(VolumeGain, Breakpoints)
{
    const struct { float x, gain; } cases[] = {
        { 0.65f, 0.8f }, { 0.75f, 1.0f }, { 0.5f, 0.5f }, { 1.0f, 3.0f }, { -0.1f, 0.0f },
        { 0.0f, 0.0f }, { 0.25f, 0.25f }, { 2.0f, 3.0f }, { 0.875f, 2.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR(volumeGain(c.x), c.gain, 1e-6f) << c.x;
    EXPECT_EQ(volumeGain(std::nanf("")), 0.0f);
}

TEST(EventQueue, HoldsFiveHundredElevenInOrderAndDropsTheNext)
{
    EventQueue q;
    for (int i = 0; i < 511; ++i)
        ASSERT_TRUE(q.push({ EngineEvent::noteOn, static_cast<uint8_t>(i & 127), static_cast<float>(i) }));
    EXPECT_FALSE(q.push({ EngineEvent::noteOn, 1, -1.0f }));
    EngineEvent e;
    for (int i = 0; i < 511; ++i) {
        ASSERT_TRUE(q.pop(e));
        EXPECT_EQ(e.velocity, static_cast<float>(i));
    }
    EXPECT_FALSE(q.pop(e));
    EXPECT_TRUE(q.push({ EngineEvent::noteOff, 5, 0.0f }));
}

std::vector<EngineEvent> popAll(EventQueue& q)
{
    std::vector<EngineEvent> out;
    EngineEvent e;
    while (q.pop(e))
        out.push_back(e);
    return out;
}

void fillWithNoteOns(EventQueue& q, int count)
{
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(q.push({ EngineEvent::noteOn, static_cast<uint8_t>(i & 127), 1.0f }));
}

TEST(EventQueue, FullRingKeepsNoteEndingEventsAsMarks)
{
    // Note-offs, all-notes-off and sustain-off are taken by a full ring; note-ons and sustain-on are not.
    EventQueue q;
    fillWithNoteOns(q, 511);
    EXPECT_TRUE(q.push({ EngineEvent::noteOff, 5, 0.0f }));
    EXPECT_TRUE(q.push({ EngineEvent::noteOff, 127, 0.0f }));
    EXPECT_TRUE(q.push({ EngineEvent::noteOff, 5, 0.0f }));
    EXPECT_TRUE(q.push({ EngineEvent::allNotesOff, 0, 0.0f }));
    EXPECT_TRUE(q.push({ EngineEvent::sustainOff, 0, 0.0f }));
    EXPECT_FALSE(q.push({ EngineEvent::noteOn, 9, 1.0f }));
    EXPECT_FALSE(q.push({ EngineEvent::sustainOn, 0, 0.0f }));
    const auto queued = popAll(q);
    ASSERT_EQ(queued.size(), 511u);
    for (size_t i = 0; i < queued.size(); ++i)
        ASSERT_EQ(queued[i].type, EngineEvent::noteOn) << i;
    const PendingReleases p = q.takePending();
    EXPECT_TRUE(p.allNotesOff);
    EXPECT_TRUE(p.sustainOff);
    EXPECT_EQ(p.keys[0], uint64_t(1) << 5);
    EXPECT_EQ(p.keys[1], uint64_t(1) << 63);
    EXPECT_FALSE(q.takePending().any()) << "taken once";
}

TEST(EventQueue, MarksEnterTheRingBeforeAnythingPushedLater)
{
    // With room for some of the marks, a later push moves them in first, in a fixed order (all-notes-off, keys
    // upward, sustain-off); the new event follows only when all of them fit, so a key's release is never taken
    // after a note-on pushed later.
    const struct {
        int freed;                 // slots the consumer frees before the next push
        EngineEvent next;
        bool nextAccepted;
        std::vector<int> ringTail; // types at the end of the ring after the push, -key for a note-off
        bool marksLeft;
    } cases[] = {
        { 1, { EngineEvent::noteOn, 7, 1.0f }, false, { EngineEvent::allNotesOff }, true },
        { 3, { EngineEvent::noteOn, 7, 1.0f }, false, { EngineEvent::allNotesOff, -7, -64 }, true },
        { 5, { EngineEvent::noteOn, 7, 1.0f }, true,
          { EngineEvent::allNotesOff, -7, -64, EngineEvent::sustainOff, EngineEvent::noteOn }, false },
        { 4, { EngineEvent::noteOn, 7, 1.0f }, false, { EngineEvent::allNotesOff, -7, -64, EngineEvent::sustainOff }, false },
        { 4, { EngineEvent::noteOff, 9, 0.0f }, true, { EngineEvent::allNotesOff, -7, -64, EngineEvent::sustainOff }, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.freed);
        EventQueue q;
        fillWithNoteOns(q, 511);
        ASSERT_TRUE(q.push({ EngineEvent::noteOff, 64, 0.0f }));
        ASSERT_TRUE(q.push({ EngineEvent::sustainOff, 0, 0.0f }));
        ASSERT_TRUE(q.push({ EngineEvent::noteOff, 7, 0.0f }));
        ASSERT_TRUE(q.push({ EngineEvent::allNotesOff, 0, 0.0f }));
        EngineEvent e;
        for (int i = 0; i < c.freed; ++i)
            ASSERT_TRUE(q.pop(e));
        EXPECT_EQ(q.push(c.next), c.nextAccepted);
        const auto queued = popAll(q);
        ASSERT_EQ(queued.size(), 511u - static_cast<size_t>(c.freed) + c.ringTail.size());
        for (size_t i = 0; i < c.ringTail.size(); ++i) {
            const EngineEvent& got = queued[511u - static_cast<size_t>(c.freed) + i];
            const int want = c.ringTail[i];
            if (want < 0) {
                EXPECT_EQ(got.type, EngineEvent::noteOff) << i;
                EXPECT_EQ(got.key, -want) << i;
            } else {
                EXPECT_EQ(got.type, want) << i;
            }
        }
        EXPECT_EQ(q.takePending().any(), c.marksLeft);
    }
}

// 40 held notes, then every key's note-off on 16 channels at once: four times what the ring holds.
TEST(Engine, NoteOffFloodLeavesNothingSounding)
{
    const struct {
        const char* name;
        bool sustainDown;   // the pedal goes up inside the flood
        bool noteOnsBetween;
    } cases[] = { { "note-offs", false, false }, { "note-ons between", false, true }, { "pedal", true, false } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = makeEngine();
        if (c.sustainDown)
            e->setSustain(true);
        for (int k = 0; k < 40; ++k)
            e->noteOn(40 + k, 1.0f);
        render(*e, 4800);
        ASSERT_GT(rms(render(*e, 4800).left), 1e-3);
        // Key by key, as a host sends it channel after channel: the held keys lie beyond what the ring holds.
        for (int key = 0; key < 128; ++key)
            for (int channel = 0; channel < 16; ++channel) {
                if (c.noteOnsBetween)
                    e->noteOn(key, 1.0f);
                e->noteOff(key);
            }
        if (c.sustainDown)
            e->setSustain(false);
        const Stereo after = render(*e, 96000 + 4800);
        float peak = 0.0f;
        for (size_t i = 96000; i < after.left.size(); ++i)
            peak = std::max({ peak, std::fabs(after.left[i]), std::fabs(after.right[i]) });
        EXPECT_LT(peak, 1e-4f);
    }
}

TEST(Engine, NoteAfterAFloodIsNotReleasedByIt)
{
    // The marks are taken in the sub-block after the flood; a note pushed after that must keep sounding.
    auto e = makeEngine();
    for (int key = 0; key < 128; ++key)
        e->noteOn(key, 1.0f);
    for (int key = 0; key < 128; ++key)
        for (int channel = 0; channel < 16; ++channel)
            e->noteOff(key);
    EXPECT_FALSE(e->noteOn(60, 1.0f)) << "a note-on meeting the marks is dropped";
    render(*e, 32);
    e->noteOn(60, 1.0f);
    const Stereo after = render(*e, 48000);
    EXPECT_GT(rms(after.left), 1e-3);
    int gated = 0;
    for (const Voice& v : e->voices)
        gated += v.active && v.gate > 0.0f;
    EXPECT_EQ(gated, 1);
}

TEST(Engine, ConcurrentPanicDuringANoteFlood)
{
    // The message thread's PANIC pushes while the audio thread floods the ring and renders: when both are done,
    // every voice is released.
    auto e = makeEngine();
    std::atomic<bool> stop{ false };
    std::thread panic([&] {
        while (!stop.load()) {
            e->setSustain(false);
            e->allNotesOff();
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    std::vector<float> buf(64);
    for (int round = 0; round < 300; ++round) {
        for (int key = 0; key < 128; ++key) {
            e->noteOn((key * 7 + round) & 127, 1.0f);
            if (key % 3 == 0)
                e->setSustain(true);
            e->noteOff((key * 7 + round) & 127);
        }
        e->render(buf.data(), nullptr, 64);
    }
    stop = true;
    panic.join();
    e->setSustain(false);
    for (int key = 0; key < 128; ++key)
        e->noteOff(key);
    e->render(buf.data(), nullptr, 64);
    for (const Voice& v : e->voices)
        EXPECT_FALSE(v.active && v.gate > 0.0f);
}

TEST(Engine, EventFunctionsMaskKeys)
{
    auto e = makeEngine();
    EXPECT_TRUE(e->noteOn(130, 1.0f));
    EngineEvent ev;
    ASSERT_TRUE(e->events.pop(ev));
    EXPECT_EQ(ev.key, 2);
    EXPECT_EQ(ev.type, EngineEvent::noteOn);
}

TEST(Engine, SilentWithoutNotesAndRenderEdgeCases)
{
    auto e = makeEngine();
    std::vector<float> l(100, 1.0f), r(100, 1.0f);
    e->render(l.data(), r.data(), 0);
    EXPECT_EQ(l[0], 1.0f);
    e->render(l.data(), r.data(), 1);
    EXPECT_EQ(e->readPos, 1);
    e->render(l.data(), nullptr, 100);   // a null right channel writes the left only
    EXPECT_EQ(r[50], 1.0f);
    EXPECT_EQ(rms(l.data(), 100), 0.0);
}

TEST(Engine, BlockSizeDoesNotChangeTheOutput)
{
    const int total = 48000 / 2;
    std::vector<float> reference;
    for (int blockSize : { 4096, 1, 7, 32, 33 }) {
        auto e = makeEngine();
        e->noteOn(60, 0.8f);
        e->noteOn(64, 0.5f);
        Stereo out{ std::vector<float>(total), std::vector<float>(total) };
        int pos = 0;
        while (pos < total) {
            const int k = std::min(blockSize, total - pos);
            if (pos >= total / 2 && pos - k < total / 2)
                e->noteOff(60);
            e->render(out.left.data() + pos, out.right.data() + pos, k);
            pos += k;
        }
        if (reference.empty()) {
            reference = out.left;
            EXPECT_GT(rms(reference), 1e-3) << "the notes should sound";
        } else {
            // Events queued between calls land at the next sub-block, so compare up to the note-off.
            EXPECT_EQ(0, std::memcmp(reference.data(), out.left.data(), sizeof(float) * (total / 2 - 64)))
                << "block size " << blockSize;
        }
    }
}

TEST(Engine, NoteSoundsFromTheNextSubBlockAtItsPitch)
{
    for (int key : { 45, 60, 69, 81 }) {
        auto e = makeEngine();
        useSines(*e);
        e->params.set(osc1Coarse, 24.0f);
        std::vector<float> pre(32);
        e->render(pre.data(), nullptr, 32);
        e->noteOn(key, 1.0f);
        Stereo out = render(*e, 48000);
        EXPECT_NE(out.left[5], 0.0f) << "audible in the first sub-block after the event";
        const double expected = 440.0 * std::pow(2.0, (key - 69) / 12.0);
        const double hz = velmora::test::zeroCrossingHz(out.left, 48000.0, 4800);
        EXPECT_NEAR(velmora::test::centsBetween(hz, expected), 0.0, 1.0) << "key " << key;
    }
}

TEST(Engine, CoarseAndFineTuning)
{
    const struct { float coarse, fine; double semitones; } cases[] = {
        { 31.0f, 0.0f, 7.0 }, { 12.0f, 0.0f, -12.0 }, { 24.0f, 1.0f, 0.0 },
    };
    for (const auto& c : cases) {
        auto e = makeEngine();
        useSines(*e);
        for (int k = 0; k < 4; ++k) {
            e->params.set(osc1Coarse + k, c.coarse);
            e->params.set(osc1Fine + k, c.fine);
        }
        e->noteOn(60, 1.0f);
        Stereo out = render(*e, 48000);
        // Fine tuning is linear in frequency, reaching one semitone at 1.
        const double expected = 261.6255798 * std::pow(2.0, std::floor(c.semitones) / 12.0)
            * (c.fine > 0.0f ? 1.059463095 : 1.0);
        const double hz = velmora::test::zeroCrossingHz(out.left, 48000.0, 4800);
        EXPECT_NEAR(velmora::test::centsBetween(hz, expected), 0.0, 1.0) << c.coarse << " " << c.fine;
    }
}

TEST(Engine, ReleasedNoteFallsSilentAndFreesItsVoice)
{
    auto e = makeEngine();
    e->noteOn(60, 1.0f);
    render(*e, 4800);
    EXPECT_TRUE(e->voices[0].active);
    e->noteOff(60);
    // ENV2's release at its default knob is well under two seconds.
    render(*e, 48000 * 2);
    EXPECT_FALSE(e->voices[0].active);
    Stereo tail = render(*e, 4800);
    EXPECT_LT(velmora::test::peak(tail.left), 1e-6);
}

TEST(Engine, PitchBendRatios)
{
    const struct { float bend, ratio; } cases[] = { { 0.0f, 1.0f }, { 12.0f, 4.0f }, { 20.0f, 4.0f }, { -12.0f, 0.25f }, { 6.0f, 2.0f } };
    for (const auto& c : cases) {
        auto e = makeEngine();
        e->pitchBend = c.bend;
        render(*e, 32);
        EXPECT_FLOAT_EQ(e->voices[3].oscillators[2].bendRatio, c.ratio) << c.bend;
    }
}

TEST(Engine, SustainPedalHoldsAndReleases)
{
    auto e = makeEngine();
    e->noteOn(60, 1.0f);
    e->setSustain(true);
    e->noteOff(60);
    render(*e, 64);
    EXPECT_GT(e->voices[0].gate, 0.0f);
    e->setSustain(false);
    render(*e, 32);
    EXPECT_EQ(e->voices[0].gate, 0.0f);

    // A new note-on of the held key clears its held flag: pedal up no longer releases it.
    auto f = makeEngine();
    f->setSustain(true);
    f->noteOn(60, 1.0f);
    f->noteOff(60);
    f->noteOn(60, 1.0f);
    f->setSustain(false);
    render(*f, 64);
    EXPECT_GT(f->voices[0].gate, 0.0f);

    // All notes off gates every voice and leaves the pedal down.
    auto g = makeEngine();
    g->setSustain(true);
    g->noteOn(60, 1.0f);
    g->noteOn(62, 1.0f);
    g->allNotesOff();
    render(*g, 32);
    EXPECT_EQ(g->voices[0].gate, 0.0f);
    EXPECT_EQ(g->voices[1].gate, 0.0f);
    EXPECT_TRUE(g->sustain);
}

TEST(Engine, ModWheelSmoothsWithThreeMilliseconds)
{
    auto e = makeEngine();
    e->modWheel = 1.0f;
    render(*e, 32);
    const float coef = static_cast<float>(1.0 - std::exp(-1.0 / (3.0 * 48.0)));
    EXPECT_NEAR(e->modWheelBlock[0], coef, 1e-6f);
    for (int k = 1; k < 32; ++k)
        EXPECT_GT(e->modWheelBlock[k], e->modWheelBlock[k - 1]);
}

TEST(Engine, InvalidSampleRatesFallBackToAUsableRate)
{
    for (double sr : { 0.0, -44100.0, std::nan(""), std::numeric_limits<double>::infinity() }) {
        auto e = makeEngine();
        e->prepare(sr);
        EXPECT_EQ(e->sampleRate, 48000.0);
        e->noteOn(60, 1.0f);
        Stereo out = render(*e, 4800);
        EXPECT_TRUE(velmora::test::allFinite(out.left));
        EXPECT_GT(rms(out.left), 1e-3);
    }
}

TEST(Engine, OutputFadesInAfterPrepare)
{
    auto e = makeEngine();
    EXPECT_EQ(e->masterGain, 0.0f);
    render(*e, 48000 / 2);   // twelve time constants of the 40 ms smoothing
    EXPECT_NEAR(e->masterGain, volumeGain(0.65f), 1e-3f);
}

TEST(Engine, WholeSetWriteIsNeverHalfApplied)
{
    auto e = makeEngine();
    std::atomic<bool> stop{ false };
    std::atomic<int> sets{ 0 };
    // Writer keeps switching between two whole sets whose values always agree with each other. It rests a
    // moment between sets, as any real writer does: one that never lets go would, by design, hold every
    // application back, and the check that some set gets through would depend on the scheduler.
    std::thread writer([&] {
        float v = 0.0f;
        while (!stop.load()) {
            v = v == 0.25f ? 0.75f : 0.25f;
            {
                ParamStore::ScopedWrite w(e->params);
                for (int i = 0; i < 8; ++i)
                    e->params.set(matrixAmount1 + i, v);
            }
            sets.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
    // The renders take a few milliseconds: on a loaded machine they could all be over before the writer's
    // thread has run at all. Start reading once it writes.
    while (sets.load() == 0)
        std::this_thread::yield();
    std::vector<float> buf(32);
    int accepted = 0;
    for (int n = 0; n < 20000; ++n) {
        e->render(buf.data(), nullptr, 32);
        const float first = e->appliedParams[matrixAmount1];
        for (int i = 1; i < 8; ++i)
            ASSERT_EQ(e->appliedParams[matrixAmount1 + i], first) << "torn set applied";
        accepted += first != 0.5f;
    }
    stop = true;
    writer.join();
    EXPECT_GT(accepted, 0);

    // A guard held across sub-blocks keeps every change out until it is released.
    auto f = makeEngine();
    {
        ParamStore::ScopedWrite w(f->params);
        f->params.set(filterCut, 0.1f);
        f->render(buf.data(), nullptr, 32);
        f->render(buf.data(), nullptr, 32);
        EXPECT_EQ(f->appliedParams[filterCut], 0.55f);
    }
    f->render(buf.data(), nullptr, 32);
    EXPECT_EQ(f->appliedParams[filterCut], 0.1f);
}

TEST(Engine, ThirtyTwoVoicesStayFiniteAndBounded)
{
    auto e = makeEngine();
    for (int k = 0; k < 32; ++k)
        e->noteOn(36 + k * 2, 1.0f);
    Stereo out = render(*e, 48000);
    EXPECT_TRUE(velmora::test::allFinite(out.left));
    EXPECT_TRUE(velmora::test::allFinite(out.right));
    int active = 0;
    for (const Voice& v : e->voices)
        active += v.active;
    EXPECT_EQ(active, 32);
    EXPECT_LT(velmora::test::peak(out.left), 32.0);
}

TEST(Engine, PublishedBankReachesEveryOscillatorAndPrepareRestoresTheOwnBank)
{
    auto e = makeEngine();
    WaveBank other;
    e->pendingBank = &other;
    render(*e, 32);
    EXPECT_EQ(e->voices[31].oscillators[3].bank, &other);
    e->prepare(48000.0);
    EXPECT_EQ(e->voices[31].oscillators[3].bank, &e->ownBank);
}
