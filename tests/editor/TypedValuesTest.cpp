// A value typed into a slider's value box, as the musician types it: the box is opened, the keys go into it, Return
// closes it, and the store is read. A box that shows a value text ("25 %", "-3.2 dB", "350 ms", a wave's name) reads
// the typed text the way it shows values.
#include "EditorTestSupport.h"

#include "HandEdits.h"
#include "MainComponent.h"
#include "SynthCore.h"
#include "panels/MatrixPanel.h"

#include <memory>

using velmora::Param;

namespace {

// Stands where the plug-in's processor stands: counts the holds the hand opens and closes.
struct CountedHands : HandEdits {
    int holds = 0, letGos = 0;
    void hold(Param) override { ++holds; }
    void letGo(Param) override { ++letGos; }
};

ParamControl* findControl(MainComponent& main, Param p)
{
    for (auto& group : main.controlGroups)
        for (auto& control : group)
            if (control->param == p)
                return control.get();
    return nullptr;
}

// Opens the value box, clears what it shows, types the text key by key and presses Return.
void typeIntoBox(juce::Slider& slider, const juce::String& text)
{
    slider.showTextBox();
    juce::TextEditor* editor = nullptr;
    for (auto* child : slider.getChildren())
        if (auto* box = dynamic_cast<juce::Label*>(child))
            editor = box->getCurrentTextEditor();
    ASSERT_NE(editor, nullptr) << "the value box did not open";
    editor->keyPressed(juce::KeyPress(juce::KeyPress::backspaceKey));
    for (const juce::juce_wchar c : text)
        editor->keyPressed(juce::KeyPress(c, juce::ModifierKeys(), c));
    editor->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    editortest::dispatchPending();
}

struct TypedValues : ::testing::Test {
    std::unique_ptr<SynthCore> core = std::make_unique<SynthCore>(true);
    std::unique_ptr<MainComponent> main;
    std::unique_ptr<MatrixPanel> matrix;
    CountedHands hands;

    void SetUp() override
    {
        main = std::make_unique<MainComponent>(*core);
        main->showAdvanced(true);
        matrix = std::make_unique<MatrixPanel>(*core->engine);
        HandEdits::serve(store(), &hands);
    }
    void TearDown() override
    {
        HandEdits::withdraw(store());
        matrix.reset();
        main.reset();
        editortest::dispatchPending();
        core.reset();
    }

    velmora::ParamStore& store() { return core->engine->params; }

    ParamControl* control(Param p)
    {
        if (ParamControl* c = findControl(*main, p))
            return c;
        for (auto& c : matrix->lfoControls)
            if (c->param == p)
                return c.get();
        return nullptr;
    }
};

} // namespace

TEST_F(TypedValues, ABoxReadsWhatIsTypedTheWayItShowsValues)
{
    struct Case {
        Param param;
        float before;
        const char* typed;
        float expected;
        float tolerance;  // half the width of the steps that read alike, where the law shows a stretch as one text
    };
    const Case cases[] = {
        // Percentages.
        {velmora::reverbMix, 0.0f, "37", 0.37f, 0.0f},
        {velmora::reverbMix, 0.0f, "37 %", 0.37f, 0.0f},
        {velmora::reverbMix, 0.5f, "100%", 1.0f, 0.0f},
        {velmora::reverbMix, 0.5f, "0", 0.0f, 0.0f},
        {velmora::reverbMix, 0.372f, "37", 0.372f, 0.0f},  // what the box shows already: nothing moves
        // Decibels, and silence.
        {velmora::volumeGeneral, 0.3f, "0", 0.75f, 0.0f},
        {velmora::volumeGeneral, 0.3f, "-24", 0.063f, 0.0f},
        {velmora::volumeGeneral, 0.3f, "-6 dB", 0.5f, 0.002f},
        {velmora::volumeGeneral, 0.3f, "-inf", 0.0f, 0.0f},
        {velmora::volumeGeneral, 0.3f, "-INF dB", 0.0f, 0.0f},
        // Envelope times in the box's milliseconds, or in seconds.
        {velmora::env1T1, 0.0f, "350 ms", 0.305f, 0.0f},
        {velmora::env1T1, 0.0f, "350", 0.305f, 0.0f},
        {velmora::env1T1, 0.0f, "1.2 s", 0.467f, 0.0f},
        // The cutoff shows a stretch of the slider as one frequency.
        {velmora::filterCut, 0.0f, "1.2 kHz", 0.545f, 0.005f},
        {velmora::filterCut, 0.0f, "800 Hz", 0.495f, 0.005f},
        // Seconds per cycle for slow rates, Hz for fast ones, whichever the box shows now.
        {velmora::vectorMotionRate, 0.0f, "5", 0.3705f, 0.002f},
        {velmora::vectorMotionRate, 0.0f, "5 s", 0.3705f, 0.002f},
        {velmora::vectorMotionRate, 0.0f, "2 Hz", 0.741f, 0.001f},
        {velmora::vectorMotionRate, 1.0f, "2", 0.741f, 0.001f},
        // Names and numbered names.
        {velmora::osc1Wave, 0.0f, "127 noise", 95.0f, 0.0f},
        {velmora::osc1Wave, 0.0f, "40", 8.0f, 0.0f},
        {velmora::filterType, 0.0f, "notch", 3.0f, 0.0f},
        {velmora::env1LoopMode, 0.0f, "PING L3-L1", 5.0f, 0.0f},
        {velmora::env1Repeat, 3.0f, "inf", 0.0f, 0.0f},
        {velmora::lfo1Wave, 0.0f, "Saw Down", 0.75f, 0.0f},
        {velmora::lfo1Wave, 0.5f, "triangle", 0.0f, 0.0f},
        // Semitones and cents.
        {velmora::osc1Coarse, 24.0f, "-12 st", 12.0f, 0.0f},
        {velmora::osc1Coarse, 24.0f, "7", 31.0f, 0.0f},
        {velmora::osc1Fine, 0.0f, "+50.7 c", 0.5f, 0.001f},
        // What no step reads as leaves the value.
        {velmora::reverbMix, 0.25f, "abc", 0.25f, 0.0f},
        {velmora::reverbMix, 0.25f, "37 dB", 0.25f, 0.0f},
        {velmora::reverbMix, 0.25f, "", 0.25f, 0.0f},
        {velmora::reverbMix, 0.25f, "inf", 0.25f, 0.0f},
        {velmora::lfo1Sync, 0.0f, "0", 0.0f, 0.0f},  // a box showing "off" has no unit for a bare number
        // A box without a value text reads a plain number in the parameter's own range.
        {velmora::env1L1, 0.0f, "0.3", 0.3f, 0.0f},
    };

    for (const auto& c : cases) {
        ParamControl* box = control(c.param);
        ASSERT_NE(box, nullptr) << velmora::paramTable[c.param].identifier;
        store().set(c.param, c.before);
        box->syncFromStore();
        const juce::String shownBefore = box->slider.getTextFromValue(box->slider.getValue());
        hands.holds = hands.letGos = 0;

        typeIntoBox(box->slider, c.typed);

        const float got = store().get(c.param);
        SCOPED_TRACE(juce::String(velmora::paramTable[c.param].identifier) + " showing \"" + shownBefore
                     + "\", typed \"" + c.typed + "\", now showing \""
                     + box->slider.getTextFromValue(box->slider.getValue()) + "\"");
        EXPECT_NEAR(got, c.expected, c.tolerance + 1e-6f);
        // A typed value is one gesture for the host; no value, no gesture.
        const int gestures = got != c.before ? 1 : 0;
        EXPECT_EQ(hands.holds, gestures);
        EXPECT_EQ(hands.letGos, gestures);
    }
}
