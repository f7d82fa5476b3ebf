#pragma once
// A row (or column) of radio buttons for a stepped parameter: button i stands for the value i.
#include "Params.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class ChoiceBar : public juce::Component {
public:
    // labels must hold at least one entry; the tooltip goes on every button.
    ChoiceBar(velmora::ParamStore& store, velmora::Param param, std::vector<juce::String> labels, juce::Colour accent,
              int radioGroupId, const juce::String& tooltip);

    void setVertical(bool shouldBeVertical);
    // Shows the stored value, clamped to the buttons.
    void syncFromStore();
    void resized() override;

    velmora::ParamStore& store;
    const velmora::Param param;
    juce::OwnedArray<juce::TextButton> buttons;
    bool vertical = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ChoiceBar)
};
