#include "widgets/ParamControl.h"

#include "FontShim.h"
#include "Legibility.h"
#include "Theme.h"

#include <algorithm>

ParamControl::ParamControl(velmora::ParamStore& s, velmora::Param p, const juce::String& labelText,
                           std::function<juce::String(double)> textFromValue)
    : store(s), param(p)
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
    if (textFromValue)
        slider.textFromValueFunction = std::move(textFromValue);
    slider.setValue(store.get(param), juce::dontSendNotification);
    slider.updateText();  // the value may not have moved, and the text must come from the new function
    slider.setDoubleClickReturnValue(true, row.defaultValue, juce::ModifierKeys::altModifier);
    slider.onValueChange = [this] { store.set(param, static_cast<float>(slider.getValue())); };
    slider.onRightClick = [this] {
        if (LearnHost* host = findLearnHost(this))
            host->showLearnMenu(param, label.getText(), false, this);
    };
    addAndMakeVisible(slider);
}

void ParamControl::syncFromStore()
{
    slider.setValue(store.get(param), juce::dontSendNotification);
}

void ParamControl::paintOverChildren(juce::Graphics& g)
{
    paintLearnOverlay(g, *this, param);
}

void ParamControl::resized()
{
    auto r = getLocalBounds();
    label.setBounds(r.removeFromTop(std::min(15, getHeight())));
    slider.setBounds(r);
}
