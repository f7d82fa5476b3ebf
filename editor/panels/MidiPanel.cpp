/*
 * Builds the MIDI settings panel's controls over a MidiLearn object and keeps them in line with
 * it. Each combo box and button writes straight into MidiLearn. refresh() then reads every setting
 * and the assignment list back. It runs once in the constructor and again on each change message
 * MidiLearn broadcasts, so the panel holds only a copy of the assignments in rows. The list box
 * uses the panel as its model, drawing from that copy, and a click at a row's right end asks
 * MidiLearn to forget that row's controller.
 */
#include "panels/MidiPanel.h"

#include "FontShim.h"
#include "Theme.h"

#include <algorithm>

namespace {

const juce::String plusMinus = juce::String::charToString(static_cast<juce::juce_wchar>(0x00B1));
const juce::String times = juce::String::charToString(static_cast<juce::juce_wchar>(0x00D7));

// The window's background, which the panel leaves showing (the main component opens it in this design colour).
constexpr juce::uint32 windowColour = 0xff1b1c20;
// The count comes from the table itself, so combo item IDs 1..bendRangeCount map to table indices
// 0..bendRangeCount - 1.
constexpr int bendRangeCount = static_cast<int>(std::size(MidiLearn::pitchBendRanges));

} // namespace

MidiSettingsPanel::MidiSettingsPanel(MidiLearn& l, std::function<void()> allNotesOff)
    : learn(l), onAllNotesOff(std::move(allNotesOff))
{
    // Combo IDs must be nonzero, so "All" is ID 1 and channel n is ID n + 1.
    channelBox.addItem("All", 1);
    for (int channel = 1; channel <= 16; ++channel)
        channelBox.addItem(juce::String(channel), channel + 1);
    channelBox.setTooltip("MIDI channel Velmora listens to. All: every channel.");
    // The selected ID minus one gives the channel: "All" gives 0 and ID 11 gives channel 10. With
    // nothing selected getSelectedId() is 0, and the clamp turns the resulting -1 into 0.
    channelBox.onChange = [this] { learn.setChannel(juce::jlimit(0, 16, channelBox.getSelectedId() - 1)); };

    // Item i + 1 shows table entry i, so the box lists the ranges in the table's order.
    for (int i = 0; i < bendRangeCount; ++i)
        bendBox.addItem(plusMinus + " " + juce::String(MidiLearn::pitchBendRanges[i]) + " semitones", i + 1);
    bendBox.setTooltip("How far the pitch wheel bends the note, up and down.");
    bendBox.onChange = [this] {
        const int id = bendBox.getSelectedId();
        // ID 0, which the box reports when nothing is selected, writes nothing.
        if (id >= 1 && id <= bendRangeCount)
            learn.setBendRange(MidiLearn::pitchBendRanges[id - 1]);
    };

    takeoverBox.addItem("Jump", 1);
    takeoverBox.addItem("Pickup", 2);
    takeoverBox.setTooltip("When a hardware knob does not match the panel: Jump sets the value at once; Pickup waits "
                           "until the knob passes the current value (no jumps).");
    // Pickup (ID 2) is stored as 1 and anything else as 0; refresh() maps it back the same way.
    takeoverBox.onChange = [this] { learn.setTakeover(takeoverBox.getSelectedId() == 2 ? 1 : 0); };

    allNotesOffButton.setTooltip("Stops every sounding note (stuck notes).");
    // The callback passed in may be empty, so it is tested before the call.
    allNotesOffButton.onClick = [this] {
        if (onAllNotesOff)
            onAllNotesOff();
    };

    clearAllButton.setTooltip("Removes every MIDI learn assignment.");
    clearAllButton.onClick = [this] { learn.clearAll(); };

    // The panel feeds the list itself through getNumRows, paintListBoxItem and listBoxItemClicked.
    mapList.setModel(this);
    mapList.setRowHeight(24);
    listColours.fill = themeColour(0xff111114);
    // Each text colour passes through readableText against the fill, so a theme that changes the
    // fill still leaves the rows legible.
    listColours.controller = readableText(themeColour(0xffe0b23a), listColours.fill);
    listColours.name = readableText(themeColour(0xffffffff), listColours.fill);
    listColours.forget = readableText(themeColour(0xff808080), listColours.fill);
    // The faded note is faded no further than it still reads.
    listColours.emptyNote = readableText(listColours.fill.overlaidWith(themeColour(0xff808080).withAlpha(0.6f)),
                                         listColours.fill);
    mapList.setColour(juce::ListBox::backgroundColourId, listColours.fill);
    mapList.setColour(juce::ListBox::outlineColourId, themeColour(0xff2a2a30));
    mapList.setOutlineThickness(1);

    addAndMakeVisible(channelBox);
    addAndMakeVisible(bendBox);
    addAndMakeVisible(takeoverBox);
    addAndMakeVisible(allNotesOffButton);
    addAndMakeVisible(clearAllButton);
    addAndMakeVisible(mapList);

    const std::pair<juce::Label*, const char*> captions[] = {
        {&channelLabel, "MIDI channel"},
        {&bendLabel, "Pitch bend range"},
        {&knobsLabel, "Hardware knobs"},
        {&stuckLabel, "Stuck notes"},
    };
    for (const auto& [label, text] : captions) {
        label->setText(text, juce::dontSendNotification);
        label->setColour(juce::Label::textColourId, readableThemeText(0xffd3d3d3, windowColour));
        label->setFont(makeFont(13.0f));
        addAndMakeVisible(*label);
    }
    learnHeading.setText("MIDI LEARN", juce::dontSendNotification);
    // White in the dark themes; through the theme, so that it stays readable on a light window too.
    learnHeading.setColour(juce::Label::textColourId, readableThemeText(0xffffffff, windowColour));
    learnHeading.setFont(makeFont(12.0f, juce::Font::bold));
    addAndMakeVisible(learnHeading);
    helpLabel.setColour(juce::Label::textColourId, readableThemeText(0xff808080, windowColour));
    helpLabel.setFont(makeFont(12.0f));
    // Two lines fit its height: a help a little too long for one wraps rather than being squeezed.
    helpLabel.setMinimumHorizontalScale(1.0f);
    addAndMakeVisible(helpLabel);

    // refresh() fills every control from MidiLearn before the window first shows; from here on,
    // each broadcast runs it again.
    learn.addChangeListener(this);
    refresh();
    setSize(760, 340);
}

MidiSettingsPanel::~MidiSettingsPanel()
{
    // First, so no change message reaches a half-destroyed panel.
    learn.removeChangeListener(this);
    // The list is a member destroyed only after this body, so clearing its model stops it calling
    // back into the panel meanwhile.
    mapList.setModel(nullptr);
}

void MidiSettingsPanel::changeListenerCallback(juce::ChangeBroadcaster*) { refresh(); }

void MidiSettingsPanel::refresh()
{
    // dontSendNotification here and below keeps these writes from firing onChange and writing the
    // same values back into MidiLearn.
    channelBox.setSelectedId(learn.getChannel() + 1, juce::dontSendNotification);

    int bendId = 1;  // a range not offered shows as the smallest
    // If the table held the value twice, the last match would win.
    for (int i = 0; i < bendRangeCount; ++i)
        if (MidiLearn::pitchBendRanges[i] == learn.getBendRange())
            bendId = i + 1;
    bendBox.setSelectedId(bendId, juce::dontSendNotification);

    takeoverBox.setSelectedId(learn.getTakeover() == 1 ? 2 : 1, juce::dontSendNotification);

    // Rebuilding the copy on each refresh keeps row indices in step with what updateContent(), the
    // painter and the click handler see.
    rows.clear();
    for (const auto& [controller, assignment] : learn.getAssignments())
        rows.push_back({controller, assignment.name});
    mapList.updateContent();
    mapList.repaint();

    // With no rows there is nothing to clear, so CLEAR ALL is disabled and the help text switches
    // to first-time instructions.
    clearAllButton.setEnabled(!rows.empty());
    helpLabel.setText(rows.empty() ? juce::String("Right-click any knob, choose MIDI Learn, then move a knob on your MIDI controller.")
                                   : "Right-click a knob to learn or forget. Click " + times + " to remove.",
                      juce::dontSendNotification);
    repaint();
}

int MidiSettingsPanel::getNumRows() { return static_cast<int>(rows.size()); }

void MidiSettingsPanel::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool)
{
    // The list may ask for a row outside the current copy; such a row draws nothing.
    if (row < 0 || row >= getNumRows())
        return;
    const Row& entry = rows[static_cast<size_t>(row)];

    g.setFont(makeFont(12.5f, juce::Font::bold));
    g.setColour(listColours.controller);
    // The controller number sits in a column at most 60 wide starting at x 10, and the name starts
    // at 70. With a width of 400: CC at 10..70, name at 70..370, cross at 370..390.
    g.drawText("CC " + juce::String(entry.controller), 10, 0, std::min(60, width - 20), height,
               juce::Justification::centredLeft, false);
    g.setColour(listColours.forget);
    // The cross lies within the last 30 pixels, inside the forgetZoneWidth that listBoxItemClicked
    // tests.
    g.drawText(times, width - 30, 0, 20, height, juce::Justification::centred, false);

    g.setFont(makeFont(12.5f));
    g.setColour(listColours.name);
    g.drawText(entry.name, 70, 0, width - 100, height, juce::Justification::centredLeft, true);
}

// The click's x is converted to the list's coordinates and compared with its width: in a list 400
// wide, only x above 356 forgets.
void MidiSettingsPanel::listBoxItemClicked(int row, const juce::MouseEvent& event)
{
    if (row < 0 || row >= getNumRows())
        return;
    // Only the right end of a row, where the cross is drawn, forgets; a click on the name does nothing.
    if (event.getEventRelativeTo(&mapList).x > mapList.getWidth() - forgetZoneWidth)
        learn.forgetController(rows[static_cast<size_t>(row)].controller);
}

void MidiSettingsPanel::paint(juce::Graphics&)
{
    // No background of its own: the window's shows through.
}

void MidiSettingsPanel::paintOverChildren(juce::Graphics& g)
{
    // Drawn over the children, since the list fills its own background.
    if (!rows.empty())
        return;
    // Drawn over the list's bounds only, and only while rows is empty.
    g.setColour(listColours.emptyNote);
    g.drawText("No assignments yet", mapList.getBounds(), juce::Justification::centred, true);
}

void MidiSettingsPanel::resized()
{
    // A 16-pixel margin, a left column of at most 320, a 20-pixel gap and the rest for MIDI learn.
    // At 760 wide: 728 inside, 320 left, 388 right.
    auto r = getLocalBounds().reduced(16);
    auto left = r.removeFromLeft(std::min(320, r.getWidth()));
    r.removeFromLeft(20);
    auto right = r;

    // Each left row is a 130-wide caption followed by its control at the given width; rows are 30
    // high with 10 between.
    const std::pair<juce::Label*, std::pair<juce::Component*, int>> leftRows[] = {
        {&channelLabel, {&channelBox, 180}},
        {&bendLabel, {&bendBox, 180}},
        {&knobsLabel, {&takeoverBox, 180}},
        {&stuckLabel, {&allNotesOffButton, 150}},
    };
    for (const auto& [label, control] : leftRows) {
        auto row = left.removeFromTop(30);
        left.removeFromTop(10);
        label->setBounds(row.removeFromLeft(130));
        control.first->setBounds(row.removeFromLeft(control.second));
    }

    learnHeading.setBounds(right.removeFromTop(22));
    // The bottom strip is cut before the list, so the list gets the height left after the heading,
    // the strip and an 8-pixel gap.
    auto bottom = right.removeFromBottom(28);
    clearAllButton.setBounds(bottom.removeFromRight(100));
    helpLabel.setBounds(bottom);
    right.removeFromBottom(8);
    mapList.setBounds(right);
}
