/*
 * Builds the MUTATE panel over a MutateSettings object owned elsewhere. Each knob and target
 * switch writes its value into that object and saves it at once, while MUTATE, UNDO and RESET only
 * call the callbacks the owner passed in. Each knob move calls refreshLabels() after saving, so
 * the captions under the knobs follow the settings. resized() records the target row's top in
 * targetsTop, which paint() uses to place that row's caption, so the caption's position depends on
 * a layout having run.
 */
#include "panels/MutatePanel.h"

#include "FontShim.h"
#include "Theme.h"

#include <cmath>

namespace {

// These are the values an Alt double-click returns the knobs to. Amount is on a 0..100 scale;
// direction and chaos are on 0..1.
constexpr double defaultAmount = 30.0;
constexpr double noDirection = 0.5;
constexpr double defaultChaos = 0.5;

// Captions round halves to even, like every value text of the editor.
juce::String percentText(double v) { return juce::String(static_cast<int>(std::nearbyint(v))) + " %"; }

} // namespace

MutatePanel::MutatePanel(MutateSettings& s, std::function<void()> mutate, std::function<void()> undo,
                         std::function<void()> reset)
    : settings(s), onMutate(std::move(mutate)), onUndo(std::move(undo)), onReset(std::move(reset))
{
    const juce::Colour amber = themeColour(0xffe0b23a);
    const juce::Colour grey = themeColour(0xff8a8f99);
    const juce::Colour red = themeColour(0xffc8553d);

    // Amount is kept in percent, so its knob spans 0..100 and the value passes through unchanged.
    makeRotary(amountKnob, 0.0, 100.0, settings.amount, amber, [this](double v) { settings.amount = v; });
    amountKnob.setDoubleClickReturnValue(true, defaultAmount, juce::ModifierKeys::altModifier);

    // Each lambda captures its own index by value, so knob 3 always writes directions[3], narrowed
    // to float.
    for (size_t i = 0; i < directionKnobs.size(); ++i) {
        makeRotary(directionKnobs[i], 0.0, 1.0, settings.directions[i], grey,
                   [this, i](double v) { settings.directions[i] = static_cast<float>(v); });
        directionKnobs[i].setDoubleClickReturnValue(true, noDirection, juce::ModifierKeys::altModifier);
    }

    makeRotary(chaosKnob, 0.0, 1.0, settings.chaos, red, [this](double v) { settings.chaos = static_cast<float>(v); });
    chaosKnob.setDoubleClickReturnValue(true, defaultChaos, juce::ModifierKeys::altModifier);

    for (size_t i = 0; i < targetButtons.size(); ++i) {
        juce::TextButton& button = targetButtons[i];
        button.setButtonText(MutateSettings::targetNames[i]);
        button.setClickingTogglesState(true);
        button.setToggleState(settings.targets[i], juce::dontSendNotification);
        button.setColour(juce::TextButton::buttonOnColourId, amber.darker(0.3f));
        // The toggle state has already flipped when onClick runs, so the new state is copied into
        // the settings and saved. The captured button lives in the panel's own array, as long as
        // the panel does.
        button.onClick = [this, i, &button] {
            settings.targets[i] = button.getToggleState();
            settings.save();
        };
        addAndMakeVisible(button);
    }

    mutateButton.setColour(juce::TextButton::buttonColourId, amber.darker(0.4f));
    // The panel only forwards the click; what MUTATE does, and when setBusy is called, is up to
    // the owner.
    mutateButton.onClick = [this] {
        if (onMutate)
            onMutate();
    };
    undoButton.onClick = [this] {
        if (onUndo)
            onUndo();
    };
    resetButton.onClick = [this] {
        if (onReset)
            onReset();
    };
    addAndMakeVisible(mutateButton);
    addAndMakeVisible(undoButton);
    addAndMakeVisible(resetButton);

    amountLabel.setJustificationType(juce::Justification::centred);
    addAndMakeVisible(amountLabel);
    chaosLabel.setJustificationType(juce::Justification::centred);
    addAndMakeVisible(chaosLabel);
    for (auto& label : directionLabels) {
        label.setJustificationType(juce::Justification::centred);
        addAndMakeVisible(label);
    }

    refreshLabels();
    setSize(760, 420);
}

MutatePanel::~MutatePanel() = default;

// One knob's shared setup: style, a range with 0.001 steps, and the start value shown without
// notification so construction saves nothing. Then an onValueChange that stores the value, saves
// and refreshes the captions.
void MutatePanel::makeRotary(juce::Slider& slider, double minimum, double maximum, double value, juce::Colour accent,
                             std::function<void(double)> setter)
{
    slider.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    slider.setRange(minimum, maximum, 0.001);
    // The arc runs from 1.25 pi to 2.75 pi, 1.5 pi in all, with its gap at the bottom. Passing
    // true stops the drag at either end instead of wrapping round.
    slider.setRotaryParameters(juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);
    slider.setColour(juce::Slider::rotarySliderFillColourId, accent);
    slider.setColour(juce::Slider::rotarySliderOutlineColourId, themeColour(0xff3a3a42));
    slider.setValue(value, juce::dontSendNotification);
    // Every movement rewrites mutate.txt: the file always holds what the window shows.
    slider.onValueChange = [this, &slider, setter = std::move(setter)] {
        // The setter writes the settings field first, so the save that follows holds the new
        // value.
        setter(slider.getValue());
        settings.save();
        refreshLabels();
    };
    addAndMakeVisible(slider);
}

void MutatePanel::setBusy(bool busy)
{
    mutateButton.setButtonText(busy ? "MUTATING..." : "MUTATE");
    mutateButton.setEnabled(!busy);
}

void MutatePanel::refreshLabels()
{
    amountLabel.setText("AMOUNT\n" + percentText(settings.amount), juce::dontSendNotification);
    // Chaos is stored 0..1, so it is scaled to percent: 0.375 gives 37.5, shown as 38 %.
    chaosLabel.setText("CHAOS\n" + percentText(100.0 * settings.chaos), juce::dontSendNotification);
    for (size_t i = 0; i < directionLabels.size(); ++i) {
        // The same thresholds MUTATE uses to read a knob as up, down or no direction.
        const int sign = MutateSettings::directionSign(settings.directions[i]);
        // The direction name takes the first caption line and more, less or "-" the second.
        const char* state = sign > 0 ? "more" : sign < 0 ? "less" : "-";
        directionLabels[i].setText(juce::String(MutateSettings::directionNames[i]) + "\n" + state,
                                   juce::dontSendNotification);
    }
}

void MutatePanel::resized()
{
    auto r = getLocalBounds().reduced(12);
    // Eight equal columns hold amount, the six directions and chaos, and the target row reuses the
    // same width. At 760 wide: 736 inside, 92 per column.
    const int column = r.getWidth() / 8;

    r.removeFromTop(18);  // the DIRECTION caption, painted at a fixed place

    auto knobRow = r.removeFromTop(140);
    // Only the first entries are set here; the loop and the two lines after it fill the rest.
    juce::Slider* knobsInOrder[8] = {&amountKnob};
    juce::Label* labelsInOrder[8] = {&amountLabel};
    for (size_t i = 0; i < 6; ++i) {
        knobsInOrder[i + 1] = &directionKnobs[i];
        labelsInOrder[i + 1] = &directionLabels[i];
    }
    knobsInOrder[7] = &chaosKnob;
    labelsInOrder[7] = &chaosLabel;
    for (int i = 0; i < 8; ++i) {
        auto cell = knobRow.removeFromLeft(column).reduced(4);
        // Each label gets the bottom 34 pixels of its cell, room for its two caption lines.
        labelsInOrder[i]->setBounds(cell.removeFromBottom(34));
        knobsInOrder[i]->setBounds(cell);
    }

    r.removeFromTop(30);
    // Stored for paint(), which draws the TARGETS caption 20 pixels above this row.
    targetsTop = r.getY();
    auto targetRow = r.removeFromTop(32);
    for (auto& button : targetButtons)
        button.setBounds(targetRow.removeFromLeft(column).reduced(3));

    r.removeFromTop(24);
    auto buttonRow = r.removeFromTop(44);
    mutateButton.setBounds(buttonRow.removeFromLeft(220).reduced(3));
    undoButton.setBounds(buttonRow.removeFromLeft(120).reduced(3));
    resetButton.setBounds(buttonRow.removeFromLeft(120).reduced(3));
}

void MutatePanel::paint(juce::Graphics& g)
{
    g.fillAll(themeColour(0xff1b1c20));
    g.setColour(panelCaptionColour());
    g.setFont(makeFont(12.0f, juce::Font::bold));
    g.drawText("DIRECTION (middle = no direction; left = less, right = more)", 14, 8, 500, 16,
               juce::Justification::left, true);
    // The caption is drawn 20 pixels above the target row top that resized() stored.
    g.drawText("TARGETS (what MUTATE may change)", 14, targetsTop - 20, 400, 16, juce::Justification::left, true);
}
