// MIDI learn: controller scripts over jump and pickup takeover, learning captures, controllers outside the
// learnable range, and Settings.xml as written, read back and read from foreign or damaged files.
#include "MidiLearn.h"
#include "SynthCore.h"

#include "support/JuceTestHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using velmora::Param;

// Every file in these tests lives under this home; the default-file test expects the shared
// Settings.xml beneath it at .config/Application Support/KESTOVAR/Velmora.
const juce::File testHome = velmora::test::installJuceTestHome("learn");

// Each test starts with no file at the fixture's path and a fresh MidiLearn over its own store,
// with every call to the linked setter recorded.
struct MidiLearnTest : ::testing::Test {
    velmora::ParamStore store;
    // Each (parameter, value) the learn object passes to the linked setter, in order; an unlinked
    // assignment adds nothing here.
    std::vector<std::pair<Param, float>> linkedCalls;
    // A path of the fixture's own, apart from the default Settings.xml that a SynthCore reads, so
    // these instances neither read nor overwrite the shared settings.
    juce::File file = testHome.getChildFile("learn").getChildFile("Settings.xml");
    std::unique_ptr<MidiLearn> learn;

    void SetUp() override
    {
        // Deleted before construction so the new instance reads nothing left by an earlier test
        // and starts at the defaults: channel 0, bend 2, jump takeover.
        file.deleteFile();
        learn = makeLearn();
    }
    std::unique_ptr<MidiLearn> makeLearn()
    {
        // The setter captures this, so the fixture must outlive every instance it makes, and calls
        // from any of them land in the one linkedCalls.
        return std::make_unique<MidiLearn>(store, [this](Param p, float v) { linkedCalls.emplace_back(p, v); }, file);
    }
    void send(int controller, int value)
    {
        // The scripts check the store right after each step, so the value is pushed and the timer
        // callback is run at once rather than waiting for a timer.
        learn->pushController(controller, value);
        learn->timerCallback();
    }
    // Writes the text as the fixture's Settings.xml and builds a new instance that reads it;
    // EXPECT_TRUE stands in for ASSERT_TRUE because a gtest fatal assertion cannot return a value.
    std::unique_ptr<MidiLearn> fromText(const juce::String& text)
    {
        file.getParentDirectory().createDirectory();
        EXPECT_TRUE(file.replaceWithText(text));
        return makeLearn();
    }
};

// One step of a script: a controller value, or the mouse setting the parameter (controller -1), then the value
// the parameter must hold.
struct Step {
    // Ignored when the controller is -1.
    int controller;
    int value;
    // Used only when the controller is -1; it is written straight to the store.
    float mouse;
    // Compared with EXPECT_FLOAT_EQ, so v/127 values need not match bit for bit.
    float expected;
};

TEST_F(MidiLearnTest, ControllerScriptsOverJumpAndPickup)
{
    // Controller 74 drives a continuous parameter and 20 a stepped one, so the scripts cover both
    // kinds of mapping.
    learn->assign(74, { velmora::filterCut, "Cutoff", false });
    learn->assign(20, { velmora::unisonVoices, "Unison", false });
    // The takeover mode is set before the first step, so each script runs in its own mode on the
    // same assignments.
    const auto runScript = [&](const char* name, int takeover, Param p, std::initializer_list<Step> steps) {
        learn->setTakeover(takeover);
        int index = 0;
        for (const auto& s : steps) {
            if (s.controller < 0)
                store.set(p, s.mouse);
            else
                send(s.controller, s.value);
            EXPECT_FLOAT_EQ(store.get(p), s.expected) << name << " step " << index;
            ++index;
        }
    };
    // Filler for the mouse field on controller steps, where it is never read.
    const float none = 0.0f;

    // In jump mode each value maps to v/127 at once; 64 gives about 0.504, and after the mouse
    // sets 0.9, controller value 10 jumps straight to 10/127.
    runScript("jump, continuous", 0, velmora::filterCut,
              { { 74, 127, none, 1.0f }, { 74, 0, none, 0.0f }, { 74, 64, none, 64.0f / 127.0f },
                { -1, 0, 0.9f, 0.9f }, { 74, 10, none, 10.0f / 127.0f } });
    // The store holds the voice count itself, not v/127; the step from 1 to 2 voices falls between
    // values 21 and 22.
    runScript("jump, stepped", 0, velmora::unisonVoices,
              { { 20, 64, none, 3.0f }, { 20, 0, none, 1.0f }, { 20, 127, none, 4.0f }, { 20, 21, none, 1.0f },
                { 20, 22, none, 2.0f } });
    // In pickup mode a value moves the parameter only once the controller crosses its current
    // value or starts within 0.02 of it; a mouse change larger than the nudge disengages it again.
    runScript("pickup", 1, velmora::filterCut,
              {
                  { -1, 0, 0.5f, 0.5f },
                  { 74, 10, none, 0.5f },                 // far from the parameter: nothing moves
                  { 74, 70, none, 70.0f / 127.0f },       // 10 -> 70 crosses 0.5: picked up
                  { 74, 30, none, 30.0f / 127.0f },       // engaged: every value applies
                  { -1, 0, 0.9f, 0.9f },                  // the mouse moves it away
                  { 74, 31, none, 0.9f },                 // must pick it up again
                  { 74, 127, none, 1.0f },                // 31 -> 127 crosses 0.9
                  { -1, 0, 0.5f, 0.5f },
                  { 74, 64, none, 64.0f / 127.0f },       // a first value within 0.02 engages at once
                  { -1, 0, 64.0f / 127.0f + 0.005f, 64.0f / 127.0f + 0.005f },  // a nudge below 0.01 ...
                  { 74, 100, none, 100.0f / 127.0f },     // ... keeps the controller engaged
              });
    // Reads true once after the script's changes and false straight after, so reading clears it.
    EXPECT_TRUE(learn->takeChanged());
    EXPECT_FALSE(learn->takeChanged());
}

TEST_F(MidiLearnTest, LearningCapturesTheNextController)
{
    // Controller 30 already drives filterCut; learning filterCut again must replace 30, not add a
    // second controller.
    learn->assign(30, { velmora::filterCut, "Old", false });
    learn->assign(7, { velmora::volumeGeneral, "Volume", false });
    learn->startLearning(velmora::filterCut, "Cutoff", false);
    EXPECT_TRUE(learn->isLearningParam(velmora::filterCut));
    EXPECT_EQ(learn->getLearningName(), "Cutoff");
    // Deleted so the existsAsFile check below shows that the capture itself saved.
    file.deleteFile();

    send(74, 127);
    EXPECT_FALSE(learn->isLearning());
    EXPECT_EQ(learn->getLearningName(), "");
    // Two entries: 74 captured for filterCut, and 7 untouched; 30 is gone.
    auto map = learn->getAssignments();
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at(74).param, velmora::filterCut);
    EXPECT_EQ(map.at(74).name, "Cutoff");
    EXPECT_EQ(map.at(7).param, velmora::volumeGeneral);
    EXPECT_FALSE(learn->isLearnedController(30));
    EXPECT_TRUE(learn->isLearnedController(74));
    EXPECT_EQ(store.get(velmora::filterCut), 1.0f) << "in jump mode the capturing message moves the parameter";
    EXPECT_TRUE(file.existsAsFile()) << "a capture saves the settings";

    // Capturing a controller that drove another parameter: it now drives the new one only.
    learn->startLearning(velmora::filterRez, "Rez", false);
    // Capturing 7 for filterRez takes it from volumeGeneral, which then reports no controller
    // (-1).
    send(7, 0);
    map = learn->getAssignments();
    EXPECT_EQ(map.at(7).param, velmora::filterRez);
    EXPECT_EQ(learn->getControllerForParam(velmora::volumeGeneral), -1);

    // In pickup mode the capturing message moves the parameter only when it is close.
    learn->setTakeover(1);
    store.set(velmora::env1L1, 0.5f);
    learn->startLearning(velmora::env1L1, "L1", false);
    // 10/127 is about 0.079, far from 0.5: the controller is assigned but the parameter stays.
    send(40, 10);
    EXPECT_EQ(learn->getControllerForParam(velmora::env1L1), 40);
    EXPECT_EQ(store.get(velmora::env1L1), 0.5f);
    // Learning env1L1 again moves it from 40 to 41; 64/127 is about 0.504, within 0.02 of 0.5, so
    // the capture also sets it.
    learn->startLearning(velmora::env1L1, "L1", false);
    send(41, 64);
    EXPECT_EQ(learn->getControllerForParam(velmora::env1L1), 41);
    EXPECT_FLOAT_EQ(store.get(velmora::env1L1), 64.0f / 127.0f);

    // Cancelled learning captures nothing.
    learn->startLearning(velmora::filterType, "Type", false);
    // After cancelling, controller 50 is neither captured nor assigned.
    learn->cancelLearning();
    send(50, 127);
    EXPECT_EQ(learn->getControllerForParam(velmora::filterType), -1);
}

TEST_F(MidiLearnTest, LinkedAssignmentsCallTheLinkedSetter)
{
    learn->assign(12, { velmora::env2L3, "Sustain", true });
    learn->assign(13, { velmora::env2L2, "Decay level", false });
    // Value 127 on the linked controller reaches the setter as 1.0; the unlinked controller 13
    // adds no call.
    send(12, 127);
    send(13, 0);
    ASSERT_EQ(linkedCalls.size(), 1u);
    EXPECT_EQ(linkedCalls[0].first, velmora::env2L3);
    EXPECT_EQ(linkedCalls[0].second, 1.0f);

    // Through the synth core the linked parameters follow: the sustain level drags the decay level along.
    SynthCore core(true);
    core.learn.assign(12, { velmora::env2L3, "Sustain", true });
    // handleMidi only hands the controller over; the values are checked after the timer callback
    // has run.
    core.handleMidi(juce::MidiMessage::controllerEvent(1, 12, 32));
    core.learn.timerCallback();
    EXPECT_FLOAT_EQ(core.engine->params.get(velmora::env2L3), 32.0f / 127.0f);
    EXPECT_FLOAT_EQ(core.engine->params.get(velmora::env2L2), 32.0f / 127.0f);
    // This core reads and saves the shared Settings.xml, so its assignment is cleared to keep it
    // out of later instances.
    core.learn.clearAll();
}

TEST_F(MidiLearnTest, ControllersOutsideTheLearnableRangeWriteNothing)
{
    // Only controllers 0 to 119 and parameter indices 0 to numParams-1 are kept; every assign here
    // is dropped, leaving the map empty.
    for (int controller : { -1, 120, 127, 128, 1000, -100000 })
        learn->assign(controller, { velmora::filterCut, "x", false });
    learn->assign(5, { static_cast<Param>(velmora::numParams), "x", false });
    learn->assign(6, { static_cast<Param>(-3), "x", false });
    EXPECT_TRUE(learn->getAssignments().empty());
    for (int c = 0; c < 128; ++c)
        EXPECT_FALSE(learn->isLearnedController(c));
    for (int controller : { -1, 128, 1 << 20 })
        EXPECT_FALSE(learn->isLearnedController(controller));

    learn->startLearning(velmora::filterCut, "Cut", false);
    // 120 and 127 are controller numbers in the 0 to 127 range, yet still outside the learnable
    // range, so learning stays active.
    for (int controller : { 120, 127, 300, -3 })
        send(controller, 64);
    EXPECT_TRUE(learn->isLearning()) << "only controllers 0..119 can be captured";
    learn->cancelLearning();

    learn->assign(74, { velmora::filterCut, "Cut", false });
    // Out-of-range values are clamped: 1000 gives 1.0 and -50 gives 0.0.
    send(74, 1000);
    EXPECT_EQ(store.get(velmora::filterCut), 1.0f);
    send(74, -50);
    EXPECT_EQ(store.get(velmora::filterCut), 0.0f);
    // Forgetting controllers outside the range leaves the single assignment alone.
    learn->forgetController(500);
    learn->forgetController(-1);
    EXPECT_EQ(learn->getAssignments().size(), 1u);

    // Through the synth core: a learned controller 1 no longer moves the mod wheel.
    SynthCore core(true);
    core.learn.assign(1, { velmora::filterCut, "Wheel", false });
    // A learned controller 1 does not move the mod wheel: modWheel stays 0, and only filterCut
    // changes, once the timer runs.
    core.handleMidi(juce::MidiMessage::controllerEvent(1, 1, 127));
    EXPECT_EQ(core.engine->modWheel.load(), 0.0f);
    core.learn.timerCallback();
    EXPECT_EQ(core.engine->params.get(velmora::filterCut), 1.0f);
    core.learn.clearAll();
}

TEST_F(MidiLearnTest, SettingsFileByteForByte)
{
    learn->setChannel(3);
    learn->setBendRange(12);
    learn->setTakeover(1);
    learn->assign(74, { velmora::filterCut, "Cutoff", false });
    // Every setter and assign saves, so after the last call the file holds all five changes.
    learn->assign(7, { velmora::volumeGeneral, "Volume & \"more\"", true });

    juce::MemoryBlock bytes;
    ASSERT_TRUE(file.loadFileAsData(bytes));
    // CRLF line ends, entries ordered by controller number (7 before 74), the long element
    // wrapped, quotes and ampersand escaped, takeover written as the word pickup.
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "\r\n"
        "<MIDI_SETTINGS channel=\"3\" bend=\"12\" takeover=\"pickup\">\r\n"
        "  <CC cc=\"7\" param=\"volumeGeneral\" name=\"Volume &amp; &quot;more&quot;\"\r\n"
        "      linked=\"1\"/>\r\n"
        "  <CC cc=\"74\" param=\"filterCut\" name=\"Cutoff\" linked=\"0\"/>\r\n"
        "</MIDI_SETTINGS>\r\n";
    EXPECT_EQ(bytes.toString().toStdString(), expected);

    // A new instance reads the same settings back.
    const auto again = makeLearn();
    EXPECT_EQ(again->getChannel(), 3);
    EXPECT_EQ(again->getBendRange(), 12);
    EXPECT_EQ(again->getTakeover(), 1);
    const auto map = again->getAssignments();
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at(7).name, "Volume & \"more\"");
    EXPECT_TRUE(map.at(7).linked);
    EXPECT_EQ(map.at(74).param, velmora::filterCut);
    EXPECT_TRUE(again->isLearnedController(74));
}

TEST_F(MidiLearnTest, SavedOnStructuralChangesOnly)
{
    learn->assign(74, { velmora::filterCut, "Cutoff", false });
    // Deleted after the assign, which saved, so each check below sees only what the next call
    // writes.
    file.deleteFile();
    send(74, 100);
    EXPECT_FALSE(file.exists()) << "controller values are never saved";
    learn->startLearning(velmora::filterRez, "Rez", false);
    learn->cancelLearning();
    EXPECT_FALSE(file.exists());
    // fromXml saves only when its second argument is true.
    learn->fromXml(*learn->toXml(), false);
    EXPECT_FALSE(file.exists());
    learn->fromXml(*learn->toXml(), true);
    EXPECT_TRUE(file.existsAsFile());
    // Each change must save even when it changes nothing: takeover is already 0, and clearAll and
    // forgetController(3) run with no assignment left.
    for (const auto& change : std::vector<std::function<void()>> {
             [&] { learn->setChannel(2); }, [&] { learn->setBendRange(5); }, [&] { learn->setTakeover(0); },
             [&] { learn->forgetParam(velmora::filterCut); }, [&] { learn->clearAll(); },
             [&] { learn->forgetController(3); } }) {
        file.deleteFile();
        change();
        EXPECT_TRUE(file.existsAsFile());
    }
}

TEST_F(MidiLearnTest, DefaultSettingsFileLivesInTheApplicationDataFolder)
{
    // The core's learn object uses the default file under the test home; the next core reads the
    // bend range saved here.
    SynthCore core(true);
    const auto expected = testHome.getChildFile(".config/Application Support/KESTOVAR/Velmora/Settings.xml");
    EXPECT_EQ(core.learn.getSettingsFile(), expected);
    core.learn.setBendRange(24);
    EXPECT_TRUE(expected.existsAsFile());
    SynthCore next(true);
    EXPECT_EQ(next.learn.getBendRange(), 24) << "every new instance loads the shared settings";
    // Deleted so later cores start from the defaults.
    expected.deleteFile();
}

TEST_F(MidiLearnTest, ReadingCorrectsWhatIsOutsideTheAllowedSets)
{
    const auto doc = [](const juce::String& attributes, const juce::String& children = {}) {
        return "<?xml version=\"1.0\"?><MIDI_SETTINGS " + attributes + ">" + children + "</MIDI_SETTINGS>";
    };
    const struct {
        const char* name;
        juce::String text;
        int channel, bend, takeover;
        std::vector<std::pair<int, Param>> map;
    } cases[] = {
        { "defaults", doc(""), 0, 2, 0, {} },
        { "bend 3", doc("bend=\"3\""), 0, 2, 0, {} },
        { "bend 24, channel 16, pickup", doc("bend=\"24\" channel=\"16\" takeover=\"pickup\""), 16, 24, 1, {} },
        { "channel 20", doc("channel=\"20\""), 16, 2, 0, {} },
        { "channel -4", doc("channel=\"-4\""), 0, 2, 0, {} },
        { "nan and text", doc("channel=\"nan\" bend=\"inf\" takeover=\"nan\""), 0, 2, 0, {} },
        { "Pickup spelled with a capital", doc("takeover=\"Pickup\""), 0, 2, 0, {} },
        { "dropped entries",
          doc("", "<CC cc=\"120\" param=\"filterCut\"/><CC cc=\"-1\" param=\"filterCut\"/>"
                  "<CC cc=\"3\" param=\"nosuch\"/><CC cc=\"4\" param=\"FilterCut\"/><CC param=\"filterCut\"/>"
                  "<CC cc=\"5\" param=\"filterRez\"/><OTHER cc=\"6\" param=\"filterRez\"/>"),
          0, 2, 0, { { 5, velmora::filterRez } } },
        { "same parameter twice", doc("", "<CC cc=\"20\" param=\"filterCut\"/><CC cc=\"10\" param=\"filterCut\"/>"),
          0, 2, 0, { { 10, velmora::filterCut }, { 20, velmora::filterCut } } },
        { "later element wins", doc("", "<cc cc=\"9\" param=\"filterCut\"/><CC cc=\"9\" param=\"osc1Wave\"/>"),
          0, 2, 0, { { 9, velmora::osc1Wave } } },
        { "foreign root", "<SETTINGS channel=\"5\"><CC cc=\"1\" param=\"filterCut\"/></SETTINGS>", 0, 2, 0, {} },
        { "not XML", "channel=5 \x01\x02 <<<", 0, 2, 0, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto l = fromText(c.text);
        EXPECT_EQ(l->getChannel(), c.channel);
        EXPECT_EQ(l->getBendRange(), c.bend);
        EXPECT_EQ(l->getTakeover(), c.takeover);
        const auto map = l->getAssignments();
        ASSERT_EQ(map.size(), c.map.size());
        for (const auto& [cc, param] : c.map) {
            ASSERT_EQ(map.count(cc), 1u) << cc;
            EXPECT_EQ(map.at(cc).param, param);
            // These documents carry no names, so each name falls back to the parameter's
            // identifier.
            EXPECT_EQ(map.at(cc).name, velmora::paramTable[param].identifier) << "the name falls back to the identifier";
        }
    }
    // With 20 and 10 both read for filterCut, the lookup for the parameter gives 10.
    const auto twice = fromText(doc("", "<CC cc=\"20\" param=\"filterCut\"/><CC cc=\"10\" param=\"filterCut\"/>"));
    EXPECT_EQ(twice->getControllerForParam(velmora::filterCut), 10);
}

} // namespace
