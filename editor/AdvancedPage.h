#pragma once
// The advanced page of the main component: the raw parameters as labelled sliders in nine groups, the vector pad
// with its envelope switch, and the 32 voice pans. Built once by the main component's constructor and laid out by its
// resized while the page is shown.
#include <juce_gui_basics/juce_gui_basics.h>

class MainComponent;

// Creates the VOLUME control (shared by both pages) and everything of the advanced page, in child order.
void buildAdvancedPage(MainComponent& main);

// Places the advanced page in the page area and records its section boxes.
void layoutAdvancedPage(MainComponent& main, juce::Rectangle<int> area);

// The effects box's heading.
inline constexpr const char* effectsHeading = "EFFECTS  (chorus -> stereo delay L/R)";
