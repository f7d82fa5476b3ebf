#pragma once
// The MIDI window: channel, pitch-bend range, knob takeover, the list of learned controllers and ALL NOTES OFF.
// MidiLearn holds every setting; each edit goes through it (it saves Settings.xml) and its change message
// brings the panel back in line, also for assignments learned while the window is open.
#include "Legibility.h"
#include "MidiLearn.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

class MidiSettingsPanel : public juce::Component, public juce::ChangeListener, public juce::ListBoxModel {
public:
    struct Row {
        int controller;
        juce::String name;
    };

    // The part of a row, from its right end, that forgets the row's controller when clicked.
    static constexpr int forgetZoneWidth = 44;

    MidiSettingsPanel(MidiLearn& learn, std::function<void()> onAllNotesOff);
    ~MidiSettingsPanel() override;

    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    void refresh();

    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemClicked(int row, const juce::MouseEvent& event) override;

    void paint(juce::Graphics& g) override;
    // "No assignments yet" over the empty list (the list paints its own background over the panel's paint).
    void paintOverChildren(juce::Graphics& g) override;
    void resized() override;

    MidiLearn& learn;
    std::function<void()> onAllNotesOff;
    juce::ComboBox channelBox, bendBox, takeoverBox;
    juce::TextButton allNotesOffButton{"ALL NOTES OFF"};
    juce::TextButton clearAllButton{"CLEAR ALL"};
    juce::ListBox mapList{"MIDI map"};
    juce::Label channelLabel, bendLabel, knobsLabel, stuckLabel;
    juce::Label learnHeading;
    juce::Label helpLabel;
    std::vector<Row> rows;

    // What the list rows and the empty list's note are drawn in, each readable on the list's fill.
    struct ListColours {
        juce::Colour fill, controller, name, forget, emptyNote;
    };
    ListColours listColours;

    // The panel's own window has no other tooltip window; same delay and look as on the main window.
    juce::TooltipWindow tooltipWindow{this, tooltipDelayMs};

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MidiSettingsPanel)
};
