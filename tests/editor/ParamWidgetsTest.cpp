/*
 * Tests the parameter widgets ParamControl, ParamKnob, WaveBox and ChoiceBar against a ParamStore.
 * FakeHost stands in as the learn host: it records every learn-menu request and answers the
 * mapped-CC and learning queries from two fields, so tests can drive the learn overlay. Tests
 * cover value rounding on the way to the store, syncing back from it, layouts, right-click
 * handling, and the order of store write, owner callback and text update. Event tests attach
 * widgets to the host and drive them on screen; the others call setValue, syncFromStore or
 * triggerClick directly.
 */
#include "EditorTestSupport.h"

#include "Theme.h"
#include "widgets/ChoiceBar.h"
#include "widgets/LearnHost.h"
#include "widgets/ParamControl.h"
#include "widgets/ParamKnob.h"
#include "widgets/WaveBox.h"

#include <vector>

using velmora::Param;

namespace {

// Stands where the main component stands: the widgets' learn host.
struct FakeHost : juce::Component, LearnHost {
    // One record per showLearnMenu call, holding every argument it received.
    struct MenuCall {
        Param param;
        juce::String name;
        bool linked;
        juce::Component* target;
    };
    std::vector<MenuCall> menus;
    // Compared in isLearning; the default is not one of the parameters these tests use, so nothing
    // is being learned until a test sets it.
    Param learning = Param::kNumParams;
    // Returned for every parameter; -1 here means no mapped controller, and the overlay test sets
    // it to show a badge.
    int cc = -1;

    void showLearnMenu(Param p, const juce::String& name, bool linked, juce::Component* target) override
    {
        menus.push_back({p, name, linked, target});
    }
    int getLearnedCC(Param) override { return cc; }
    bool isLearning(Param p) override { return p == learning; }
};

juce::String twoDecimals(double v) { return juce::String(v, 2); }

// The host is sized so widgets added to it fit inside its bounds.
struct Widgets : ::testing::Test {
    velmora::ParamStore store;
    FakeHost host;
    void SetUp() override { host.setSize(400, 300); }
};

// Looser than an exact match, with 40 per channel and alpha above 100, so anti-aliased edges and
// badge text still count; returns true on the first matching pixel in the area.
bool hasColourNear(const juce::Image& image, juce::Rectangle<int> area, juce::Colour c)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x) {
            const auto p = image.getPixelAt(x, y);
            if (std::abs(p.getRed() - c.getRed()) < 40 && std::abs(p.getGreen() - c.getGreen()) < 40 &&
                std::abs(p.getBlue() - c.getBlue()) < 40 && p.getAlpha() > 100)
                return true;
        }
    return false;
}

} // namespace

TEST_F(Widgets, SliderValuesReachTheStoreThroughTheValueRule)
{
    ParamControl stepped(store, Param::filterType, "TYPE", {});
    // A stepped row rounds half up: 2.5 is written as 3 and 2.49 as 2.
    stepped.slider.setValue(2.5, juce::sendNotificationSync);
    EXPECT_EQ(store.get(Param::filterType), 3.0f);
    stepped.slider.setValue(2.49, juce::sendNotificationSync);
    EXPECT_EQ(store.get(Param::filterType), 2.0f);

    ParamControl continuous(store, Param::filterCut, "CUTOFF", {});
    continuous.slider.setValue(0.123, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(store.get(Param::filterCut), 0.123f) << "continuous rows are written unrounded";

    // The knob rounds the same way for its stepped coarse row: 30.4 becomes 30.
    ParamKnob knob(store, Param::osc1Coarse, "COARSE", twoDecimals, juce::Colours::orange, false);
    knob.slider.setValue(30.4, juce::sendNotificationSync);
    EXPECT_EQ(store.get(Param::osc1Coarse), 30.0f);
}

TEST_F(Widgets, ParamControlShowsTheStoreAndItsTextAndSyncsEvenDuringADrag)
{
    store.set(Param::filterCut, 0.25f);
    ParamControl control(store, Param::filterCut, "CUTOFF", [](double v) { return juce::String(v * 100.0, 1) + " %"; });
    EXPECT_EQ(control.label.getText(), "CUTOFF");
    EXPECT_DOUBLE_EQ(control.slider.getValue(), 0.25f);
    EXPECT_EQ(control.slider.getTextFromValue(control.slider.getValue()), "25.0 %");
    // The double-click return value is the row's default, 0.55, and not the value the store held
    // at construction.
    EXPECT_DOUBLE_EQ(control.slider.getDoubleClickReturnValue(), 0.55f);

    control.setSize(300, 40);
    // The name label takes the top 15 px and the slider the rest of the height.
    EXPECT_EQ(control.label.getBounds(), juce::Rectangle<int>(0, 0, 300, 15));
    EXPECT_EQ(control.slider.getBounds(), juce::Rectangle<int>(0, 15, 300, 25));

    store.set(Param::filterCut, 0.75f);
    control.syncFromStore();
    EXPECT_DOUBLE_EQ(control.slider.getValue(), 0.75f);
    EXPECT_EQ(store.get(Param::filterCut), 0.75f) << "syncing writes nothing back";
}

TEST_F(Widgets, RightClickOpensTheLearnMenuAndNeverMovesTheSlider)
{
    REQUIRE_DISPLAY();
    ParamControl control(store, Param::filterCut, "Cutoff", {});
    host.addAndMakeVisible(control);
    control.setBounds(10, 10, 300, 40);
    editortest::OnScreen screen(host);
    auto& s = control.slider;
    const float y = static_cast<float>(s.getHeight()) / 2.0f;
    const float before = store.get(Param::filterCut);

    // A right press opens the learn menu and the drag that follows must not move the value.
    screen.press(s, {20.0f, y}, juce::ModifierKeys::rightButtonModifier);
    screen.drag(s, {150.0f, y}, juce::ModifierKeys::rightButtonModifier);
    screen.release(s, {150.0f, y});
    EXPECT_EQ(store.get(Param::filterCut), before);
    ASSERT_EQ(host.menus.size(), 1u);
    EXPECT_EQ(host.menus[0].param, Param::filterCut);
    EXPECT_EQ(host.menus[0].name, "Cutoff");
    EXPECT_FALSE(host.menus[0].linked);
    // The target is the ParamControl itself, not its inner slider.
    EXPECT_EQ(host.menus[0].target, &control);

    // The next left press works normally: a drag to the far left reaches the minimum.
    screen.press(s, {150.0f, y});
    // Far past the left edge the slider clamps to the row minimum.
    screen.drag(s, {-200.0f, y});
    screen.release(s, {-200.0f, y});
    EXPECT_EQ(store.get(Param::filterCut), 0.0f);
    EXPECT_EQ(host.menus.size(), 1u);

    // A double click returns to the row's default.
    screen.doubleClick(s, {100.0f, y});
    EXPECT_FLOAT_EQ(store.get(Param::filterCut), 0.55f);
}

TEST_F(Widgets, WithoutAHostThereIsNoMenuAndNoMarks)
{
    REQUIRE_DISPLAY();
    juce::Component window;  // a separate dialog window's content
    window.setSize(300, 60);
    ParamControl control(store, Param::filterCut, "Cutoff", {});
    window.addAndMakeVisible(control);
    control.setBounds(0, 0, 300, 40);
    // With no LearnHost among its parents, findLearnHost returns null, so a right click must
    // neither move the value nor open a menu.
    EXPECT_EQ(findLearnHost(&control), nullptr);
    editortest::OnScreen screen(window);
    const float before = store.get(Param::filterCut);
    screen.click(control.slider, {20.0f, 12.0f}, juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ(store.get(Param::filterCut), before);
    EXPECT_TRUE(host.menus.empty());
}

TEST_F(Widgets, LearnOverlayOutlinesWhileLearningAndBadgesAMappedController)
{
    ParamKnob knob(store, Param::filterCut, "CUTOFF", twoDecimals, juce::Colours::orange, false);
    host.addAndMakeVisible(knob);
    knob.setBounds(0, 0, 120, 150);
    const juce::Colour accent = themeColour(0xffe0b23a);
    // The badge area sits in the top-right corner box and the left-edge strip lies where the learn
    // outline is drawn; each is chosen so it cannot see the other mark.
    const juce::Rectangle<int> badge(86, 3, 30, 8);  // inside the top-right corner box, clear of any outline
    const juce::Rectangle<int> leftEdge(1, 40, 2, 60);

    auto shot = [&] { return knob.createComponentSnapshot(knob.getLocalBounds(), true, 1.0f); };
    EXPECT_FALSE(hasColourNear(shot(), badge, accent));

    host.cc = 74;
    auto mapped = shot();
    EXPECT_TRUE(hasColourNear(mapped, badge, accent)) << "CC74 badge";
    EXPECT_FALSE(hasColourNear(mapped, leftEdge, accent));

    host.learning = Param::filterCut;
    auto learning = shot();
    EXPECT_TRUE(hasColourNear(learning, leftEdge, accent)) << "outline";
    // getLearnedCC still returns 74 here, so the badge is hidden because learning takes
    // precedence.
    EXPECT_FALSE(hasColourNear(learning, badge, accent)) << "no badge while learning";

    // The outline appears only for this knob's own parameter.
    host.learning = Param::filterRez;  // another parameter is being learned
    EXPECT_FALSE(hasColourNear(shot(), leftEdge, accent));
}

TEST_F(Widgets, KnobWritesTheStoreThenCallsItsOwnerThenShowsTheText)
{
    ParamKnob knob(store, Param::filterCut, "CUTOFF", twoDecimals, juce::Colours::orange, true);
    EXPECT_EQ(knob.valueLabel.getText(), "0.55");
    float storeSeen = -1.0f;
    juce::String textSeen;
    float valueSeen = -1.0f;
    // Captures the store and label at the moment of the callback to prove the order: the store is
    // written first, then the owner is called, then the text is updated.
    knob.onChange = [&](float v) {
        valueSeen = v;
        storeSeen = store.get(Param::filterCut);
        textSeen = knob.valueLabel.getText();
    };
    knob.slider.setValue(0.8, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(valueSeen, 0.8f);
    EXPECT_FLOAT_EQ(storeSeen, 0.8f);
    EXPECT_EQ(textSeen, "0.55") << "the text follows after the owner";
    EXPECT_EQ(knob.valueLabel.getText(), "0.80");
}

TEST_F(Widgets, KnobLayoutCentresABlockOfNameKnobAndValue)
{
    ParamKnob knob(store, Param::filterCut, "CUTOFF", twoDecimals, juce::Colours::orange, false);
    knob.setSize(120, 150);
    // The block is 18 + 84 + 16 = 118 px tall, centred vertically in 150 as (150 - 118) / 2 = 16;
    // the 84 px knob is centred horizontally at (120 - 84) / 2 = 18.
    EXPECT_EQ(knob.nameLabel.getBounds(), juce::Rectangle<int>(0, 16, 120, 18));
    EXPECT_EQ(knob.slider.getBounds(), juce::Rectangle<int>(18, 34, 84, 84));
    EXPECT_EQ(knob.valueLabel.getBounds(), juce::Rectangle<int>(0, 118, 120, 16));
    knob.setSize(40, 30);  // never below 16 px
    EXPECT_EQ(knob.slider.getWidth(), 16);
}

TEST_F(Widgets, KnobSyncIgnoresTinyChangesAndNeverFightsTheUser)
{
    REQUIRE_DISPLAY();
    ParamKnob knob(store, Param::filterCut, "CUTOFF", twoDecimals, juce::Colours::orange, false);
    host.addAndMakeVisible(knob);
    knob.setBounds(0, 0, 120, 150);
    int ownerCalls = 0;
    knob.onChange = [&](float) { ++ownerCalls; };

    // A raw atomic write bypasses set(); a 5e-7 difference is below the sync threshold, so the
    // slider keeps 0.55.
    store.values[Param::filterCut].store(0.55f + 5e-7f);
    knob.syncFromStore();
    EXPECT_EQ(static_cast<float>(knob.slider.getValue()), 0.55f);

    store.set(Param::filterCut, 0.3f);
    knob.syncFromStore();
    EXPECT_FLOAT_EQ(static_cast<float>(knob.slider.getValue()), 0.3f);
    EXPECT_EQ(knob.valueLabel.getText(), "0.30");
    EXPECT_EQ(ownerCalls, 0) << "a sync is not a user change";

    editortest::OnScreen screen(host);
    screen.press(knob.slider, {42.0f, 42.0f});
    store.set(Param::filterCut, 0.9f);
    // While the user holds the slider, a sync must not overwrite it; after release the next sync
    // applies 0.9.
    knob.syncFromStore();
    EXPECT_FLOAT_EQ(static_cast<float>(knob.slider.getValue()), 0.3f) << "held by the user";
    screen.release(knob.slider, {42.0f, 42.0f});
    knob.syncFromStore();
    EXPECT_FLOAT_EQ(static_cast<float>(knob.slider.getValue()), 0.9f);
}

TEST_F(Widgets, KnobRightClickPassesItsLinkedFlag)
{
    REQUIRE_DISPLAY();
    ParamKnob knob(store, Param::filterCut, "Cutoff", twoDecimals, juce::Colours::orange, false);
    knob.linked = true;
    host.addAndMakeVisible(knob);
    knob.setBounds(0, 0, 120, 150);
    editortest::OnScreen screen(host);
    screen.click(knob.slider, {42.0f, 42.0f}, juce::ModifierKeys::rightButtonModifier);
    ASSERT_EQ(host.menus.size(), 1u);
    EXPECT_TRUE(host.menus[0].linked);
    EXPECT_EQ(host.menus[0].target, &knob);
    EXPECT_FLOAT_EQ(store.get(Param::filterCut), 0.55f);
}

TEST_F(Widgets, WaveBoxListsNinetySixWavesNumberedFrom32)
{
    // Store values are item indices, and the combo ids are index + 1, so the default 7 shows as id
    // 8.
    WaveBox box(store, Param::osc2Wave);  // default 7
    ASSERT_EQ(box.box.getNumItems(), 96);
    // Item i is numbered 32 + i, so item 0 is 32 and item 95 is 127.
    EXPECT_EQ(box.box.getItemText(0), "32 SINE 0");
    EXPECT_EQ(box.box.getItemText(95), "127 NOISE");
    EXPECT_EQ(box.box.getSelectedId(), 8);

    box.box.setSelectedId(96, juce::sendNotificationSync);
    EXPECT_EQ(store.get(Param::osc2Wave), 95.0f);

    store.set(Param::osc2Wave, 94.0f);
    box.syncFromStore();
    EXPECT_EQ(box.box.getSelectedId(), 95);
    EXPECT_TRUE(box.box.getText().startsWith("126"));

    // Id 0 clears the selection; that writes nothing to the store.
    box.box.setSelectedId(0, juce::sendNotificationSync);  // no selection writes nothing
    EXPECT_EQ(store.get(Param::osc2Wave), 94.0f);
}

TEST_F(Widgets, ChoiceBarShowsClampedValuesAndWritesItsIndex)
{
    ChoiceBar bar(store, Param::osc1Wave, {"A", "B", "C"}, juce::Colours::teal, 4711, "pick one");
    // 7 is past the last of three entries and shows as index 2, the last button; -1 shows as index
    // 0.
    store.set(Param::osc1Wave, 7.0f);
    bar.syncFromStore();
    EXPECT_TRUE(bar.buttons[2]->getToggleState());
    store.values[Param::osc1Wave].store(-1.0f);  // out of the row, as only a raw write can leave it
    bar.syncFromStore();
    EXPECT_TRUE(bar.buttons[0]->getToggleState());
    EXPECT_FALSE(bar.buttons[2]->getToggleState());
    EXPECT_EQ(bar.buttons[1]->getTooltip(), "pick one");

    // A click writes the button's index and leaves only that button toggled on.
    bar.buttons[1]->triggerClick();
    editortest::dispatchPending();
    EXPECT_EQ(store.get(Param::osc1Wave), 1.0f);
    EXPECT_TRUE(bar.buttons[1]->getToggleState());
    EXPECT_FALSE(bar.buttons[0]->getToggleState());
}

TEST_F(Widgets, ChoiceBarSlicesLeaveTwoPixelGapsAndTheRemainderEmpty)
{
    ChoiceBar bar(store, Param::osc1Wave, {"A", "B", "C"}, juce::Colours::teal, 1, {});
    bar.setSize(100, 20);
    // The 100 px width splits into three 33 px slots, each inset 1 px per side, giving 31 px
    // buttons at 1, 34 and 67; the 1 px remainder at the end stays empty.
    EXPECT_EQ(bar.buttons[0]->getBounds(), juce::Rectangle<int>(1, 0, 31, 20));
    EXPECT_EQ(bar.buttons[1]->getBounds(), juce::Rectangle<int>(34, 0, 31, 20));
    EXPECT_EQ(bar.buttons[2]->getBounds(), juce::Rectangle<int>(67, 0, 31, 20));

    bar.setSize(40, 62);
    bar.setVertical(true);
    // Vertically, 62 px gives 20 px slots inset 1 px at top and bottom, so the buttons start at 1
    // and 41 and are 18 px tall; 2 px stay empty.
    EXPECT_EQ(bar.buttons[0]->getBounds(), juce::Rectangle<int>(0, 1, 40, 18));
    EXPECT_EQ(bar.buttons[2]->getBounds(), juce::Rectangle<int>(0, 41, 40, 18));
}
