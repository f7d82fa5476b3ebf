#include "VelmoraEditor.h"

#include "Legibility.h"
#include "MainComponent.h"
#include "SynthCore.h"
#include "Theme.h"

#include <algorithm>
#include <cmath>

VelmoraEditor::VelmoraEditor(juce::AudioProcessor& owner, SynthCore& c, float* savedScale)
    : juce::AudioProcessorEditor(owner), core(c), uiScale(savedScale), tooltipWindow(this, tooltipDelayMs)
{
    // Read before anything below stores the scale of a still empty or limited window.
    const float saved = *uiScale;

    rebuildMainComponent(false);
    const int w = mainComponent->getWidth();
    const int h = mainComponent->getHeight();

    setResizable(true, true);
    setResizeLimits(w / 2, h / 2, 2 * w, 2 * h);
    getConstrainer()->setFixedAspectRatio(static_cast<double>(w) / static_cast<double>(h));

    std::optional<juce::Rectangle<int>> userArea;
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        userArea = display->userArea;
    const float s = openingScale(saved, userArea, w, h);

    // Nearest integer, ties to even.
    setSize(static_cast<int>(std::nearbyint(static_cast<float>(w) * s)),
            static_cast<int>(std::nearbyint(static_cast<float>(h) * s)));
}

VelmoraEditor::~VelmoraEditor()
{
    mainComponent.reset();
}

float VelmoraEditor::openingScale(float savedScale, std::optional<juce::Rectangle<int>> primaryUserArea, int width,
                                  int height)
{
    float s = 1.0f;
    if (savedScale > 0.0f)
        s = savedScale;
    else if (primaryUserArea.has_value())
        s = static_cast<float>(std::min({1.0, primaryUserArea->getWidth() * 0.95 / width,
                                         primaryUserArea->getHeight() * 0.85 / height}));
    return s < 0.5f ? 0.5f : std::min(s, 2.0f);
}

void VelmoraEditor::resized()
{
    if (mainComponent == nullptr)
        return;
    *uiScale = fittingScale(getWidth(), getHeight(), mainComponent->getWidth(), mainComponent->getHeight());
    mainComponent->setTransform(juce::AffineTransform::scale(*uiScale));
}

float VelmoraEditor::fittingScale(int frameWidth, int frameHeight, int width, int height)
{
    // A host may frame the editor in any shape: the whole editor stays inside it.
    return std::min(static_cast<float>(frameWidth) / static_cast<float>(width),
                    static_cast<float>(frameHeight) / static_cast<float>(height));
}

void VelmoraEditor::paint(juce::Graphics& g)
{
    // What a frame of another shape leaves beside the main component.
    g.fillAll(themeColour(0xff17171a));
}

void VelmoraEditor::rebuildMainComponent(bool advanced)
{
    // The new component is complete before the old one goes.
    mainComponent = std::make_unique<MainComponent>(core);

    // Posted, so that the rebuild never runs inside the click handler of the component it replaces.
    mainComponent->onThemeChanged = [safe = juce::Component::SafePointer<VelmoraEditor>(this)] {
        juce::MessageManager::callAsync([safe] {
            if (auto* editor = safe.getComponent())
                editor->rebuildMainComponent(editor->mainComponent->isAdvanced());
        });
    };

    if (advanced)
        mainComponent->showAdvanced(true);
    addAndMakeVisible(*mainComponent);
    resized();
    repaint();  // the strip beside it, in the new theme
}

juce::Component* VelmoraEditor::getMainComponent() const
{
    return mainComponent.get();
}
