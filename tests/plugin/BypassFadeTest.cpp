// The host's bypass through the processor: a held chord, bypassed and brought back while it plays, at every block
// size a host may use. The host's call for a block is processBlock or processBlockBypassed; a bypass change inside a
// block reaches the processor as two calls, the part before it and the part after (the VST3 wrapper splits there).
#include "VelmoraProcessor.h"

#include "support/JuceTestHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <vector>

namespace {

const juce::File testHome = velmora::test::installJuceTestHome("bypass");

constexpr double rate = 48000.0;
constexpr int maxBlock = 4096;  // the largest block the host prepared
constexpr int fadeSamples = 960;  // 20 ms at 48 kHz
const int chord[] = { 60, 64, 67 };

struct Note {
    int sample;
    bool on;
};

struct Take {
    std::vector<float> left, right;
};

// The chord struck at sample 0 (and released where the notes say), rendered in host blocks of blockSize; toggles are
// the samples where the host's bypass switches, the first switching it on.
Take render(int totalSamples, int blockSize, const std::vector<int>& toggles, const std::vector<Note>& notes = {})
{
    VelmoraProcessor processor;
    processor.prepareToPlay(rate, maxBlock);
    juce::AudioBuffer<float> buffer(2, maxBlock);
    juce::MidiBuffer midi;
    Take take;
    std::vector<Note> all { { 0, true } };
    all.insert(all.end(), notes.begin(), notes.end());

    // Split points: every block edge and every toggle.
    std::vector<int> cuts;
    for (int s = 0; s < totalSamples; s += blockSize)
        cuts.push_back(s);
    cuts.insert(cuts.end(), toggles.begin(), toggles.end());
    cuts.push_back(totalSamples);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

    for (size_t c = 0; c + 1 < cuts.size(); ++c) {
        const int start = cuts[c];
        const int n = cuts[c + 1] - start;
        if (n <= 0)
            continue;
        buffer.setSize(2, n, false, false, true);
        buffer.clear();
        midi.clear();
        for (const auto& note : all)
            if (note.sample >= start && note.sample < start + n)
                for (int key : chord)
                    midi.addEvent(note.on ? juce::MidiMessage::noteOn(1, key, (juce::uint8) 100)
                                          : juce::MidiMessage::noteOff(1, key),
                                  note.sample - start);
        const auto switched = std::count_if(toggles.begin(), toggles.end(), [start](int t) { return t <= start; });
        if (switched % 2 == 1)
            processor.processBlockBypassed(buffer, midi);
        else
            processor.processBlock(buffer, midi);
        for (int i = 0; i < n; ++i) {
            take.left.push_back(buffer.getSample(0, i));
            take.right.push_back(buffer.getSample(1, i));
        }
    }
    return take;
}

float largestStep(const Take& t, size_t from, size_t to)
{
    float step = 0.0f;
    for (size_t i = from + 1; i < std::min(to, t.left.size()); ++i)
        step = std::max({ step, std::fabs(t.left[i] - t.left[i - 1]), std::fabs(t.right[i] - t.right[i - 1]) });
    return step;
}

float peak(const Take& t, size_t from, size_t to)
{
    float p = 0.0f;
    for (size_t i = from; i < std::min(to, t.left.size()); ++i)
        p = std::max({ p, std::fabs(t.left[i]), std::fabs(t.right[i]) });
    return p;
}

bool exactZeros(const Take& t, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i)
        if (std::bit_cast<uint32_t>(t.left[i]) != 0 || std::bit_cast<uint32_t>(t.right[i]) != 0)
            return false;
    return true;
}

// Where the samples of two takes first differ, or the end.
size_t firstDifference(const Take& a, const Take& b, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i)
        if (a.left[i] != b.left[i] || a.right[i] != b.right[i])
            return i;
    return to;
}

constexpr int blockSizes[] = { 1, 64, 512, maxBlock };

// Bypass on, off, then six toggles in 0.6 s, the first two at a block's edge and the others inside blocks; at 64
// samples a fade spans fifteen blocks. No step across a toggle may be larger than the held chord's own largest step;
// each fade reaches exact silence and comes back to the chord exactly as it plays unbypassed.
TEST(BypassFade, TogglesWhileAChordIsHeldNeitherClickNorLoseIt)
{
    for (const int block : blockSizes) {
        SCOPED_TRACE("block size " + std::to_string(block));
        const int edge = ((int) (0.5 * rate) / block) * block;
        const int third = std::max(1, block / 3);
        std::vector<int> toggles { edge, edge + ((int) (0.25 * rate) / block) * block };
        for (int k = 0; k < 6; ++k)
            toggles.push_back((int) (1.0 * rate) + k * (int) (0.1 * rate) + third + 7 * k);
        const int total = (int) (1.8 * rate);

        const Take held = render(total, block, {});
        const Take take = render(total, block, toggles);
        const size_t settled = (size_t) (0.3 * rate);
        const float ownStep = largestStep(held, settled, (size_t) total);
        ASSERT_GT(ownStep, 0.01f) << "the chord sounds";

        EXPECT_EQ(firstDifference(take, held, 0, (size_t) total), (size_t) toggles[0])
            << "untouched until the host bypasses";
        for (size_t k = 0; k < toggles.size(); ++k) {
            const auto at = (size_t) toggles[k];
            const auto next = k + 1 < toggles.size() ? (size_t) toggles[k + 1] : (size_t) total;
            SCOPED_TRACE("toggle " + std::to_string(k) + " at sample " + std::to_string(at));
            EXPECT_LE(largestStep(take, at - 1, next), ownStep);
            if (k % 2 == 0) {
                EXPECT_GT(peak(take, at, at + 96), 0.3f * peak(held, at, at + 96)) << "a fade, not a cut";
                EXPECT_TRUE(exactZeros(take, at + fadeSamples + 2, next)) << "silent once faded out";
            } else {
                EXPECT_LT(peak(take, at, at + 48), 0.05f * peak(held, at, at + 48)) << "a fade in, not a jump";
                EXPECT_EQ(firstDifference(take, held, at + fadeSamples + 2, next), next)
                    << "the chord itself once faded in";
            }
        }
    }
}

// A toggle during a fade turns it around from the gain it has reached: no step, and the way back is as long as
// the way there was.
TEST(BypassFade, AToggleDuringAFadeTurnsItAround)
{
    for (const int back : { 1, 200, 700 }) {
        SCOPED_TRACE("back after " + std::to_string(back) + " samples");
        const int on = (int) (0.5 * rate) + 5;
        const int total = on + 3 * fadeSamples;
        const Take held = render(total, 64, {});
        const Take take = render(total, 64, { on, on + back });
        EXPECT_LE(largestStep(take, (size_t) on - 1, (size_t) total), largestStep(held, (size_t) (0.3 * rate), (size_t) total));
        EXPECT_GT(peak(take, (size_t) (on + back), (size_t) (on + back + 8)), 0.0f) << "never reached silence";
        EXPECT_EQ(firstDifference(take, held, (size_t) (on + 2 * back + 2), (size_t) total), (size_t) total);
    }
}

// Notes released while bypassed stay released: nothing of them comes back with the sound.
TEST(BypassFade, NotesReleasedWhileBypassedAreNotHeardAfterwards)
{
    for (const int block : { 64, 512 }) {
        SCOPED_TRACE("block size " + std::to_string(block));
        const int on = (int) (0.4 * rate);
        const int off = (int) (3.4 * rate);
        const int total = (int) (3.8 * rate);
        const Take held = render(total, block, {});
        const Take take = render(total, block, { on, off }, { { (int) (0.6 * rate), false } });
        const float level = peak(held, (size_t) (0.2 * rate), (size_t) on);
        EXPECT_LT(peak(take, (size_t) off, (size_t) total), 1e-3f * level);
    }
}

// A host that restores a state with its bypass on: the first block is silent, without a fade from full level.
TEST(BypassFade, AStateLoadedWithTheBypassOnStartsSilent)
{
    VelmoraProcessor source;
    juce::MemoryBlock state;
    source.getStateInformation(state);

    for (const bool playingBefore : { false, true }) {
        SCOPED_TRACE(playingBefore ? "loaded while the chord plays" : "loaded before the first block");
        VelmoraProcessor processor;
        processor.prepareToPlay(rate, 512);
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        for (int key : chord)
            midi.addEvent(juce::MidiMessage::noteOn(1, key, (juce::uint8) 100), 0);
        if (playingBefore) {
            for (int b = 0; b < 40; ++b) {
                processor.processBlock(buffer, midi);
                midi.clear();
            }
            ASSERT_GT(buffer.getMagnitude(0, 0, 512), 0.01f);
        }
        processor.setStateInformation(state.getData(), (int) state.getSize());
        for (int b = 0; b < 10; ++b) {
            processor.processBlockBypassed(buffer, midi);
            midi.clear();
            EXPECT_EQ(buffer.getMagnitude(0, 512), 0.0f) << "block " << b;
        }
    }
}

} // namespace
