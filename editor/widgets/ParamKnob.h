#pragma once
// A rotary knob with its name above and its value text below (simple page, EQ, filters and power).
#include "HandEdits.h"
#include "widgets/LearnHost.h"

#include <functional>
#include <vector>

class ParamKnob : public juce::Component {
public:
    // accent fills the knob's arc; big selects the larger fonts. formatter must not be empty.
    ParamKnob(velmora::ParamStore& store, velmora::Param param, const juce::String& name,
              std::function<juce::String(double)> formatter, juce::Colour accent, bool big);

    // Follows the store unless the user holds the knob or the value moved by less than 1e-6.
    void syncFromStore();
    // The same tooltip on the knob and on its name.
    void setTooltip(const juce::String& text);

    void paintOverChildren(juce::Graphics& g) override;
    void resized() override;

    std::function<void(float)> onChange;  // after each user change, with the new value
    bool linked = false;                  // a learned assignment also moves the parameter's partners
    std::vector<velmora::Param> alsoMoves;  // what onChange writes besides the knob's own parameter

    velmora::ParamStore& store;
    const velmora::Param param;
    HandHold hand;  // outlives the slider, whose last drag may end as it goes
    std::function<juce::String(double)> formatter;
    LearnSlider slider;
    juce::Label nameLabel;
    juce::Label valueLabel;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ParamKnob)
};
