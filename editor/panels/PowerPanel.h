#pragma once
// The window of the four oscillator filters and the POWER section (drive into the voice filter, unison).
// Every knob writes its own parameter; a 10 Hz read-back follows presets, undo and MUTATE.
#include "Legibility.h"
#include "widgets/ParamKnob.h"

#include <array>
#include <memory>
#include <vector>

class PowerPanel : public juce::Component, private juce::Timer {
public:
    explicit PowerPanel(velmora::ParamStore& store);
    ~PowerPanel() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    velmora::ParamStore& store;
    std::array<std::vector<std::unique_ptr<ParamKnob>>, 4> oscKnobs;  // TYPE, CUTOFF, RESONANCE, ENV1, KEY
    std::vector<std::unique_ptr<ParamKnob>> powerKnobs;               // DRIVE, UNISON, DETUNE, SPREAD
    juce::Label oscLabels[4];
    juce::Array<juce::Rectangle<int>> sectionBoxes;  // four oscillator rows, then POWER; set by resized

    // The panel's own window has no other tooltip window; same delay and look as on the main window.
    juce::TooltipWindow tooltipWindow{this, tooltipDelayMs};

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PowerPanel)
};
