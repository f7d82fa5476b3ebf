/*
 * Tests how the engine hands notes to voices, using only its note, sustain and parameter calls and
 * then reading the voice array and mono fields directly. Each Fixture on or off queues a note and
 * renders one 32-sample block, so the engine has applied the event before the test looks. The
 * tests cover poly stealing order, unison detune and spread, the mono and legato key stack,
 * key-mode switching and sustain. The last test checks that voice 0's output is bit-identical
 * however many other voices sound.
 */
#include "Engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using namespace velmora;
using namespace velmora::dsp;

namespace {

struct Fixture {
    std::unique_ptr<Engine> e = std::make_unique<Engine>();
    std::vector<float> scratch = std::vector<float>(32);

    // Notes take effect only when a render drains them, which is why on and off always render a
    // block afterwards.
    void block() { e->render(scratch.data(), nullptr, 32); }
    void on(int key) { e->noteOn(key, 1.0f); block(); }
    void off(int key) { e->noteOff(key); block(); }
    int activeCount() const
    {
        int n = 0;
        for (const Voice& v : e->voices) n += v.active;
        return n;
    }
    int gatedWithKey(int key) const
    {
        int n = 0;
        // A voice counts only while it is active, gated and on this key, so released copies drop
        // out even if they are still active.
        for (const Voice& v : e->voices) n += v.active && v.gate > 0.0f && v.key == key;
        return n;
    }
};

} // namespace

TEST(VoiceAllocation, PolyChoosesFreeThenSameKeyThenOldestReleasedThenOldest)
{
    Fixture f;
    f.on(60);
    f.on(62);
    EXPECT_EQ(f.e->voices[0].key, 60);
    EXPECT_EQ(f.e->voices[1].key, 62);
    // The same key still held reuses its voice with one unison copy.
    f.on(60);
    // Still two voices: the repeated 60 went back to voice 0, as lastVoice records.
    EXPECT_EQ(f.activeCount(), 2);
    EXPECT_EQ(f.e->lastVoice, 0);

    // Fill every voice, then release two: the one that started earlier is stolen first.
    Fixture g;
    // Keys 30 to 61 fill voices 0 to 31 in order, so voice k holds key 30 + k.
    for (int k = 0; k < 32; ++k)
        g.e->noteOn(30 + k, 1.0f);
    g.block();
    g.e->noteOff(40);   // voice 10
    g.e->noteOff(35);   // voice 5
    g.block();
    // Voice 5 was pressed before voice 10, so it is stolen first even though it was released
    // second.
    g.on(100);
    EXPECT_EQ(g.e->voices[5].key, 100);
    g.on(101);
    EXPECT_EQ(g.e->voices[10].key, 101);
    // All held: the oldest voice is taken.
    g.on(102);
    EXPECT_EQ(g.e->voices[0].key, 102);
}

TEST(VoiceAllocation, UnisonCopiesDetuneAndSpread)
{
    Fixture f;
    f.e->params.set(unisonVoices, 4.0f);
    f.e->params.set(unisonDetune, 1.0f);
    f.e->params.set(unisonSpread, 1.0f);
    f.on(60);
    // Four copies at full detune sit evenly from -50 to +50 cents, a step of 100/3; the pans
    // spread the same way over ±0.5.
    const float cents[4] = { -50.0f, -50.0f / 3.0f, 50.0f / 3.0f, 50.0f };
    const float pans[4] = { -0.5f, -1.0f / 6.0f, 1.0f / 6.0f, 0.5f };
    for (int i = 0; i < 4; ++i) {
        // The ratio is 2^(cents/1200), so the -50 cent copy plays about 0.9715 times the key's
        // frequency.
        EXPECT_NEAR(f.e->voices[i].unisonRatio, std::exp2(cents[i] / 1200.0f), 1e-6f);
        EXPECT_NEAR(f.e->voices[i].unisonPanOffset, pans[i], 1e-6f);
    }
    // The same key with several copies takes fresh voices; the note-off releases all of them.
    f.on(60);
    EXPECT_EQ(f.activeCount(), 8);
    f.off(60);
    EXPECT_EQ(f.gatedWithKey(60), 0);
}

TEST(VoiceAllocation, MonoReturnsToTheHeldKeyWithoutRetrigger)
{
    Fixture f;
    // Key mode 1 is mono, 2 (below) is legato and 0 is polyphonic.
    f.e->params.set(keyMode, 1.0f);
    f.on(57);
    f.on(64);
    EXPECT_EQ(f.activeCount(), 1);
    EXPECT_EQ(f.e->voices[0].key, 64);
    f.off(64);
    // Releasing the top key falls back to the newest key still held, on the same voice, with the
    // gate open and no restart queued.
    EXPECT_EQ(f.e->voices[0].key, 57);
    EXPECT_GT(f.e->voices[0].gate, 0.0f);
    EXPECT_FALSE(f.e->voices[0].restartPending);
    f.off(57);
    EXPECT_EQ(f.e->voices[0].gate, 0.0f);
    EXPECT_EQ(f.e->monoKey, -1);
}

TEST(VoiceAllocation, MonoRetriggersLegatoDoesNot)
{
    for (int mode : { 1, 2 }) {
        Fixture f;
        f.e->params.set(keyMode, static_cast<float>(mode));
        f.on(60);
        f.e->noteOn(62, 1.0f);
        f.e->render(f.scratch.data(), nullptr, 1);   // drains the event and renders one sub-block
        // MONO presents one block of gate 0 to the envelopes; LEGATO keeps the gate high.
        EXPECT_EQ(f.e->voices[0].blockGate, mode == 1 ? 0.0f : 1.0f) << mode;
    }
}

TEST(VoiceAllocation, MonoStackHoldsSixteenKeys)
{
    Fixture f;
    f.e->params.set(keyMode, 1.0f);
    // Keys 40 to 56 arrive in one block; the stack keeps sixteen, so 56 replaces 55 in the last
    // slot.
    for (int k = 0; k < 17; ++k)
        f.e->noteOn(40 + k, 1.0f);
    f.block();
    EXPECT_EQ(f.e->monoStackLength, 16);
    EXPECT_EQ(f.e->monoKey, 56);
    f.off(56);
    EXPECT_EQ(f.e->monoKey, 54);   // the sixteenth key was overwritten by the seventeenth
}

TEST(VoiceAllocation, KeyModeSwitchReleasesTheMonoNote)
{
    Fixture f;
    f.e->params.set(keyMode, 1.0f);
    f.on(60);
    f.e->params.set(keyMode, 0.0f);
    f.block();
    EXPECT_EQ(f.e->voices[0].gate, 0.0f);
    EXPECT_EQ(f.e->monoStackLength, 0);
    EXPECT_EQ(f.e->monoVoiceCount, 0);
}

TEST(VoiceAllocation, SustainHoldsMonoKeysInTheStack)
{
    Fixture f;
    f.e->params.set(keyMode, 1.0f);
    f.on(60);
    f.e->setSustain(true);
    // While the pedal is down, releasing 67 leaves it playing; lifting the pedal drops it and the
    // voice falls back to the held 60.
    f.on(67);
    f.off(67);
    EXPECT_EQ(f.e->voices[0].key, 67);
    f.e->setSustain(false);
    f.block();
    EXPECT_EQ(f.e->voices[0].key, 60);
}

// One voice's output does not depend on how many others share its batches.
TEST(VoiceAllocation, VoiceOutputIndependentOfBatchSize)
{
    // Renders one block before the first note, plays key 60 plus others extra notes, and collects
    // 200 blocks of voice 0's post buffer.
    auto renderVoice = [](int others) {
        auto e = std::make_unique<Engine>();
        e->params.set(bassCharacter, 0.5f);
        e->params.set(bassGrowl, 0.3f);
        e->params.set(filterRez, 0.6f);
        e->params.set(osc2FiltType, 1.0f);
        std::vector<float> buf(32);
        e->render(buf.data(), nullptr, 32);
        e->noteOn(60, 0.7f);
        for (int k = 0; k < others; ++k)
            e->noteOn(70 + k % 50, 0.5f);
        std::vector<float> post;
        for (int b = 0; b < 200; ++b) {
            e->render(buf.data(), nullptr, 32);
            post.insert(post.end(), e->voices[0].post, e->voices[0].post + 32);
        }
        return post;
    };
    const std::vector<float> alone = renderVoice(0);
    // That is 16, 17 and 32 sounding voices in total.
    for (int others : { 15, 16, 31 }) {
        const std::vector<float> shared = renderVoice(others);
        EXPECT_EQ(0, std::memcmp(alone.data(), shared.data(), alone.size() * sizeof(float))) << others + 1 << " voices";
    }
}
