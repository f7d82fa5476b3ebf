/*
 * Exercises the MIDI settings panel over a real SynthCore and its MidiLearn. It covers channel,
 * bend range and takeover boxes that store and save their choice and follow changes made
 * elsewhere. It also covers a map list of learned controllers with per-row and clear-all removal,
 * an all-notes-off button wired to the core's panic, and the fixed layout. Settings are checked
 * both through MidiLearn's getters and by parsing the XML file it writes. Updates from MidiLearn
 * reach the panel through the message queue, so tests dispatch pending messages before looking at
 * the panel.
 */
#include "EditorTestSupport.h"

#include "SynthCore.h"
#include "Theme.h"
#include "panels/MidiPanel.h"

#include <memory>

namespace {

// Plus-minus and multiplication signs, built from their Unicode code points.
const juce::String plusMinus = juce::String::charToString(static_cast<juce::juce_wchar>(0x00B1));
const juce::String times = juce::String::charToString(static_cast<juce::juce_wchar>(0x00D7));
// Help text shown whenever the map holds no assignments.
const juce::String emptyHelp = "Right-click any knob, choose MIDI Learn, then move a knob on your MIDI controller.";

struct MidiPanelTest : ::testing::Test {
    MidiPanelTest()
    {
        selectTheme(0);
        // Deleted before the core is built, so a file saved by an earlier test is not there to be
        // read.
        MidiLearn::defaultSettingsFile().deleteFile();
        core = std::make_unique<SynthCore>(true);
        // The main component's all-notes-off callback performs its PANIC handler.
        panel = std::make_unique<MidiSettingsPanel>(learn(), [this] {
            ++allNotesOffCalls;
            core->panic();
        });
    }

    ~MidiPanelTest() override
    {
        // The panel is destroyed first, while the core it listens to still exists, and remaining
        // messages are then delivered so none outlives the fixture.
        panel.reset();
        editortest::dispatchPending();
    }

    MidiLearn& learn() { return core->learn; }

    // Settings.xml as MidiLearn wrote it.
    std::unique_ptr<juce::XmlElement> saved() { return juce::parseXML(learn().getSettingsFile()); }

    void assign(int controller, velmora::Param p, const juce::String& name)
    {
        MidiLearn::Assignment a;
        a.param = p;
        a.name = name;
        // Assigns through MidiLearn directly rather than through the panel, so the tests show the
        // panel following the map.
        learn().assign(controller, a);
    }

    void click(juce::Button& b)
    {
        b.triggerClick();
        editortest::dispatchPending();
    }

    // Pixels in the middle band of the list (below any row) that stand out from its background.
    int markedPixelsInListMiddle()
    {
        // A 24 px high band across the list's centre, 2 px in from each side; with two rows it
        // lies below them, so it stays blank unless the placeholder text is drawn.
        const auto area = panel->mapList.getBounds().withSizeKeepingCentre(panel->mapList.getWidth() - 4, 24);
        const auto image = panel->createComponentSnapshot(area, true, 1.0f);
        // Any pixel differing from this background colour counts as marked.
        const auto background = themeColour(0xff111114);
        int n = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                n += image.getPixelAt(x, y) != background ? 1 : 0;
        return n;
    }

    std::unique_ptr<SynthCore> core;
    std::unique_ptr<MidiSettingsPanel> panel;
    int allNotesOffCalls = 0;
};

} // namespace

TEST_F(MidiPanelTest, ChannelChoicesAreStoredAndSaved)
{
    // Item 0 is All and items 1 to 16 are the channels, so an item's id is its channel plus one
    // and All stores channel 0.
    ASSERT_EQ(panel->channelBox.getNumItems(), 17);
    EXPECT_EQ(panel->channelBox.getItemText(0), "All");
    EXPECT_EQ(panel->channelBox.getItemText(16), "16");
    EXPECT_EQ(panel->channelBox.getSelectedId(), 1);

    struct Choice {
        int id;
        const char* text;
        int channel;
    };
    // Each choice must be stored and also rewritten to the file's channel attribute.
    for (const Choice c : {Choice{17, "16", 16}, Choice{2, "1", 1}, Choice{11, "10", 10}, Choice{1, "All", 0}}) {
        SCOPED_TRACE(c.text);
        panel->channelBox.setSelectedId(c.id, juce::sendNotificationSync);
        EXPECT_EQ(panel->channelBox.getText(), c.text);
        EXPECT_EQ(learn().getChannel(), c.channel);
        const auto xml = saved();
        ASSERT_NE(xml, nullptr);
        EXPECT_EQ(xml->getIntAttribute("channel", -1), c.channel);
    }
}

TEST_F(MidiPanelTest, BendRangesAndTakeoverAreStoredAndSaved)
{
    // Item ids 1 to 5 map to these ranges in order.
    const int ranges[5] = {2, 5, 7, 12, 24};
    ASSERT_EQ(panel->bendBox.getNumItems(), 5);
    // Going from 24 down makes each selection differ from the one before, ending on the smallest.
    for (int i = 4; i >= 0; --i) {
        SCOPED_TRACE(ranges[i]);
        EXPECT_EQ(panel->bendBox.getItemText(i), plusMinus + " " + juce::String(ranges[i]) + " semitones");
        EXPECT_EQ(panel->bendBox.getItemId(i), i + 1);
        panel->bendBox.setSelectedId(i + 1, juce::sendNotificationSync);
        EXPECT_EQ(learn().getBendRange(), ranges[i]);
        EXPECT_EQ(saved()->getIntAttribute("bend", -1), ranges[i]);
    }

    EXPECT_EQ(panel->takeoverBox.getItemText(0), "Jump");
    EXPECT_EQ(panel->takeoverBox.getItemText(1), "Pickup");
    // Item 2, Pickup, stores takeover 1 and saves "pickup"; item 1 stores 0 and saves "jump".
    panel->takeoverBox.setSelectedId(2, juce::sendNotificationSync);
    EXPECT_EQ(learn().getTakeover(), 1);
    EXPECT_EQ(saved()->getStringAttribute("takeover"), "pickup");
    panel->takeoverBox.setSelectedId(1, juce::sendNotificationSync);
    EXPECT_EQ(learn().getTakeover(), 0);
    EXPECT_EQ(saved()->getStringAttribute("takeover"), "jump");
}

TEST_F(MidiPanelTest, TheBoxesFollowChangesMadeElsewhere)
{
    learn().setChannel(5);
    learn().setBendRange(12);
    learn().setTakeover(1);
    // MidiLearn's setters notify the panel through messages, which must be dispatched before the
    // boxes show the new values.
    editortest::dispatchPending();
    EXPECT_EQ(panel->channelBox.getText(), "5");
    EXPECT_EQ(panel->bendBox.getText(), plusMinus + " 12 semitones");
    EXPECT_EQ(panel->takeoverBox.getText(), "Pickup");

    // A range the box does not offer shows as the smallest, and showing it writes nothing back.
    learn().setBendRange(3);
    editortest::dispatchPending();
    // 3 is not offered, so the box falls back to item 1 while the stored range stays 3.
    EXPECT_EQ(panel->bendBox.getSelectedId(), 1);
    EXPECT_EQ(learn().getBendRange(), 3);

    // A panel opened later starts from the stored settings.
    MidiSettingsPanel later(learn(), nullptr);
    EXPECT_EQ(later.channelBox.getText(), "5");
    EXPECT_EQ(later.takeoverBox.getSelectedId(), 2);
}

TEST_F(MidiPanelTest, TheMapListsAssignmentsInControllerOrderAsTheyAreLearned)
{
    // An empty map disables CLEAR ALL and draws a placeholder in the list.
    EXPECT_EQ(panel->getNumRows(), 0);
    EXPECT_FALSE(panel->clearAllButton.isEnabled());
    EXPECT_EQ(panel->helpLabel.getText(), emptyHelp);
    EXPECT_GT(markedPixelsInListMiddle(), 20);  // "No assignments yet"

    assign(74, velmora::filterCut, "CUTOFF");
    assign(7, velmora::volumeGeneral, "VOLUME");
    editortest::dispatchPending();
    // Rows are sorted by controller number, not by order of assignment: 74 was assigned first yet
    // comes second.
    ASSERT_EQ(panel->getNumRows(), 2);
    EXPECT_EQ(panel->rows[0].controller, 7);
    EXPECT_EQ(panel->rows[0].name, "VOLUME");
    EXPECT_EQ(panel->rows[1].controller, 74);
    EXPECT_EQ(panel->rows[1].name, "CUTOFF");
    EXPECT_EQ(panel->mapList.getModel(), panel.get());
    EXPECT_TRUE(panel->clearAllButton.isEnabled());
    EXPECT_EQ(panel->helpLabel.getText(), "Right-click a knob to learn or forget. Click " + times + " to remove.");
    EXPECT_EQ(markedPixelsInListMiddle(), 0);

    // Learning through the overlay arrives the same way.
    learn().startLearning(velmora::lfo1Rate, "LFO1 RATE", false);
    // Controller 20 arrives while learning; calling the timer callback directly lets MidiLearn
    // complete the assignment without waiting for its timer.
    learn().pushController(20, 64);
    learn().timerCallback();
    editortest::dispatchPending();
    ASSERT_EQ(panel->getNumRows(), 3);
    // Sorting puts 20 between 7 and 74.
    EXPECT_EQ(panel->rows[1].controller, 20);
    EXPECT_EQ(panel->rows[1].name, "LFO1 RATE");

    click(panel->clearAllButton);
    editortest::dispatchPending();
    // Clear all empties the map, and the saved file keeps no assignment elements.
    EXPECT_TRUE(learn().getAssignments().empty());
    EXPECT_EQ(saved()->getNumChildElements(), 0);
    EXPECT_EQ(panel->getNumRows(), 0);
    EXPECT_FALSE(panel->clearAllButton.isEnabled());
    EXPECT_EQ(panel->helpLabel.getText(), emptyHelp);
}

TEST_F(MidiPanelTest, OnlyTheCrossOfARowForgetsItsController)
{
    // Needs a display because the clicks are real mouse events on an on-screen panel.
    REQUIRE_DISPLAY();
    assign(74, velmora::filterCut, "CUTOFF");
    assign(7, velmora::volumeGeneral, "VOLUME");
    editortest::dispatchPending();
    editortest::OnScreen screen(*panel);
    // The second row's middle, at a given x across the list.
    const auto list = panel->mapList.getBounds().toFloat();
    // One pixel down from the list's top, past the first 24 px row, then half a row further: the
    // middle of the second row, which holds controller 74.
    auto inRow = [&](float listX) { return juce::Point<float>(list.getX() + listX, list.getY() + 1.0f + 24.0f + 12.0f); };
    const float listWidth = list.getWidth();
    // A click on the row's name must not remove anything.
    screen.click(*panel, inRow(100.0f));  // the name
    editortest::dispatchPending();
    EXPECT_EQ(learn().getAssignments().size(), 2u);

    // The cross sits near the right edge; clicking it forgets 74 and leaves 7 in the map, in the
    // file and in the list.
    screen.click(*panel, inRow(listWidth - 20.0f));  // the cross
    editortest::dispatchPending();
    const auto left = learn().getAssignments();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.begin()->first, 7);
    const auto xml = saved();
    ASSERT_EQ(xml->getNumChildElements(), 1);
    EXPECT_EQ(xml->getChildElement(0)->getIntAttribute("cc"), 7);
    ASSERT_EQ(panel->getNumRows(), 1);
    EXPECT_EQ(panel->rows[0].controller, 7);
}

TEST_F(MidiPanelTest, AllNotesOffStopsTheEngineAndFadesTheOutput)
{
    auto& engine = *core->engine;
    // Sustain is held and two notes are played, so all-notes-off must both release sustain and
    // close the gates.
    engine.prepare(48000.0);
    float left[64], right[64];
    engine.setSustain(true);
    engine.noteOn(60, 0.8f);
    engine.noteOn(64, 0.8f);
    // One block of rendering opens the gates before they are counted.
    engine.render(left, right, 64);
    int open = 0;
    for (const auto& v : engine.voices)
        open += v.gate > 0.0f ? 1 : 0;
    ASSERT_EQ(open, 2);
    ASSERT_TRUE(engine.sustain);

    EXPECT_EQ(panel->allNotesOffButton.getButtonText(), "ALL NOTES OFF");
    click(panel->allNotesOffButton);
    // The panel only runs its callback; the fade request is set by the core's panic.
    EXPECT_EQ(allNotesOffCalls, 1);
    EXPECT_TRUE(core->fadeGate.request.load());
    // The engine applies the panic on its next render, so sustain and gates are checked after one
    // more block.
    engine.render(left, right, 64);
    EXPECT_FALSE(engine.sustain);
    for (const auto& v : engine.voices)
        EXPECT_EQ(v.gate, 0.0f);

    // Without a callback the button does nothing.
    MidiSettingsPanel bare(learn(), nullptr);
    click(bare.allNotesOffButton);
}

TEST_F(MidiPanelTest, TextsAndLayoutAtDefaultSize)
{
    EXPECT_EQ(panel->channelLabel.getText(), "MIDI channel");
    EXPECT_EQ(panel->bendLabel.getText(), "Pitch bend range");
    EXPECT_EQ(panel->knobsLabel.getText(), "Hardware knobs");
    EXPECT_EQ(panel->stuckLabel.getText(), "Stuck notes");
    EXPECT_EQ(panel->learnHeading.getText(), "MIDI LEARN");
    EXPECT_EQ(panel->mapList.getName(), "MIDI map");
    EXPECT_EQ(panel->mapList.getRowHeight(), 24);
    EXPECT_EQ(panel->clearAllButton.getButtonText(), "CLEAR ALL");

    ASSERT_EQ(panel->getWidth(), 760);
    ASSERT_EQ(panel->getHeight(), 340);
    // Labels take the left 130 px from x 16 and boxes follow at x 146, 180 wide, with rows every
    // 40 px from y 16.
    EXPECT_EQ(panel->channelLabel.getBounds(), juce::Rectangle<int>(16, 16, 130, 30));
    EXPECT_EQ(panel->channelBox.getBounds(), juce::Rectangle<int>(146, 16, 180, 30));
    EXPECT_EQ(panel->bendBox.getBounds(), juce::Rectangle<int>(146, 56, 180, 30));
    EXPECT_EQ(panel->takeoverBox.getBounds(), juce::Rectangle<int>(146, 96, 180, 30));
    EXPECT_EQ(panel->stuckLabel.getBounds(), juce::Rectangle<int>(16, 136, 130, 30));
    EXPECT_EQ(panel->allNotesOffButton.getBounds(), juce::Rectangle<int>(146, 136, 150, 30));
    // The learn area starts at x 356 and is 388 wide, ending at 744 to leave a 16 px margin in the
    // 760 px panel.
    EXPECT_EQ(panel->learnHeading.getBounds(), juce::Rectangle<int>(356, 16, 388, 22));
    EXPECT_EQ(panel->mapList.getBounds(), juce::Rectangle<int>(356, 38, 388, 250));
    // Below the 250 px list, which spans 38 to 288, CLEAR ALL sits at the right and the help label
    // fills the 288 px to its left.
    EXPECT_EQ(panel->clearAllButton.getBounds(), juce::Rectangle<int>(644, 296, 100, 28));
    EXPECT_EQ(panel->helpLabel.getBounds(), juce::Rectangle<int>(356, 296, 288, 28));
}
