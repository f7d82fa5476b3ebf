#include "Legibility.h"

#include "FontShim.h"
#include "Theme.h"

#include <algorithm>
#include <cmath>

namespace {

double linear(juce::uint8 channel)
{
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Steps towards black or white until the two read: the smallest step that does, or the end colour.
juce::Colour moveUntilReadable(juce::Colour moving, juce::Colour fixed, juce::Colour towards, double factor)
{
    for (int i = 0; i <= 100; ++i) {
        const auto c = moving.interpolatedWith(towards, static_cast<float>(i) / 100.0f);
        if (readsOn(c, fixed, factor))
            return c;
    }
    return towards;
}

// The luminance where black and white text read equally well on a fill.
constexpr double middleGrey = 0.179;

juce::Colour extremeAwayFrom(juce::Colour c)
{
    return relativeLuminance(c) > middleGrey ? juce::Colours::black : juce::Colours::white;
}

} // namespace

double relativeLuminance(juce::Colour c)
{
    return 0.2126 * linear(c.getRed()) + 0.7152 * linear(c.getGreen()) + 0.0722 * linear(c.getBlue());
}

double contrastRatio(juce::Colour a, juce::Colour b)
{
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

double textContrastTarget(juce::Colour text, juce::Colour fill)
{
    return relativeLuminance(text) < relativeLuminance(fill) ? darkTextContrastTarget : lightTextContrastTarget;
}

bool readsOn(juce::Colour text, juce::Colour fill, double factor)
{
    return contrastRatio(text, fill) >= factor * textContrastTarget(text, fill);
}

namespace {

juce::Colour readableAt(juce::Colour text, juce::Colour fill, double factor)
{
    if (readsOn(text, fill, factor))
        return text;
    return moveUntilReadable(text, fill, extremeAwayFrom(fill), factor).withAlpha(text.getAlpha());
}

} // namespace

juce::Colour readableText(juce::Colour text, juce::Colour fill)
{
    return readableAt(text, fill, 1.0);
}

juce::Colour readableTinyText(juce::Colour text, juce::Colour fill)
{
    return readableAt(text, fill, tinyTextFactor);
}

juce::Colour readableText(juce::Colour text, const std::vector<juce::Colour>& fills)
{
    // Two passes: a step away from one fill cannot undo the others' when they lie on the same side of grey, and
    // the second pass confirms it.
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& fill : fills)
            text = readableText(text, fill);
    return text;
}

std::vector<juce::Colour> panelCaptionFills()
{
    return {themeColour(0xff1b1c20), themeColour(0xff17171a), themeColour(0xff24252b)};
}

juce::Colour panelCaptionColour()
{
    return readableText(themeColour(0xffb0b0b8), panelCaptionFills());
}

juce::Colour readableThemeText(juce::uint32 designText, juce::uint32 designFill)
{
    return readableText(themeColour(designText), themeColour(designFill));
}

juce::Colour sectionAccent(char layer)
{
    return themeColour(layer == '+' ? 0xff8a8a94 : layer == 'B' ? 0xff3cbfa8 : 0xffa77bd9);
}

juce::Colour sectionFill(char layer)
{
    return themeColour(0xff1f2025).interpolatedWith(sectionAccent(layer), layer == '+' ? 0.03f : 0.07f);
}

std::vector<juce::Colour> editorFills()
{
    std::vector<juce::Colour> fills;
    for (const juce::uint32 design : {0xff17171au, 0xff1b1c20u, 0xff24252bu, 0xff202024u, 0xff202227u, 0xff26262cu,
                                      0xff262a33u})
        fills.push_back(themeColour(design));
    for (const char layer : {'A', 'B', '+'})
        fills.push_back(sectionFill(layer));
    return fills;
}

juce::Colour readableEverywhere(juce::uint32 designText)
{
    return readableText(themeColour(designText), editorFills());
}

void makeButtonReadable(juce::Button& button)
{
    if (button.getButtonText().isEmpty())
        return;  // nothing to read (the matrix cells): its colours stay as they are
    // The theme's own lightest and darkest text, for a text that has to change side.
    const auto a = themeColour(0xffe0e0e6), b = themeColour(0xff17171a);
    const auto lightText = relativeLuminance(a) > relativeLuminance(b) ? a : b;
    const auto darkText = lightText == a ? b : a;
    // The look-and-feel draws a button's fill with a little less saturation than its colour.
    const auto drawn = [](juce::Colour c) { return c.withMultipliedSaturation(0.9f); };
    // The smallest step of the fill away from the text after which the two read (2 when none does).
    const auto fillFor = [&drawn](juce::Colour fill, juce::Colour text, float& amount) {
        const auto away = extremeAwayFrom(text);
        for (int i = 0; i <= 100; ++i) {
            amount = static_cast<float>(i) / 100.0f;
            const auto c = fill.interpolatedWith(away, amount);
            if (readsOn(text, drawn(c)))
                return c;
        }
        amount = 2.0f;
        return fill.interpolatedWith(away, 1.0f);
    };

    const std::pair<int, int> states[] = {
        {juce::TextButton::buttonColourId, juce::TextButton::textColourOffId},
        {juce::TextButton::buttonOnColourId, juce::TextButton::textColourOnId},
    };
    for (const auto& [fillId, textId] : states) {
        const auto fill = button.findColour(fillId);
        const auto text = button.findColour(textId);
        if (readsOn(text, drawn(fill)))
            continue;
        // Three ways to read: move the fill away from the text; move the text away from the fill; or give the text
        // the theme's text of the other side (dark on a dark fill turns light) and move the fill as far as still
        // needed. The cheapest of the first two wins unless changing side costs far less.
        float fillAmount = 0.0f, flipAmount = 0.0f;
        const auto movedFill = fillFor(fill, text, fillAmount);
        const auto otherText = relativeLuminance(text) > middleGrey ? darkText : lightText;
        const auto flipFill = fillFor(fill, otherText, flipAmount);
        float textAmount = 2.0f;
        juce::Colour movedText = text;
        for (int i = 0; i <= 100; ++i) {
            const float t = static_cast<float>(i) / 100.0f;
            const auto c = text.interpolatedWith(extremeAwayFrom(drawn(fill)), t);
            if (readsOn(c, drawn(fill))) {
                textAmount = t;
                movedText = c;
                break;
            }
        }
        const float best = std::min(fillAmount, textAmount);
        if (flipAmount + 0.25f < best) {
            button.setColour(fillId, flipFill);
            button.setColour(textId, otherText);
        } else if (textAmount < fillAmount) {
            button.setColour(textId, movedText);
        } else {
            button.setColour(fillId, movedFill);
        }
    }
}

void makeButtonsReadable(juce::Component& root)
{
    for (auto* child : root.getChildren()) {
        if (auto* button = dynamic_cast<juce::TextButton*>(child))
            makeButtonReadable(*button);
        makeButtonsReadable(*child);
    }
}

ReadableLookAndFeel::ReadableLookAndFeel()
{
    followDefaultColours();
}

void ReadableLookAndFeel::followDefaultColours()
{
    if (auto* themed = dynamic_cast<juce::LookAndFeel_V4*>(&juce::LookAndFeel::getDefaultLookAndFeel()))
        setColourScheme(themed->getCurrentColourScheme());
}

juce::Colour ReadableLookAndFeel::placeholderColour(juce::ComboBox& box)
{
    const auto fill = box.findColour(juce::ComboBox::backgroundColourId);
    return readableText(fill.overlaidWith(box.findColour(juce::ComboBox::textColourId).withMultipliedAlpha(0.5f)), fill);
}

void ReadableLookAndFeel::drawComboBoxTextWhenNothingSelected(juce::Graphics& g, juce::ComboBox& box, juce::Label& label)
{
    g.setColour(placeholderColour(box));
    const auto font = label.getLookAndFeel().getLabelFont(label);
    g.setFont(font);
    const auto area = getLabelBorderSize(label).subtractedFrom(label.getLocalBounds());
    g.drawFittedText(box.getTextWhenNothingSelected(), area, label.getJustificationType(),
                     std::max(1, static_cast<int>(static_cast<float>(area.getHeight()) / font.getHeight())),
                     label.getMinimumHorizontalScale());
}

int ReadableLookAndFeel::buttonTextMargin(juce::TextButton& button, const juce::Font& font)
{
    // The framework's margin for a button whose edges are not joined to another's.
    const int cornerSize = std::min(button.getHeight(), button.getWidth()) / 2;
    const int usual = std::min(juce::roundToInt(font.getHeight() * 0.6f), 2 + cornerSize / 2);
    const int needed = static_cast<int>(std::ceil(textWidth(font, button.getButtonText())));
    const int room = (button.getWidth() - needed) / 2;
    return std::clamp(room, std::min(usual, minimumButtonMargin), usual);
}

void ReadableLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const juce::Font font = getTextButtonFont(button, button.getHeight());
    g.setFont(font);
    g.setColour(button.findColour(button.getToggleState() ? juce::TextButton::textColourOnId
                                                          : juce::TextButton::textColourOffId)
                    .withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.5f));
    const int yIndent = std::min(4, button.proportionOfHeight(0.3f));
    const int margin = buttonTextMargin(button, font);
    const int width = button.getWidth() - 2 * margin;
    if (width > 0)
        g.drawFittedText(button.getButtonText(), margin, yIndent, width, button.getHeight() - yIndent * 2,
                         juce::Justification::centred, 2);
}
