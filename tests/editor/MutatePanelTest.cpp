/*
 * Checks the mutate panel against a MutateSettings it edits in place and a settings file it
 * rewrites. It covers knob captions and saved values, rest values and ranges, target switches, the
 * MUTATE, UNDO and RESET callbacks with the busy state, and layout at default size. The fixture
 * deletes the file before building the panel and gives it three callbacks that only count their
 * calls. Saved state is checked by loading the file into a separate MutateSettings and comparing
 * it with the panel's settings object.
 */
#include "EditorTestSupport.h"

#include "MutateSettings.h"
#include "Theme.h"
#include "panels/MutatePanel.h"

#include <memory>

namespace {

struct MutatePanelTest : ::testing::Test {
    MutatePanelTest()
    {
        selectTheme(0);
        // Deleted before the panel exists, so any file seen afterwards was written during the
        // test.
        file().deleteFile();
        panel = std::make_unique<MutatePanel>(
            settings, [this] { ++mutates; }, [this] { ++undos; }, [this] { ++resets; });
    }

    static juce::File file() { return MutateSettings::getFile(); }

    // What a fresh MutateSettings reads back from mutate.txt.
    static MutateSettings onDisk()
    {
        MutateSettings read;
        // Amount and chaos start at -1, outside their ranges, so a value missing from the file
        // shows up instead of matching a default.
        read.amount = -1.0;
        read.chaos = -1.0f;
        read.load(file());
        return read;
    }

    void click(juce::Button& b)
    {
        b.triggerClick();
        editortest::dispatchPending();
    }

    MutateSettings settings;
    std::unique_ptr<MutatePanel> panel;
    int mutates = 0, undos = 0, resets = 0;
};

} // namespace

TEST_F(MutatePanelTest, KnobsWriteTheirSettingSaveAndRecaption)
{
    struct Move {
        juce::Slider* knob;
        juce::Label* label;
        double value;
        const char* caption;
    };
    // Captions round half to even: 42.5 gives 42, 43.5 gives 44, and chaos 0.125 gives 12.5 and so
    // 12. Direction knobs show "-" from 0.4 to 0.6 inclusive, "more" above and "less" below.
    const Move moves[] = {
        {&panel->amountKnob, &panel->amountLabel, 42.5, "AMOUNT\n42 %"},  // halves to even
        {&panel->amountKnob, &panel->amountLabel, 43.5, "AMOUNT\n44 %"},
        {&panel->amountKnob, &panel->amountLabel, 0.0, "AMOUNT\n0 %"},
        {&panel->chaosKnob, &panel->chaosLabel, 0.125, "CHAOS\n12 %"},
        {&panel->chaosKnob, &panel->chaosLabel, 0.876, "CHAOS\n88 %"},
        {&panel->directionKnobs[0], &panel->directionLabels[0], 0.6, "BRIGHT\n-"},
        {&panel->directionKnobs[0], &panel->directionLabels[0], 0.61, "BRIGHT\nmore"},
        {&panel->directionKnobs[1], &panel->directionLabels[1], 0.4, "PUNCH\n-"},
        {&panel->directionKnobs[1], &panel->directionLabels[1], 0.39, "PUNCH\nless"},
        {&panel->directionKnobs[2], &panel->directionLabels[2], 1.0, "MOVE\nmore"},
        {&panel->directionKnobs[3], &panel->directionLabels[3], 0.0, "GRIT\nless"},
        {&panel->directionKnobs[4], &panel->directionLabels[4], 0.45, "LENGTH\n-"},
        {&panel->directionKnobs[5], &panel->directionLabels[5], 0.95, "WIDTH\nmore"},
    };
    for (const auto& m : moves) {
        SCOPED_TRACE(m.caption);
        // Deleting the file before each move proves that the move itself writes it.
        file().deleteFile();
        m.knob->setValue(m.value, juce::sendNotificationSync);
        EXPECT_EQ(m.label->getText(), m.caption);
        // Every movement rewrites the whole file with what the window now holds.
        ASSERT_TRUE(file().existsAsFile());
        const MutateSettings read = onDisk();
        EXPECT_EQ(read.amount, settings.amount);
        EXPECT_EQ(read.chaos, settings.chaos);
        for (int j = 0; j < 6; ++j)
            EXPECT_EQ(read.directions[j], settings.directions[j]) << MutateSettings::directionNames[j];
    }
    // Settings hold the last value each knob was moved to.
    EXPECT_EQ(settings.amount, 0.0);
    EXPECT_EQ(settings.chaos, 0.876f);
    const float directions[6] = {0.61f, 0.39f, 1.0f, 0.0f, 0.45f, 0.95f};
    for (int j = 0; j < 6; ++j)
        EXPECT_EQ(settings.directions[j], directions[j]);
    // Moving knobs never triggers any of the three callbacks.
    EXPECT_EQ(mutates + undos + resets, 0);
}

TEST_F(MutatePanelTest, KnobsStartFromTheSettingsAndReturnToTheirRestingValues)
{
    settings.amount = 64.0;
    settings.chaos = 0.25f;
    settings.directions[3] = 0.8f;
    file().deleteFile();
    // Constructing from settings sets the knobs and captions but must not save.
    MutatePanel shown(settings, nullptr, nullptr, nullptr);
    EXPECT_FALSE(file().exists());  // opening the window writes nothing
    EXPECT_EQ(shown.amountKnob.getValue(), 64.0);
    EXPECT_DOUBLE_EQ(shown.chaosKnob.getValue(), 0.25);
    // The direction is stored as a float, so 0.8f read back as a double is only near 0.8.
    EXPECT_NEAR(shown.directionKnobs[3].getValue(), 0.8, 1e-6);
    EXPECT_EQ(shown.amountLabel.getText(), "AMOUNT\n64 %");
    EXPECT_EQ(shown.chaosLabel.getText(), "CHAOS\n25 %");
    EXPECT_EQ(shown.directionLabels[3].getText(), "GRIT\nmore");

    struct Rest {
        juce::Slider* knob;
        double minimum, maximum, value;
    };
    // Amount runs 0 to 100 and returns to 30; chaos and directions run 0 to 1 and return to 0.5.
    const Rest rests[] = {{&shown.amountKnob, 0.0, 100.0, 30.0}, {&shown.chaosKnob, 0.0, 1.0, 0.5},
                          {&shown.directionKnobs[0], 0.0, 1.0, 0.5}, {&shown.directionKnobs[5], 0.0, 1.0, 0.5}};
    for (const auto& r : rests) {
        EXPECT_EQ(r.knob->getMinimum(), r.minimum);
        EXPECT_EQ(r.knob->getMaximum(), r.maximum);
        EXPECT_EQ(r.knob->getInterval(), 0.001);
        EXPECT_EQ(r.knob->getTextBoxPosition(), juce::Slider::NoTextBox);
        EXPECT_TRUE(r.knob->isDoubleClickReturnEnabled());
        EXPECT_EQ(r.knob->getDoubleClickReturnValue(), r.value);
    }
}

TEST_F(MutatePanelTest, DoubleClickOnAmountReturnsToThirtyAndSaves)
{
    // Needs a display because the double click is a real mouse event.
    REQUIRE_DISPLAY();
    editortest::OnScreen screen(*panel);
    panel->amountKnob.setValue(80.0, juce::sendNotificationSync);
    // The file is deleted after the set-up move, so only the double click's save can recreate it.
    file().deleteFile();
    screen.doubleClick(panel->amountKnob, panel->amountKnob.getLocalBounds().toFloat().getCentre());
    EXPECT_EQ(settings.amount, 30.0);
    EXPECT_EQ(panel->amountLabel.getText(), "AMOUNT\n30 %");
    EXPECT_EQ(onDisk().amount, 30.0);
}

TEST_F(MutatePanelTest, TargetSwitchesToggleTheirTargetAndSave)
{
    const char* names[8] = {"OSC", "PITCH", "FILTER", "ENV", "LFO", "COLOR", "MATRIX", "VOICE"};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(panel->targetButtons[(size_t) i].getButtonText(), names[i]);
        EXPECT_EQ(panel->targetButtons[(size_t) i].getToggleState(), settings.targets[i]) << names[i];
    }

    // Every target off is allowed here; MUTATE then has nothing to do.
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(names[i]);
        const bool before = settings.targets[i];
        file().deleteFile();
        click(panel->targetButtons[(size_t) i]);
        EXPECT_EQ(settings.targets[i], !before);
        // A target that started off was just turned on, so a second click turns it off again;
        // every target ends off and is saved that way.
        if (before == false)
            click(panel->targetButtons[(size_t) i]);
        EXPECT_FALSE(settings.targets[i]);
        const MutateSettings read = onDisk();
        EXPECT_FALSE(read.targets[i]);
    }
    for (bool t : settings.targets)
        EXPECT_FALSE(t);
    // Toggling targets never runs MUTATE.
    EXPECT_EQ(mutates, 0);
}

TEST_F(MutatePanelTest, ButtonsCallBackAndMutateWaitsWhileBusy)
{
    EXPECT_EQ(panel->mutateButton.getButtonText(), "MUTATE");
    EXPECT_EQ(panel->undoButton.getButtonText(), "UNDO");
    EXPECT_EQ(panel->resetButton.getButtonText(), "RESET");
    // The button colour must equal the themed colour darkened by 0.4.
    EXPECT_EQ(panel->mutateButton.findColour(juce::TextButton::buttonColourId),
              themeColour(0xffe0b23a).darker(0.4f));

    click(panel->mutateButton);
    click(panel->undoButton);
    click(panel->resetButton);
    EXPECT_EQ(mutates, 1);
    EXPECT_EQ(undos, 1);
    EXPECT_EQ(resets, 1);

    // Busy disables only MUTATE and changes its text, while UNDO and RESET still call back.
    panel->setBusy(true);
    EXPECT_EQ(panel->mutateButton.getButtonText(), "MUTATING...");
    EXPECT_FALSE(panel->mutateButton.isEnabled());
    EXPECT_TRUE(panel->undoButton.isEnabled());
    EXPECT_TRUE(panel->resetButton.isEnabled());
    // A click on the disabled MUTATE does not reach its callback.
    click(panel->mutateButton);
    click(panel->undoButton);  // the owner decides to ignore these while busy
    click(panel->resetButton);
    EXPECT_EQ(mutates, 1);
    EXPECT_EQ(undos, 2);
    EXPECT_EQ(resets, 2);

    // Clearing busy restores the text and enables MUTATE again.
    panel->setBusy(false);
    EXPECT_EQ(panel->mutateButton.getButtonText(), "MUTATE");
    EXPECT_TRUE(panel->mutateButton.isEnabled());
    click(panel->mutateButton);
    EXPECT_EQ(mutates, 2);

    // Without callbacks the buttons do nothing.
    MutatePanel bare(settings, nullptr, nullptr, nullptr);
    click(bare.mutateButton);
    click(bare.undoButton);
    click(bare.resetButton);
}

TEST_F(MutatePanelTest, LayoutAtDefaultSize)
{
    ASSERT_EQ(panel->getWidth(), 760);
    ASSERT_EQ(panel->getHeight(), 420);
    const juce::Slider* knobs[8] = {&panel->amountKnob,        &panel->directionKnobs[0], &panel->directionKnobs[1],
                                    &panel->directionKnobs[2], &panel->directionKnobs[3], &panel->directionKnobs[4],
                                    &panel->directionKnobs[5], &panel->chaosKnob};
    const juce::Label* labels[8] = {&panel->amountLabel,        &panel->directionLabels[0], &panel->directionLabels[1],
                                    &panel->directionLabels[2], &panel->directionLabels[3], &panel->directionLabels[4],
                                    &panel->directionLabels[5], &panel->chaosLabel};
    for (int i = 0; i < 8; ++i) {
        // Eight columns on a 92 px pitch from x 16: each knob is 84 by 98 at y 34, with its
        // caption directly below at 34 + 98 = 132.
        EXPECT_EQ(knobs[i]->getBounds(), juce::Rectangle<int>(16 + 92 * i, 34, 84, 98)) << i;
        EXPECT_EQ(labels[i]->getBounds(), juce::Rectangle<int>(16 + 92 * i, 132, 84, 34)) << i;
        // Target buttons are 1 px wider on each side than their column and start 3 px below
        // targetsTop.
        EXPECT_EQ(panel->targetButtons[(size_t) i].getBounds(), juce::Rectangle<int>(15 + 92 * i, 203, 86, 26)) << i;
    }
    EXPECT_EQ(panel->targetsTop, 200);
    // Action buttons start 30 px below the target row's bottom at 229, with 6 px gaps: 15 to 229,
    // 235 to 349 and 355 to 469.
    EXPECT_EQ(panel->mutateButton.getBounds(), juce::Rectangle<int>(15, 259, 214, 38));
    EXPECT_EQ(panel->undoButton.getBounds(), juce::Rectangle<int>(235, 259, 114, 38));
    EXPECT_EQ(panel->resetButton.getBounds(), juce::Rectangle<int>(355, 259, 114, 38));
}
