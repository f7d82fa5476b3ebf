/*
 * Builds one toggle button per label in a shared radio group. Clicking a button writes its index
 * as the parameter value inside a HandHold, syncFromStore selects the button for the stored value,
 * and resized splits the bar's length evenly between the buttons.
 */
#include "widgets/ChoiceBar.h"

#include "HandEdits.h"

#include <algorithm>

ChoiceBar::ChoiceBar(velmora::ParamStore& s, velmora::Param p, std::vector<juce::String> labels, juce::Colour accent,
                     int radioGroupId, const juce::String& tooltip)
    : store(s), param(p)
{
    for (size_t i = 0; i < labels.size(); ++i) {
        auto* button = buttons.add(new juce::TextButton(labels[i]));
        button->setRadioGroupId(radioGroupId);
        button->setClickingTogglesState(true);
        button->setColour(juce::TextButton::buttonOnColourId, accent.darker(0.3f));
        button->setTooltip(tooltip);
        const float value = static_cast<float>(i);
        button->onClick = [this, button, value] {
            // Writes only when the click leaves this button on.
            if (button->getToggleState())
                HandHold::around(store, {param}, [this, value] { store.set(param, value); });
        };
        addAndMakeVisible(button);
    }
    syncFromStore();
}

void ChoiceBar::setVertical(bool shouldBeVertical)
{
    vertical = shouldBeVertical;
    resized();
}

void ChoiceBar::syncFromStore()
{
    if (buttons.isEmpty())
        return;
    // The stored float is truncated and then clamped: 1.7 selects button 1, and 5.0 with three
    // buttons selects button 2.
    const int i = std::clamp(static_cast<int>(store.get(param)), 0, buttons.size() - 1);
    // The radio group turns the other buttons off.
    if (!buttons[i]->getToggleState())
        buttons[i]->setToggleState(true, juce::dontSendNotification);
}

void ChoiceBar::resized()
{
    const int n = buttons.size();
    if (n == 0)
        return;
    const int total = vertical ? getHeight() : getWidth();
    // A width of 100 with three buttons gives slices of 33 px, and the last pixel stays empty;
    // each button is inset by 1 px on both ends of its slice.
    const int d = total / std::max(1, n);
    int pos = 0;
    for (auto* button : buttons) {
        const int slice = std::max(0, std::min(d, total - pos));
        if (vertical)
            button->setBounds(0, pos + 1, getWidth(), std::max(0, slice - 2));
        else
            button->setBounds(pos + 1, 0, std::max(0, slice - 2), getHeight());
        pos += slice;
    }
}
