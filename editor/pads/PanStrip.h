#pragma once
// The 32 voice pans: one cell per voice slot (drag sideways, double click centres) and two whole-row buttons.
#include "HandEdits.h"
#include "Params.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <algorithm>
#include <functional>

class PanCell : public juce::Component {
public:
    PanCell() = default;

    // Clamped to 0..1; repaints, calls nothing.
    void setValue(float v);

    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void setFromMouse(const juce::MouseEvent& e);

    std::function<void(float)> onChange;
    // The hand's press and release on the cell: owners hold its parameter in between.
    std::function<void()> onPress, onRelease;
    int voiceNumber = 1;
    float value = 0.5f;  // 0 left, 0.5 centre, 1 right

    // The voice number's strip at the top of a cell h pixels high, and its font.
    static int numberStripHeight(int h) { return std::min(12, h); }
    static constexpr float numberFontHeight = 11.0f;
};

class PanStrip : public juce::Component {
public:
    explicit PanStrip(velmora::ParamStore& store);

    // Copies the stored pans into the cells; owners call it after whole-set changes.
    void refreshFromStore();
    // The read-back of pans the host moves: repaints only the cells whose pan moved, never a cell being dragged.
    void followStore();
    void resized() override;

    velmora::ParamStore& store;
    HandHold hand;  // the pan of the cell being dragged
    juce::Label label;
    std::array<PanCell, 32> cells;
    juce::TextButton centreAllButton{"centre all"};
    juce::TextButton spreadButton{"spread L/R"};

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PanStrip)
};
