#include "VelmoraEditor.h"

#include "Legibility.h"
#include "MainComponent.h"
#include "SynthCore.h"
#include "Theme.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// The share of the user area an editor opens in: the rest is room for the host's own window parts (title bar,
// toolbar) and the desktop's panels, which the framework does not take off the user area on every system.
constexpr double openingWidthShare = 0.95;
constexpr double openingHeightShare = 0.85;

juce::Rectangle<int> sizeAt(float scale, int width, int height)
{
    // Nearest integer, ties to even.
    return {static_cast<int>(std::nearbyint(static_cast<float>(width) * scale)),
            static_cast<int>(std::nearbyint(static_cast<float>(height) * scale))};
}

double validHostScale(float hostScale)
{
    return hostScale > 0.0f && std::isfinite(hostScale) ? static_cast<double>(hostScale) : 1.0;
}

} // namespace

VelmoraEditor::VelmoraEditor(juce::AudioProcessor& owner, SynthCore& c, float* savedScale)
    : juce::AudioProcessorEditor(owner), core(c), uiScale(savedScale), tooltipWindow(this, tooltipDelayMs)
{
    // Read before anything below stores the scale of a still empty or limited window.
    const float saved = *uiScale;

    rebuildMainComponent(false);
    const int w = mainComponent->getWidth();
    const int h = mainComponent->getHeight();

    // The host hands over its own scale only after the editor exists: until then it draws at 1.
    const auto userArea = currentUserArea();
    const auto largest = largestSize(userArea, hostScale, w, h);
    setResizable(true, true);
    setResizeLimits(w / 2, h / 2, largest.getWidth(), largest.getHeight());
    getConstrainer()->setFixedAspectRatio(static_cast<double>(w) / static_cast<double>(h));

    const auto size = sizeAt(openingScale(saved, userArea, hostScale, w, h), w, h);
    setSize(size.getWidth(), size.getHeight());
}

VelmoraEditor::~VelmoraEditor()
{
    mainComponent.reset();
}

float VelmoraEditor::openingScale(float savedScale, std::optional<juce::Rectangle<int>> userArea, float hostScale,
                                  int width, int height)
{
    // The largest scale at which the window, as the host draws it, fits the screen.
    std::optional<double> fitting;
    if (userArea.has_value()) {
        const double host = validHostScale(hostScale);
        fitting = std::min(userArea->getWidth() * openingWidthShare / (width * host),
                           userArea->getHeight() * openingHeightShare / (height * host));
    }

    float s = 1.0f;
    if (savedScale > 0.0f) {
        s = std::min(savedScale, 2.0f);
        if (fitting.has_value() && s > *fitting)
            s = static_cast<float>(*fitting);
    } else if (fitting.has_value()) {
        s = static_cast<float>(std::min(1.0, *fitting));
    }
    return s < 0.5f ? 0.5f : std::min(s, 2.0f);
}

juce::Rectangle<int> VelmoraEditor::largestSize(std::optional<juce::Rectangle<int>> userArea, float hostScale,
                                                int width, int height)
{
    if (!userArea.has_value())
        return {2 * width, 2 * height};
    // The same share of the screen as the opening size: the rest holds the host's title bar and toolbar, so that the
    // corner the musician drags never leaves the screen. Rounded as the opening size is, so that size fits.
    const double host = validHostScale(hostScale);
    const auto room = [host](int screen, double share, int design) {
        return std::clamp(static_cast<int>(std::nearbyint(screen * share / host)), design / 2, 2 * design);
    };
    return {room(userArea->getWidth(), openingWidthShare, width),
            room(userArea->getHeight(), openingHeightShare, height)};
}

std::optional<juce::Rectangle<int>> VelmoraEditor::currentUserArea() const
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto* display = isShowing() ? displays.getDisplayForRect(getScreenBounds()) : displays.getPrimaryDisplay();
    if (display == nullptr)
        return std::nullopt;
    return display->userArea;
}

void VelmoraEditor::fitScreen()
{
    const int w = mainComponent->getWidth();
    const int h = mainComponent->getHeight();
    const auto userArea = currentUserArea();
    const auto largest = largestSize(userArea, hostScale, w, h);
    getConstrainer()->setSizeLimits(w / 2, h / 2, largest.getWidth(), largest.getHeight());

    // The scale in use counts as the saved one: kept when it still fits.
    const auto size = sizeAt(openingScale(*uiScale, userArea, hostScale, w, h), w, h);
    setSize(size.getWidth(), size.getHeight());
}

void VelmoraEditor::setScaleFactor(float newScale)
{
    juce::AudioProcessorEditor::setScaleFactor(newScale);
    if (newScale == hostScale || mainComponent == nullptr)
        return;
    hostScale = newScale;

    const auto before = getLocalBounds();
    fitScreen();
    if (getLocalBounds() != before) {
        formerSize = before;
        fittedSize = getLocalBounds();
        triggerAsyncUpdate();
    }
}

void VelmoraEditor::handleAsyncUpdate()
{
    formerSize.reset();
}

void VelmoraEditor::resized()
{
    if (mainComponent == nullptr)
        return;
    if (formerSize.has_value()) {
        // Within a pixel or two: the framework takes the former size through the old scale and back.
        const bool restored = std::abs(getWidth() - formerSize->getWidth()) <= 2
                              && std::abs(getHeight() - formerSize->getHeight()) <= 2
                              && getLocalBounds() != fittedSize;
        formerSize.reset();
        if (restored) {
            setSize(fittedSize.getWidth(), fittedSize.getHeight());
            return;
        }
    }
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
