/*
 * Finds a widget's LearnHost by walking up its ancestors, then draws the learn marks: an outline
 * while learning, or a CC badge whose colour must read on every editor fill. LearnSlider withholds
 * a right-button gesture from the slider and calls onRightClick instead.
 */
#include "widgets/LearnHost.h"

#include "FontShim.h"
#include "Legibility.h"
#include "Theme.h"

#include <algorithm>

LearnHost* findLearnHost(const juce::Component* component)
{
    // The search starts at the parent, so the component itself is never taken as its own host.
    for (auto* c = component != nullptr ? component->getParentComponent() : nullptr; c != nullptr;
         c = c->getParentComponent())
        if (auto* host = dynamic_cast<LearnHost*>(c))
            return host;
    return nullptr;
}

juce::Colour learnBadgeColour()
{
    // Over a knob anywhere: on the page, in a window or in one of the simple page's boxes. The accent is faded only
    // as far as it still reads there; where even the full accent does not, it is corrected as any text is.
    const auto page = themeColour(0xff17171a), accent = themeColour(0xffe0b23a);
    const auto fills = editorFills();
    const auto readsEverywhere = [&fills](juce::Colour c) {
        return std::all_of(fills.begin(), fills.end(), [c](juce::Colour fill) { return readsOn(c, fill); });
    };
    // Tries 85% to 100% accent in 1% steps and returns the first blend that reads on every fill;
    // readableText is the fallback.
    for (int percent = 85; percent <= 100; ++percent)
        if (const auto c = page.overlaidWith(accent.withAlpha(static_cast<float>(percent) / 100.0f)); readsEverywhere(c))
            return c;
    return readableText(accent, fills);
}

void paintLearnOverlay(juce::Graphics& g, const juce::Component& widget, velmora::Param param)
{
    LearnHost* host = findLearnHost(&widget);
    if (host == nullptr)
        return;

    const juce::Colour c = themeColour(0xffe0b23a);
    // An ongoing learn takes precedence over the badge.
    if (host->isLearning(param)) {
        g.setColour(c);
        g.drawRoundedRectangle(widget.getLocalBounds().toFloat().reduced(1.0f), 6.0f, 2.0f);
        return;
    }

    const int cc = host->getLearnedCC(param);
    if (cc < 0)
        return;
    // The badge sits in the top-right corner, at most 36 by 12 px, and shrinks with small widgets.
    const int w = std::min(36, widget.getWidth());
    const int h = std::min(12, widget.getHeight());
    g.setColour(learnBadgeColour());
    g.setFont(makeFont(9.5f, juce::Font::bold));
    g.drawText("CC" + juce::String(cc), widget.getWidth() - w, 0, w, h, juce::Justification::centredRight, true);
}

void LearnSlider::mouseDown(const juce::MouseEvent& e)
{
    // Remembered for the whole gesture, so its drag and release also stay away from the slider; it
    // is cleared on release.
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
