#pragma once
// The MUTATE window: amount, chaos, six direction knobs and eight target switches of the main component's
// MutateSettings, each change saved to mutate.txt at once, plus MUTATE, UNDO and RESET handed back to the owner.
#include "Legibility.h"
#include "MutateSettings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

class MutatePanel : public juce::Component {
public:
    MutatePanel(MutateSettings& settings, std::function<void()> onMutate, std::function<void()> onUndo,
                std::function<void()> onReset);
    ~MutatePanel() override;

    // While a job runs MUTATE reads "MUTATING..." and is disabled; UNDO and RESET stay clickable.
    void setBusy(bool busy);
    void refreshLabels();

    void paint(juce::Graphics& g) override;
    void resized() override;

    MutateSettings& settings;
    std::function<void()> onMutate, onUndo, onReset;
    juce::Slider amountKnob, chaosKnob;
    std::array<juce::Slider, 6> directionKnobs;
    juce::Label amountLabel, chaosLabel;
    std::array<juce::Label, 6> directionLabels;
    std::array<juce::TextButton, 8> targetButtons;
    juce::TextButton mutateButton{"MUTATE"}, undoButton{"UNDO"}, resetButton{"RESET"};
    int targetsTop = 0;

    // The panel's own window has no other tooltip window; same delay and look as on the main window.
    juce::TooltipWindow tooltipWindow{this, tooltipDelayMs};

private:
    void makeRotary(juce::Slider& slider, double minimum, double maximum, double value, juce::Colour accent,
                    std::function<void(double)> setter);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MutatePanel)
};
