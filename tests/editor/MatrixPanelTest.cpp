/*
 * Checks the matrix panel against the engine it edits: layout at default size, mask buttons that
 * flip single bits of each line's stored mask, and sliders that write exactly one parameter. It
 * also covers value texts, a timer that picks up store changes made elsewhere, and test sliders
 * that drive the engine's wheel and pressure. The fixture builds the engine first, takes a
 * reference to its parameter store, then builds the panel on it. Tests snapshot every parameter
 * and compare afterwards to prove nothing but the intended parameter moved.
 */
#include "EditorTestSupport.h"

#include "Engine.h"
#include "panels/MatrixPanel.h"

#include <memory>
#include <thread>

using velmora::Param;

namespace {

struct MatrixPanelTest : ::testing::Test {
    // Declaration order matters: store and panel are initialised from engine, and the panel is
    // destroyed before the engine it refers to.
    std::unique_ptr<velmora::dsp::Engine> engine = std::make_unique<velmora::dsp::Engine>();
    velmora::ParamStore& store = engine->params;
    std::unique_ptr<MatrixPanel> panel = std::make_unique<MatrixPanel>(*engine);

    float mask(int line) const { return store.get(velmora::matrixMask1 + line); }

    // Indices whose stored value differs from the snapshot.
    std::vector<int> changedSince(const velmora::ParamValues& before) const
    {
        std::vector<int> changed;
        // Uses exact float comparison over every parameter, so even a tiny change to an unrelated
        // value is reported.
        for (int i = 0; i < velmora::numParams; ++i)
            if (store.get(i) != before[static_cast<size_t>(i)])
                changed.push_back(i);
        return changed;
    }

    void click(int line, int column)
    {
        // The click is delivered through the message queue, so pending messages must be dispatched
        // before the store is read.
        panel->maskButtons[line][column].triggerClick();
        editortest::dispatchPending();
    }
};

} // namespace

TEST_F(MatrixPanelTest, LayoutAtDefaultSize)
{
    EXPECT_EQ(panel->getWidth(), 1120);
    EXPECT_EQ(panel->getHeight(), 560);
    // LFO1 over LFO2 in 274 px columns, 168 px test sliders, 53 px matrix columns and 48 px line rows.
    EXPECT_EQ(panel->lfoControls[1]->getBounds(), juce::Rectangle<int>(10 + 274 + 3, 12, 268, 38));
    // LFO2's controls sit in the second row at y 54, one 42 px row below LFO1's 12.
    EXPECT_EQ(panel->lfoControls[3]->getBounds(), juce::Rectangle<int>(10 + 3, 54, 268, 38));
    // 10 + 6 * 137 + 110 = 942, and 942 + 168 = 1110 leaves the same 10 px margin at the right
    // edge of the 1120 px panel.
    EXPECT_EQ(panel->testSliders[0].getBounds(), juce::Rectangle<int>(10 + 6 * 137 + 110, 10, 168, 42));
    EXPECT_EQ(panel->testSliders[1].getBounds(), juce::Rectangle<int>(10 + 6 * 137 + 110, 52, 168, 42));
    // Matrix columns start at x 310, so column 14 spans 1052 to 1105.
    EXPECT_EQ(panel->columnLabels[14].getBounds(), juce::Rectangle<int>(310 + 14 * 53, 102, 53, 22));
    EXPECT_EQ(panel->amountControls[7]->getBounds(), juce::Rectangle<int>(12, 124 + 7 * 48 + 4, 296, 40));
    // Each cell is inset 3 px from its 53 px column and 6 px from its 48 px row, giving 47 by 36.
    EXPECT_EQ(panel->maskButtons[7][14].getBounds(), juce::Rectangle<int>(310 + 14 * 53 + 3, 124 + 7 * 48 + 6, 47, 36));
    // The eight rows end at 124 + 8 * 48 = 508, and the help label starts 6 px below.
    EXPECT_EQ(panel->helpLabel.getBounds(), juce::Rectangle<int>(10, 514, 1100, 36));
}

TEST_F(MatrixPanelTest, ClickingACellFlipsOneBitOfItsLineOnly)
{
    struct Case {
        int line, column;
        float stored, expected;
    };
    // Worked cases: 3 with bit 14 set gives 3 + 16384 = 16387; 69 with bit 6 cleared drops the 64
    // to leave 5; 32767 with bit 10 cleared gives 32767 - 1024 = 31743; 5.7 truncates to 5 and bit
    // 3 adds 8 for 13.
    const Case cases[] = {
        {0, 0, 0.0f, 1.0f},        // set
        {0, 0, 1.0f, 0.0f},        // clear
        {2, 14, 3.0f, 16387.0f},   // top bit
        {7, 6, 64.0f + 5.0f, 5.0f},
        {4, 3, 5.7f, 13.0f},       // a fractional mask counts as its truncation (5), not its rounding
        {5, 10, 32767.0f, 31743.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "line " << c.line << " column " << c.column << " from " << c.stored);
        // The raw value goes straight into the stored atomic, and the snapshot is taken afterwards
        // so only the click's change is counted.
        store.values[velmora::matrixMask1 + c.line].store(c.stored);
        const auto before = velmora::snapshotParams(store);
        click(c.line, c.column);
        EXPECT_EQ(mask(c.line), c.expected);
        EXPECT_EQ(changedSince(before), std::vector<int>{velmora::matrixMask1 + c.line});
        // The buttons show the new mask at once.
        const int m = static_cast<int>(c.expected);
        // For 16387 this expects columns 0, 1 and 14 lit and every other column dark.
        for (int col = 0; col < MatrixPanel::targetCount; ++col)
            EXPECT_EQ(panel->maskButtons[c.line][col].getToggleState(), ((m >> col) & 1) != 0) << "column " << col;
    }
}

TEST_F(MatrixPanelTest, UnusedTargetColumnShowsItsBitButCannotBeClicked)
{
    // On every line the unused target column is disabled while column 8 stays clickable.
    for (int line = 0; line < MatrixPanel::lineCount; ++line) {
        EXPECT_FALSE(panel->maskButtons[line][MatrixPanel::unusedTarget].isEnabled());
        EXPECT_TRUE(panel->maskButtons[line][8].isEnabled());
    }
    store.set(velmora::matrixMask3, static_cast<float>(1 << 9));
    panel->refreshFromStore();
    EXPECT_TRUE(panel->maskButtons[2][9].getToggleState());
    click(2, 9);
    EXPECT_EQ(mask(2), 512.0f);
}

TEST_F(MatrixPanelTest, ControlsWriteTheirOwnParameterByTheValueRule)
{
    struct Case {
        ParamControl* control;
        Param param;
        double moved;
        float stored;
    };
    // LFO controls run rate, wave and sync for LFO1 at indices 0 to 2, and the same for LFO2 at 3
    // to 5.
    const Case cases[] = {
        {panel->lfoControls[0].get(), velmora::lfo1Rate, 0.731, 0.731f},
        {panel->lfoControls[1].get(), velmora::lfo1Wave, 0.6, 0.6f},
        {panel->lfoControls[2].get(), velmora::lfo1Sync, 1.0, 1.0f},
        {panel->lfoControls[3].get(), velmora::lfo2Rate, 0.25, 0.25f},
        {panel->lfoControls[4].get(), velmora::lfo2Wave, 0.999, 0.999f},
        {panel->lfoControls[5].get(), velmora::lfo2Sync, 1.0, 1.0f},
        {panel->amountControls[0].get(), velmora::matrixAmount1, 0.125, 0.125f},
        {panel->amountControls[3].get(), velmora::matrixAmount4, 0.0, 0.0f},
        {panel->amountControls[7].get(), velmora::matrixAmount8, 1.0, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(velmora::paramTable[c.param].identifier);
        EXPECT_EQ(c.control->param, c.param);
        const auto before = velmora::snapshotParams(store);
        // A synchronous notification makes the slider's listener write the store before setValue
        // returns, so no message dispatch is needed here.
        c.control->slider.setValue(c.moved, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ(store.get(c.param), c.stored);
        EXPECT_EQ(changedSince(before), std::vector<int>{c.param});
    }
    // The amount control of line n must write matrixAmount1 plus n.
    for (int line = 0; line < MatrixPanel::lineCount; ++line)
        EXPECT_EQ(panel->amountControls[static_cast<size_t>(line)]->param, velmora::matrixAmount1 + line);
}

TEST_F(MatrixPanelTest, ValueTextsAndNames)
{
    auto text = [](ParamControl& c, double v) { return c.slider.getTextFromValue(v); };
    auto& amounts = panel->amountControls;
    EXPECT_EQ(text(*amounts[0], 0.5), "LFO amp 0.50");
    EXPECT_EQ(text(*amounts[1], 1.0), "LFO amp 1.00");
    EXPECT_EQ(text(*amounts[2], 0.5), "0.00");
    EXPECT_EQ(text(*amounts[2], 0.0), "-1.00");
    EXPECT_EQ(text(*amounts[5], 0.75), "0.50");
    EXPECT_EQ(text(*amounts[7], 0.5), "0.50");
    EXPECT_EQ(text(*amounts[6], 0.25), "0.25");

    auto& lfo = panel->lfoControls;
    // Wave texts round value * 4 to the nearest index: 0.7 gives 2.8 and so index 3, SAW DOWN; 1.0
    // gives index 4, S&H.
    EXPECT_EQ(text(*lfo[1], 0.6), "SAW");  // (int)(2.4 + 0.5)
    EXPECT_EQ(text(*lfo[1], 1.0), "S&H");
    EXPECT_EQ(text(*lfo[4], 0.0), "TRIANGLE");
    EXPECT_EQ(text(*lfo[4], 0.7), "SAW DOWN");
    EXPECT_EQ(text(*lfo[0], 1.0), "15.750 Hz");
    // The rate text must match the engine's own rate curve, printed with three decimals.
    EXPECT_EQ(text(*lfo[0], 0.5), juce::String(velmora::dsp::lfoRateHz(0.5f), 3) + " Hz");
    EXPECT_EQ(text(*lfo[2], 1.0), "ON (120 BPM)");
    EXPECT_EQ(text(*lfo[5], 0.0), "off");

    EXPECT_EQ(amounts[0]->label.getText(), "1  LFO1");
    EXPECT_EQ(amounts[7]->label.getText(), "8  MOD WHEEL");
    EXPECT_EQ(lfo[3]->label.getText(), "LFO2 RATE");
    EXPECT_EQ(panel->columnLabels[9].getText(), "-");
    EXPECT_EQ(panel->columnLabels[14].getText(), "PAN");
    EXPECT_EQ(panel->testLabels[0].getText(), "MOD WHEEL (CC1)");
    EXPECT_EQ(panel->testLabels[1].getText(), "AFTERTOUCH");
}

TEST_F(MatrixPanelTest, TimerShowsChangesMadeBehindThePanel)
{
    // A preset load or undo writes the store without telling anyone.
    store.set(velmora::matrixMask2, 5.0f);
    store.set(velmora::matrixAmount6, 0.9f);
    store.set(velmora::lfo2Wave, 0.75f);

    // Polls for up to two seconds, pumping messages every 5 ms, until the panel's timer has shown
    // mask 5; the other checks rely on the same refresh.
    const auto deadline = juce::Time::getMillisecondCounter() + 2000;
    while (juce::Time::getMillisecondCounter() < deadline && !panel->maskButtons[1][2].getToggleState()) {
        editortest::dispatchPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(panel->maskButtons[1][0].getToggleState());
    EXPECT_FALSE(panel->maskButtons[1][1].getToggleState());
    EXPECT_TRUE(panel->maskButtons[1][2].getToggleState());
    EXPECT_DOUBLE_EQ(panel->amountControls[5]->slider.getValue(), 0.9);
    EXPECT_DOUBLE_EQ(panel->lfoControls[4]->slider.getValue(), 0.75);
}

TEST_F(MatrixPanelTest, TestSlidersDriveTheEnginesWheelAndPressureOnly)
{
    // Test sliders write the engine's atomics, not the parameter store, so the snapshot must show
    // no change.
    const auto before = velmora::snapshotParams(store);
    panel->testSliders[0].setValue(0.4, juce::sendNotificationSync);
    panel->testSliders[1].setValue(0.8, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(engine->modWheel.load(), 0.4f);
    EXPECT_FLOAT_EQ(engine->pressure.load(), 0.8f);
    EXPECT_TRUE(changedSince(before).empty());

    // MIDI moves the same values; the sliders are never set from them, and closing leaves the last value.
    engine->pressure.store(0.1f);
    // After pressure is moved underneath the panel, a refresh still leaves the slider at 0.8.
    panel->refreshFromStore();
    EXPECT_DOUBLE_EQ(panel->testSliders[1].getValue(), 0.8);
    // Destroying the panel does not reset the wheel value it last set.
    panel.reset();
    EXPECT_FLOAT_EQ(engine->modWheel.load(), 0.4f);
}
