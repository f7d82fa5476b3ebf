#pragma once
// The plug-in's editor: owns the main component, always laid out at its design size, and shows it in a window of any
// size and shape through one uniform scale, the largest at which it fits, kept in the processor so that it travels in
// the host state.
#include "KeyboardFocusRule.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

class SynthCore;
class MainComponent;

class VelmoraEditor : public juce::AudioProcessorEditor {
public:
    // savedScale points at the processor's stored scale factor; 0 there means none was ever stored.
    VelmoraEditor(juce::AudioProcessor& owner, SynthCore& core, float* savedScale);
    ~VelmoraEditor() override;

    void resized() override;
    void paint(juce::Graphics& g) override;

    // A fresh main component replaces the old one (after a theme change); advanced opens its advanced page.
    void rebuildMainComponent(bool advanced);

    juce::Component* getMainComponent() const;

    // The largest scale at which the whole main component fits a frame of the given size.
    static float fittingScale(int frameWidth, int frameHeight, int width, int height);

    // The scale an editor opens at: the saved one when above 0, else one that fits the primary display's user area
    // (1.0 with no display); always clamped to 0.5..2.
    static float openingScale(float savedScale, std::optional<juce::Rectangle<int>> primaryUserArea, int width,
                              int height);

    SynthCore& core;
    std::unique_ptr<MainComponent> mainComponent;
    float* uiScale;
    // Tooltips for both pages: a child of the editor rather than of one page, so that whichever page is shown has
    // them. It stays at the window's own scale, readable however small the editor is drawn.
    juce::TooltipWindow tooltipWindow;
    // The host keeps the keyboard but where the musician types or plays.
    KeyboardFocusRule keyboardFocusRule{*this};

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VelmoraEditor)
};
