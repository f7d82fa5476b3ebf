#pragma once
// A fixture for tests that look at the whole editor surface in each theme: a synth core of its own and a main
// component rebuilt in the theme asked for, the first theme restored afterwards.
#include "EditorTestSupport.h"
#include "MainComponent.h"
#include "MidiLearn.h"
#include "SynthCore.h"
#include "Theme.h"

#include <memory>

#include <gtest/gtest.h>

namespace editortest {

class ThemedMainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MidiLearn::defaultSettingsFile().deleteFile();
        core = std::make_unique<SynthCore>(true);
    }
    void TearDown() override
    {
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        dispatchPending();
        main.reset();
        dispatchPending();
        core.reset();
        selectTheme(0);
        applyThemeToLookAndFeel();
    }
    // A main component built in the given theme, as a theme change builds it.
    void build(int theme)
    {
        main.reset();
        dispatchPending();
        selectTheme(theme);
        main = std::make_unique<MainComponent>(*core);
    }

    std::unique_ptr<SynthCore> core;
    std::unique_ptr<MainComponent> main;
};

} // namespace editortest
