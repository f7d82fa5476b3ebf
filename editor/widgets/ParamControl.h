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

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ParamControl)
};
