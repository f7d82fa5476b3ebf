#pragma once
// Text that reads: contrast as the web's accessibility guidelines measure it (relative luminance), and the small
// corrections that keep every text at least 4.5 : 1 against the fill behind it in every theme. A colour that reads
// already is returned unchanged, so a theme keeps its look wherever it was legible.
#include <juce_gui_basics/juce_gui_basics.h>

#include <initializer_list>
#include <vector>

constexpr double minimumTextContrast = 4.5;

// Relative luminance of the colour's sRGB values (alpha ignored), 0 for black to 1 for white.
double relativeLuminance(juce::Colour c);
// (lighter + 0.05) / (darker + 0.05): 1 for equal colours, 21 for black on white.
double contrastRatio(juce::Colour a, juce::Colour b);

// The text colour moved towards black or white (whichever the fill leaves more room for) just far enough to reach
// the minimum contrast against the opaque fill; unchanged when it reads already.
juce::Colour readableText(juce::Colour text, juce::Colour fill);

// Readable on each of several fills (a text that crosses from a window onto a box drawn on it).
juce::Colour readableText(juce::Colour text, std::initializer_list<juce::Colour> fills);

// The bold grey captions the windows paint: on the windows' backgrounds and on the boxes drawn on them.
juce::Colour panelCaptionColour();
// The fills those captions sit on (as the current theme shows them).
std::vector<juce::Colour> panelCaptionFills();

// A text colour and a fill, both as the current theme shows these design colours, the text corrected to read.
juce::Colour readableThemeText(juce::uint32 designText, juce::uint32 designFill);

// A button's on and off states: when a state's text does not read on its fill, the fill is moved away from the
// text, or, where the text sits on the same side of grey as the fill (dark on dark), the text changes side as well.
// Works on the colours the button finds (its own, else the look-and-feel's), so it is called after they are set.
void makeButtonReadable(juce::Button& button);

// makeButtonReadable on every text button among the component's descendants.
void makeButtonsReadable(juce::Component& root);

// The theme's look-and-feel (a copy of the default one's colours), with one change: a combo box's text for "nothing
// selected" is drawn faded only as far as it still reads, not at half alpha, which no light fill survives.
class ReadableLookAndFeel : public juce::LookAndFeel_V4 {
public:
    ReadableLookAndFeel();
    // Takes the default look-and-feel's colours again (after a theme was applied to it).
    void followDefaultColours();
    void drawComboBoxTextWhenNothingSelected(juce::Graphics& g, juce::ComboBox& box, juce::Label& label) override;
    static juce::Colour placeholderColour(juce::ComboBox& box);
};

// The delay and the look of every tooltip in the editor, on both pages and in every window.
constexpr int tooltipDelayMs = 700;
