#pragma once
// The modulation matrix window's content: the two LFOs, eight source lines of fifteen target bits with an amount each,
// and two test sliders that drive the engine's mod wheel and pressure directly. It keeps no state of its own: the
// store is read back ten times a second, so presets, undo, MUTATE and MIDI learn show without notification.
#include "Legibility.h"
#include "Engine.h"
#include "widgets/ParamControl.h"

#include <array>
#include <memory>
#include <vector>

class MatrixPanel : public juce::Component, private juce::Timer {
public:
    static constexpr int lineCount = 8;
    static constexpr int targetCount = 15;
    static constexpr int unusedTarget = 9;  // a target bit the engine does not route anywhere

    static const std::array<const char*, lineCount> matrixSourceNames;
    static const std::array<const char*, targetCount> matrixTargetNames;
    static const std::array<const char*, 5> lfoWaveNames;

    explicit MatrixPanel(velmora::dsp::Engine& engine);
    ~MatrixPanel() override;

    // Shows the store: sliders unconditionally, mask buttons bit by bit.
    void refreshFromStore();

    void paint(juce::Graphics& g) override;
    void resized() override;

    velmora::dsp::Engine& engine;
    std::vector<std::unique_ptr<ParamControl>> lfoControls;  // LFO1 RATE, WAVE, SYNC, LFO2 RATE, WAVE, SYNC
    std::array<std::unique_ptr<ParamControl>, lineCount> amountControls;
    juce::TextButton maskButtons[lineCount][targetCount];
    juce::Label columnLabels[targetCount];
    juce::Label helpLabel;
    juce::Label testLabels[2];
    juce::Slider testSliders[2];  // mod wheel, aftertouch: write only, never read back

    // The panel's own window has no other tooltip window; same delay and look as on the main window.
    juce::TooltipWindow tooltipWindow{this, tooltipDelayMs};

    static constexpr int stripHeight = 84;  // the LFO controls (two rows) and the test sliders

private:
    void timerCallback() override;
    // The sliders shown the given way, and the mask buttons as the store's bits (a button repaints only when its
    // state changes).
    void showStore(void (ParamControl::*showSlider)());
    void toggleMaskBit(int line, int column);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MatrixPanel)
};
