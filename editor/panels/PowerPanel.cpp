/*
 * Lays out filter knobs for four oscillators plus four drive and unison knobs. Each is a ParamKnob
 * bound to one parameter of the shared ParamStore, with its own value-text function. The panel
 * keeps no values: a 10 Hz timer asks every knob to sync from the store, so changes made elsewhere
 * show within a tenth of a second. resized() also records the rounded section boxes that paint()
 * fills behind the knobs.
 */
#include "panels/PowerPanel.h"

#include "FontShim.h"
#include "Theme.h"

#include <algorithm>
#include <cmath>

namespace {

// Value texts round to the nearest integer with halves to even.
int nearest(double v) { return static_cast<int>(std::nearbyint(v)); }

// The value is truncated and clamped to 0..4 before indexing, so 2.7 shows HIGH PASS and
// out-of-range values show the nearest end.
juce::String typeText(double v)
{
    static const char* const names[] = {"OFF", "LOW PASS", "HIGH PASS", "BAND PASS", "NOTCH"};
    return names[std::clamp(static_cast<int>(v), 0, 4)];
}

juce::String cutoffText(double v)
{
    // Maps 0..1 exponentially onto 20 Hz..20 kHz. 0.5 gives 20 times the square root of 1000,
    // about 632 Hz, shown as "632 Hz"; 0.8 gives about 5024 Hz, shown as "5.0 kHz".
    const float hz = 20.0f * std::pow(1000.0f, static_cast<float>(v));
    if (hz >= 1000.0f)
        return juce::String(hz / 1000.0f, 1) + " kHz";
    return juce::String(nearest(hz)) + " Hz";
}

juce::String percentText(double v) { return juce::String(nearest(100.0 * v)) + " %"; }

// Scaled by 60, with a plus sign only above zero: 0.25 shows "+15 st", -0.5 shows "-30 st", 0
// shows "0 st".
juce::String envText(double v) { return (v > 0.0 ? "+" : "") + juce::String(nearest(60.0 * v)) + " st"; }

// Scaled by 24: 0.5 shows "12 dB".
juce::String driveText(double v) { return juce::String(nearest(24.0 * v)) + " dB"; }

juce::String unisonText(double v)
{
    const int n = static_cast<int>(v);
    // One voice or fewer reads OFF.
    return n > 1 ? juce::String(n) + " voices" : juce::String("OFF");
}

// Scaled by 50 with one decimal: 0.25 shows "12.5 ct".
juce::String detuneText(double v) { return juce::String(50.0 * v, 1) + " ct"; }

} // namespace

PowerPanel::PowerPanel(velmora::ParamStore& s) : store(s)
{
    const juce::Colour grey = themeColour(0xff8a8f99);
    const juce::Colour amber = themeColour(0xffe0b23a);
    const juce::Colour red = themeColour(0xffc8553d);

    // Creates the knob for one parameter, gives its ownership to the given row and shows it.
    auto add = [this](std::vector<std::unique_ptr<ParamKnob>>& row, int param, const char* name,
                      std::function<juce::String(double)> format, juce::Colour accent) {
        row.push_back(std::make_unique<ParamKnob>(store, static_cast<velmora::Param>(param), name, std::move(format),
                                                  accent, false));
        addAndMakeVisible(*row.back());
    };

    // Each filter parameter kind is numbered consecutively per oscillator, so adding n to the
    // first one reaches oscillator n + 1's parameter.
    for (int n = 0; n < 4; ++n) {
        auto& row = oscKnobs[static_cast<size_t>(n)];
        add(row, velmora::osc1FiltType + n, "TYPE", typeText, amber);
        add(row, velmora::osc1FiltCut + n, "CUTOFF", cutoffText, grey);
        add(row, velmora::osc1FiltRes + n, "RESONANCE", percentText, grey);
        add(row, velmora::osc1FiltEnv + n, "ENV1", envText, grey);
        add(row, velmora::osc1FiltKey + n, "KEY", percentText, grey);

        oscLabels[n].setText("OSC " + juce::String(n + 1), juce::dontSendNotification);
        oscLabels[n].setFont(makeFont(14.0f, juce::Font::bold));
        addAndMakeVisible(oscLabels[n]);
    }

    add(powerKnobs, velmora::drive, "DRIVE", driveText, red);
    add(powerKnobs, velmora::unisonVoices, "UNISON", unisonText, red);
    add(powerKnobs, velmora::unisonDetune, "DETUNE", detuneText, red);
    add(powerKnobs, velmora::unisonSpread, "SPREAD", percentText, red);

    setSize(900, 760);
    // Starts the sync timer; the destructor stops it.
    startTimerHz(10);
}

PowerPanel::~PowerPanel() { stopTimer(); }

void PowerPanel::timerCallback()
{
    for (auto& row : oscKnobs)
        for (auto& knob : row)
            knob->syncFromStore();
    for (auto& knob : powerKnobs)
        knob->syncFromStore();
}

void PowerPanel::resized()
{
    // Cleared first, because resized() runs on every size change and would otherwise keep adding
    // boxes.
    sectionBoxes.clear();
    auto r = getLocalBounds().reduced(12);
    r.removeFromTop(20);

    // The four oscillator rows share the height left after 150 pixels for the power section, less
    // 6 per row. At 760 high: 736 inside, 716 after the caption strip, and (716 - 150) / 4 - 6 =
    // 135.
    const int rowHeight = (r.getHeight() - 150) / 4 - 6;
    for (int n = 0; n < 4; ++n) {
        auto row = r.removeFromTop(rowHeight);
        sectionBoxes.add(row);
        auto a = row.reduced(8);
        // The 70-pixel caption comes off first, and the five knobs split the rest evenly.
        const int cell = (a.getWidth() - 70) / 5;
        oscLabels[n].setBounds(a.removeFromLeft(70));
        for (auto& knob : oscKnobs[static_cast<size_t>(n)])
            knob->setBounds(a.removeFromLeft(cell).reduced(3));
        // A gap takes at most the height that remains, so a short window never removes more than
        // is left.
        r.removeFromTop(std::min(6, r.getHeight()));
    }

    r.removeFromTop(std::min(6, r.getHeight()));
    sectionBoxes.add(r);
    auto a = r.reduced(8);
    a.removeFromTop(16);
    // Power knobs are at most 150 wide, so on a wide window they stay packed at the left.
    const int cell = std::min(a.getWidth() / 4, 150);
    for (auto& knob : powerKnobs)
        knob->setBounds(a.removeFromLeft(cell).reduced(3));
}

void PowerPanel::paint(juce::Graphics& g)
{
    g.fillAll(themeColour(0xff1b1c20));

    g.setColour(themeColour(0xff24252b));
    for (const auto& box : sectionBoxes)
        g.fillRoundedRectangle(box.toFloat(), 8.0f);

    g.setColour(panelCaptionColour());
    g.setFont(makeFont(12.0f, juce::Font::bold));
    g.drawText("OSCILLATOR FILTERS (before the vector mixer; light SVF)", 14, 8, 600, 18,
               juce::Justification::left, true);
    // The POWER caption sits in the last box, the power section, which exists only after a layout.
    if (!sectionBoxes.isEmpty()) {
        const auto corner = sectionBoxes.getLast().getTopLeft() + juce::Point<int>(10, 4);
        g.drawText("POWER: drive into the voice filter, unison", corner.x, corner.y, 400, 16,
                   juce::Justification::left, true);
    }
}
