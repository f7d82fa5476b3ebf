#include "widgets/ParamKnob.h"

#include "FontShim.h"
#include "Legibility.h"
#include "Theme.h"

#include <algorithm>
#include <cmath>

ParamKnob::ParamKnob(velmora::ParamStore& s, velmora::Param p, const juce::String& name,
                     std::function<juce::String(double)> format, juce::Colour accent, bool big)
    : store(s), param(p), hand(s), formatter(std::move(format))
{
    jassert(formatter);
    const velmora::ParamInfo& row = velmora::paramTable[param];
    const float pi = juce::MathConstants<float>::pi;

    slider.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    slider.setRange(row.minimum, row.maximum, row.stepped ? 1.0 : 0.01);
    slider.setDoubleClickReturnValue(true, row.defaultValue, juce::ModifierKeys::altModifier);
    slider.setRotaryParameters(1.25f * pi, 2.75f * pi, true);
    slider.setColour(juce::Slider::rotarySliderFillColourId, accent);
    slider.setColour(juce::Slider::rotarySliderOutlineColourId, themeColour(0xff3a3a42));
    slider.setColour(juce::Slider::thumbColourId, juce::Colour(0xffffffff));
    slider.setValue(store.get(param), juce::dontSendNotification);

    // A drag, a double click, the wheel or a typed value holds the parameter and its partners from start to end;
    // a change with no drag around it (a key) is held for itself.
    const auto takeHold = [this] {
        hand.take(param);
        hand.take(alsoMoves);
    };
    slider.onDragStart = takeHold;
    slider.onDragEnd = [this] { hand.letGo(); };
    slider.onValueChange = [this, takeHold] {
        const bool once = !hand.holding();
        if (once)
            takeHold();
        const double v = slider.getValue();
        store.set(param, static_cast<float>(v));
        if (onChange)
            onChange(static_cast<float>(v));
        hand.wrote();
        valueLabel.setText(formatter(v), juce::dontSendNotification);
        if (once)
            hand.letGo();
    };
    slider.onRightClick = [this] {
        if (LearnHost* host = findLearnHost(this))
            host->showLearnMenu(param, nameLabel.getText(), linked, this);
    };

    nameLabel.setText(name, juce::dontSendNotification);
    nameLabel.setJustificationType(juce::Justification::centred);
    nameLabel.setFont(makeFont(big ? 14.0f : 11.0f, juce::Font::bold));
    // The knob's whole width for its name (CH. DEPTH, FEEDBACK): with the usual label margins it would be squeezed.
    nameLabel.setBorderSize(juce::BorderSize<int>(1, 0, 1, 0));

    valueLabel.setJustificationType(juce::Justification::centred);
    valueLabel.setFont(makeFont(big ? 13.0f : 11.0f));
    // The knob does not know the box it is placed in: its value reads on every one.
    valueLabel.setColour(juce::Label::textColourId, readableEverywhere(0xffd0d0d6));
    valueLabel.setText(formatter(store.get(param)), juce::dontSendNotification);

    addAndMakeVisible(slider);
    addAndMakeVisible(nameLabel);
    addAndMakeVisible(valueLabel);
}

void ParamKnob::syncFromStore()
{
    if (slider.isMouseButtonDown())
        return;  // never fight the user's drag
    const float v = store.get(param);
    if (std::abs(v - static_cast<float>(slider.getValue())) < 1e-6f)
        return;
    slider.setValue(v, juce::dontSendNotification);
    valueLabel.setText(formatter(v), juce::dontSendNotification);
}

void ParamKnob::setTooltip(const juce::String& text)
{
    slider.setTooltip(text);
    nameLabel.setTooltip(text);
}

void ParamKnob::paintOverChildren(juce::Graphics& g)
{
    paintLearnOverlay(g, *this, param);
}

void ParamKnob::resized()
{
    const int w = getWidth(), h = getHeight();
    const int s = std::max(16, std::min({h - 36, w - 4, 84}));
    const int top = (h - (s + 34)) / 2;
    nameLabel.setBounds(0, top, w, 18);
    slider.setBounds((w - s) / 2, top + 18, s, s);
    valueLabel.setBounds(0, top + 18 + s, w, 16);
}
