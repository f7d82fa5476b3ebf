#pragma once
// The wave-shaper window: the shaper's 33 settings and its on flag, with one wave drawn before and after shaping.
// Edits land in the shaper at once; the rebuild is left to the owner's callback, at most once per 40 ms tick.
#include "Legibility.h"
#include "WaveShaper.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <vector>

class WaveShaperPanel : public juce::Component, private juce::Timer {
public:
    static constexpr int tickHz = 25;
    static constexpr int previewWaves = 95;  // the noise after them has no single cycle to show

    struct GroupCaption {
        juce::String name;
        juce::Rectangle<int> area;
    };

    WaveShaperPanel(velmora::dsp::WaveShaper& shaper, std::function<void()> onChange, int previewWave);
    ~WaveShaperPanel() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    // Every setting back to the B character (TILT 1.5, EXTEND 1.0, the rest their defaults); the on flag stays.
    void reset();
    // The rebuild tick; public so a host of the panel (or a test) can run it without waiting.
    void timerCallback() override;
    // A test that drives the ticks itself stops the panel's own, which would otherwise fire whenever the
    // message loop runs late.
    using juce::Timer::stopTimer;

    // One wave as drawn into previewBox: 129 points closing the cycle, scaled down only when its peak passes 1.
    juce::Path wavePath(const float* samples) const;
    void drawWave(juce::Graphics& g, const float* samples, juce::Colour colour) const;

    velmora::dsp::WaveShaper& shaper;
    std::function<void()> onChange;
    bool dirty = false;
    juce::ToggleButton onButton{"WAVE SHAPER ON"};
    juce::TextButton resetButton{"RESET"};
    juce::Slider previewSlider;
    juce::Label infoLabel;
    // The knobs' value boxes are as wide as the knobs and set a little smaller than the framework's, so that a value
    // with its unit ("-12.0 dB/oct") fits; otherwise the theme's look-and-feel. Declared before the knobs it serves.
    struct ValueBoxLookAndFeel : ReadableLookAndFeel {
        juce::Label* createSliderTextBox(juce::Slider& slider) override;
    };
    ValueBoxLookAndFeel valueBoxLook;
    static constexpr int valueBoxWidth = 84;
    std::array<juce::Slider, velmora::dsp::WaveShaper::settingCount> knobs;
    std::array<juce::Label, velmora::dsp::WaveShaper::settingCount> knobLabels;
    juce::Rectangle<int> previewBox;
    std::vector<GroupCaption> groupCaptions;

    // The panel's own window has no other tooltip window; same delay and look as on the main window.
    juce::TooltipWindow tooltipWindow{this, tooltipDelayMs};

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(WaveShaperPanel)
};
