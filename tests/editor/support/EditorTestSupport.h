#pragma once
// Shared by the editor tests: a private HOME, the framework initialised once per process (after X is set up),
// pumping the message queue, and mouse events delivered through a real window under Xvfb.
#include "Params.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <set>

#include <gtest/gtest.h>

namespace editortest {

// The HOME the tests run in (a fresh temporary folder); set before the framework starts.
juce::File testHome();
// True when an X display was reachable (the tests run under xvfb-run).
bool haveDisplay();
// Runs the posted messages (callAsync and the like) that are waiting now.
void dispatchPending();
// Pumps the message loop in real time for a while, so that timers (the tooltip's, the pads') get their turns.
void runFor(int milliseconds);
// Pumps the message loop until the condition holds, or until the deadline has passed (a machine busy with other
// work runs timers and paints late, so a test waits for what it checks rather than for a time). True when it held.
bool runUntil(const std::function<bool()>& condition, int deadlineMilliseconds = 10000);

// Hovers the mouse over a point of any component in a window on screen (a dialog window's content, say): the
// server's pointer goes there and the window is told of the move, as when a user moves the mouse.
void hover(juce::Component& target, juce::Point<int> p);
// Parks the server's pointer in the far corner again, out of every test window.
void parkPointer();

// What the X server shows in the window of a component on the desktop right now: the pixels its last paints left
// there, which a snapshot (a painting made afresh) would hide. Invalid when the window cannot be read.
juce::Image shownPixels(juce::Component& onDesktop);

// Types into a slider's value box as the musician does: opens the box, clears what it shows, types the text key by
// key into its text editor and presses Return. False when the box did not open.
bool typeIntoValueBox(juce::Slider& slider, const juce::String& text);

// Every parameter's value in a store, and which of them differ between two such snapshots.
using Values = std::array<float, velmora::numParams>;
Values valuesOf(const velmora::ParamStore& store);
std::set<int> changed(const Values& before, const Values& after);

// Puts a component on the desktop for real mouse input; removes it again when destroyed.
class OnScreen {
public:
    explicit OnScreen(juce::Component& c);
    ~OnScreen();
    // Mouse events at a point of the given component (any descendant of the one on screen).
    void press(juce::Component& target, juce::Point<float> p, juce::ModifierKeys buttons = juce::ModifierKeys::leftButtonModifier);
    void drag(juce::Component& target, juce::Point<float> p, juce::ModifierKeys buttons = juce::ModifierKeys::leftButtonModifier);
    void release(juce::Component& target, juce::Point<float> p);
    void click(juce::Component& target, juce::Point<float> p, juce::ModifierKeys buttons = juce::ModifierKeys::leftButtonModifier);
    void move(juce::Component& target, juce::Point<float> p);
    void doubleClick(juce::Component& target, juce::Point<float> p);

private:
    void send(juce::Component& target, juce::Point<float> p, juce::ModifierKeys mods, int millisecondsLater = 1000);
    juce::Component& component;
    juce::int64 time = 0;
};

} // namespace editortest

#define REQUIRE_DISPLAY()                                                      \
    do {                                                                       \
        if (!editortest::haveDisplay())                                        \
            GTEST_SKIP() << "needs an X display (run under xvfb-run)";         \
    } while (false)
