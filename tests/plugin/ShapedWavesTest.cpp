// The shaper is on in a new instance: its shaped bank must sound from the first note, after every prepare and
// after a state reload, and always the same way.
#include "VelmoraProcessor.h"

#include "support/JuceTestHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const juce::File testHome = velmora::test::installJuceTestHome("shaped");

std::vector<float> playNote(velmora::dsp::Engine& engine)
{
    engine.noteOn(48, 0.8f);
    std::vector<float> out(48000 / 4);
    engine.render(out.data(), nullptr, static_cast<int>(out.size()));
    engine.noteOff(48);
    std::vector<float> tail(48000);
    engine.render(tail.data(), nullptr, static_cast<int>(tail.size()));
    return out;
}

std::vector<float> unshapedNote(double sampleRate)
{
    auto engine = std::make_unique<velmora::dsp::Engine>();
    engine->prepare(sampleRate);
    return playNote(*engine);
}

bool same(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

} // namespace

TEST(ShapedWaves, SoundFromTheFirstNoteAfterPrepareAndAfterReload)
{
    ASSERT_TRUE(VelmoraProcessor().core.shaper.on.load());

    VelmoraProcessor first;
    first.core.engine->prepare(48000.0);
    first.core.republishWaves();
    const std::vector<float> shaped = playNote(*first.core.engine);
    EXPECT_FALSE(same(shaped, unshapedNote(48000.0))) << "a new instance plays the built-in bank";

    // Another rate and back: the shaped bank is handed over again each time.
    VelmoraProcessor second;
    second.prepareToPlay(44100.0, 512);
    EXPECT_FALSE(same(playNote(*second.core.engine), unshapedNote(44100.0)));
    second.prepareToPlay(48000.0, 512);
    playNote(*second.core.engine);
    EXPECT_NE(second.core.shaper.lastShaped, nullptr);
    EXPECT_EQ(second.core.engine->voices[0].oscillators[0].bank, second.core.shaper.lastShaped);

    // A state reload into a fresh instance gives the same sound.
    juce::MemoryBlock state;
    first.getStateInformation(state);
    VelmoraProcessor third;
    third.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    third.prepareToPlay(48000.0, 512);
    EXPECT_TRUE(same(playNote(*third.core.engine), shaped));
}
