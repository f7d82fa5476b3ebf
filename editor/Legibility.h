#pragma once
// Text that reads: contrast as the web's accessibility guidelines measure it (relative luminance), and the small
// corrections that keep every text at least 4.5 : 1 against the fill behind it in every theme, on the drawn pixels.
// A colour that reads already is returned unchanged, so a theme keeps its look wherever it was legible.
#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

constexpr double minimumTextContrast = 4.5;
// What the editor's text colours aim at. Small glyphs are drawn anti-aliased: most of a thin stroke's pixels lie
// between the text's colour and the fill, so the pixels read well below the nominal pair. Measured on the rendered
// editor, the strokes of a light text on a dark fill keep about two thirds of the nominal ratio, those of a dark text
// on a light fill about half (the ratio follows the darker colour, and the strokes' edge pixels lift it most).
constexpr double lightTextContrastTarget = 7.0;
constexpr double darkTextContrastTarget = 10.0;
// The target for this text on this fill (which of the two is the darker decides).
double textContrastTarget(juce::Colour text, juce::Colour fill);
// True when the text reaches that target, times factor, against the opaque fill.
bool readsOn(juce::Colour text, juce::Colour fill, double factor = 1.0);
// Texts below 10 px (the pan strip's voice numbers, the CC badges) have the thinnest strokes: they aim this much
// higher.
constexpr double tinyTextFactor = 1.5;

// Relative luminance of the colour's sRGB values (alpha ignored), 0 for black to 1 for white.
double relativeLuminance(juce::Colour c);
// (lighter + 0.05) / (darker + 0.05): 1 for equal colours, 21 for black on white.
double contrastRatio(juce::Colour a, juce::Colour b);

// The text colour moved towards black or white (whichever the fill leaves more room for) just far enough to reach
// textContrastTarget against the opaque fill; unchanged when it reaches it already.
juce::Colour readableText(juce::Colour text, juce::Colour fill);

// The same for a text below 10 px.
juce::Colour readableTinyText(juce::Colour text, juce::Colour fill);

// Readable on each of several fills (a text that crosses from a window onto a box drawn on it).
juce::Colour readableText(juce::Colour text, const std::vector<juce::Colour>& fills);

// The bold grey captions the windows paint: on the windows' backgrounds and on the boxes drawn on them.
juce::Colour panelCaptionColour();
// The fills those captions sit on (as the current theme shows them).
std::vector<juce::Colour> panelCaptionFills();

// A text colour and a fill, both as the current theme shows these design colours, the text corrected to read.
juce::Colour readableThemeText(juce::uint32 designText, juce::uint32 designFill);

// The accent of the simple page's boxes by their layer ('A', 'B' or '+'), and their fill: the box colour with a
// tint of that accent.
juce::Colour sectionAccent(char layer);
juce::Colour sectionFill(char layer);
// Every fill a widget's text sits on, as the current theme shows it: the page, the windows, the boxes drawn on them,
// the simple page's boxes and the pads. A widget that does not know where it is placed reads on all of them.
std::vector<juce::Colour> editorFills();
// The design colour as the current theme shows it, corrected to read on every one of editorFills.
juce::Colour readableEverywhere(juce::uint32 designText);

// A button's on and off states: when a state's text does not read on its fill, the fill is moved away from the
// text, or, where the text sits on the same side of grey as the fill (dark on dark), the text changes side as well.
// Works on the colours the button finds (its own, else the look-and-feel's), so it is called after they are set.
void makeButtonReadable(juce::Button& button);

// makeButtonReadable on every text button among the component's descendants.
void makeButtonsReadable(juce::Component& root);

// The theme's look-and-feel (a copy of the default one's colours), with two changes: a combo box's text for "nothing
// selected" is drawn faded only as far as it still reads, not at half alpha, which no light fill survives; and a
// button's text that does not fit between the usual margins takes from the margins before it is squeezed.
class ReadableLookAndFeel : public juce::LookAndFeel_V4 {
public:
    ReadableLookAndFeel();
    // Takes the default look-and-feel's colours again (after a theme was applied to it).
    void followDefaultColours();
    void drawComboBoxTextWhenNothingSelected(juce::Graphics& g, juce::ComboBox& box, juce::Label& label) override;
    static juce::Colour placeholderColour(juce::ComboBox& box);
    void drawButtonText(juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down) override;
    // The margin left and right of a button's text: the framework's, or less (not below minimumButtonMargin) when
    // the text needs the room.
    static int buttonTextMargin(juce::TextButton& button, const juce::Font& font);
    static constexpr int minimumButtonMargin = 4;
};

// The delay and the look of every tooltip in the editor, on both pages and in every window.
constexpr int tooltipDelayMs = 700;
