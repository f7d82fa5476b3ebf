/*
 * Gives the editor tests a private temporary HOME, a display and framework started once per
 * process, a message pump, and mouse and pointer input sent through real X windows. The temporary
 * HOME is made and exported while statics initialise, before any test runs; the gtest environment
 * then opens the display before the GUI initialiser exists and deletes the folder at the end.
 * OnScreen puts a component on the desktop and feeds its peer mouse events stamped with its own
 * clock. Every helper that waits pumps through dispatchPending.
 */
#include "EditorTestSupport.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

bool setUpX11ForEditorTests();
bool warpPointerForEditorTests(int x, int y);
bool readWindowForEditorTests(unsigned long window, int width, int height, unsigned int* out);

namespace juce {
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace editortest {
namespace {

// Theme.txt and every other settings file land under HOME: never the real one.
const juce::File home = [] {
    // mkdtemp rewrites the X's in place, so the pattern must be a writable array and not a string
    // literal.
    char pattern[] = "/tmp/velmora-editor-test-XXXXXX";
    const char* dir = mkdtemp(pattern);
    // Set while statics initialise, so every settings file the framework or editor opens later
    // resolves under this folder.
    setenv("HOME", dir, 1);
    return juce::File(juce::String(dir));
}();

bool displayFound = false;

struct JuceEnvironment : ::testing::Environment {
    void SetUp() override
    {
        displayFound = setUpX11ForEditorTests();
        // Created only after the X setup, so Xlib's thread setup comes before any other Xlib call
        // the framework makes.
        init = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    void TearDown() override
    {
        init.reset();
        home.deleteRecursively();
    }
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> init;
};
// gtest takes ownership of the environment and runs SetUp before the first test and TearDown after
// the last.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new JuceEnvironment);

} // namespace

juce::File testHome() { return home; }
bool haveDisplay() { return displayFound; }

void dispatchPending()
{
    // Stops once nothing is waiting; the cap of 1000 keeps a message that keeps reposting itself
    // from hanging the test.
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue(true); ++i) {
    }
}

bool typeIntoValueBox(juce::Slider& slider, const juce::String& text)
{
    // Showing the box makes the slider's Label child open its TextEditor; the loop below looks for
    // it there.
    slider.showTextBox();
    juce::TextEditor* editor = nullptr;
    for (auto* child : slider.getChildren())
        if (auto* box = dynamic_cast<juce::Label*>(child))
            editor = box->getCurrentTextEditor();
    if (editor == nullptr)
        return false;
    editor->keyPressed(juce::KeyPress(juce::KeyPress::backspaceKey));
    for (const juce::juce_wchar c : text)
        editor->keyPressed(juce::KeyPress(c, juce::ModifierKeys(), c));
    editor->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    dispatchPending();
    return true;
}

void runFor(int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        dispatchPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool runUntil(const std::function<bool()>& condition, int deadlineMilliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMilliseconds);
    // The condition is checked after a pump and before the deadline test, so a condition that
    // holds at the deadline still counts, and a deadline of 0 still checks once.
    for (;;) {
        dispatchPending();
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

OnScreen::OnScreen(juce::Component& c) : component(c)
{
    component.addToDesktop(0);
    component.setVisible(true);
    dispatchPending();
    // Starting point of this window's clock; each send moves it forward instead of reading the
    // real time.
    time = juce::Time::currentTimeMillis();
}

OnScreen::~OnScreen()
{
    component.removeFromDesktop();
    dispatchPending();
}

void OnScreen::send(juce::Component& target, juce::Point<float> p, juce::ModifierKeys mods, int millisecondsLater)
{
    auto* peer = component.getPeer();
    if (peer == nullptr) {
        ADD_FAILURE() << "component has no window";
        return;
    }
    // Far enough apart that two presses never count as a double click unless a test wants one.
    time += millisecondsLater;
    // The peer takes points in the on-screen component's coordinates, so the target's local point
    // is converted into them.
    const auto inPeer = component.getLocalPoint(&target, p);
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, inPeer, mods,
                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
}

void OnScreen::press(juce::Component& target, juce::Point<float> p, juce::ModifierKeys buttons)
{
    send(target, p, juce::ModifierKeys());  // arrive first, as a real pointer does
    send(target, p, buttons);
}

void OnScreen::drag(juce::Component& target, juce::Point<float> p, juce::ModifierKeys buttons)
{
    send(target, p, buttons);
}

void OnScreen::release(juce::Component& target, juce::Point<float> p)
{
    send(target, p, juce::ModifierKeys());
}

void OnScreen::click(juce::Component& target, juce::Point<float> p, juce::ModifierKeys buttons)
{
    press(target, p, buttons);
    release(target, p);
}

void OnScreen::move(juce::Component& target, juce::Point<float> p)
{
    send(target, p, juce::ModifierKeys());
}

void OnScreen::doubleClick(juce::Component& target, juce::Point<float> p)
{
    send(target, p, juce::ModifierKeys());
    for (int i = 0; i < 2; ++i) {
        // A gap of 30 ms keeps the two presses close enough for a double click, while the first
        // move, at the default gap, keeps it apart from any earlier click.
        send(target, p, juce::ModifierKeys::leftButtonModifier, 30);
        send(target, p, juce::ModifierKeys(), 30);
    }
}

void hover(juce::Component& target, juce::Point<int> p)
{
    auto* peer = target.getPeer();
    if (peer == nullptr) {
        ADD_FAILURE() << "component has no window";
        return;
    }
    // The server's pointer goes to the same screen point the event reports, so asking the server
    // where the mouse is gives the same answer.
    const auto screen = target.localPointToGlobal(p);
    warpPointerForEditorTests(screen.x, screen.y);
    dispatchPending();
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse,
                           peer->getComponent().getLocalPoint(&target, p.toFloat()), juce::ModifierKeys(),
                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                           juce::Time::currentTimeMillis());
}

void parkPointer()
{
    // Negative coordinates ask for the screen's bottom-right corner.
    warpPointerForEditorTests(-1, -1);
    dispatchPending();
}

juce::Image shownPixels(juce::Component& onDesktop)
{
    auto* peer = onDesktop.getPeer();
    if (peer == nullptr)
        return {};
    const auto area = peer->getBounds();
    std::vector<unsigned int> pixels(static_cast<size_t>(area.getWidth() * area.getHeight()));
    const auto window = reinterpret_cast<std::uintptr_t>(peer->getNativeHandle());
    if (!readWindowForEditorTests(static_cast<unsigned long>(window), area.getWidth(), area.getHeight(), pixels.data()))
        return {};
    juce::Image image(juce::Image::RGB, area.getWidth(), area.getHeight(), false);
    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
            image.setPixelAt(x, y, juce::Colour(pixels[static_cast<size_t>(y * area.getWidth() + x)] | 0xff000000u));
    return image;
}

Values valuesOf(const velmora::ParamStore& store)
{
    Values v{};
    for (int i = 0; i < velmora::numParams; ++i)
        v[static_cast<size_t>(i)] = store.get(i);
    return v;
}

// Returns the indices, in ascending order, of the parameters whose two values differ.
std::set<int> changed(const Values& before, const Values& after)
{
    std::set<int> out;
    for (int i = 0; i < velmora::numParams; ++i)
        if (before[static_cast<size_t>(i)] != after[static_cast<size_t>(i)])
            out.insert(i);
    return out;
}

} // namespace editortest
