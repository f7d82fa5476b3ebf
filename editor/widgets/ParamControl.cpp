#include "widgets/ParamControl.h"

#include "FontShim.h"
#include "Legibility.h"
#include "Theme.h"
#include "ValueTexts.h"

#include <algorithm>
#include <cmath>

ParamControl::ParamControl(velmora::ParamStore& s, velmora::Param p, const juce::String& labelText,
                           std::function<juce::String(double)> textFromValue)
    : store(s), param(p), hand(s)
{
    const velmora::ParamInfo& row = velmora::paramTable[param];

    label.setText(labelText, juce::dontSendNotification);
    label.setFont(makeFont(12.0f));
    // On the page's (or the matrix window's) background.
    label.setColour(juce::Label::textColourId, readableThemeText(0xffd3d3d3, 0xff17171a));
    addAndMakeVisible(label);

    slider.setSliderStyle(juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle(juce::Slider::TextBoxRight, false, 86, 18);
    slider.setRange(row.minimum, row.maximum, row.stepped ? 1.0 : 0.001);
    if (textFromValue) {
        slider.textFromValueFunction = std::move(textFromValue);
        // What is typed into the box is read the way the box shows it ("37" in a box of percentages is 37 %).
        slider.valueFromTextFunction = [this](const juce::String& typed) {
            return valueFromShownText(typed, slider.getValue(), slider.getMinimum(), slider.getMaximum(),
                                      slider.getInterval(), [this](double v) { return slider.getTextFromValue(v); });
        };
    } else {
        // The framework's own reading takes "0,3" as 0 and a word as 0, the range's end.
        slider.valueFromTextFunction = [this](const juce::String& typed) {
            return valueFromTypedNumber(typed, slider.getValue(), slider.getTextValueSuffix());
        };
    }
    shownValue = store.get(param);
    slider.setValue(shownValue, juce::dontSendNotification);
    slider.updateText();  // the value may not have moved, and the text must come from the new function
    slider.setDoubleClickReturnValue(true, row.defaultValue, juce::ModifierKeys::altModifier);
    wantedTextBoxWidth = widestValueText(slider, row);
    // A drag, a double click, the wheel or a typed value holds the parameter from start to end; a change with no
    // drag around it (a key) is held for itself.
    slider.onDragStart = [this] { hand.take(param); };
    slider.onDragEnd = [this] { hand.letGo(); };
    slider.onValueChange = [this] {
        const bool once = !hand.holding();
        if (once)
            hand.take(param);
        store.set(param, static_cast<float>(slider.getValue()));
        hand.wrote();
        if (once)
            hand.letGo();
    };
    slider.onRightClick = [this] {
        if (LearnHost* host = findLearnHost(this))
            host->showLearnMenu(param, label.getText(), false, this);
    };
    addAndMakeVisible(slider);
}

int ParamControl::widestValueText(juce::Slider& slider, const velmora::ParamInfo& row)
{
    // Every step of a stepped parameter; a continuous one in hundredths of its range (the texts change smoothly).
    const bool stepped = row.stepped && row.maximum - row.minimum <= 256.0f;
    const int count = stepped ? static_cast<int>(row.maximum - row.minimum) : 100;
    juce::Label probe;  // a text box as the look-and-feel makes it: its font and its borders
    const juce::Font font = probe.getFont();
    const int borders = probe.getBorderSize().getLeftAndRight();
    float widest = 0.0f;
    for (int i = 0; i <= count; ++i) {
        const double v = row.minimum + (row.maximum - row.minimum) * (count > 0 ? i / static_cast<double>(count) : 0.0);
        widest = std::max(widest, textWidth(font, slider.getTextFromValue(v)));
    }
    return std::max(defaultTextBoxWidth, static_cast<int>(std::ceil(widest)) + borders + 4);
}

void ParamControl::syncFromStore()
{
    shownValue = store.get(param);
    slider.setValue(shownValue, juce::dontSendNotification);
}

void ParamControl::followStore()
{
    if (slider.isMouseButtonDown())
        return;  // never fight the user's drag
    if (const float v = store.get(param); v != shownValue) {
        shownValue = v;
        slider.setValue(v, juce::dontSendNotification);
    }
    if (textAlsoReads.has_value())
        if (const float input = store.get(*textAlsoReads); input != shownTextInput) {
            shownTextInput = input;
            slider.updateText();
        }
}

void ParamControl::setTextAlsoReads(velmora::Param other)
{
    textAlsoReads = other;
    shownTextInput = store.get(other);
}

void ParamControl::paintOverChildren(juce::Graphics& g)
{
    paintLearnOverlay(g, *this, param);
}

void ParamControl::resized()
{
    auto r = getLocalBounds();
    label.setBounds(r.removeFromTop(std::min(15, getHeight())));
    const int box = std::max(defaultTextBoxWidth, std::min(wantedTextBoxWidth, r.getWidth() - minimumTrackWidth));
    if (box != slider.getTextBoxWidth())
        slider.setTextBoxStyle(juce::Slider::TextBoxRight, false, box, 18);
    slider.setBounds(r);
}
