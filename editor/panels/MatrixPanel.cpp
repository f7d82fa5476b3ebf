/*
 * Builds the modulation matrix window on the engine. It holds six LFO controls and two test
 * sliders that write the engine's mod wheel and pressure. Each of the eight source lines has an
 * amount control and a row of fifteen target buttons. A row's buttons show the bits of that line's
 * mask parameter; a click flips one bit in the store, and the buttons are then redrawn from it.
 * showStore is the single read-back: refreshFromStore runs it in full, and a 10 Hz timer runs its
 * follow form, so changes made elsewhere appear here.
 */
#include "panels/MatrixPanel.h"

#include "FontShim.h"
#include "HandEdits.h"
#include "Legibility.h"
#include "Lfo.h"
#include "Theme.h"
#include "ValueTexts.h"

#include <algorithm>

// Source names in line order: line r names the source of matrixAmount1 + r and matrixMask1 + r.
const std::array<const char*, MatrixPanel::lineCount> MatrixPanel::matrixSourceNames = {
    "LFO1", "LFO2", "AFTERTOUCH", "VELOCITY", "KEYBOARD", "ENV1", "ENV2", "MOD WHEEL"};

// Target names in bit order: column c is bit c of a line's mask, and the "-" column is the unused
// target, whose button is disabled.
const std::array<const char*, MatrixPanel::targetCount> MatrixPanel::matrixTargetNames = {
    "OSC1",   "OSC2",   "OSC3", "OSC4", "VEC A",    "VEC B", "CUTOFF",   "ENV1 AMT",
    "LFO1 F", "-",      "LFO2 F", "LFO2 AMT", "VCA", "ENV2 AMT", "PAN"};

const std::array<const char*, 5> MatrixPanel::lfoWaveNames = {"TRIANGLE", "SQUARE", "SAW", "SAW DOWN", "S&H"};

namespace {

juce::String lfoRateText(double v)
{
    return juce::String(velmora::dsp::lfoRateHz(static_cast<float>(v)), 3) + " Hz";
}

juce::String lfoWaveText(double v)
{
    // The wave parameter is continuous; the engine picks the nearest of the five waves.
    const int i = std::clamp(static_cast<int>(v * 4.0 + 0.5), 0, 4);
    // For example, v = 0.6 gives 2.9, which truncates to 2, SAW; v = 0.65 gives 3.1, SAW DOWN.
    return MatrixPanel::lfoWaveNames[static_cast<size_t>(i)];
}

juce::String lfoSyncText(double v) { return v > 0.5 ? "ON (120 BPM)" : "off"; }

// Lines 1-2 set an LFO's amplitude; lines 3-6 are bipolar around the middle; lines 7-8 are plain depths.
std::function<juce::String(double)> amountText(int line)
{
    if (line < 2)
        return [](double v) { return "LFO amp " + juce::String(v, 2); };
    if (line < 6)
        return [](double v) { return juce::String(2.0 * std::clamp(v, 0.0, 1.0) - 1.0, 2); };
    return [](double v) { return juce::String(std::clamp(v, 0.0, 1.0), 2); };
}

} // namespace

MatrixPanel::MatrixPanel(velmora::dsp::Engine& e) : engine(e)
{
    // Every control writes the engine's own parameter store.
    velmora::ParamStore& store = engine.params;

    const velmora::Param lfoParams[2][3] = {{velmora::lfo1Rate, velmora::lfo1Wave, velmora::lfo1Sync},
                                            {velmora::lfo2Rate, velmora::lfo2Wave, velmora::lfo2Sync}};
    for (int n = 0; n < 2; ++n) {
        const juce::String prefix = "LFO" + juce::String(n + 1) + " ";
        // Pushed as rate, wave, sync for each LFO, so control i becomes column i % 3 of row i / 3
        // in resized.
        lfoControls.push_back(std::make_unique<ParamControl>(store, lfoParams[n][0], prefix + "RATE", lfoRateText));
        lfoControls.push_back(std::make_unique<ParamControl>(store, lfoParams[n][1], prefix + "WAVE", lfoWaveText));
        lfoControls.push_back(std::make_unique<ParamControl>(store, lfoParams[n][2], prefix + "SYNC", lfoSyncText));
    }
    for (auto& control : lfoControls)
        addAndMakeVisible(*control);

    const char* testNames[2] = {"MOD WHEEL (CC1)", "AFTERTOUCH"};
    std::atomic<float>* testTargets[2] = {&engine.modWheel, &engine.pressure};
    for (int i = 0; i < 2; ++i) {
        juce::Slider& slider = testSliders[i];
        slider.setSliderStyle(juce::Slider::LinearHorizontal);
        slider.setTextBoxStyle(juce::Slider::TextBoxRight, false, 60, 18);
        slider.setRange(0.0, 1.0, 0.001);
        std::atomic<float>* target = testTargets[i];
        // The sliders write the engine's atomics directly rather than the store, and this panel
        // never reads them back into the sliders.
        slider.onValueChange = [&slider, target] { target->exchange(static_cast<float>(slider.getValue())); };
        slider.valueFromTextFunction = [&slider](const juce::String& typed) {
            return valueFromTypedNumber(typed, slider.getValue(), slider.getTextValueSuffix());
        };
        testLabels[i].setText(testNames[i], juce::dontSendNotification);
        // The size of the LFO controls' names beside it; at the framework's 15 px "MOD WHEEL (CC1)" would be
        // squeezed into its 110 px.
        testLabels[i].setFont(makeFont(12.0f));
        addAndMakeVisible(slider);
        addAndMakeVisible(testLabels[i]);
    }

    for (int c = 0; c < targetCount; ++c) {
        juce::Label& label = columnLabels[c];
        label.setText(matrixTargetNames[static_cast<size_t>(c)], juce::dontSendNotification);
        label.setFont(makeFont(10.5f, juce::Font::bold));
        label.setJustificationType(juce::Justification::centred);
        // The column's whole width: "ENV1 AMT" needs nearly all of it.
        label.setBorderSize(juce::BorderSize<int>(1, 0, 1, 0));
        addAndMakeVisible(label);
    }

    const juce::Colour onColour = themeColour(0xff4fc3f7);
    const juce::Colour offColour = themeColour(0xff2b2f3a);
    for (int r = 0; r < lineCount; ++r) {
        const auto amountParam = static_cast<velmora::Param>(velmora::matrixAmount1 + r);
        const juce::String name = juce::String(r + 1) + "  " + matrixSourceNames[static_cast<size_t>(r)];
        // Each line gets the amount text of its group through amountText(r).
        amountControls[static_cast<size_t>(r)] = std::make_unique<ParamControl>(store, amountParam, name, amountText(r));
        addAndMakeVisible(*amountControls[static_cast<size_t>(r)]);

        for (int c = 0; c < targetCount; ++c) {
            juce::TextButton& button = maskButtons[r][c];
            button.setClickingTogglesState(false);  // the store decides what the button shows
            // The unused target's button stays disabled, so its bit cannot be flipped from here.
            button.setEnabled(c != unusedTarget);
            button.setColour(juce::TextButton::buttonOnColourId, onColour);
            button.setColour(juce::TextButton::buttonColourId, offColour);
            button.onClick = [this, r, c] { toggleMaskBit(r, c); };
            addAndMakeVisible(button);
        }
    }

    helpLabel.setText("Bit set = source -> target with depth SCALE x amount (osc pitch 7 semitones, 24 for ENV2 / "
                      "MOD WHEEL; cutoff 48; others 1). Amount: lines 1-2 = the LFO amplitude, 3-6 = 2A-1, 7-8 = A. "
                      "Target 9 is unused.",
                      juce::dontSendNotification);
    helpLabel.setFont(makeFont(11.0f));
    helpLabel.setColour(juce::Label::textColourId, readableThemeText(0xffd3d3d3, 0xff17171a));
    addAndMakeVisible(helpLabel);

    // The buttons start from the stored masks. setSize comes last so that resized lays out
    // controls that already exist.
    refreshFromStore();
    startTimerHz(10);
    setSize(1120, 560);
}

MatrixPanel::~MatrixPanel() { stopTimer(); }

void MatrixPanel::toggleMaskBit(int line, int column)
{
    velmora::ParamStore& store = engine.params;
    const auto maskParam = static_cast<velmora::Param>(velmora::matrixMask1 + line);
    // The stored float is truncated to an int mask and the column's bit is flipped: mask 5 (bits 0
    // and 2) with column 2 becomes 1.
    const int mask = static_cast<int>(store.get(maskParam)) ^ (1 << column);
    // The write happens within a hold of that mask parameter; the buttons never toggle themselves,
    // so they are then redrawn from the store.
    HandHold::around(store, {maskParam}, [&store, maskParam, mask] { store.set(maskParam, static_cast<float>(mask)); });
    refreshFromStore();
}

void MatrixPanel::refreshFromStore()
{
    // The full sync; the timer uses followStore instead.
    showStore(&ParamControl::syncFromStore);
}

void MatrixPanel::timerCallback()
{
    // The same read-back as the main window's: a slider under the user's mouse stays where the user holds it.
    showStore(&ParamControl::followStore);
}

void MatrixPanel::showStore(void (ParamControl::*showSlider)())
{
    for (auto& control : lfoControls)
        ((*control).*showSlider)();
    for (auto& control : amountControls)
        ((*control).*showSlider)();

    const velmora::ParamStore& store = engine.params;
    for (int r = 0; r < lineCount; ++r) {
        const int mask = static_cast<int>(store.get(velmora::matrixMask1 + r));
        for (int c = 0; c < targetCount; ++c)
            maskButtons[r][c].setToggleState(((mask >> c) & 1) != 0, juce::dontSendNotification);
    }
}

void MatrixPanel::paint(juce::Graphics& g) { g.fillAll(themeColour(0xff17171a)); }

void MatrixPanel::resized()
{
    auto r = getLocalBounds().reduced(10);
    const int w = r.getWidth();

    // The LFO controls stand in two rows, LFO1 over LFO2, in the room six columns of an eighth of the width would
    // take: in one row of six each slider kept only some 45 px beside its value box.
    auto strip = r.removeFromTop(stripHeight);
    {
        // For example, at w = 1100 inside the margin, six eighths come to 6 × 137 = 822 px, so
        // each LFO column is 274 px.
        auto lfoArea = strip.removeFromLeft(6 * (w / 8));
        const int column = lfoArea.getWidth() / 3;
        const int rowHeight = stripHeight / 2;
        for (size_t i = 0; i < lfoControls.size(); ++i) {
            const int c = static_cast<int>(i) % 3, line = static_cast<int>(i) / 3;
            lfoControls[i]->setBounds(
                juce::Rectangle<int>(lfoArea.getX() + c * column, lfoArea.getY() + line * rowHeight, column, rowHeight)
                    .reduced(3, 2));
        }
    }
    // The test labels take 110 px; the sliders get what the LFO area and the labels leave, one
    // slider per half of the strip.
    auto labelColumn = strip.removeFromLeft(110);
    const int firstRow = stripHeight / 2;
    testLabels[0].setBounds(labelColumn.removeFromTop(firstRow));
    testLabels[1].setBounds(labelColumn);
    testSliders[0].setBounds(strip.removeFromTop(firstRow));
    testSliders[1].setBounds(strip);

    helpLabel.setBounds(r.removeFromBottom(36));
    r.removeFromTop(8);

    // The first 300 px of each row hold the amount control, and the rest splits into 15 target
    // columns: (1100 − 300) / 15 = 53 px.
    const int column = (w - 300) / 15;
    auto header = r.removeFromTop(22);
    header.removeFromLeft(300);
    for (auto& label : columnLabels)
        label.setBounds(header.removeFromLeft(column));

    // The eight rows share equally the height left after the strip, the help label, the gap and
    // the header; the remainder of the division stays unused at the bottom.
    const int rowHeight = r.getHeight() / lineCount;
    for (int line = 0; line < lineCount; ++line) {
        auto row = r.removeFromTop(rowHeight);
        amountControls[static_cast<size_t>(line)]->setBounds(row.removeFromLeft(300).reduced(2, 4));
        for (auto& button : maskButtons[line])
            button.setBounds(row.removeFromLeft(column).reduced(3, 6));
    }
}
