/*
 * Tests the simple page view over an engine's parameter store. The fixture builds the view with a
 * preset baseline and a callback that counts EQ window requests. It parents the view in a fake
 * host that serves as the knobs' learn host and records each learn menu asked for. Tests drive
 * knobs and buttons directly and diff store snapshots to prove which parameters each control
 * writes, including the partner parameters some knobs also write. They also prove that
 * refreshFromStore only reads. Others pin the value texts, the 13-box layout at 1156 by 1052, pad
 * sizing, painting, the pads' lists and the tooltips.
 */
#include "EditorTestSupport.h"

#include "Engine.h"
#include "ParamLinks.h"
#include "SimplePage.h"
#include "Theme.h"
#include "VectorSection.h"
#include "widgets/LearnHost.h"

#include <set>

using velmora::Param;

namespace {

// Stands where the main component stands: the page's parent and the knobs' learn host.
struct FakeHost : juce::Component, LearnHost {
    // One entry per showLearnMenu call, in order: the parameter and whether the view asked for a
    // linked menu.
    std::vector<std::pair<Param, bool>> menus;
    void showLearnMenu(Param p, const juce::String&, bool linked, juce::Component*) override
    {
        menus.emplace_back(p, linked);
    }
    // Reports no learned CC and no learning in progress, so no learn state alters what the view
    // shows.
    int getLearnedCC(Param) override { return -1; }
    bool isLearning(Param) override { return false; }
};

using editortest::changed;
using editortest::Values;
using editortest::valuesOf;

struct SimplePage : ::testing::Test {
    // Declared before store, which refers into the engine and so must be initialised after it.
    std::unique_ptr<velmora::dsp::Engine> engine = std::make_unique<velmora::dsp::Engine>();
    velmora::ParamStore& store = engine->params;
    // Value-initialised. The pads are expected to hold a reference to this very object, as the pad
    // test checks by address.
    Values baseline{};
    int eqWindowsOpened = 0;
    FakeHost host;
    // Reset in TearDown while the host and the engine it was built over still exist.
    std::unique_ptr<SimpleView> view;

    void SetUp() override
    {
        // The baseline callback returns the fixture's member by reference. The second callback
        // stands in for opening the full EQ window and only counts calls.
        view = std::make_unique<SimpleView>(
            store, *engine, [this]() -> const Values& { return baseline; }, [this] { ++eqWindowsOpened; });
        host.setSize(1156, 1052);
        host.addAndMakeVisible(*view);
        view->setBounds(0, 0, 1156, 1052);
    }
    void TearDown() override { view.reset(); }

    ParamKnob& knobFor(Param p)
    {
        // A linear search over the page's knobs. On a miss it records a failure and returns the
        // first knob, so the test goes on without a dangling reference.
        for (ParamKnob* k : view->knobs)
            if (k->param == p)
                return *k;
        ADD_FAILURE() << "no knob on " << velmora::paramTable[p].identifier;
        return *view->knobs.front();
    }
    juce::String textAt(ParamKnob& knob, float value)
    {
        // Writes the store and refreshes at once, instead of waiting for the page's timer to read
        // back.
        store.set(knob.param, value);
        view->refreshFromStore();
        return knob.valueLabel.getText();
    }
};

} // namespace

TEST_F(SimplePage, ValueTextsAtTheirLimitsAndSteps)
{
    using namespace velmora;
    struct Case {
        Param param;
        float value;
        const char* text;
    };
    // Coarse tuning reads 0 st at 24, so 25 is +1 and 23 is -1. The OSC 2 cutoff shows "open" just
    // below the top while 0.5 still reads 632 Hz. Motion rate spans a 50 s period up to 10 Hz. The
    // mix reads the shares of A and B, so 0.3 is 70 | 30.
    const Case cases[] = {
        {osc1Coarse, 24.0f, "0 st"},       {osc1Coarse, 25.0f, "+1 st"},     {osc4Coarse, 23.0f, "-1 st"},
        {osc2FiltCut, 0.999f, "open"},     {osc2FiltCut, 0.5f, "632 Hz"},    {osc2FiltCut, 0.0f, "20 Hz"},
        {vectorMotionRate, 0.0f, "50.0 s"}, {vectorMotionRate, 1.0f, "10.00 Hz"},
        {unisonVoices, 1.0f, "off"},       {unisonVoices, 2.0f, "2 voices"},
        {strMix, 0.0f, "A only"},          {strMix, 1.0f, "B only"},         {strMix, 0.3f, "70 | 30"},
        {strRegister, 0.01f, "8'"},        {strRegister, 0.99f, "4'"},       {strRegister, 0.5f, "8' + 4'"},
        {filterRez, 0.125f, "12 %"},       {filterRez, 0.375f, "38 %"},      // halves to even
        {drive, 0.5f, "12 dB"},            {unisonDetune, 0.5f, "25.0 ct"},
        {filterCut, 0.0f, "15 Hz"},
        {env2T1, 0.0f, "11 ms"},           {env2T4, 1.0f, "40.00 s"},
        {strAttack, 0.0f, "4 ms"},         {strAttack, 1.0f, "8.00 s"},
        {strRelease, 0.0f, "50 ms"},       {strRelease, 0.5f, "2.2 s"},
        {delayTimeL, 0.0f, "0 ms"},        {delayTimeL, 1.0f, "3000 ms"},
        {reverbDecay, 0.0f, "0.3 s"},      {reverbDecay, 1.0f, "20.0 s"},
        {glide, 0.004f, "off"},            {glide, 0.5f, "500 ms"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(textAt(knobFor(c.param), c.value), c.text)
            << velmora::paramTable[c.param].identifier << " at " << c.value;
    // The shape knob shows the engine's own name for shape 3, so the expected text comes from the
    // same function.
    EXPECT_EQ(textAt(knobFor(vectorMotionShape), 3.0f), juce::String(velmora::dsp::motionShapeName(3)));
}

TEST_F(SimplePage, KnobsWriteTheirParameterThenItsPartners)
{
    using namespace velmora;
    struct Case {
        Param knob;
        double value;
        std::vector<std::pair<Param, float>> written;  // the knob's own parameter first
    };
    // Known starting values for the partners that later cases check. Cases share the store and run
    // in order, so the second chorus case relies on the first having switched chorus on.
    store.set(osc1FiltType, 0.0f);
    store.set(chorusOn, 0.0f);
    // The partners follow the knob's value in several ways. Some copy it (L3 to L2, T2 to T3, left
    // to right feedback). Others derive a different value (delay time L 0.5 gives R 0.55). Some
    // set a switch: chorus turns on at 0.02 and off at 0.01. The OSC 1 cutoff sets filter type 1
    // below the top and type 0 when fully open.
    const std::vector<Case> cases = {
        {env2L3, 0.7, {{env2L3, 0.7f}, {env2L2, 0.7f}}},
        {env2T2, 0.4, {{env2T2, 0.4f}, {env2T3, 0.4f}}},
        {env2T4, 0.6, {{env2T4, 0.6f}, {env2T4A, 0.6f}}},
        {chorusDryWet, 0.02, {{chorusDryWet, 0.02f}, {chorusOn, 1.0f}}},
        {chorusDryWet, 0.01, {{chorusDryWet, 0.01f}, {chorusOn, 0.0f}}},
        {delayDryWet, 0.5, {{delayDryWet, 0.5f}, {delayOn, 1.0f}}},
        {delayTimeL, 0.5, {{delayTimeL, 0.5f}, {delayTimeR, 0.55f}}},
        {delayFeedbackL, 0.33, {{delayFeedbackL, 0.33f}, {delayFeedbackR, 0.33f}}},
        {osc1FiltCut, 0.9, {{osc1FiltCut, 0.9f}, {osc1FiltType, 1.0f}}},
        {osc1FiltCut, 1.0, {{osc1FiltCut, 1.0f}, {osc1FiltType, 0.0f}}},
        {filterCut, 0.42, {{filterCut, 0.42f}}},
        {bassGrowl, 0.5, {{bassGrowl, 0.5f}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(velmora::paramTable[c.knob].identifier);
        const Values before = valuesOf(store);
        ParamKnob& knob = knobFor(c.knob);
        knob.slider.setValue(c.value, juce::sendNotificationSync);
        std::set<int> expected;
        for (const auto& [p, v] : c.written) {
            EXPECT_FLOAT_EQ(store.get(p), v) << velmora::paramTable[p].identifier;
            expected.insert(p);
        }
        // Every parameter that changed must be one of the listed ones. A partner that already held
        // its expected value is not in the diff, but the loop above still checks it.
        for (int i : changed(before, valuesOf(store)))
            EXPECT_TRUE(expected.count(i)) << velmora::paramTable[i].identifier << " moved as well";
        EXPECT_EQ(knob.valueLabel.getText(), knob.formatter(c.value));
    }
}

TEST_F(SimplePage, EveryKnobIsLinkedForMidiLearn)
{
    // onRightClick is called directly, without a mouse. All 44 knobs must reach the host with a
    // linked menu, and a set of the same size shows that no parameter has two knobs.
    ASSERT_EQ(view->knobs.size(), 44u);
    std::set<int> params;
    for (ParamKnob* k : view->knobs) {
        k->slider.onRightClick();
        params.insert(k->param);
    }
    EXPECT_EQ(params.size(), 44u) << "no parameter has two knobs";
    ASSERT_EQ(host.menus.size(), 44u);
    for (const auto& [p, linked] : host.menus)
        EXPECT_TRUE(linked) << velmora::paramTable[p].identifier;
    EXPECT_FALSE(params.count(Param::volumeGeneral)) << "VOLUME belongs to the main component";
}

TEST_F(SimplePage, ButtonsWriteOnlyTheirOwnParameter)
{
    using namespace velmora;
    const Values before = valuesOf(store);
    // triggerClick posts its click as a message in JUCE, so the queue is dispatched before reading
    // the store.
    view->filterTypeButtons[2].triggerClick();
    editortest::dispatchPending();
    EXPECT_EQ(store.get(filterType), 2.0f);
    view->filterTypeButtons[3].triggerClick();
    editortest::dispatchPending();
    EXPECT_EQ(store.get(filterType), 3.0f);
    EXPECT_FALSE(view->filterTypeButtons[2].getToggleState()) << "one filter type lit at a time";

    const float punchBefore = store.get(bassPunch);
    view->punchButton.triggerClick();
    editortest::dispatchPending();
    // The punch button flips between 0 and 1. The second click restores the old value, so only
    // filterType is allowed in the diff.
    EXPECT_EQ(store.get(bassPunch), punchBefore > 0.5f ? 0.0f : 1.0f);
    view->punchButton.triggerClick();
    editortest::dispatchPending();
    EXPECT_EQ(store.get(bassPunch), punchBefore);

    auto moved = changed(before, valuesOf(store));
    moved.erase(filterType);
    // The failure message is only built when the check fails, that is, when moved holds at least
    // one element.
    EXPECT_TRUE(moved.empty()) << velmora::paramTable[*moved.begin()].identifier << " moved";

    view->fullEqButton.triggerClick();
    editortest::dispatchPending();
    EXPECT_EQ(eqWindowsOpened, 1);
}

TEST_F(SimplePage, RefreshShowsTheStoreAndWritesNothing)
{
    using namespace velmora;
    store.set(filterType, 1.0f);
    store.set(bassPunch, 1.0f);
    store.set(keyMode, 2.0f);
    store.set(bassSubOctave, 1.0f);
    store.set(osc3Wave, 40.0f);
    store.set(env2L3, 0.9f);  // SUSTAIN away from its partner: a refresh must not link
    store.set(env2L2, 0.1f);
    // Moving the dry/wet knob would switch the chorus on, but a refresh must leave chorusOn at 0.
    store.set(chorusDryWet, 0.5f);
    store.set(chorusOn, 0.0f);
    const Values before = valuesOf(store);
    view->refreshFromStore();
    EXPECT_TRUE(changed(before, valuesOf(store)).empty());

    EXPECT_TRUE(view->filterTypeButtons[1].getToggleState());
    EXPECT_FALSE(view->filterTypeButtons[0].getToggleState());
    EXPECT_TRUE(view->punchButton.getToggleState());
    EXPECT_TRUE(view->keyModeBar->buttons[2]->getToggleState());
    EXPECT_TRUE(view->subOctaveBar->buttons[1]->getToggleState());
    // The combo box item ids run one above the stored wave value, since id 0 means no selection in
    // a JUCE ComboBox.
    EXPECT_EQ(view->waveBoxes[2]->box.getSelectedId(), 41);
    EXPECT_NEAR(view->sustainKnob->slider.getValue(), 0.9, 1e-6);

    // A change below 1e-6 leaves the knob and its text alone.
    ParamKnob& rez = *view->resonanceKnob;
    textAt(rez, 0.5f);
    rez.valueLabel.setText("untouched", juce::dontSendNotification);
    // 4e-7 is below the 1e-6 threshold, so the label keeps the text planted above; the 0.6 step
    // after it proves refresh still works.
    textAt(rez, 0.5f + 4e-7f);
    EXPECT_EQ(rez.valueLabel.getText(), "untouched");
    EXPECT_EQ(textAt(rez, 0.6f), "60 %");
}

TEST_F(SimplePage, HeldKnobIsNotMovedWhileOthersFollowTheTimer)
{
    REQUIRE_DISPLAY();
    editortest::OnScreen screen(host);
    ParamKnob& held = *view->cutoffKnob;
    ParamKnob& other = *view->resonanceKnob;
    const auto centre = held.slider.getLocalBounds().getCentre().toFloat();
    screen.press(held.slider, centre);
    const double heldValue = held.slider.getValue();
    // The cutoff is moved to the far side of the held value, so any read-back into the held knob
    // would show.
    store.set(Param::filterCut, heldValue > 0.5 ? 0.1f : 0.9f);
    store.set(Param::filterRez, 0.77f);

    // The page's own 10 Hz timer does the read-back.
    const auto until = juce::Time::getMillisecondCounter() + 2000;
    // Bounded at two seconds. dispatchPending lets the page's own timer run between checks.
    while (std::abs(other.slider.getValue() - 0.77) > 1e-6 && juce::Time::getMillisecondCounter() < until) {
        juce::Thread::sleep(10);
        editortest::dispatchPending();
    }
    EXPECT_NEAR(other.slider.getValue(), 0.77, 1e-6);
    EXPECT_EQ(held.slider.getValue(), heldValue);
    screen.release(held.slider, centre);
    // After release, an explicit refresh must bring the held knob to the store's value.
    view->refreshFromStore();
    EXPECT_NEAR(held.slider.getValue(), store.get(Param::filterCut), 1e-6);
}

TEST_F(SimplePage, LayoutAtTheMainComponentsSize)
{
    ASSERT_EQ(view->sections.size(), 13u);
    const std::pair<const char*, int> widths[] = {
        {"VECTOR", 240}, {"OSC 1", 219}, {"OSC 2", 219}, {"OSC 3", 219}, {"OSC 4", 227}, {"FILTER", 433},
        {"VOLUME", 404}, {"POWER", 303}, {"MIX", 296}, {"STRINGS", 852}, {"CHARACTER", 513}, {"EFFECTS", 348},
        {"BASS", 279}};
    for (size_t i = 0; i < 13; ++i) {
        EXPECT_TRUE(juce::String(view->sections[i].title).startsWith(widths[i].first)) << view->sections[i].title;
        EXPECT_EQ(view->sections[i].bounds.getWidth(), widths[i].second) << widths[i].first;
    }
    EXPECT_EQ(view->sections[0].bounds.getHeight(), 300);
    EXPECT_EQ(view->sections[5].bounds.getY(), 308);
    EXPECT_EQ(view->sections[8].bounds.getY(), 506);
    // BASS, the last box, fills the bottom-right corner: it ends at the page's width of 1156 (877
    // plus 279) and height of 1052 (664 plus 388).
    EXPECT_EQ(view->sections[12].bounds, juce::Rectangle<int>(877, 664, 279, 388));
    const std::string layers = [&] {
        std::string s;
        for (const auto& section : view->sections)
            s += section.layer;
        return s;
    }();
    // One layer character per section in layout order. Only the ninth (MIX) and twelfth (EFFECTS)
    // boxes are marked + and STRINGS is B.
    EXPECT_EQ(layers, "AAAAAAAA+BA+A");

    // The VECTOR caption needs two lines in its box, so the pad sits one caption line lower and is that much smaller.
    EXPECT_EQ(view->vectorPad->getBounds(), juce::Rectangle<int>(38, 40, 164, 164));
    EXPECT_EQ(view->tuneKnobs[0]->getBounds(), juce::Rectangle<int>(260, 62, 95, 226));
    const juce::Point<int> padOrigins[] = {{100, 690}, {260, 690}, {100, 870}, {260, 870}};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(view->pads[i]->getBounds(), juce::Rectangle<int>(padOrigins[i].x, padOrigins[i].y, 156, 176));
    EXPECT_EQ(view->fullEqButton.getBounds(), juce::Rectangle<int>(769, 672, 90, 20));
    EXPECT_EQ(view->punchButton.getBounds(), juce::Rectangle<int>(1083, 690, 62, 22));
    EXPECT_EQ(view->subOctaveBar->getBounds(), juce::Rectangle<int>(984, 924, 64, 72));

    // A second layout must rebuild the section list to the same 13 entries.
    view->resized();
    EXPECT_EQ(view->sections.size(), 13u) << "a layout replaces the boxes, never appends";
}

TEST_F(SimplePage, PadsKeepASizeAndStandInARowWhenWideAndLow)
{
    // On a small page each pad keeps at least 44 by 64 px. On a wide, low page all four share one
    // row, left to right in pairs.
    view->setSize(260, 260);
    for (auto& pad : view->pads) {
        EXPECT_GE(pad->getWidth(), 44);
        EXPECT_GE(pad->getHeight(), 64);
    }
    view->setSize(2400, 800);
    for (auto& pad : view->pads)
        EXPECT_EQ(pad->getY(), view->pads[0]->getY());
    EXPECT_LT(view->pads[0]->getX(), view->pads[1]->getX());
    EXPECT_LT(view->pads[2]->getX(), view->pads[3]->getX());
}

TEST_F(SimplePage, PaintsOnlyItsBoxes)
{
    // An empty EQ callback and no size yet: the view has laid out nothing.
    SimpleView fresh(store, *engine, [this]() -> const Values& { return baseline; }, {});
    EXPECT_TRUE(fresh.sections.empty()) << "nothing to paint before the first layout";

    const juce::Image image = view->createComponentSnapshot(view->getLocalBounds(), false);
    // The box fill is the theme's background blended 7 % toward its accent. Each channel is
    // allowed 2 levels for rounding.
    const juce::Colour fill = themeColour(0xff1f2025).interpolatedWith(themeColour(0xffa77bd9), 0.07f);
    const juce::Colour inBox = image.getPixelAt(4, 150);  // VECTOR box, left of its content
    EXPECT_NEAR(inBox.getRed(), fill.getRed(), 2);
    EXPECT_NEAR(inBox.getGreen(), fill.getGreen(), 2);
    EXPECT_NEAR(inBox.getBlue(), fill.getBlue(), 2);
    // x 244 lies just right of the 240 px wide VECTOR box. The view leaves that gap transparent.
    EXPECT_EQ(image.getPixelAt(244, 150).getAlpha(), 0) << "the gap between boxes is left to the owner's background";

    fresh.fullEqButton.triggerClick();
    editortest::dispatchPending();  // "FULL EQ..." without a function does nothing
}

TEST_F(SimplePage, PadsCarryTheirListsAndThePresetBaseline)
{
    const char* titles[] = {"TONE", "SPACE", "MOTION", "SHAPE"};
    const std::vector<Param>* lists[] = {&tonePadParams(), &spacePadParams(), &motionPadParams(),
                                         &shapePadParams()};
    ASSERT_EQ(view->pads.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(view->pads[i]->title, titles[i]);
        EXPECT_EQ(view->pads[i]->params, *lists[i]);
        // Compared by address: each pad reads the fixture's baseline through the callback rather
        // than a copy.
        EXPECT_EQ(&view->pads[i]->presetValues(), &baseline);
        view->pads[i]->dotX = 0.9f;
    }
    // centrePads must put every pad's dot back at the centre, from the 0.9 set above.
    view->centrePads();
    for (auto& pad : view->pads)
        EXPECT_EQ(pad->dotX, 0.5f);
}

TEST_F(SimplePage, TooltipsExplainTheBassAndStringControls)
{
    // The glide tooltip is matched in full; the others only by their opening words.
    EXPECT_EQ(view->glideKnob->slider.getTooltip(), "Glide between notes (MONO and LEGATO only).");
    EXPECT_TRUE(view->mixKnob->slider.getTooltip().startsWith("Layer mix: left is the vector sound only (A)"));
    EXPECT_TRUE(view->keyModeBar->buttons[0]->getTooltip().startsWith("POLY: chords."));
    EXPECT_TRUE(view->punchButton.getTooltip().startsWith("A very fast analog-style envelope"));
}
