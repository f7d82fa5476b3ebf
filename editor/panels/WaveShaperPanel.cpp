/*
 * Builds the wave-shaper window and keeps it bound to one WaveShaper. The constructor reads the
 * shaper's settings once and makes one rotary knob per row of WaveShaper::settingTable; each knob
 * change writes the grid-snapped value into the shaper at once and sets dirty. The timer then
 * calls onChange, saves the shaper and repaints, at most once per tick. resized places the knobs
 * by group and records the group captions, and paint draws them. paint also draws the chosen
 * source wave and, under the shaper's mutex, its shaped copy.
 */
#include "panels/WaveShaperPanel.h"

#include "FontShim.h"
#include "Theme.h"
#include "ValueTexts.h"
#include "WaveBank.h"

#include <algorithm>
#include <cmath>
#include <mutex>

using velmora::dsp::WaveShaper;

namespace {

// Groups in layout order; a group that does not start a row continues the row before it.
struct GroupPlace {
    // Compared as text with each setting's group; a setting whose group is not listed here gets no
    // bounds.
    const char* name;
    bool newRow;
};
// Six groups in four rows: SPECTRUM; FORMANTS; PHASE with SHAPE; LO-FI with OUTPUT.
constexpr GroupPlace groupOrder[] = {
    {"SPECTRUM", true}, {"FORMANTS", true}, {"PHASE", true}, {"SHAPE", false}, {"LO-FI", true}, {"OUTPUT", false},
};

// The slider snaps from a float minimum such as -0.95, so its steps carry a residue (WARP's middle is 1.2e-8,
// not 0). The setting takes the step itself: a double-click then gives exactly the default, which is what
// decides whether the shaper still changes anything.
float onGrid(double value, double interval)
{
    // With interval 0.001 a slider value of 1.2e-8 gives round(1.2e-5) = 0, so the shaper gets
    // exactly 0.
    return static_cast<float>(std::round(value / interval) * interval);
}

// A row holds a 14 px caption, a 14 px label and an 82 px knob (110 px), plus 2 px of space.
constexpr int rowHeight = 112;
// An 84 px knob plus a 4 px gap.
constexpr int knobStep = 88;
// Added after every group; when the next group starts a new row, x is reset anyway.
constexpr int groupGap = 24;

} // namespace

// Builds on the base look-and-feel's box, with a 12 pt font and 1/2 px borders so that a value
// with its unit fits in 84 px.
juce::Label* WaveShaperPanel::ValueBoxLookAndFeel::createSliderTextBox(juce::Slider& slider)
{
    auto* box = ReadableLookAndFeel::createSliderTextBox(slider);
    box->setFont(makeFont(12.0f));
    box->setBorderSize({1, 2, 1, 2});
    return box;
}

// Every control is set with dontSendNotification, so building the panel neither writes to the
// shaper nor marks it dirty.
WaveShaperPanel::WaveShaperPanel(WaveShaper& s, std::function<void()> change, int previewWave)
    : shaper(s), onChange(std::move(change))
{
    const WaveShaper::Settings current = shaper.getSettings();

    // The on flag is atomic; a click stores it and leaves the rebuild to the next tick.
    onButton.setToggleState(shaper.on.load(), juce::dontSendNotification);
    onButton.onClick = [this] {
        shaper.on.store(onButton.getToggleState());
        dirty = true;
    };
    addAndMakeVisible(onButton);

    resetButton.onClick = [this] { reset(); };
    addAndMakeVisible(resetButton);

    previewSlider.setSliderStyle(juce::Slider::LinearHorizontal);
    previewSlider.setRange(0.0, previewWaves - 1, 1.0);
    previewSlider.setValue(std::clamp(previewWave, 0, previewWaves - 1), juce::dontSendNotification);
    previewSlider.setTextValueSuffix(" (preview wave)");
    {
        // Wide enough for the longest number with its suffix; the framework's default box cuts the suffix.
        juce::Label probe;
        // The widest text is that of the last wave, e.g. "94 (preview wave)"; the box takes that
        // width plus the label borders and 6 px, but never less than its current width.
        const auto widest = textWidth(probe.getFont(), previewSlider.getTextFromValue(previewWaves - 1));
        previewSlider.setTextBoxStyle(juce::Slider::TextBoxLeft, false,
                                      std::max(previewSlider.getTextBoxWidth(),
                                               static_cast<int>(std::ceil(widest)) + probe.getBorderSize().getLeftAndRight() + 6),
                                      previewSlider.getTextBoxHeight());
    }
    previewSlider.onValueChange = [this] { repaint(); };
    previewSlider.valueFromTextFunction = [this](const juce::String& typed) {
        return valueFromTypedNumber(typed, previewSlider.getValue(), previewSlider.getTextValueSuffix());
    };
    addAndMakeVisible(previewSlider);

    infoLabel.setText("Shapes Velmora's own 95 waves (all oscillators). Double-click a knob: default. Saved automatically.",
                      juce::dontSendNotification);
    infoLabel.setColour(juce::Label::textColourId, readableThemeText(0xff808080, 0xff17171a));
    addAndMakeVisible(infoLabel);

    for (int i = 0; i < WaveShaper::settingCount; ++i) {
        const WaveShaper::SettingInfo& row = WaveShaper::settingTable[i];
        juce::Slider& knob = knobs[static_cast<size_t>(i)];
        knob.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setLookAndFeel(&valueBoxLook);
        knob.setTextBoxStyle(juce::Slider::TextBoxBelow, false, valueBoxWidth, 16);
        // Integer settings step by 1, the others by 0.001; onGrid snaps to the same interval.
        knob.setRange(row.minimum, row.maximum, row.isInteger ? 1.0 : 0.001);
        // The knob keeps its fine steps; the box shows what a musician reads: one decimal where the range reaches
        // ten or more, two below.
        if (!row.isInteger)
            knob.setNumDecimalPlacesToDisplay(std::max(std::abs(row.minimum), std::abs(row.maximum)) >= 10.0f ? 1 : 2);
        // A double-click or an alt-click returns the knob to the row's default.
        knob.setDoubleClickReturnValue(true, row.defaultValue, juce::ModifierKeys::altModifier);
        if (row.unit[0] != '\0')
            knob.setTextValueSuffix(" " + juce::String(row.unit));
        // Captures the knob by reference; the knobs live in a member array, so the address holds
        // as long as the panel.
        knob.valueFromTextFunction = [&knob](const juce::String& typed) {
            return valueFromTypedNumber(typed, knob.getValue(), knob.getTextValueSuffix());
        };
        knob.setValue(current.values[i], juce::dontSendNotification);
        // The interval is captured once, when the knob is built, for the onGrid snap.
        knob.onValueChange = [this, i, &knob, interval = knob.getInterval()] {
            shaper.setValue(i, onGrid(knob.getValue(), interval));
            dirty = true;
        };
        addAndMakeVisible(knob);

        juce::Label& label = knobLabels[static_cast<size_t>(i)];
        label.setText(row.name, juce::dontSendNotification);
        label.setJustificationType(juce::Justification::centred);
        label.setFont(makeFont(11.0f));
        addAndMakeVisible(label);
    }

    // The timer starts last, so no tick can run before every control exists.
    setSize(980, 720);
    startTimerHz(tickHz);
}

WaveShaperPanel::~WaveShaperPanel()
{
    // Stopping first keeps a tick from firing during teardown.
    stopTimer();
    // Detaches valueBoxLook from each knob before the members are destroyed.
    for (auto& knob : knobs)
        knob.setLookAndFeel(nullptr);
}

void WaveShaperPanel::reset()
{
    // A default-built Settings; it is then read back so the knobs show what the shaper actually
    // holds.
    shaper.setSettings(WaveShaper::Settings());
    const WaveShaper::Settings current = shaper.getSettings();
    // No notifications, so there is no per-knob write; the single dirty flag gives one rebuild on
    // the next tick.
    for (int i = 0; i < WaveShaper::settingCount; ++i)
        knobs[static_cast<size_t>(i)].setValue(current.values[i], juce::dontSendNotification);
    dirty = true;
}

void WaveShaperPanel::timerCallback()
{
    // At 25 Hz, many knob moves between ticks end in a single onChange.
    if (!dirty)
        return;
    // Cleared before onChange, so a change made during the callback sets it again for the next
    // tick.
    dirty = false;
    if (onChange)
        onChange();
    // Saved after onChange; the repaint then shows the new lastShaped.
    shaper.save();
    repaint();
}

void WaveShaperPanel::resized()
{
    auto r = getLocalBounds().reduced(10);

    // Top bar of 26 px, then the 20 px info line, the 150 px preview and an 8 px gap.
    auto top = r.removeFromTop(26);
    onButton.setBounds(top.removeFromLeft(160));
    resetButton.setBounds(top.removeFromLeft(90).reduced(2));
    // The preview slider takes up to 360 px at the right of the top bar.
    previewSlider.setBounds(top.removeFromRight(std::min(360, top.getWidth())));

    infoLabel.setBounds(r.removeFromTop(20));
    previewBox = r.removeFromTop(150);
    r.removeFromTop(8);

    // Rebuilt on every resize, since the caption positions depend on the bounds.
    groupCaptions.clear();
    int x = r.getX();
    int rowTop = r.getY();
    for (const GroupPlace& group : groupOrder) {
        if (group.newRow) {
            // Capped at the height that is left, so a short window does not take more than it has.
            rowTop = r.removeFromTop(std::min(rowHeight, r.getHeight())).getY();
            x = r.getX();
        }
        groupCaptions.push_back({group.name, {x, rowTop, 200, 14}});
        // Each group scans the whole table, so the knobs in a group follow the table's order; with
        // two PHASE knobs, SHAPE starts at x + 2*88 + 24.
        for (int i = 0; i < WaveShaper::settingCount; ++i) {
            if (juce::String(WaveShaper::settingTable[i].group) != group.name)
                continue;
            knobLabels[static_cast<size_t>(i)].setBounds(x, rowTop + 14, 84, 14);
            knobs[static_cast<size_t>(i)].setBounds(x, rowTop + 28, 84, 82);
            x += knobStep;
        }
        x += groupGap;
    }
}

juce::Path WaveShaperPanel::wavePath(const float* v) const
{
    // The path has n+1 points, and the last one repeats v[0] (i % n) to close the cycle.
    constexpr int n = velmora::dsp::WaveBank::waveLength;
    // Starting at 1e-6 keeps s above zero for a silent wave.
    float peak = 1.0e-6f;
    for (int i = 0; i < n; ++i)
        peak = std::max(peak, std::abs(v[i]));
    // Waves within full scale keep their true size; louder ones are scaled down to fit.
    const float s = std::max(peak, 1.0f);

    // A peak of 0.5 gives s = 1 and reaches 22.5% of the box height; a peak of 2 gives s = 2 and
    // reaches 45%.
    const auto box = previewBox.toFloat();
    const float centreY = box.getY() + box.getHeight() / 2.0f;
    juce::Path path;
    for (int i = 0; i <= n; ++i) {
        const float x = box.getX() + box.getWidth() * static_cast<float>(i) / static_cast<float>(n);
        // Screen y grows downwards, so positive samples go up; the 0.45 factor leaves a margin at
        // the top and bottom.
        const float y = centreY - box.getHeight() * 0.45f * v[i % n] / s;
        if (i == 0)
            path.startNewSubPath(x, y);
        else
            path.lineTo(x, y);
    }
    return path;
}

void WaveShaperPanel::drawWave(juce::Graphics& g, const float* samples, juce::Colour colour) const
{
    g.setColour(colour);
    g.strokePath(wavePath(samples),
                 juce::PathStrokeType(1.6f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

void WaveShaperPanel::paint(juce::Graphics& g)
{
    g.fillAll(themeColour(0xff17171a));
    g.setColour(themeColour(0xff26262c));
    g.fillRect(previewBox);

    // Clamped again, so the index into waves stays within 0..94.
    const int b = std::clamp(static_cast<int>(previewSlider.getValue()), 0, previewWaves - 1);
    // The grey source wave is drawn outside the lock.
    drawWave(g, shaper.source.waves[b], themeColour(0xff808080));
    {
        // The bank is rebuilt on this thread too, but the lock keeps a rebuild elsewhere from tearing it.
        const std::lock_guard<std::recursive_mutex> lock(shaper.mutex);
        // The shaped wave is drawn only while the shaper is on and a shaped bank exists.
        if (shaper.on.load() && shaper.lastShaped != nullptr)
            drawWave(g, shaper.lastShaped->waves[b], themeColour(0xffe8a33d));
    }

    g.setColour(readableThemeText(0xff808080, 0xff26262c));
    auto caption = previewBox.reduced(6);
    // The caption sits at the top of the preview, at most 16 px tall.
    caption = caption.withHeight(std::min(16, caption.getHeight()));
    g.drawText("wave " + juce::String(velmora::dsp::waveName(b)) + " " + juce::String(velmora::dsp::waveNumber(b))
                   + "   grey: Velmora   orange: shaped",
               caption, juce::Justification::left, true);

    g.setColour(panelCaptionColour());
    g.setFont(makeFont(12.0f, juce::Font::bold));
    // Captions as recorded by the last resized.
    for (const auto& group : groupCaptions)
        g.drawText(group.name, group.area, juce::Justification::left, true);
}
