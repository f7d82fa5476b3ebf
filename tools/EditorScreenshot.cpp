// velmora_screenshot <folder>: opens the real editor on the X display (run it under xvfb-run, as tools/screenshot.sh
// does) at scale 1 and writes the pictures the README shows: editor.png (the simple page) and editor-advanced.png (the
// advanced page), each with a factory sound loaded from the preset menu and a chord held on the on-screen keyboard,
// taken once the editor has settled (its timers have brought every control in line with the sound). Every file is
// read back and checked. The settings files (Theme.txt and the others) go to a private HOME, so the
// pictures show the first theme whatever the user chose.
#include "FactoryPresets.h"
#include "MainComponent.h"
#include "Theme.h"
#include "VelmoraEditor.h"
#include "VelmoraProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <thread>

// From the editor tests' X set-up: ignores the errors of a server without a window manager and parks the pointer
// in the screen's far corner, outside the window, so that no control is hovered. False without a display.
bool setUpX11ForEditorTests();

namespace juce {
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace {

struct Shot {
    const char* file;
    bool advanced;
};

const Shot shots[] = {
    { "editor.png", false },
    { "editor-advanced.png", true },
};

constexpr const char* shownPreset = "PAD   Evolving Vector";
constexpr int heldKeys[] = { 48, 55, 60, 64 };

void dispatchPending()
{
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue(true); ++i) {
    }
}

// Runs the message loop in real time, so that the editor's timers get their turns: the pads' (60 Hz) show the MOTION
// state of the sound, the pages' read-back (10 Hz) every value.
void settle()
{
    constexpr auto settleTime = std::chrono::milliseconds(400);
    const auto end = std::chrono::steady_clock::now() + settleTime;
    while (std::chrono::steady_clock::now() < end) {
        dispatchPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// True when every vector pad's MOTION button shows what the sound holds.
bool motionButtonsSettled(MainComponent& main)
{
    const bool on = main.store().get(velmora::vectorMotionOn) > 0.5f;
    for (const VectorPad* pad : {main.vectorPad.get(), main.simpleView->vectorPad.get()})
        if (pad != nullptr && pad->motionButton.getToggleState() != on)
            return false;
    return true;
}

int presetId(const char* name)
{
    for (int k = 0; k < numFactoryPresets; ++k)
        if (std::strcmp(factoryPresets[k].name, name) == 0)
            return k + 1;
    return 0;
}

bool writeShot(const juce::File& file, bool advanced)
{
    VelmoraProcessor processor;
    processor.uiScale = 1.0f;
    auto editor = std::make_unique<VelmoraEditor>(processor, processor.core, &processor.uiScale);
    // The editor opens no larger than the screen holds; the pictures show it at its design size on any screen.
    editor->setSize(MainComponent::designWidth, MainComponent::designHeight);
    MainComponent& main = *editor->mainComponent;

    // The way a musician picks a sound: the editor's preset menu.
    main.presetBox.setSelectedId(presetId(shownPreset), juce::sendNotificationSync);
    main.showAdvanced(advanced);
    for (int key : heldKeys)
        main.keyboardState->noteOn(1, key, 0.8f);

    editor->setTopLeftPosition(0, 0);
    editor->addToDesktop(0);
    editor->setVisible(true);
    settle();
    if (!motionButtonsSettled(main)) {
        std::cerr << file.getFullPathName() << ": the MOTION button does not show the sound's MOTION yet" << std::endl;
        return false;
    }

    const juce::Image image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f)
                                  .convertedToFormat(juce::Image::RGB);
    const int width = editor->getWidth(), height = editor->getHeight();

    editor->removeFromDesktop();
    processor.editorBeingDeleted(editor.get());
    editor.reset();
    dispatchPending();

    file.deleteFile();
    {
        juce::FileOutputStream out(file);
        juce::PNGImageFormat png;
        if (!out.openedOk() || !png.writeImageToStream(image, out)) {
            std::cerr << "cannot write " << file.getFullPathName() << std::endl;
            return false;
        }
    }
    const juce::Image back = juce::ImageFileFormat::loadFrom(file);
    if (back.getWidth() != width || back.getHeight() != height || width != MainComponent::designWidth
        || height != MainComponent::designHeight) {
        std::cerr << file.getFullPathName() << ": read back as " << back.getWidth() << " x " << back.getHeight()
                  << ", expected the editor at scale 1 (" << MainComponent::designWidth << " x "
                  << MainComponent::designHeight << ")" << std::endl;
        return false;
    }
    std::cout << "wrote " << file.getFullPathName() << " (" << width << " x " << height << ")" << std::endl;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: velmora_screenshot <folder>   (needs an X display: run it under xvfb-run)" << std::endl;
        return 2;
    }
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);

    // Theme.txt, Settings.xml, mutate.txt and the user presets are looked up below HOME: use an empty one.
    char pattern[] = "/tmp/velmora-screenshot-XXXXXX";
    const char* home = mkdtemp(pattern);
    if (home == nullptr) {
        std::cerr << "cannot create a private HOME" << std::endl;
        return 1;
    }
    setenv("HOME", home, 1);

    bool ok = setUpX11ForEditorTests();
    if (!ok)
        std::cerr << "no X display: run under xvfb-run" << std::endl;
    if (ok) {
        juce::ScopedJuceInitialiser_GUI gui;
        if (presetId(shownPreset) == 0) {
            std::cerr << "no factory preset named \"" << shownPreset << "\"" << std::endl;
            ok = false;
        } else {
            folder.createDirectory();
            selectTheme(0);
            for (const Shot& shot : shots)
                ok = writeShot(folder.getChildFile(shot.file), shot.advanced) && ok;
        }
    }
    juce::File(juce::String(home)).deleteRecursively();
    return ok ? 0 : 1;
}
