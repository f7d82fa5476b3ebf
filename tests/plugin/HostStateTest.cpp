// The host state through the processor's own get/set calls: exact round trips, a render after restore,
// malformed documents, and state calls on a host thread beside the message thread's editing and the audio thread.
#include "FactoryPresets.h"
#include "HostState.h"
#include "VelmoraProcessor.h"

#include "support/EnvelopeSteps.h"
#include "support/JuceTestHome.h"
#include "support/Signal.h"
#include "support/StateContainer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

namespace {

using velmora::dsp::WaveShaper;

const juce::File testHome = velmora::test::installJuceTestHome("state");

// Compares bit patterns rather than values, because an exact round trip must also keep the sign of
// zero and the exact NaN pattern. For example, 0.0f and -0.0f compare equal with ==, but their
// bits (0x00000000 and 0x80000000) differ, so this returns false for them.
bool sameBits(float a, float b)
{
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

// Goes through the processor's public getStateInformation, so the bytes are exactly what a host
// would store, with the binary wrapper included.
juce::MemoryBlock stateOf(VelmoraProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block;
}

// The restore path a host takes. The size is narrowed to int because setStateInformation takes an
// int.
void restore(VelmoraProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation(block.getData(), (int) block.getSize());
}

// Turns a hand-written XML literal into the same binary wrapper the processor writes, so malformed
// content can be fed through the real restore path. If the literal fails to parse, the EXPECT
// flags it and an empty block comes back.
juce::MemoryBlock wrap(const juce::String& xmlText)
{
    const auto xml = juce::parseXML(xmlText);
    EXPECT_NE(xml, nullptr) << xmlText;
    juce::MemoryBlock block;
    if (xml != nullptr)
        juce::AudioProcessor::copyXmlToBinary(*xml, block);
    return block;
}

// Random in-range values: whole numbers for stepped rows.
void randomise(VelmoraProcessor& p, std::mt19937& rng)
{
    // All writes go to the engine's own store inside one ScopedWrite, so the whole randomisation
    // is a single guarded write.
    auto& store = p.core.engine->params;
    const velmora::ParamStore::ScopedWrite write(store);
    for (int i = 0; i < velmora::numParams; ++i) {
        const auto& row = velmora::paramTable[i];
        // uniform_int_distribution includes both ends, so a stepped row from 0 to 48 yields one of
        // 49 whole values. Continuous rows draw from [minimum, maximum).
        if (row.stepped)
            store.set(i, (float) std::uniform_int_distribution<int>((int) row.minimum, (int) row.maximum)(rng));
        else
            store.set(i, std::uniform_real_distribution<float>(row.minimum, row.maximum)(rng));
    }
    // Audible enough that identical renders mean something.
    store.set(velmora::volumeGeneral, 0.8f);
    store.set(velmora::vcaVolume, 1.0f);
    store.set(velmora::eqOn, 0.0f);
    // The shaper's settings are drawn the same way, using its own settingTable and isInteger flag
    // rather than the parameter table.
    for (int i = 0; i < WaveShaper::settingCount; ++i) {
        const auto& row = WaveShaper::settingTable[i];
        p.core.shaper.setValue(i, row.isInteger
                                      ? (float) std::uniform_int_distribution<int>((int) row.minimum, (int) row.maximum)(rng)
                                      : std::uniform_real_distribution<float>(row.minimum, row.maximum)(rng));
    }
    // Switched on after its values are set and then published, because the round trip below
    // expects the restored shaper to be on.
    p.core.shaper.on = true;
    p.core.publishWaves();
}

// Prepares the processor first and then renders 60 blocks of 256 frames at 48 kHz (15360 frames,
// 0.32 s). Each block's left channel is appended, then its right channel. Both instances therefore
// get the same preparation and the same MIDI script.
std::vector<float> render(VelmoraProcessor& p)
{
    p.prepareToPlay(48000.0, 256);
    std::vector<float> out;
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    for (int block = 0; block < 60; ++block) {
        midi.clear();
        if (block == 0) {
            // A three-note chord on MIDI channel 1 at sample offsets 3, 40 and 41, with three
            // different velocities, so velocity and sub-block timing both reach the output.
            midi.addEvent(juce::MidiMessage::noteOn(1, 48, (juce::uint8) 110), 3);
            midi.addEvent(juce::MidiMessage::noteOn(1, 55, (juce::uint8) 90), 40);
            midi.addEvent(juce::MidiMessage::noteOn(1, 64, (juce::uint8) 70), 41);
        }
        // 12000 on the 0 to 16383 wheel is 3808 above the centre of 8192. That is about 0.465 of
        // full bend, or roughly 5.6 semitones with the bend range of 12 set in the test.
        if (block == 30)
            midi.addEvent(juce::MidiMessage::pitchWheel(1, 12000), 100);
        if (block == 40) {
            // Only keys 48 and 55 are released, so key 64 keeps sounding to the end and the
            // releases overlap a held note.
            midi.addEvent(juce::MidiMessage::noteOff(1, 48), 0);
            midi.addEvent(juce::MidiMessage::noteOff(1, 55), 1);
        }
        // Cleared every block so nothing left from the previous block goes back into processBlock.
        buffer.clear();
        p.processBlock(buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            out.insert(out.end(), buffer.getReadPointer(ch), buffer.getReadPointer(ch) + 256);
    }
    return out;
}

TEST(HostState, RandomStatesRoundTripExactlyAndRenderTheSame)
{
    // A fixed seed makes all three rounds reproducible from run to run.
    std::mt19937 rng(20261212);
    for (int round = 0; round < 3; ++round) {
        VelmoraProcessor a;
        randomise(a, rng);
        // The name holds XML special characters, so the round trip also checks that they are
        // escaped and read back unchanged.
        a.core.learn.assign(74, { velmora::filterCut, "Cutoff <&\"'>", false });
        a.core.learn.assign(7, { velmora::env2L3, "Sustain", true });
        a.core.learn.assign(119, { velmora::ensembleA, "Ens", false });
        const int channel = round == 1 ? 0 : 1;  // the render plays on channel 1
        a.core.learn.setChannel(channel);
        a.core.learn.setBendRange(12);
        a.core.learn.setTakeover(round % 2);
        // The scales 1.25, 1.375 and 1.5 are exact in binary floating point, so EXPECT_EQ on the
        // restored value is meaningful.
        a.uiScale = 1.25f + 0.125f * (float) round;
        const auto saved = stateOf(a);

        VelmoraProcessor b;
        restore(b, saved);
        for (int i = 0; i < velmora::numParams; ++i)
            EXPECT_TRUE(sameBits(b.core.engine->params.get(i), a.core.engine->params.get(i)))
                << velmora::paramTable[i].identifier << ": " << b.core.engine->params.get(i) << " vs "
                << a.core.engine->params.get(i);
        const auto sa = a.core.shaper.getSettings();
        const auto sb = b.core.shaper.getSettings();
        for (int i = 0; i < WaveShaper::settingCount; ++i)
            EXPECT_TRUE(sameBits(sb.values[i], sa.values[i])) << WaveShaper::settingTable[i].name;
        EXPECT_TRUE(b.core.shaper.on.load());
        EXPECT_EQ(b.uiScale, a.uiScale);
        EXPECT_EQ(b.core.learn.getChannel(), channel);
        EXPECT_EQ(b.core.learn.getBendRange(), 12);
        EXPECT_EQ(b.core.learn.getTakeover(), round % 2);
        const auto ma = a.core.learn.getAssignments();
        const auto mb = b.core.learn.getAssignments();
        ASSERT_EQ(mb.size(), ma.size());
        for (const auto& [cc, assignment] : ma) {
            ASSERT_EQ(mb.count(cc), 1u) << cc;
            EXPECT_EQ(mb.at(cc).param, assignment.param);
            EXPECT_EQ(mb.at(cc).name, assignment.name);
            EXPECT_EQ(mb.at(cc).linked, assignment.linked);
        }
        // Saving the restored instance must give byte-for-byte the same block: nothing is lost,
        // and nothing in the output depends on the instance.
        EXPECT_EQ(stateOf(b), saved) << "a restored instance saves the same bytes";

        // The host sees the restored values at once.
        for (const auto& entry : b.hostParams) {
            const float s = b.core.engine->params.get(entry.second);
            // The tolerance scales with the value. A stored 32767 allows about 0.33, while a
            // stored 0.3 allows 1e-5.
            EXPECT_NEAR(VelmoraProcessor::hostPlainValue(entry), s, std::max(1.0f, std::fabs(s)) * 1e-5f)
                << velmora::paramTable[entry.second].identifier;
        }

        const auto outA = render(a);
        const auto outB = render(b);
        double energy = 0.0;
        for (float x : outA)
            energy += (double) x * x;
        // Guards against a trivial pass, since two silent renders would also compare equal.
        EXPECT_GT(energy, 1e-3) << "round " << round << " rendered silence";
        ASSERT_EQ(outA.size(), outB.size());
        // memcmp demands bit-identical samples, which is stricter than comparing floats with ==.
        EXPECT_EQ(std::memcmp(outA.data(), outB.data(), outA.size() * sizeof(float)), 0) << "round " << round;
    }
}

TEST(HostState, DocumentLayout)
{
    VelmoraProcessor p;
    const auto xml = buildHostState(p.core, 0.0f);
    // Version first, then one attribute per parameter in table order, then ui_scale last.
    ASSERT_EQ(xml->getNumAttributes(), 1 + velmora::numParams + 1);
    EXPECT_EQ(xml->getAttributeName(0), "version");
    for (int i = 0; i < velmora::numParams; ++i)
        EXPECT_EQ(xml->getAttributeName(1 + i), velmora::paramTable[i].identifier);
    EXPECT_EQ(xml->getAttributeName(1 + velmora::numParams), "ui_scale");
    ASSERT_EQ(xml->getNumChildElements(), 2);
    const auto* shaper = xml->getChildElement(0);
    EXPECT_EQ(shaper->getTagName(), "SHAPER");
    // The count of 34 is the on flag plus s0 to s32, that is, 33 shaper settings.
    ASSERT_EQ(shaper->getNumAttributes(), 34);
    EXPECT_EQ(shaper->getAttributeName(0), "on");
    EXPECT_EQ(shaper->getAttributeName(33), "s32");
    EXPECT_EQ(shaper->getStringAttribute("s0"), "1.5") << "the B character after construction";
    EXPECT_EQ(xml->getChildElement(1)->getTagName(), "MIDI_SETTINGS");
}

// A processor in a known state that differs from the defaults everywhere the table below looks.
struct Known {
    VelmoraProcessor p;
    // Changes three parameters, two shaper settings, one MIDI learn assignment, the bend range and
    // the UI scale away from their defaults. The checks can then tell "kept" apart from "reset".
    Known()
    {
        auto& s = p.core.engine->params;
        s.set(velmora::filterCut, 0.3f);
        s.set(velmora::filterRez, 0.7f);
        s.set(velmora::eqSub, 5.0f);
        p.core.shaper.setValue(WaveShaper::tilt, 5.0f);
        p.core.shaper.setValue(WaveShaper::harmLimit, 20.0f);
        p.core.learn.assign(20, { velmora::filterRez, "Rez", false });
        p.core.learn.setBendRange(7);
        p.uiScale = 1.5f;
    }
    float get(velmora::Param q) const { return p.core.engine->params.get(q); }
    float shaper(int i) const { return p.core.shaper.getSettings().values[i]; }
};

// Builds a root element with version="1" first, then the caller's attributes, with optional child
// elements.
juce::String root(const juce::String& attributes, const juce::String& children = {})
{
    return "<VELMORA version=\"1\" " + attributes + ">" + children + "</VELMORA>";
}

TEST(HostState, MalformedInputsKeepWhatWasValid)
{
    // Built in its own scope so this Known is destroyed before each case constructs a fresh one.
    juce::MemoryBlock valid;
    {
        Known k;
        valid = stateOf(k.p);
    }
    juce::MemoryBlock wrongMagic = valid;
    // XOR with 0x55 changes the first byte whatever its value was, so the header can never still
    // match.
    static_cast<char*>(wrongMagic.getData())[0] ^= 0x55;
    const juce::MemoryBlock truncated(valid.getData(), valid.getSize() / 2);
    juce::MemoryBlock badLength = valid;  // claims only the first few characters
    // Bytes 4 to 7 become 10, 0, 0, 0. Read as a little-endian 32-bit count, that is a length of
    // 10, far shorter than the XML that follows.
    static_cast<char*>(badLength.getData())[4] = 10;
    for (int i = 5; i < 8; ++i)
        static_cast<char*>(badLength.getData())[i] = 0;
    // sizeof includes the terminating NUL, so the block ends in a zero byte.
    const char garbage[] = "VELMORA velmora <VELMORA/> not even close";

    const auto unchanged = [](const Known& k) {
        EXPECT_EQ(k.get(velmora::filterCut), 0.3f);
        EXPECT_EQ(k.get(velmora::filterRez), 0.7f);
        EXPECT_EQ(k.get(velmora::eqSub), 5.0f);
        EXPECT_EQ(k.shaper(WaveShaper::tilt), 5.0f);
        EXPECT_EQ(k.p.core.learn.getControllerForParam(velmora::filterRez), 20);
        EXPECT_EQ(k.p.core.learn.getBendRange(), 7);
        EXPECT_EQ(k.p.uiScale, 1.5f);
    };
    // Only the parameters named; everything else keeps Known's values or takes the table default.
    const auto paramsOnly = [](const Known& k, float cut, float rez) {
        EXPECT_EQ(k.get(velmora::filterCut), cut);
        EXPECT_EQ(k.get(velmora::filterRez), rez);
        EXPECT_EQ(k.get(velmora::eqSub), 0.0f) << "missing attributes take the default";
        EXPECT_EQ(k.shaper(WaveShaper::tilt), 5.0f) << "no SHAPER: the shaper is untouched";
        EXPECT_EQ(k.p.core.learn.getControllerForParam(velmora::filterRez), 20) << "no MIDI_SETTINGS: map kept";
        EXPECT_EQ(k.p.uiScale, 0.0f);
        for (auto q : { velmora::osc1Wave, velmora::matrixMask1, velmora::ensembleA })
            EXPECT_EQ(k.get(q), velmora::paramTable[q].defaultValue);
    };

    const struct {
        const char* name;
        juce::MemoryBlock data;
        std::function<void(const Known&)> check;
    } cases[] = {
        { "empty", {}, unchanged },
        { "wrong magic", wrongMagic, unchanged },
        { "truncated", truncated, unchanged },
        { "length shorter than the text", badLength, unchanged },
        { "not a state", juce::MemoryBlock(garbage, sizeof garbage), unchanged },
        { "other root", wrap("<VELMORAX filterCut=\"0.9\"/>"), unchanged },
        { "unparsable text", velmora::test::wrapInStateContainer("<VELMORA filterCut=\"0.9\"><SHAPER></VELMORA>"), unchanged },
        { "lower-case root", wrap("<velmora filterCut=\"0.9\" filterRez=\"0.1\"/>"),
          [&](const Known& k) { paramsOnly(k, 0.9f, 0.1f); } },
        { "nan and inf keep the current value",
          wrap(root("filterCut=\"nan\" filterRez=\"inf\" eqSub=\"-inf\" ui_scale=\"nan\"")),
          [](const Known& k) {
              // Non-finite parameter values leave the store as it was. A non-finite ui_scale still
              // reads as 0.
              EXPECT_EQ(k.get(velmora::filterCut), 0.3f);
              EXPECT_EQ(k.get(velmora::filterRez), 0.7f);
              EXPECT_EQ(k.get(velmora::eqSub), 5.0f);
              EXPECT_EQ(k.p.uiScale, 0.0f);
          } },
        { "text reads as zero, huge numbers clamp",
          wrap(root("filterCut=\"warm\" filterRez=\"1e300\" eqSub=\"-1e39\" ui_scale=\"2\"")),
          [](const Known& k) {
              // Unparsable text becomes 0. 1e300 clamps to filterRez's maximum of 1, and -1e39
              // clamps to eqSub's minimum of -12.
              EXPECT_EQ(k.get(velmora::filterCut), 0.0f);
              EXPECT_EQ(k.get(velmora::filterRez), 1.0f);
              EXPECT_EQ(k.get(velmora::eqSub), -12.0f);
              EXPECT_EQ(k.p.uiScale, 2.0f);
          } },
        { "clamping and stepped rows",
          wrap(root("osc1Coarse=\"23.6\" osc2Coarse=\"-5\" unisonVoices=\"9\" eqOn=\"1\" matrixMask1=\"1e9\"")),
          [](const Known& k) {
              // Stepped rows round to the nearest whole number (23.6 becomes 24) before clamping:
              // -5 becomes 0, 9 voices become 4, and 1e9 becomes 32767.
              EXPECT_EQ(k.get(velmora::osc1Coarse), 24.0f);
              EXPECT_EQ(k.get(velmora::osc2Coarse), 0.0f);
              EXPECT_EQ(k.get(velmora::unisonVoices), 4.0f);
              EXPECT_EQ(k.get(velmora::eqOn), 1.0f) << "the EQ travels in the state";
              EXPECT_EQ(k.get(velmora::matrixMask1), 32767.0f);
          } },
        { "missing sections", wrap(root("filterCut=\"0.25\"")), [&](const Known& k) {
              // filterRez is absent here, so it takes the table default rather than Known's 0.7.
              paramsOnly(k, 0.25f, velmora::paramTable[velmora::filterRez].defaultValue);
          } },
        { "shaper values: nan, inf, out of range, missing",
          wrap(root("", "<SHAPER s0=\"nan\" s1=\"0.25\" s2=\"-100\" s3=\"inf\" s4=\"0.5\"/>")),
          [](const Known& k) {
              EXPECT_TRUE(k.p.core.shaper.on.load()) << "no on attribute: on";
              // Going by these expectations, s0 maps to tilt and s3 to harmLimit: their non-finite
              // values keep 5 and 20. s2's -100 clamps to extSlope's floor of -24.
              EXPECT_EQ(k.shaper(WaveShaper::tilt), 5.0f);
              EXPECT_EQ(k.shaper(WaveShaper::extend), 0.25f);
              EXPECT_EQ(k.shaper(WaveShaper::extSlope), -24.0f);
              EXPECT_EQ(k.shaper(WaveShaper::harmLimit), 20.0f);
              EXPECT_EQ(k.shaper(WaveShaper::limitSoft), 0.5f);
              EXPECT_EQ(k.shaper(WaveShaper::level), 0.0f) << "missing settings keep their value";
          } },
        { "shaper off returns the engine to its own waves", wrap(root("", "<shaper on=\"0\"/>")),
          [](const Known& k) {
              // The lower-case tag is still read as the shaper section. Switching it off leaves
              // the engine's pending bank pointing at its own bank.
              EXPECT_FALSE(k.p.core.shaper.on.load());
              EXPECT_EQ(k.p.core.engine->pendingBank.load(), &k.p.core.engine->ownBank);
          } },
        { "empty MIDI settings reset the map", wrap(root("", "<SHAPER/><MIDI_SETTINGS/>")),
          [](const Known& k) {
              // The defaults an empty section restores: channel 0, bend range 2, takeover 0, no
              // assignments.
              EXPECT_EQ(k.p.core.learn.getChannel(), 0);
              EXPECT_EQ(k.p.core.learn.getBendRange(), 2);
              EXPECT_EQ(k.p.core.learn.getTakeover(), 0);
              EXPECT_TRUE(k.p.core.learn.getAssignments().empty());
              EXPECT_FALSE(k.p.core.learn.isLearnedController(20));
          } },
        { "MIDI settings with bad entries", wrap(root("", "<MIDI_SETTINGS channel=\"nan\" bend=\"inf\" takeover=\"Pickup\">"
                                                          "<CC cc=\"300\" param=\"filterCut\"/><CC cc=\"-1\" param=\"filterCut\"/>"
                                                          "<CC cc=\"5\" param=\"nosuch\"/><CC cc=\"6\" param=\"filterCut\"/>"
                                                          "</MIDI_SETTINGS>")),
          [](const Known& k) {
              // Bad attributes fall back to those same defaults. CC 300 and CC -1 are out of range
              // and "nosuch" names no parameter, so only CC 6 survives, named by the parameter's
              // identifier.
              EXPECT_EQ(k.p.core.learn.getChannel(), 0);
              EXPECT_EQ(k.p.core.learn.getBendRange(), 2);
              EXPECT_EQ(k.p.core.learn.getTakeover(), 0);
              const auto map = k.p.core.learn.getAssignments();
              ASSERT_EQ(map.size(), 1u);
              EXPECT_EQ(map.begin()->first, 6);
              EXPECT_EQ(map.begin()->second.name, "filterCut");
          } },
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Known k;
        // The file is deleted before the restore, so finding it afterwards can only mean the
        // restore wrote it.
        const juce::File settings = k.p.core.learn.getSettingsFile();
        settings.deleteFile();
        restore(k.p, c.data);
        c.check(k);
        EXPECT_FALSE(settings.exists()) << "a state never writes Settings.xml";
        // The instance still works: finite sound from a note.
        k.p.prepareToPlay(48000.0, 128);
        juce::AudioBuffer<float> buffer(2, 128);
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 0);
        bool finite = true;
        for (int block = 0; block < 20; ++block) {
            k.p.processBlock(buffer, midi);
            midi.clear();
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 128; ++i)
                    finite = finite && std::isfinite(buffer.getSample(ch, i));
        }
        EXPECT_TRUE(finite);
    }
}

// A project switching sounds while C-E-G are held: the host loads LEAD Dynamic Vector over PLUCK Metallic mid-note.
// The pluck has decayed far below the lead's levels and runs longer segments than the lead's, so its amplifier
// envelopes find themselves far from where the lead's settings lead. They must glide there: at every moment of the
// pluck's decay tried, no voice's ENV2 level moves faster than the envelope's own fastest glide (0.3125 ms over a
// full-scale change; a step there was a jump of up to 0.75 in one sample). The lead is bright enough that its own
// sample-to-sample differences hide such a step in the output itself, so the level is what is checked.
// VELMORA_PRINT_CLICKS=1 prints the output's figures too.
TEST(HostState, SoundLoadedUnderAHeldChordGlidesIntoIt)
{
    // Builds a state block from a fresh processor with the named factory preset loaded, so
    // switching sounds goes through the host's restore path.
    auto presetState = [](const char* name) {
        VelmoraProcessor q;
        int index = 0;
        while (index < numFactoryPresets && std::strcmp(factoryPresets[index].name, name) != 0)
            ++index;
        EXPECT_LT(index, numFactoryPresets) << name;
        loadFactoryPreset(q.core.engine->params, index);
        return stateOf(q);
    };
    const juce::MemoryBlock pluck = presetState("PLUCK Metallic"), lead = presetState("LEAD  Dynamic Vector");
    // One engine sub-block per host block, so that every sub-block's envelope output can be read.
    constexpr int block = 32, blocks = 2400;
    // Starts from the first state with C-E-G held from sample 0, and restores the lead at
    // switchBlock. Envelope steps are collected from one block before the switch onwards.
    auto play = [&](const juce::MemoryBlock& first, int switchBlock, velmora::test::EnvelopeSteps& steps) {
        VelmoraProcessor p;
        restore(p, first);
        p.prepareToPlay(48000.0, block);
        juce::AudioBuffer<float> buffer(2, block);
        juce::MidiBuffer midi;
        for (int key : { 60, 64, 67 })
            midi.addEvent(juce::MidiMessage::noteOn(1, key, (juce::uint8) 100), 0);
        std::vector<float> mono;
        for (int b = 0; b < blocks; ++b) {
            if (b == switchBlock)
                restore(p, lead);
            buffer.clear();
            p.processBlock(buffer, midi);
            midi.clear();
            if (b >= switchBlock - 1)  // from the block before, to see a step at the first sample too
                steps.take(*p.core.engine);
            for (int i = 0; i < block; ++i)
                mono.push_back(buffer.getSample(0, i) + buffer.getSample(1, i));
        }
        return mono;
    };
    const bool print = std::getenv("VELMORA_PRINT_CLICKS") != nullptr;
    velmora::test::EnvelopeSteps ownSteps;
    // With switchBlock 0 the lead is restored over itself and steps are taken for every block.
    // This gives the lead's own figures as a reference.
    const std::vector<float> own = play(lead, 0, ownSteps);
    if (print)
        std::printf("CLICK lead alone: largest ENV2 step %.4f, largest step %.4f, step excess %.2f, "
                    "sub-block rise %+.1f dB\n",
                    ownSteps.largest, velmora::test::largestStep(own, 0, own.size()),
                    velmora::test::stepExcess(own, 0, own.size()), velmora::test::subBlockRiseDb(own, 0, own.size()));
    for (int ms : { 100, 270, 530, 800, 1000 }) {
        // The switch time is converted to whole 32-frame blocks at 48 samples per ms. For example,
        // 270 ms is 12960 samples, or block 405.
        const int switchBlock = ms * 48 / block;
        velmora::test::EnvelopeSteps steps;
        const std::vector<float> x = play(pluck, switchBlock, steps);
        // The sample index of the switch, where the output figures start.
        const size_t from = static_cast<size_t>(switchBlock * block);
        if (print)
            std::printf("CLICK pluck to lead at %d ms: largest ENV2 step %.4f, largest step %.4f, step excess %.2f, "
                        "sub-block rise %+.1f dB\n",
                        ms, steps.largest, velmora::test::largestStep(x, from, x.size()),
                        velmora::test::stepExcess(x, from, x.size()), velmora::test::subBlockRiseDb(x, from, x.size()));
        // The bound is the envelope's own fastest glide per sample, so any step larger than that
        // is a jump.
        EXPECT_LT(steps.largest, velmora::test::fastestEnvelopeStep) << "switched at " << ms << " ms";
    }
}

// A host thread saves and restores while the message thread edits MIDI learn and the shaper and drains
// controllers, and the audio thread renders. Built with ThreadSanitizer this shows the guards are complete.
TEST(HostState, ConcurrentStateCallsBesideEditingAndRendering)
{
    VelmoraProcessor p;
    p.prepareToPlay(48000.0, 64);
    std::atomic<bool> stop { false };

    // The audio thread renders until told to stop. It starts a note every 50 blocks (keys 48, 50,
    // 52, and so on). Every block it sends controller 20, 21 or 22 with a wrapping value, which
    // are the controllers the editing loop keeps reassigning.
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 64);
        juce::MidiBuffer midi;
        int block = 0;
        while (!stop.load()) {
            midi.clear();
            if (block % 50 == 0)
                midi.addEvent(juce::MidiMessage::noteOn(1, 48 + block % 24, (juce::uint8) 100), 0);
            midi.addEvent(juce::MidiMessage::controllerEvent(1, 20 + block % 3, block & 127), 5);
            p.processBlock(buffer, midi);
            ++block;
        }
    });
    // The host thread saves and restores 60 times, starting each save from an empty block.
    std::thread host([&] {
        juce::MemoryBlock block;
        for (int i = 0; i < 60; ++i) {
            block.reset();
            p.getStateInformation(block);
            p.setStateInformation(block.getData(), (int) block.getSize());
        }
    });

    // This thread plays the message thread. It assigns, starts learning, runs the learn timer by
    // hand, forgets a controller, and drains changes while the other two threads run.
    for (int i = 0; i < 60; ++i) {
        auto& learn = p.core.learn;
        learn.assign(20 + i % 3, { velmora::filterCut, "Cut", i % 2 == 0 });
        learn.setTakeover(i % 2);
        learn.startLearning(velmora::filterRez, "Rez", false);
        learn.timerCallback();
        learn.forgetController(21);
        (void) learn.takeChanged();
        (void) learn.getAssignments();
        p.core.shaper.setValue(WaveShaper::tilt, (float) (i % 12));
        if (i % 10 == 0)
            p.core.publishWaves();
    }
    // The host thread is joined before stopping the audio thread, so rendering continues through
    // every state call.
    host.join();
    stop = true;
    audio.join();

    // After all the contention, a save and restore must still reproduce the same bytes.
    const auto saved = stateOf(p);
    VelmoraProcessor q;
    restore(q, saved);
    EXPECT_EQ(stateOf(q), saved);
}

} // namespace
