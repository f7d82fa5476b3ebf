#pragma once
// The master EQ window: the fourteen EQ parameters and the EQ's magnitude response drawn with the engine's own model.
// Only the curve follows the store (15 Hz); the knobs show what the user set here.
#include "Legibility.h"
#include "widgets/ParamKnob.h"

#include <functional>
#include <memory>
#include <vector>

class EqPanel : public juce::Component, private juce::Timer {
public:
    static constexpr int curvePoints = 301;
    static constexpr double curveSampleRate = 48000.0;

    explicit EqPanel(velmora::ParamStore& store);
    ~EqPanel() override;

    // A knob on the store, added visible; the caller keeps it in its row.
    std::unique_ptr<ParamKnob> makeKnob(velmora::Param param, const juce::String& name, std::function<juce::String(double)> format,
                        juce::Colour accent, bool big);

    // The drawn response: 301 points from 10 Hz to 20 kHz, in the panel's coordinates.
    juce::Path responsePath() const;

    void paint(juce::Graphics& g) override;
    void resized() override;

    velmora::ParamStore& store;
    std::vector<std::unique_ptr<ParamKnob>> bandKnobs;     // SUB, 40, 160, 650, 2.5K, AIR BAND, AIR, GAIN
    std::vector<std::unique_ptr<ParamKnob>> cleanUpKnobs;  // LOW CUT, SLOPE, BOOM FREQ, BOOM WIDTH, BOOM CUT
    juce::TextButton eqInButton;
    juce::Rectangle<int> curveArea, bandBox, cleanUpBox;

    // The panel's own window has no other tooltip window; same delay and look as on the main window.
    juce::TooltipWindow tooltipWindow{this, tooltipDelayMs};

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(EqPanel)
};
