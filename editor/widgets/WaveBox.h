#pragma once
// A drop-down list of the 96 oscillator waves, numbered 32 to 126 with noise as 127.
#include "Params.h"

#include <juce_gui_basics/juce_gui_basics.h>

class WaveBox : public juce::Component {
public:
    WaveBox(velmora::ParamStore& store, velmora::Param param);  // param: one of osc1Wave .. osc4Wave

    void syncFromStore();
    void resized() override;

    velmora::ParamStore& store;
    const velmora::Param param;
    juce::ComboBox box;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(WaveBox)
};
