/*
 * Builds the master EQ window: two rows of knobs bound to the store, an EQ IN toggle, and a
 * response curve computed with the engine's EQ model. resized cuts the panel from top to bottom
 * into a header, the curve, the band box and the clean-up box, then places the knobs into the
 * boxes in the order they were created. A 15 Hz timer repaints only the curve area. paint then
 * rebuilds the curve from a snapshot of all parameters, so the curve follows changes from anywhere
 * while the knobs keep what was set here.
 */
#include "panels/EqPanel.h"

#include "FontShim.h"
#include "MasterEq.h"
#include "Theme.h"

#include <algorithm>
#include <cmath>

namespace {

int nearest(double v) { return static_cast<int>(std::nearbyint(v)); }

juce::String dbText(double v) { return (v > 0.0 ? "+" : "") + juce::String(v, 1) + " dB"; }

juce::String airBandText(double v)
{
    static const char* const names[] = {"OFF", "2.5K", "5K", "10K", "20K", "40K"};
    // The value is truncated, then clamped, so 2.7 reads "5K" and anything below 1 reads "OFF".
    return names[std::clamp(static_cast<int>(v), 0, 5)];
}

juce::String airText(double v) { return "+" + juce::String(v, 1) + " dB"; }

// At or below 10.5 Hz the cut reads OFF; 80.2 reads "80 Hz".
juce::String lowCutText(double v) { return v <= 10.5 ? juce::String("OFF") : juce::String(nearest(v)) + " Hz"; }

juce::String slopeText(double v) { return v > 0.5 ? "24 dB" : "12 dB"; }

juce::String hzText(double v) { return juce::String(nearest(v)) + " Hz"; }

// The width reads narrower as the value grows: 1.5 is wide, 3 is medium and 6 is narrow.
juce::String widthText(double v) { return v < 2.0 ? "wide" : v < 5.0 ? "medium" : "narrow"; }

// The frequency axis: 10 Hz at the left edge, 20 kHz at the right, logarithmic.
float frequencyX(const juce::Rectangle<int>& area, double hz)
{
    // log(hz/10)/log(2000) is 0 at 10 Hz and 1 at 20 kHz; 1 kHz sits at about 0.61 of the width.
    return static_cast<float>(area.getX() + std::log(hz / 10.0) / std::log(2000.0) * area.getWidth());
}

} // namespace

EqPanel::EqPanel(velmora::ParamStore& s) : store(s)
{
    const juce::Colour grey = themeColour(0xff8a8f99);
    const juce::Colour amber = themeColour(0xffe0b23a);
    const juce::Colour red = themeColour(0xffc8553d);

    // The creation order is the left-to-right order in which resized lays out the knobs.
    bandKnobs.push_back(makeKnob(velmora::eqSub, "SUB", dbText, grey, true));
    bandKnobs.push_back(makeKnob(velmora::eq40, "40", dbText, grey, true));
    bandKnobs.push_back(makeKnob(velmora::eq160, "160", dbText, grey, true));
    bandKnobs.push_back(makeKnob(velmora::eq650, "650", dbText, grey, true));
    bandKnobs.push_back(makeKnob(velmora::eq2k5, "2.5K", dbText, grey, true));
    bandKnobs.push_back(makeKnob(velmora::eqAirFreq, "AIR BAND", airBandText, amber, true));
    bandKnobs.push_back(makeKnob(velmora::eqAirDb, "AIR", airText, amber, true));
    bandKnobs.push_back(makeKnob(velmora::eqOutDb, "GAIN", dbText, grey, true));

    // The clean-up row uses the small knob style (big = false).
    cleanUpKnobs.push_back(makeKnob(velmora::eqHpfHz, "LOW CUT", lowCutText, red, false));
    cleanUpKnobs.push_back(makeKnob(velmora::eqHpfSteep, "SLOPE", slopeText, red, false));
    cleanUpKnobs.push_back(makeKnob(velmora::eqMudHz, "BOOM FREQ", hzText, red, false));
    cleanUpKnobs.push_back(makeKnob(velmora::eqMudQ, "BOOM WIDTH", widthText, red, false));
    cleanUpKnobs.push_back(makeKnob(velmora::eqMudDb, "BOOM CUT", dbText, red, false));

    eqInButton.setButtonText("EQ IN");
    eqInButton.setClickingTogglesState(true);
    eqInButton.setToggleState(store.get(velmora::eqOn) > 0.5f, juce::dontSendNotification);
    eqInButton.setColour(juce::TextButton::buttonOnColourId, amber.darker(0.2f));
    eqInButton.onClick = [this] {
        store.set(velmora::eqOn, eqInButton.getToggleState() ? 1.0f : 0.0f);
        repaint();
    };
    addAndMakeVisible(eqInButton);

    // Sizing comes last so that resized places the knobs and the button, which all exist by now.
    setSize(900, 560);
    startTimerHz(15);
}

EqPanel::~EqPanel() { stopTimer(); }

std::unique_ptr<ParamKnob> EqPanel::makeKnob(velmora::Param param, const juce::String& name,
                                             std::function<juce::String(double)> format, juce::Colour accent,
                                             bool big)
{
    auto knob = std::make_unique<ParamKnob>(store, param, name, std::move(format), accent, big);
    // The panel shows the knob, and ownership passes to the caller through the returned pointer.
    addAndMakeVisible(*knob);
    return knob;
}

// Only the curve follows changes made elsewhere; the knobs are not read back.
void EqPanel::timerCallback() { repaint(curveArea); }

void EqPanel::resized()
{
    // Worked at 900 × 560: the inset leaves 876 px of width. The band row's inner 856 px gives
    // eight 107 px cells, and each clean-up cell is min(856/5, 130) = 130 px.
    auto r = getLocalBounds().reduced(12);

    auto header = r.removeFromTop(26);
    eqInButton.setBounds(header.removeFromRight(90));

    // This is the rectangle the timer repaints and the one responsePath draws into.
    curveArea = r.removeFromTop(120);

    r.removeFromTop(10);
    bandBox = r.removeFromTop(190);
    auto a = bandBox.reduced(10);
    const int bandCell = a.getWidth() / 8;
    for (auto& knob : bandKnobs)
        knob->setBounds(a.removeFromLeft(bandCell).reduced(4));

    r.removeFromTop(10);
    cleanUpBox = r;
    a = cleanUpBox.reduced(10);
    // Leaves room for the CLEAN-UP caption that paint draws.
    a.removeFromTop(16);
    const int cleanUpCell = std::min(a.getWidth() / 5, 130);
    for (auto& knob : cleanUpKnobs)
        knob->setBounds(a.removeFromLeft(cleanUpCell).reduced(4));
}

juce::Path EqPanel::responsePath() const
{
    // The model reads a copy of every parameter, so the curve matches the store as it stands at
    // this paint.
    const auto values = velmora::snapshotParams(store);
    velmora::dsp::EqSettings settings(values.data());
    settings.on = true;  // the shape is shown also while the EQ is out

    const float centreY = static_cast<float>(curveArea.getY() + curveArea.getHeight() / 2);
    const float halfHeight = static_cast<float>(curveArea.getHeight()) * 0.5f;

    juce::Path path;
    for (int i = 0; i < curvePoints; ++i) {
        // Points are evenly spaced on the log axis: i = 0 is 10 Hz, i = 150 is about 447 Hz, and i
        // = 300 is 20 kHz.
        const double hz = 10.0 * std::pow(2000.0, static_cast<double>(i) / (curvePoints - 1));
        const float x = frequencyX(curveArea, hz);
        // +-18 dB reach the edges; the clamp lets the curve pass them by at most 2 dB.
        const float db = static_cast<float>(std::clamp(settings.responseDb(curveSampleRate, hz), -20.0, 20.0));
        // For example, +9 dB puts the point halfway from the centre line to the top edge, and −18
        // dB lands on the bottom edge.
        const float y = centreY - (db / 18.0f) * halfHeight;
        if (i == 0)
            path.startNewSubPath(x, y);
        else
            path.lineTo(x, y);
    }
    return path;
}

void EqPanel::paint(juce::Graphics& g)
{
    g.fillAll(themeColour(0xff1b1c20));
    g.setColour(themeColour(0xff24252b));
    g.fillRoundedRectangle(bandBox.toFloat(), 8.0f);
    g.fillRoundedRectangle(cleanUpBox.toFloat(), 8.0f);

    g.setColour(panelCaptionColour());
    g.setFont(makeFont(12.0f, juce::Font::bold));
    g.drawText("MASTER EQ", 14, 10, 200, 20, juce::Justification::left, true);
    g.drawText("CLEAN-UP (boomy pads)", cleanUpBox.getX() + 10, cleanUpBox.getY() + 4, 260, 16,
               juce::Justification::left, true);

    g.setColour(themeColour(0xff24252b));
    g.fillRect(curveArea);

    g.setColour(themeColour(0xff34353c));
    for (double hz : {20.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0}) {
        const int x = static_cast<int>(frequencyX(curveArea, hz));
        g.drawVerticalLine(x, static_cast<float>(curveArea.getY()), static_cast<float>(curveArea.getBottom()));
    }
    g.drawHorizontalLine(curveArea.getY() + curveArea.getHeight() / 2, static_cast<float>(curveArea.getX()),
                         static_cast<float>(curveArea.getRight()));

    // The area is empty before the first resized; returning here also skips computing a curve with
    // no room to draw it.
    if (curveArea.isEmpty())
        return;
    // The curve is drawn in the bright colour only while the EQ is in.
    g.setColour(themeColour(store.get(velmora::eqOn) > 0.5f ? 0xffe0b23a : 0xff6a6a72));
    g.strokePath(responsePath(), juce::PathStrokeType(2.0f, juce::PathStrokeType::mitered,
                                                      juce::PathStrokeType::butt));
}
