#include "widgets/LearnHost.h"

#include "FontShim.h"
#include "Legibility.h"
#include "Theme.h"

#include <algorithm>

LearnHost* findLearnHost(const juce::Component* component)
{
    for (auto* c = component != nullptr ? component->getParentComponent() : nullptr; c != nullptr;
         c = c->getParentComponent())
        if (auto* host = dynamic_cast<LearnHost*>(c))
            return host;
    return nullptr;
}

juce::Colour learnBadgeColour()
{
    // The page, and the simple page's boxes, whose fill takes a tint of their violet or teal accent.
    const auto page = themeColour(0xff17171a), box = themeColour(0xff1f2025);
    const juce::Colour fills[] = {page, box, box.interpolatedWith(themeColour(0xffa77bd9), 0.07f),
                                  box.interpolatedWith(themeColour(0xff3cbfa8), 0.07f)};
    auto c = page.overlaidWith(themeColour(0xffe0b23a).withAlpha(0.85f));
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& fill : fills)
            c = readableText(c, fill);
    return c;
}

void paintLearnOverlay(juce::Graphics& g, const juce::Component& widget, velmora::Param param)
{
    LearnHost* host = findLearnHost(&widget);
    if (host == nullptr)
        return;

    const juce::Colour c = themeColour(0xffe0b23a);
    if (host->isLearning(param)) {
        g.setColour(c);
        g.drawRoundedRectangle(widget.getLocalBounds().toFloat().reduced(1.0f), 6.0f, 2.0f);
        return;
    }

    const int cc = host->getLearnedCC(param);
    if (cc < 0)
        return;
    const int w = std::min(36, widget.getWidth());
    const int h = std::min(12, widget.getHeight());
    g.setColour(learnBadgeColour());
    g.setFont(makeFont(9.5f, juce::Font::bold));
    g.drawText("CC" + juce::String(cc), widget.getWidth() - w, 0, w, h, juce::Justification::centredRight, true);
}

void LearnSlider::mouseDown(const juce::MouseEvent& e)
{
    rightClickActive = e.mods.isRightButtonDown();
    if (!rightClickActive) {
        juce::Slider::mouseDown(e);
        return;
    }
    if (onRightClick)
        onRightClick();
}

void LearnSlider::mouseDrag(const juce::MouseEvent& e)
{
    if (!rightClickActive)
        juce::Slider::mouseDrag(e);
}

void LearnSlider::mouseUp(const juce::MouseEvent& e)
{
    if (!rightClickActive)
        juce::Slider::mouseUp(e);
    rightClickActive = false;
}
