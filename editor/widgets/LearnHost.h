#pragma once
// How the parameter widgets reach MIDI learn: the nearest LearnHost among a widget's ancestors (the main component).
// Widgets in separate windows find none, so they have no learn menu and no learn marks.
#include "Params.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class LearnHost {
public:
    virtual ~LearnHost() {}
    // Opens the MIDI-learn menu for the parameter at the target component; a learned assignment keeps the linked flag.
    virtual void showLearnMenu(velmora::Param param, const juce::String& displayName, bool linked,
                               juce::Component* target) = 0;
    // The controller mapped to the parameter, -1 if none.
    virtual int getLearnedCC(velmora::Param param) = 0;
    // True while MIDI learn waits for a controller for this parameter.
    virtual bool isLearning(velmora::Param param) = 0;
};

// The first ancestor of the component (its parent upwards) that is a LearnHost, or null.
LearnHost* findLearnHost(const juce::Component* component);

// Outline while the widget's parameter is being learned, else a "CC<n>" badge when it is mapped.
void paintLearnOverlay(juce::Graphics& g, const juce::Component& widget, velmora::Param param);
// The CC badge's text colour: the accent, faded a little, as far as it still reads on the page and in the simple
// page's boxes (where the learnable widgets sit).
juce::Colour learnBadgeColour();

// A slider whose right-button press asks for the learn menu instead of moving the value.
class LearnSlider : public juce::Slider {
public:
    std::function<void()> onRightClick;
    bool rightClickActive = false;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
};
