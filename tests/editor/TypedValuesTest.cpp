// A value typed into a slider's value box, as the musician types it: the box is opened, the keys go into it, Return
// closes it, and the store is read. A box that shows a value text ("25 %", "-3.2 dB", "350 ms", a wave's name) reads
// the typed text the way it shows values.
#include "EditorTestSupport.h"

#include "HandEdits.h"
#include "MainComponent.h"
#include "SynthCore.h"
#include "panels/MatrixPanel.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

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
    ASSERT_TRUE(editortest::typeIntoValueBox(slider, text)) << "the value box did not open";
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
        for (auto& c : matrix->amountControls)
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

namespace {

// One typed text and what the box must make of it: the value it lands on (NaN: not asked), or the text the box then
// shows (empty: not asked). A text the box cannot read leaves the value before, and the box shows that value again.
struct Typed {
    Param param;
    float before;
    const char* typed;
    float expected;
    const char* shows = "";
    float tolerance = 0.0f;
};

constexpr float anyValue = std::numeric_limits<float>::quiet_NaN();

} // namespace

// Types every case into the box and checks the value, the text the box shows after Return and the host's gestures.
// Each case is printed as a row (box, shown before, typed, value before, value after, shown after).
static void typeAll(TypedValues& t, const std::vector<Typed>& cases)
{
    for (const auto& c : cases) {
        ParamControl* box = t.control(c.param);
        ASSERT_NE(box, nullptr) << velmora::paramTable[c.param].identifier;
        t.store().set(c.param, c.before);
        box->syncFromStore();
        const juce::String shownBefore = box->slider.getTextFromValue(box->slider.getValue());
        t.hands.holds = t.hands.letGos = 0;

        typeIntoBox(box->slider, c.typed);

        const float got = t.store().get(c.param);
        juce::String inTheBox;
        for (auto* child : box->slider.getChildren())
            if (auto* label = dynamic_cast<juce::Label*>(child))
                inTheBox = label->getText();
        std::printf("| %s | %s | \"%s\" | %.4f | %.4f | %s |\n", velmora::paramTable[c.param].identifier,
                    shownBefore.toRawUTF8(), c.typed, c.before, got, inTheBox.toRawUTF8());
        SCOPED_TRACE(juce::String(velmora::paramTable[c.param].identifier) + " showing \"" + shownBefore
                     + "\", typed \"" + c.typed + "\", now " + juce::String(got, 4) + " showing \"" + inTheBox + "\"");
        if (!std::isnan(c.expected)) {
            EXPECT_NEAR(got, c.expected, c.tolerance + 1e-6f);
        }
        if (c.shows[0] != '\0') {
            EXPECT_EQ(inTheBox, juce::String(c.shows));
        }
        // Whatever was typed, the box shows the value the store holds, not the typing.
        EXPECT_EQ(inTheBox, box->slider.getTextFromValue(got));
        const int gestures = got != c.before ? 1 : 0;
        EXPECT_EQ(t.hands.holds, gestures);
        EXPECT_EQ(t.hands.letGos, gestures);
    }
}

TEST_F(TypedValues, APlainNumberTakesADecimalCommaAndNothingElse)
{
    typeAll(*this, {
        // Boxes showing the slider's own number.
        {velmora::env1L1, 0.5f, "0,3", 0.3f},
        {velmora::env1L1, 0.5f, "0.3", 0.3f},
        {velmora::env1L1, 0.5f, "+0,25", 0.25f},
        {velmora::env1L1, 0.5f, "1,5", 1.0f},  // past the range: its end, as a point would
        {velmora::env1L1, 0.5f, "-0,25", 0.0f},
        {velmora::env1L1, 0.5f, "abc", 0.5f},
        {velmora::env1L1, 0.5f, "0,3 x", 0.5f},
        {velmora::env1L1, 0.5f, "1e3", 0.5f},
        {velmora::env1L1, 0.5f, ",", 0.5f},
        {velmora::matrixAmount3, 0.5f, "0,8", 0.9f, "0.80"},  // shown as 2A - 1
        // Boxes showing a number of their own law.
        {velmora::filterRez, 0.2f, "0,75", anyValue, "0.75"},
        {velmora::filterRez, 0.2f, "0.75", anyValue, "0.75"},
        {velmora::filterRez, 0.2f, "zero", 0.2f},
        {velmora::chorusDepth, 0.6f, "0,2", anyValue, "0.200"},
        {velmora::matrixAmount1, 0.2f, "LFO amp 0,5", 0.5f},
        {velmora::matrixAmount1, 0.2f, "0,5", 0.5f},
    });
}

TEST_F(TypedValues, APercentageTakesADecimalComma)
{
    typeAll(*this, {
        {velmora::reverbMix, 0.25f, "37", 0.37f},
        {velmora::reverbMix, 0.25f, "37,5 %", 0.375f},
        {velmora::reverbMix, 0.25f, "37,5", 0.375f},
        {velmora::reverbMix, 0.25f, "37.5%", 0.375f},
        {velmora::reverbMix, 0.25f, "0,5 %", 0.005f},
        {velmora::reverbMix, 0.25f, "150 %", 1.0f},
        {velmora::reverbMix, 0.25f, "-5", 0.0f},
        {velmora::reverbMix, 0.25f, "half", 0.25f},
        {velmora::reverbMix, 0.25f, "1e3", 0.25f},
        {velmora::reverbMix, 0.25f, "37,5 dB", 0.25f},
    });
}

TEST_F(TypedValues, DecibelsTakeADecimalComma)
{
    typeAll(*this, {
        {velmora::volumeGeneral, 0.3f, "-6,5 dB", anyValue, "-6.5 dB"},
        {velmora::volumeGeneral, 0.3f, "-6,5", anyValue, "-6.5 dB"},
        {velmora::volumeGeneral, 0.3f, "-6.5", anyValue, "-6.5 dB"},
        {velmora::volumeGeneral, 0.3f, "0,0", 0.75f},
        {velmora::volumeGeneral, 0.3f, "+20 dB", 1.0f},
        {velmora::volumeGeneral, 0.3f, "loud", 0.3f},
        {velmora::volumeGeneral, 0.3f, "-6,5 ms", 0.3f},
    });
}

TEST_F(TypedValues, ATimeTakesADecimalComma)
{
    typeAll(*this, {
        {velmora::env1T1, 0.0f, "350 ms", 0.305f},
        {velmora::env1T1, 0.0f, "350,0", 0.305f},
        {velmora::env1T1, 0.0f, "0,35 s", 0.305f},
        {velmora::env1T1, 0.0f, "1,2 s", 0.467f},
        {velmora::env1T1, 0.1f, "1e3", 0.1f},
        {velmora::env1T1, 0.1f, "soon", 0.1f},
        {velmora::reverbPredelay, 0.0f, "12,5 ms", 0.0625f, "", 0.001f},
        {velmora::reverbDecay, 0.0f, "2,5 s", anyValue, "2.5 s"},
    });
}

TEST_F(TypedValues, ARateTakesADecimalComma)
{
    typeAll(*this, {
        {velmora::chorusRate, 0.0f, "0,5 Hz", anyValue, "0.500 Hz"},
        {velmora::lfo1Rate, 0.0f, "1,5 Hz", anyValue, "1.502 Hz"},  // no step of the slider shows 1.500 Hz
        {velmora::vectorMotionRate, 0.0f, "2,5", anyValue, "2.5 s/cycle"},
        {velmora::vectorMotionRate, 0.0f, "2,5 Hz", anyValue, "2.50 Hz"},
        {velmora::vectorMotionRate, 0.0f, "fast", 0.0f},
    });
}

TEST_F(TypedValues, AWaveListTakesANameAsShownOrItsLeadingNumber)
{
    typeAll(*this, {
        {velmora::osc1Wave, 10.0f, "SAW 13", 12.0f, "44 SAW 13"},
        {velmora::osc1Wave, 10.0f, "saw13", 12.0f, "44 SAW 13"},
        {velmora::osc1Wave, 10.0f, "Pulse 2", 32.0f, "64 PULSE 2"},
        {velmora::osc1Wave, 10.0f, "64 pulse 2", 32.0f},
        {velmora::osc1Wave, 10.0f, "noise", 95.0f},
        {velmora::osc1Wave, 10.0f, "32", 0.0f, "32 SINE 0"},
        {velmora::osc1Wave, 10.0f, "127", 95.0f},
        {velmora::osc1Wave, 10.0f, "200", 95.0f},  // past the list: its end, as today
        {velmora::osc1Wave, 10.0f, "1e3", 10.0f},
        {velmora::osc1Wave, 10.0f, "0x10", 10.0f},
        {velmora::osc1Wave, 10.0f, "SAW", 10.0f},
        {velmora::osc1Wave, 10.0f, "SAW 99", 10.0f},
    });
}

TEST_F(TypedValues, AChoiceTakesItsNameAsShown)
{
    typeAll(*this, {
        {velmora::filterType, 0.0f, "Notch", 3.0f},
        {velmora::filterType, 0.0f, "n o t c h", 3.0f},
        {velmora::filterType, 0.0f, "hp", 1.0f},
        {velmora::filterType, 0.0f, "2", 0.0f},  // the types are not numbered
        {velmora::filterType, 0.0f, "band", 0.0f},
        {velmora::chorusType, 0.0f, "2", anyValue, "2 tap pair(s)"},
        {velmora::chorusType, 0.0f, "tap pair(s)", 0.0f},  // every entry's name
        {velmora::chorusOn, 0.0f, "on", 1.0f},
        {velmora::lfo1Sync, 0.0f, "ON", 1.0f},  // shown "ON (120 BPM)"
        {velmora::env1LoopMode, 2.0f, "off", 0.0f},  // shown "OFF (sustain L3)"
        {velmora::env1LoopMode, 0.0f, "ping l3-l1", 5.0f},
        {velmora::vectorMotionShape, 0.0f, "figure 8", 1.0f},
        {velmora::vectorMotionShape, 0.0f, "figure 7", 0.0f},
        {velmora::lfo1Wave, 0.0f, "saw down", 0.75f},
    });
}

// The matrix window's test sliders stand for the mod wheel and aftertouch: a plain number, never a host value.
TEST_F(TypedValues, TheMatrixTestSlidersTakeADecimalComma)
{
    juce::Slider& wheel = matrix->testSliders[0];
    const std::pair<const char*, float> cases[] = {{"0,4", 0.4f}, {"abc", 0.4f}, {"0.65", 0.65f}, {"2", 1.0f}};
    for (const auto& [typed, expected] : cases) {
        SCOPED_TRACE(typed);
        typeIntoBox(wheel, typed);
        EXPECT_NEAR(core->engine->modWheel.load(), expected, 1e-6f);
    }
}
