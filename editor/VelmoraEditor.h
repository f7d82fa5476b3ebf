#pragma once
// The plug-in's editor: owns the main component, always laid out at its design size, and shows it in a window of any
// size and shape through one uniform scale, the largest at which it fits, kept in the processor so that it travels in
// the host state. The window never outgrows the screen it is on: a host may draw the editor larger than its own size
// (a DAW's interface scaling), and a scale saved on a bigger screen gives way to one that fits.
#include "KeyboardFocusRule.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

class SynthCore;
class MainComponent;

class VelmoraEditor : public juce::AudioProcessorEditor, private juce::AsyncUpdater {
public:
    // savedScale points at the processor's stored scale factor; 0 there means none was ever stored.
    VelmoraEditor(juce::AudioProcessor& owner, SynthCore& core, float* savedScale);
    ~VelmoraEditor() override;

    void resized() override;
    void paint(juce::Graphics& g) override;

    // The host draws the editor at this factor from now on: the editor fits the screen again at it.
    void setScaleFactor(float newScale) override;

    // A fresh main component replaces the old one (after a theme change); advanced opens its advanced page.
    void rebuildMainComponent(bool advanced);

    juce::Component* getMainComponent() const;

    // The largest scale at which the whole main component fits a frame of the given size.
    static float fittingScale(int frameWidth, int frameHeight, int width, int height);

    // The scale an editor opens at, with the host drawing it at hostScale on a screen with the given user area: the
    // saved one (when above 0) if the editor fits there at it, else the largest that fits; a fresh editor at most at
    // 1.0 (1.0 with no screen known); always clamped to 0.5..2. Fitting leaves a margin for the host's own window
    // parts and the desktop's panels.
    static float openingScale(float savedScale, std::optional<juce::Rectangle<int>> userArea, float hostScale,
                              int width, int height);

    // The largest size the resize corner or a host may give the editor: twice its design size, and no more than the
    // share of the user area an editor opens in, at the host's scale, but never below the smallest size (half the
    // design size).
    static juce::Rectangle<int> largestSize(std::optional<juce::Rectangle<int>> userArea, float hostScale, int width,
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
    void handleAsyncUpdate() override;

    // The user area of the screen the editor is on (the primary one before it shows).
    std::optional<juce::Rectangle<int>> currentUserArea() const;
    // Limits and size for the host's current scale on the current screen.
    void fitScreen();

    float hostScale = 1.0f;
    // The framework puts the editor back at its former size right after it hands over a new scale; that one resize
    // is answered with the fitted size again. Cleared once the host's call is over.
    std::optional<juce::Rectangle<int>> formerSize;
    juce::Rectangle<int> fittedSize;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VelmoraEditor)
};
