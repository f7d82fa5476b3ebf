#pragma once
// A square pad whose drag moves a whole group of parameters at once through its apply function. Every drag starts
// again from the values at its mouse-down, so the result depends only on where the dot is, not on the path.
#include "HandEdits.h"
#include "Params.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <utility>
#include <vector>

class CharacterPad : public juce::Component {
public:
    using Snapshot = std::vector<std::pair<velmora::Param, float>>;
    // Writes every parameter of the pad from its snapshot value and the drag dx, dy (each -1..1, 0 at the start).
    using ApplyFunction = std::function<void(velmora::ParamStore&, const Snapshot&, float dx, float dy)>;
    // The values of the last loaded preset, restored by a double click.
    using PresetValuesFunction = std::function<const std::array<float, velmora::numParams>&()>;

    // apply and presetValues must both be set.
    CharacterPad(velmora::ParamStore& store, juce::String title, juce::String leftWord, juce::String rightWord,
                 juce::String bottomWord, juce::String topWord, std::vector<velmora::Param> params,
                 ApplyFunction apply, PresetValuesFunction presetValues);

    // The dot back to the middle; the store is left alone.
    void centre();
    juce::Rectangle<int> getPadBounds() const;

    void paint(juce::Graphics& g) override;
    // The square's fill, and its edge words' colour (readable on it).
    static juce::Colour padColour();
    static juce::Colour wordColour();
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;

    velmora::ParamStore& store;
    HandHold hand;  // the whole group, from the press to the release
    juce::String title, leftWord, rightWord, bottomWord, topWord;
    std::vector<velmora::Param> params;
    ApplyFunction apply;
    PresetValuesFunction presetValues;
    Snapshot snapshot;
    float dotX = 0.5f, dotY = 0.5f;  // 0..1, y grows upwards
    float startX = 0.5f, startY = 0.5f;
    juce::Point<float> downPosition;

private:
    // The title's colour, worked out once (the theme stands for the pad's life), not on each paint of a drag.
    const juce::Colour titleColour;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CharacterPad)
};
