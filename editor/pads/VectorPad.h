#pragma once
// The vector mixer's X/Y pad: the dot sets vectorX/vectorY (corners are the four oscillators); while MOTION runs it
// also shows the moving position the engine publishes, with a fading trail.
#include "Engine.h"
#include "HandEdits.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

class VectorPad : public juce::Component, public juce::Timer {
public:
    VectorPad(velmora::ParamStore& store, const velmora::dsp::Engine& engine);
    ~VectorPad() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void timerCallback() override;

    // A point of the component to X/Y (y grows upwards), clamped to the pad.
    void setFromMouse(juce::Point<float> p);
    // Clamped to 0..1; a NaN leaves that coordinate unchanged.
    void setPosition(float x, float y);

    // The set position as text, and where it is drawn (clear of the MOTION button at any size).
    juce::String readoutText() const;
    juce::Rectangle<int> readoutArea() const;

    velmora::ParamStore& store;
    const velmora::dsp::Engine& engine;
    HandHold hand;  // X and Y from the press to the release
    bool lastMotionOn = false;
    // The set position the last whole repaint was asked for with: the host moves it without telling us. Not taken
    // from paint, which also runs for a part of the pad (the MOTION button's) and then leaves the readout as it was.
    float drawnX = 0.5f, drawnY = 0.5f;
    juce::TextButton motionButton{"MOTION"};
    static constexpr int trailLength = 24;
    std::array<juce::Point<float>, trailLength> trail{};
    int trailWrite = 0;
    int trailCount = 0;

private:
    juce::Rectangle<float> padArea() const;
    // Repaints the whole pad and notes the set position it will show.
    void repaintAll();
    // The corner names and the readout: worked out once, as the theme stands for this pad's whole life (a theme
    // change builds a new editor surface), not on each of the 60 paints a second while MOTION runs.
    const juce::Colour textColour;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VectorPad)
};
