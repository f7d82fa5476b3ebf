/*
 * Keeps the process-wide theme choice and turns design colours into the current theme's. The index
 * lives in a function-local static that is read from Theme.txt on first use. selectTheme clamps
 * the index, stores it and rewrites the file, while themeColour and applyThemeToLookAndFeel read
 * it each time they run, so a change shows only where they are called again. ThemeDots draws one
 * dot per table row and hands the clicked row's index to onSelect.
 */
#include "Theme.h"

#include "Legibility.h"
#include "SafeInput.h"
#include "SafeOutput.h"

#include <algorithm>
#include <cmath>

const std::vector<Theme>& themes()
{
    // Row order is the theme number. Row 0 is the identity theme, which readThemeFile falls back
    // to.
    static const std::vector<Theme> table{
        {"Violet", true, 0.0f, 0.0f, false, 0.0f, 0.0f, 1.0f, 0xff17171a, 0xffa77bd9},
        {"Ember", false, 0.06f, 0.14f, false, 0.045f, 0.50f, 1.0f, 0xff1b1613, 0xffff8a3d},
        {"Ocean", false, 0.60f, 0.30f, false, 0.52f, 0.98f, 1.0f, 0xff101a2a, 0xff35c6e8},
        {"Paper", false, 0.10f, 0.10f, true, 0.69f, 0.47f, 0.82f, 0xffe9e4d9, 0xff6a4fc4},
    };
    return table;
}

int& currentThemeIndex()
{
    // Initialised once, on the first call. After that only selectTheme, through the returned
    // reference, changes it.
    static int index = readThemeFile();
    return index;
}

juce::Colour themeColour(juce::Colour c)
{
    // Indexing relies on the index staying in range: readThemeFile returns only table indices, and
    // selectTheme clamps.
    const Theme& theme = themes()[static_cast<size_t>(currentThemeIndex())];
    if (theme.identity)
        return c;

    float h = 0.0f, s = 0.0f, b = 0.0f;
    c.getHSB(h, s, b);
    const float a = c.getFloatAlpha();

    // Pale or dark colours count as neutral. In a light theme the brightness is mirrored: with
    // Paper, b = 0.9 becomes 1 - 0.702 = 0.298, and the saturation becomes 0.7 * 0.10 = 0.07.
    if (s < 0.3f || b < 0.25f) {
        // Neutral: the design's own hue and saturation are dropped for the theme's.
        const float k = theme.light ? 0.7f : 1.0f;
        const float bn = std::clamp(theme.light ? 1.0f - 0.78f * b : b, 0.0f, 1.0f);
        return juce::Colour(theme.neutralHue, k * theme.neutralSaturation, bn, a);
    }

    float hue = h;
    // Only hues strictly inside the violet (0.68 to 0.8) or cyan (0.44 to 0.52) bands are swapped.
    // Other hues are kept, and every colour's brightness is scaled and clamped: with Paper, 0.8
    // becomes 0.656.
    if (h > 0.68f && h < 0.8f)
        hue = theme.accentHue;
    else if (h > 0.44f && h < 0.52f)
        hue = theme.secondHue;
    return juce::Colour(hue, s, std::clamp(b * theme.brightness, 0.0f, 1.0f), a);
}

juce::File themeFile()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("Application Support")
        .getChildFile("KESTOVAR")
        .getChildFile("Velmora")
        .getChildFile("Theme.txt");
}

int readThemeFile()
{
    // A pipe, a device or a huge file at the path names no theme (and must not block the editor's opening).
    const juce::String name = readSmallTextFile(themeFile(), maxSettingsFileBytes).value_or(juce::String()).trim();
    const auto& table = themes();
    for (size_t i = 0; i < table.size(); ++i)
        if (name == table[i].name)
            return static_cast<int>(i);
    return 0;
}

void applyThemeToLookAndFeel()
{
    auto* lf = dynamic_cast<juce::LookAndFeel_V4*>(&juce::LookAndFeel::getDefaultLookAndFeel());
    if (lf == nullptr)
        return;

    // The framework's own scheme as first seen: the identity theme always gets it back.
    static const juce::LookAndFeel_V4::ColourScheme saved = lf->getCurrentColourScheme();

    if (themes()[static_cast<size_t>(currentThemeIndex())].identity) {
        lf->setColourScheme(saved);
        return;
    }

    using UI = juce::LookAndFeel_V4::ColourScheme::UIColour;
    static constexpr std::pair<UI, juce::uint32> designColours[] = {
        {UI::windowBackground, 0xff202024}, {UI::widgetBackground, 0xff2b2f3a}, {UI::menuBackground, 0xff24252b},
        {UI::outline, 0xff4a4a52},          {UI::defaultText, 0xffd8d8de},      {UI::defaultFill, 0xffa77bd9},
        {UI::highlightedText, 0xffe0e0e6},  {UI::highlightedFill, 0xff3e4048},  {UI::menuText, 0xffd8d8de},
    };
    // Starting from the saved scheme keeps the framework's colours for every UIColour the list
    // leaves out.
    auto scheme = saved;
    for (const auto& [ui, design] : designColours)
        scheme.setUIColour(ui, themeColour(design));
    // The texts read on what they are drawn on: labels and widgets anywhere in the editor, menus on the menu, a
    // highlighted row on its highlight.
    auto fills = editorFills();
    // Default text must read on the editor's fills and on all three backgrounds at once.
    for (const UI ui : {UI::windowBackground, UI::widgetBackground, UI::menuBackground})
        fills.push_back(scheme.getUIColour(ui));
    scheme.setUIColour(UI::defaultText, readableText(scheme.getUIColour(UI::defaultText), fills));
    scheme.setUIColour(UI::menuText,
                       readableText(scheme.getUIColour(UI::menuText), scheme.getUIColour(UI::menuBackground)));
    scheme.setUIColour(UI::highlightedText,
                       readableText(scheme.getUIColour(UI::highlightedText), scheme.getUIColour(UI::highlightedFill)));
    lf->setColourScheme(scheme);
    // A text field's selected text (a value box as it opens, SAVE...'s name as the dialog opens) reads on the
    // selection: the accent, faded, over the field.
    const auto selection = lf->findColour(juce::TextEditor::backgroundColourId)
                               .overlaidWith(lf->findColour(juce::TextEditor::highlightColourId));
    lf->setColour(juce::TextEditor::highlightedTextColourId,
                  readableText(lf->findColour(juce::TextEditor::highlightedTextColourId), selection));
}

void selectTheme(int index)
{
    // The index is set before the file is written, so the change holds in memory even if the write
    // fails.
    const int last = static_cast<int>(themes().size()) - 1;
    index = std::clamp(index, 0, last);
    currentThemeIndex() = index;

    const juce::File file = themeFile();
    // The folders may not exist yet on the first save, so they are created before the write.
    file.getParentDirectory().createDirectory();
    (void)replaceFileWithText(file, themes()[static_cast<size_t>(index)].name);
}

ThemeDots::ThemeDots()
{
    setMouseCursor(juce::MouseCursor(juce::MouseCursor::PointingHandCursor));
}

juce::Rectangle<float> ThemeDots::getDotBounds(int index) const
{
    // Dots are 14 px across at a 22 px pitch after a 3 px margin, centred vertically.
    return {3.0f + 22.0f * static_cast<float>(index), (static_cast<float>(getHeight()) - 14.0f) / 2.0f, 14.0f, 14.0f};
}

int ThemeDots::getThemeAt(juce::Point<int> p) const
{
    const int count = static_cast<int>(themes().size());
    for (int i = 0; i < count; ++i) {
        // Generous boxes that tile the row: 4 px left of each dot and 8 px above it.
        const float left = 3.0f + 22.0f * static_cast<float>(i) - 4.0f;
        const float top = (static_cast<float>(getHeight()) - 14.0f) / 2.0f - 8.0f;
        const auto x = static_cast<float>(p.x), y = static_cast<float>(p.y);
        if (left <= x && x < left + 22.0f && top <= y && y < top + 30.0f)
            return i;
    }
    return -1;
}

void ThemeDots::mouseMove(const juce::MouseEvent& e)
{
    const int index = getThemeAt(e.getPosition());
    // Off every dot the tooltip is cleared.
    setTooltip(index >= 0 ? juce::String("Theme: ") + themes()[static_cast<size_t>(index)].name : juce::String());
}

void ThemeDots::mouseDown(const juce::MouseEvent& e)
{
    const int index = getThemeAt(e.getPosition());
    if (index >= 0 && onSelect)
        onSelect(index);
}

void ThemeDots::paint(juce::Graphics& g)
{
    const auto& table = themes();
    for (size_t i = 0; i < table.size(); ++i) {
        const auto box = getDotBounds(static_cast<int>(i));
        g.setColour(juce::Colour(table[i].background));
        g.fillEllipse(box);

        juce::Path half;
        // Angles run clockwise from twelve o'clock, so 0 to pi fills the right half with the
        // accent over the background.
        half.addPieSegment(box, 0.0f, juce::MathConstants<float>::pi, 0.0f);
        g.setColour(juce::Colour(table[i].accent));
        g.fillPath(half);

        g.setColour(juce::Colour(0xff9a9aa4).withAlpha(0.6f));
        g.drawEllipse(box.getX() + 0.5f, box.getY() + 0.5f, 13.0f, 13.0f, 1.0f);

        // The current theme gets a ring 3 px outside its dot, in the themed text colour.
        if (static_cast<int>(i) == currentThemeIndex()) {
            g.setColour(themeColour(0xffd8d8de));
            g.drawEllipse(box.getX() - 3.0f, box.getY() - 3.0f, 20.0f, 20.0f, 1.5f);
        }
    }
}
