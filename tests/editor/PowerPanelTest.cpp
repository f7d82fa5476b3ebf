/*
 * Tests a panel of knobs over a parameter store: four filter sections of five knobs each, plus
 * four power knobs for drive, unison voices, detune and spread. The fixture builds the panel over
 * a fresh store and reaches knobs by section and column. The tests move each slider and compare
 * store snapshots to prove that only the knob's own parameter changes. They also check the
 * formatter texts and the fixed layout at 900 by 760. With the panel on screen, they check that
 * the timed read-back follows the store except under a knob held by the mouse.
 */
#include "EditorTestSupport.h"

#include "panels/PowerPanel.h"

#include <memory>
#include <thread>

using velmora::Param;

namespace {

struct PowerPanelTest : ::testing::Test {
    velmora::ParamStore store;
    std::unique_ptr<PowerPanel> panel = std::make_unique<PowerPanel>(store);

    // n picks the filter section (0 to 3) and k the column (0 to 4, TYPE to KEY in the order the
    // first test names them).
    ParamKnob& osc(int n, int k) { return *panel->oscKnobs[static_cast<size_t>(n)][static_cast<size_t>(k)]; }
    ParamKnob& power(int k) { return *panel->powerKnobs[static_cast<size_t>(k)]; }

    // Runs the message loop until the condition holds (the panel reads back at 10 Hz), at most two seconds.
    template <typename Condition>
    bool pumpUntil(Condition condition)
    {
        // The deadline is fixed once before the loop. Pending messages are dispatched between
        // checks so the panel's timer can fire, and a condition that never holds returns false
        // instead of hanging the test.
        const auto deadline = juce::Time::getMillisecondCounter() + 2000;
        while (!condition()) {
            if (juce::Time::getMillisecondCounter() > deadline)
                return false;
            editortest::dispatchPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
};

} // namespace

TEST_F(PowerPanelTest, EveryKnobWritesOnlyItsOwnParameter)
{
    const char* oscNames[] = {"TYPE", "CUTOFF", "RESONANCE", "ENV1", "KEY"};
    // Each filter family keeps its four sections consecutive, so section n's parameter is
    // oscFirst[k] + n; for example osc1FiltCut + 2 is the third section's cutoff.
    const int oscFirst[] = {velmora::osc1FiltType, velmora::osc1FiltCut, velmora::osc1FiltRes, velmora::osc1FiltEnv,
                            velmora::osc1FiltKey};
    struct Move {
        ParamKnob* knob;
        Param param;
        const char* name;
    };
    std::vector<Move> moves;
    for (int n = 0; n < 4; ++n)
        for (int k = 0; k < 5; ++k)
            moves.push_back({&osc(n, k), static_cast<Param>(oscFirst[k] + n), oscNames[k]});
    moves.push_back({&power(0), velmora::drive, "DRIVE"});
    moves.push_back({&power(1), velmora::unisonVoices, "UNISON"});
    moves.push_back({&power(2), velmora::unisonDetune, "DETUNE"});
    moves.push_back({&power(3), velmora::unisonSpread, "SPREAD"});

    for (const auto& m : moves) {
        SCOPED_TRACE(velmora::paramTable[m.param].identifier);
        EXPECT_EQ(m.knob->param, m.param);
        EXPECT_EQ(m.knob->nameLabel.getText(), m.name);
        const auto& row = velmora::paramTable[m.param];
        // A stepped knob turned to 2.6 stores 3; a continuous one stores its value.
        const double target = row.stepped ? 2.6 : row.minimum + 0.37 * (row.maximum - row.minimum);
        // Taken before the move, so that every other parameter can be compared exactly afterwards.
        const auto before = velmora::snapshotParams(store);
        m.knob->slider.setValue(target, juce::sendNotificationSync);
        const float expected = row.stepped ? 3.0f : static_cast<float>(m.knob->slider.getValue());
        EXPECT_FLOAT_EQ(store.get(m.param), expected);
        for (int i = 0; i < velmora::numParams; ++i)
            if (i != m.param) {
                EXPECT_EQ(store.get(i), before[static_cast<size_t>(i)]) << velmora::paramTable[i].identifier;
            }
        // The value label must show the formatter's text for the value the slider actually took.
        EXPECT_EQ(m.knob->valueLabel.getText(), m.knob->formatter(m.knob->slider.getValue()));
    }
}

TEST_F(PowerPanelTest, ValueTexts)
{
    struct Case {
        ParamKnob* knob;
        double v;
        const char* text;
    };
    // The cutoff texts fit a geometric sweep from 20 Hz to 20 kHz: 20 times 1000 to the power 0.5
    // is about 632 Hz, and to the power 0.6 about 1262 Hz, shown as 1.3 kHz. ENV1 spans 60
    // semitones per unit (0.25 gives +15 st), and detune 50 cents per unit. Resonance rounds
    // halves to even: 0.5 % shows 0 and 1.5 % shows 2.
    const Case cases[] = {
        {&osc(0, 0), 2.0, "HIGH PASS"},  {&osc(3, 0), 0.0, "OFF"},      {&osc(1, 0), 4.0, "NOTCH"},
        {&osc(0, 1), 0.0, "20 Hz"},      {&osc(0, 1), 0.5, "632 Hz"},   {&osc(2, 1), 1.0, "20.0 kHz"},
        {&osc(0, 1), 0.6, "1.3 kHz"},    {&osc(0, 2), 0.42, "42 %"},    {&osc(1, 2), 0.005, "0 %"},
        {&osc(0, 2), 0.015, "2 %"},      {&osc(0, 3), -0.5, "-30 st"},  {&osc(0, 3), 0.0, "0 st"},
        {&osc(3, 3), 0.25, "+15 st"},    {&osc(0, 4), 1.0, "100 %"},    {&power(0), 1.0, "24 dB"},
        {&power(0), 0.0, "0 dB"},        {&power(1), 1.0, "OFF"},       {&power(1), 3.0, "3 voices"},
        {&power(1), 4.0, "4 voices"},    {&power(2), 0.3, "15.0 ct"},   {&power(3), 0.5, "50 %"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.knob->formatter(c.v), c.text) << c.knob->nameLabel.getText() << " at " << c.v;
}

TEST_F(PowerPanelTest, LayoutAtDefaultSize)
{
    ASSERT_EQ(panel->getWidth(), 900);
    ASSERT_EQ(panel->getHeight(), 760);
    ASSERT_EQ(panel->sectionBoxes.size(), 5);
    for (int n = 0; n < 4; ++n) {
        // Sections stand 141 px apart and are 135 px high from y 32. Knobs sit 3 px inside 158 px
        // columns, which start after a 70 px column on the left.
        EXPECT_EQ(panel->sectionBoxes[n], juce::Rectangle<int>(12, 32 + n * 141, 876, 135));
        EXPECT_EQ(osc(n, 0).getBounds(), juce::Rectangle<int>(20 + 70 + 3, 32 + n * 141 + 8 + 3, 152, 113));
        EXPECT_EQ(osc(n, 4).getX(), 20 + 70 + 4 * 158 + 3);
    }
    EXPECT_EQ(panel->sectionBoxes[4], juce::Rectangle<int>(12, 602, 876, 146));
    // The power section's knobs sit 16 px lower inside their box than the filter knobs and step by
    // 150 px.
    EXPECT_EQ(power(0).getBounds(), juce::Rectangle<int>(23, 602 + 8 + 16 + 3, 144, 108));
    EXPECT_EQ(power(3).getX(), 20 + 3 * 150 + 3);
}

TEST_F(PowerPanelTest, FollowsTheStoreButNotUnderAHeldKnob)
{
    REQUIRE_DISPLAY();
    editortest::OnScreen screen(*panel);
    ParamKnob& held = osc(1, 1);
    ParamKnob& free = power(2);
    const double heldBefore = held.slider.getValue();

    // The press holds the cutoff knob of the second section while both parameters change behind
    // the panel.
    screen.press(held.slider, held.slider.getLocalBounds().getCentre().toFloat());
    store.set(velmora::osc2FiltCut, 0.2f);
    store.set(velmora::unisonDetune, 0.8f);
    // The free knob must follow within the timeout while the held knob keeps its value.
    ASSERT_TRUE(pumpUntil([&] { return std::abs(free.slider.getValue() - 0.8) < 1e-6; }));
    EXPECT_EQ(free.valueLabel.getText(), "40.0 ct");
    EXPECT_EQ(held.slider.getValue(), heldBefore);

    screen.release(held.slider, held.slider.getLocalBounds().getCentre().toFloat());
    // After release the held knob catches up. 0.2 reads 80 Hz, since 20 times 1000 to the power
    // 0.2 is about 79.6.
    ASSERT_TRUE(pumpUntil([&] { return std::abs(held.slider.getValue() - 0.2) < 1e-6; }));
    EXPECT_EQ(held.valueLabel.getText(), "80 Hz");
    // Reading back never writes: the store holds what was set behind the panel.
    EXPECT_FLOAT_EQ(store.get(velmora::osc2FiltCut), 0.2f);
}

TEST_F(PowerPanelTest, RightClickInItsOwnWindowChangesNothing)
{
    REQUIRE_DISPLAY();
    editortest::OnScreen screen(*panel);
    ParamKnob& knob = osc(0, 2);
    const auto before = velmora::snapshotParams(store);
    const auto centre = knob.slider.getLocalBounds().getCentre().toFloat();
    // A right-button press and drag on a panel that stands alone must neither move a parameter nor
    // find a learn host for the knob.
    screen.press(knob.slider, centre, juce::ModifierKeys::rightButtonModifier);
    screen.drag(knob.slider, centre + juce::Point<float>(0, -40), juce::ModifierKeys::rightButtonModifier);
    screen.release(knob.slider, centre + juce::Point<float>(0, -40));
    editortest::dispatchPending();
    EXPECT_EQ(velmora::snapshotParams(store), before);
    EXPECT_EQ(findLearnHost(&knob), nullptr);
}
