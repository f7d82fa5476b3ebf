#pragma once
// A labelled horizontal slider with a text box, bound to one parameter of the live store (advanced page, matrix).
#include "widgets/LearnHost.h"

#include <functional>

class ParamControl : public juce::Component {
public:
    // textFromValue may be empty: the slider's own text is shown then.
    ParamControl(velmora::ParamStore& store, velmora::Param param, const juce::String& labelText,
                 std::function<juce::String(double)> textFromValue);

    // Sets the slider to the stored value without writing back, even during a drag.
    void syncFromStore();

    void paintOverChildren(juce::Graphics& g) override;
    void resized() override;

    velmora::ParamStore& store;
    const velmora::Param param;
    juce::Label label;
    LearnSlider slider;

    // The text box is 86 px wide, or as wide as the longest value text the slider can show (a wave name, a loop
    // mode) when that is wider, short of leaving the track less than minimumTrackWidth.
    static constexpr int defaultTextBoxWidth = 86;
    static constexpr int minimumTrackWidth = 60;
    int wantedTextBoxWidth = defaultTextBoxWidth;

private:
    static int widestValueText(juce::Slider& slider, const velmora::ParamInfo& row);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ParamControl)
};
