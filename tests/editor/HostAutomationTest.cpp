// What an open editor shows while the host moves parameters (automation, the DAW's own controls): the store follows
// the host at once and the editor never hears of it, so every display has to find the change itself. Judged on the
// pixels the X server shows in the window, which a snapshot, painting everything afresh, would not reveal.
#include "EditorTestSupport.h"

#include "MainComponent.h"
#include "MidiLearn.h"
#include "SynthCore.h"
#include "Theme.h"
#include "VelmoraProcessor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

using velmora::Param;

namespace {

constexpr int settleMs = 400;
// The displays look every 100 ms; the rest is margin for a machine busy with other tests, where a timer can run late.
constexpr int followMs = 500;

// Paints nothing and counts the paints of the window region under it: any painting there paints it too.
struct PaintCounter : juce::Component {
    PaintCounter() { setInterceptsMouseClicks(false, false); }
    void paint(juce::Graphics&) override { ++paints; }
    int paints = 0;
};

// A main component on the processor's core in a window of its own. The design height is more than the test screen's,
// and a window must lie wholly on the screen to be read, so the window shows the simple page's top part, or the
// advanced page from advancedTop down.
struct EditorWindow {
    static constexpr int height = 1040;

    EditorWindow(SynthCore& core, bool advanced)
    {
        main = std::make_unique<MainComponent>(core);
        main->showAdvanced(advanced);
        frame.setSize(MainComponent::designWidth, height);
        frame.addAndMakeVisible(*main);
        main->setTopLeftPosition(0, -(advanced ? advancedTop : 0));
        frame.addAndMakeVisible(counter);
        counter.setBounds(frame.getLocalBounds());
        screen = std::make_unique<editortest::OnScreen>(frame);
        editortest::runFor(settleMs);
    }

    // The advanced page's envelopes, vector section, effects and voice pans all lie below it.
    static constexpr int advancedTop = MainComponent::designHeight - height;

    juce::Component frame;
    std::unique_ptr<MainComponent> main;
    PaintCounter counter;
    std::unique_ptr<editortest::OnScreen> screen;
};

// Pixels whose colours differ by more than the renderer's rounding. A region repainted on its own is drawn at another
// origin than in a whole-window paint, and the anti-aliased edges of a rounded corner can come out a few levels
// apart; a display left stale differs by whole shapes and glyphs.
int differingPixels(const juce::Image& a, const juce::Image& b)
{
    constexpr int roundingLevels = 8;
    const auto apart = [](juce::Colour p, juce::Colour q) {
        return std::max({std::abs(p.getRed() - q.getRed()), std::abs(p.getGreen() - q.getGreen()),
                         std::abs(p.getBlue() - q.getBlue())})
               > roundingLevels;
    };
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            count += apart(a.getPixelAt(x, y), b.getPixelAt(x, y)) ? 1 : 0;
    return count;
}

// The paints something set off have all come once none has come for a while: for 300 ms, and for 60 turns of the
// message loop, since on a busy machine the process may not run at all for longer than that (the window's first
// paint, or the last of a change's, then comes long after the change). Repaints the window has asked for are made
// at once on every turn. False when the window never painted or never fell quiet.
bool paintsSettle(PaintCounter& counter)
{
    using clock = std::chrono::steady_clock;
    int seen = 0, quietTurns = 0;
    auto since = clock::now();
    return editortest::runUntil([&] {
        if (auto* peer = counter.getPeer())
            peer->performAnyPendingRepaintsNow();
        if (counter.paints != seen) {
            seen = counter.paints;
            since = clock::now();
            quietTurns = 0;
        }
        return seen > 0 && ++quietTurns >= 60 && clock::now() - since >= std::chrono::milliseconds(300);
    });
}

class HostAutomation : public ::testing::Test {
protected:
    void SetUp() override
    {
        MidiLearn::defaultSettingsFile().deleteFile();
        selectTheme(0);
        processor = std::make_unique<VelmoraProcessor>();
    }
    void TearDown() override
    {
        editortest::dispatchPending();
        processor.reset();
    }

    SynthCore& core() { return processor->core; }

    // As the host's automation does: the processor's parameter is set and its listener writes the store.
    void hostSets(Param param, float value)
    {
        for (const auto& [hostParam, p] : processor->hostParams)
            if (p == param)
                hostParam->setValueNotifyingHost(hostParam->convertTo0to1(value));
    }

    std::unique_ptr<VelmoraProcessor> processor;
};

} // namespace

TEST_F(HostAutomation, AnOpenEditorShowsWhatAFreshOneShows)
{
    REQUIRE_DISPLAY();
    struct Case {
        const char* name;
        bool advanced;
        std::vector<std::pair<Param, float>> moves;
    };
    const Case cases[] = {
        {"vector pad X/Y, simple page", false, {{velmora::vectorX, 0.85f}, {velmora::vectorY, 0.2f}}},
        {"vector pad X/Y, advanced page", true, {{velmora::vectorX, 0.85f}, {velmora::vectorY, 0.2f}}},
        {"ENV2 T1", true, {{velmora::env2T1, 0.9f}}},
        {"vector envelope point P2 X", true, {{velmora::vectorPX2, 0.25f}}},
        {"voice pan 5", true, {{velmora::voicePan5, 0.1f}}},
        {"VECTOR ENVELOPE ON", true, {{velmora::vectorEnvOn, 1.0f}}},
        {"delay SYNC, which the TIME texts read", true, {{velmora::delaySync, 1.0f}}},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // What a fresh editor shows of the case's values.
        juce::Image expected;
        {
            processor = std::make_unique<VelmoraProcessor>();
            for (const auto& [param, value] : c.moves)
                hostSets(param, value);
            EditorWindow fresh(core(), c.advanced);
            ASSERT_TRUE(paintsSettle(fresh.counter));
            expected = editortest::shownPixels(fresh.frame);
        }

        processor = std::make_unique<VelmoraProcessor>();  // every value at its default, none at the case's
        EditorWindow open(core(), c.advanced);
        ASSERT_TRUE(paintsSettle(open.counter));
        for (const auto& [param, value] : c.moves)
            hostSets(param, value);
        for (const auto& [param, value] : c.moves)
            ASSERT_EQ(core().engine->params.get(param), value) << "the store follows the host";

        // The displays look every 100 ms; on a busy machine a timer runs late, so the open editor gets until the
        // deadline to show what the fresh one shows.
        int differing = -1;
        auto lastLook = std::chrono::steady_clock::now() - std::chrono::seconds(1);
        editortest::runUntil([&] {
            if (std::chrono::steady_clock::now() - lastLook < std::chrono::milliseconds(100))
                return false;
            lastLook = std::chrono::steady_clock::now();
            const juce::Image shown = editortest::shownPixels(open.frame);
            differing = shown.isValid() && expected.isValid() ? differingPixels(shown, expected) : -1;
            return differing == 0;
        });
        std::cout << c.name << ": " << differing << " pixels differ from a fresh editor\n";
        ASSERT_NE(differing, -1) << "the window's pixels could not be read";
        EXPECT_EQ(differing, 0);
    }
}

TEST_F(HostAutomation, AControlTheUserHoldsIsNotMovedWhileItsNeighbourFollows)
{
    REQUIRE_DISPLAY();
    EditorWindow open(core(), true);
    MainComponent& main = *open.main;
    auto& env2 = main.controlGroups[MainComponent::env2Group];
    const auto slider = [&env2](Param p) -> juce::Slider& {
        for (auto& control : env2)
            if (control->param == p)
                return control->slider;
        throw std::logic_error("no such ENV2 control");
    };
    struct Held {
        const char* name;
        juce::Component& target;  // pressed at its centre and held
        Param held, neighbour;
        std::function<double(Param)> shown;
    };
    const Held cases[] = {
        {"ENV2 T1 slider", slider(velmora::env2T1), velmora::env2T1, velmora::env2T2,
         [&](Param p) { return slider(p).getValue(); }},
        {"voice 5 pan cell", main.panStrip->cells[4], velmora::voicePan5, velmora::voicePan6,
         [&](Param p) { return (double) main.panStrip->cells[(size_t) (p - velmora::voicePan1)].value; }},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto centre = c.target.getLocalBounds().getCentre().toFloat();
        open.screen->press(c.target, centre);
        const double held = c.shown(c.held);
        ASSERT_FLOAT_EQ((float) held, core().engine->params.get(c.held)) << "the press itself sets the value";
        hostSets(c.held, held > 0.5 ? 0.1f : 0.9f);
        hostSets(c.neighbour, 0.77f);
        EXPECT_TRUE(editortest::runUntil([&] { return std::abs(c.shown(c.neighbour) - 0.77) < 1e-3; }))
            << "the neighbour follows the host";
        editortest::runFor(followMs);  // the read-back's turns, in which the held control must stay put
        EXPECT_EQ(c.shown(c.held), held) << "held under the mouse";

        open.screen->release(c.target, centre);
        EXPECT_TRUE(editortest::runUntil(
            [&] { return std::abs(c.shown(c.held) - core().engine->params.get(c.held)) < 1e-3; }))
            << "followed once let go";
    }
}

// The read-back compares values; it must not repaint what did not move.
TEST_F(HostAutomation, AnIdleEditorPaintsNothing)
{
    REQUIRE_DISPLAY();
    for (const bool advanced : {false, true}) {
        SCOPED_TRACE(advanced ? "advanced page" : "simple page");
        EditorWindow open(core(), advanced);
        ASSERT_TRUE(paintsSettle(open.counter)) << "the window shows itself, then is quiet";
        open.counter.paints = 0;
        editortest::runFor(1000);
        EXPECT_EQ(open.counter.paints, 0);

        hostSets(velmora::vectorX, advanced ? 0.7f : 0.3f);
        ASSERT_TRUE(paintsSettle(open.counter)) << "the pad follows the host, then is quiet";
        open.counter.paints = 0;
        editortest::runFor(1000);
        EXPECT_EQ(open.counter.paints, 0) << "and stays quiet";
    }
}
