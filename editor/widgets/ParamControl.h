#pragma once
// A labelled horizontal slider with a text box, bound to one parameter of the live store (advanced page, matrix).
#include "HandEdits.h"
#include "widgets/LearnHost.h"

#include <functional>
#include <optional>

class ParamControl : public juce::Component {
public:
    // textFromValue may be empty: the slider's own text is shown then.
    ParamControl(velmora::ParamStore& store, velmora::Param param, const juce::String& labelText,
                 std::function<juce::String(double)> textFromValue);

    // Sets the slider to the stored value without writing back, even during a drag.
    void syncFromStore();
    // The read-back of values the host moves without telling the editor: the slider is touched only when the stored
    // value moved since it was last shown, and never while the user holds it. Writes nothing back.
    void followStore();
    // A parameter the value text reads besides the slider's own; the text is redrawn when that one moves.
    void setTextAlsoReads(velmora::Param other);

    void paintOverChildren(juce::Graphics& g) override;
    void resized() override;

    velmora::ParamStore& store;
    const velmora::Param param;
    HandHold hand;  // outlives the slider, whose last drag may end as it goes
    juce::Label label;
    LearnSlider slider;

    // The text box is 86 px wide, or as wide as the longest value text the slider can show (a wave name, a loop
    // mode) when that is wider, short of leaving the track less than minimumTrackWidth.
    static constexpr int defaultTextBoxWidth = 86;
    static constexpr int minimumTrackWidth = 60;
    int wantedTextBoxWidth = defaultTextBoxWidth;

private:
    float shownValue = 0.0f;
    std::optional<velmora::Param> textAlsoReads;
    float shownTextInput = 0.0f;

    static int widestValueText(juce::Slider& slider, const velmora::ParamInfo& row);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ParamControl)
};
