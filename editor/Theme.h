#pragma once
// Colour themes. The editor is drawn in one design palette (the dark violet look of "Violet"); themeColour turns each
// design colour into the current theme's colour at the moment it is used. A theme change rebuilds the main component.
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

struct Theme {
    const char* name;         // display name, and the text stored in Theme.txt
    bool identity;            // colours pass themeColour unchanged
    float neutralHue;         // hue given to neutral colours
    float neutralSaturation;  // saturation given to neutral colours
    bool light;               // neutral brightness inverted
    float accentHue;          // replaces hues in the violet band
    float secondHue;          // replaces hues in the cyan band
    float brightness;         // brightness factor for non-neutral colours
    juce::uint32 background;  // shown only in the theme's dot
    juce::uint32 accent;      // shown only in the theme's dot
};

// The four themes; a row's index is the theme's number everywhere.
const std::vector<Theme>& themes();

// The current theme, shared by every instance in the process. Read from Theme.txt on first use.
int& currentThemeIndex();

// A design colour as seen in the current theme.
juce::Colour themeColour(juce::Colour designColour);
inline juce::Colour themeColour(juce::uint32 argb) { return themeColour(juce::Colour(argb)); }

// <user application data>/Application Support/KESTOVAR/Velmora/Theme.txt
juce::File themeFile();

// The index named by Theme.txt (trimmed, case-sensitive), or 0.
int readThemeFile();

// Recolours the framework's default look-and-feel (menus, combo boxes, text boxes, dialogs) for the current theme.
void applyThemeToLookAndFeel();

// Makes the (clamped) index current and rewrites Theme.txt; a file that cannot be written is ignored.
void selectTheme(int index);

// The dots' handler: stores the theme, then asks the main component to rebuild through its onThemeChanged.
template <typename MainComponentType>
void selectTheme(MainComponentType& mainComponent, int index)
{
    selectTheme(index);
    if (mainComponent.onThemeChanged)
        mainComponent.onThemeChanged();
}

// A row of small dots, one per theme, in the main component's top bar.
class ThemeDots : public juce::Component, public juce::SettableTooltipClient {
public:
    ThemeDots();

    std::function<void(int)> onSelect;

    juce::Rectangle<float> getDotBounds(int index) const;
    int getThemeAt(juce::Point<int> p) const;  // -1 when no dot is there

    void mouseMove(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
};
