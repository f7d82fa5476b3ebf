/*
 * Draws and edits the 32 voice pans. Each PanCell holds its own 0..1 value and paints it as a bar
 * from the centre. The mouse sets that value from the horizontal position and reports it through
 * onChange, with onPress and onRelease around the drag. PanStrip ties each cell to its voice's pan
 * parameter: it holds that parameter in its HandHold from press to release and writes each change
 * through HandHold::around. refreshFromStore copies every stored pan into the cells, while
 * followStore copies only the changed ones and leaves a pressed cell alone; the two row buttons
 * write all 32 pans and then refresh.
 */
#include "pads/PanStrip.h"

#include "FontShim.h"
#include "Legibility.h"
#include "Theme.h"

#include <algorithm>

namespace {
velmora::Param voicePan(int voice)  // voice 1..32
{
    // Relies on the 32 pan parameters being consecutive from voicePan1: voice 3 gives voicePan1 +
    // 2.
    return static_cast<velmora::Param>(velmora::voicePan1 + voice - 1);
}
std::vector<velmora::Param> allPans()
{
    std::vector<velmora::Param> pans;
    for (int voice = 1; voice <= 32; ++voice)
        pans.push_back(voicePan(voice));
    return pans;
}
} // namespace

void PanCell::setValue(float v)
{
    // Stores the clamped value but calls no onChange, so a read-back cannot feed itself back into
    // the store.
    value = std::clamp(v, 0.0f, 1.0f);
    repaint();
}

void PanCell::paint(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const float rx = 1.0f, ry = 1.0f;
    // The frame is inset 1 px on every side; the max keeps its size at zero on a cell narrower or
    // shorter than 2 px.
    const float rw = std::max(0.0f, static_cast<float>(w) - 2.0f), rh = std::max(0.0f, static_cast<float>(h) - 2.0f);
    const juce::Rectangle<float> r{rx, ry, rw, rh};

    g.setColour(themeColour(0xff262a33));
    g.fillRoundedRectangle(r, 3.0f);

    const float cx = rx + rw / 2.0f;
    const float vx = rx + rw * value;
    g.setColour(themeColour(value < 0.5f ? 0xffff9f43 : 0xff4fc3f7));
    const float left = std::min(vx, cx);
    // The bar spans from the centre to the value on whichever side it lies, and is one pixel wider
    // so it stays visible at exactly 0.5; it covers the middle 44% of the frame's height.
    g.fillRect(juce::Rectangle<float>(left, ry + 0.28f * rh, std::max(vx, cx) + 1.0f - left, std::max(0.0f, 0.44f * rh)));

    // The marks start below the voice number, which sits at the top in the middle, where the centre mark is.
    const float marksTop = std::max(ry, static_cast<float>(numberStripHeight(h)));
    const float marksHeight = std::max(0.0f, ry + rh - marksTop);
    g.setColour(themeColour(0xff9aa3b5));
    g.fillRect(juce::Rectangle<float>(cx - 0.5f, marksTop + 1.0f, 1.0f, std::max(0.0f, marksHeight - 3.0f)));

    g.setColour(juce::Colour(0xffffffff));
    // The value mark is 2 px wide, centred on the value's x.
    g.fillRect(juce::Rectangle<float>(vx - 1.0f, marksTop, 2.0f, std::max(0.0f, marksHeight - 1.0f)));

    g.setColour(themeColour(0xff5a6275));
    g.drawRoundedRectangle(r, 3.0f, 1.0f);

    g.setColour(readableTinyText(themeColour(0xffd0d6e2), themeColour(0xff262a33)));
    g.setFont(makeFont(numberFontHeight));
    g.drawText(juce::String(voiceNumber), 0, 0, w, numberStripHeight(h), juce::Justification::centred);
}

void PanCell::setFromMouse(const juce::MouseEvent& e)
{
    // The value is x over the width: on a 40 px cell, x = 10 gives 0.25. The max(1, …) avoids a
    // division by zero on a zero-width cell.
    value = std::clamp(e.position.x / static_cast<float>(std::max(1, getWidth())), 0.0f, 1.0f);
    repaint();
    if (onChange)
        onChange(value);
}

void PanCell::mouseDown(const juce::MouseEvent& e)
{
    // onPress runs before the first write, so the owner already holds the parameter when
    // setFromMouse reports the press position.
    if (onPress)
        onPress();
    setFromMouse(e);
}

void PanCell::mouseUp(const juce::MouseEvent&)
{
    if (onRelease)
        onRelease();
}

void PanCell::mouseDrag(const juce::MouseEvent& e)
{
    setFromMouse(e);
}

void PanCell::mouseDoubleClick(const juce::MouseEvent&)
{
    value = 0.5f;
    repaint();
    if (onChange)
        onChange(0.5f);
}

PanStrip::PanStrip(velmora::ParamStore& s) : store(s), hand(s)
{
    label.setText("VOICE PAN 1-32  (drag sideways: L <-> R, double click = centre)", juce::dontSendNotification);
    label.setFont(makeFont(13.0f, juce::Font::bold));
    addAndMakeVisible(label);

    for (int i = 0; i < 32; ++i) {
        PanCell& cell = cells[static_cast<size_t>(i)];
        cell.voiceNumber = i + 1;
        cell.onChange = [this, i](float v) {
            // Each reported value is written inside its own HandHold::around for that one pan.
            HandHold::around(store, {voicePan(i + 1)}, [this, i, v] { store.set(voicePan(i + 1), v); });
        };
        cell.onPress = [this, i] { hand.take(voicePan(i + 1)); };
        cell.onRelease = [this] { hand.letGo(); };
        addAndMakeVisible(cell);
    }

    centreAllButton.onClick = [this] {
        HandHold::around(store, allPans(), [this] {
            for (int i = 0; i < 32; ++i)
                store.set(voicePan(i + 1), 0.5f);
        });
        // The writes do not reach the cells, so the cells are refreshed from the store afterwards.
        refreshFromStore();
    };
    // Voice 1 left, voice 2 right, alternating.
    spreadButton.onClick = [this] {
        HandHold::around(store, allPans(), [this] {
            for (int i = 0; i < 32; ++i)
                store.set(voicePan(i + 1), i % 2 == 0 ? 0.15f : 0.85f);
        });
        refreshFromStore();
    };
    addAndMakeVisible(centreAllButton);
    addAndMakeVisible(spreadButton);
    refreshFromStore();
}

void PanStrip::refreshFromStore()
{
    for (int i = 0; i < 32; ++i) {
        PanCell& cell = cells[static_cast<size_t>(i)];
        cell.value = std::clamp(store.get(voicePan(i + 1)), 0.0f, 1.0f);
        cell.repaint();
    }
}

void PanStrip::followStore()
{
    for (int i = 0; i < 32; ++i) {
        PanCell& cell = cells[static_cast<size_t>(i)];
        const float v = std::clamp(store.get(voicePan(i + 1)), 0.0f, 1.0f);
        // Skips unchanged values to spare repaints, and skips any cell being dragged, because its
        // value is the user's.
        if (v != cell.value && !cell.isMouseButtonDown())
            cell.setValue(v);
    }
}

void PanStrip::resized()
{
    auto row = getLocalBounds().removeFromTop(std::min(20, getHeight()));
    const int rowBottom = row.getBottom();
    spreadButton.setBounds(row.removeFromRight(std::min(90, row.getWidth())).reduced(2, 0));
    centreAllButton.setBounds(row.removeFromRight(std::min(90, row.getWidth())).reduced(2, 0));
    label.setBounds(row);

    const int w = getWidth();
    // Cell i starts at round(i·w/32) and is cw − 2 wide, which leaves a 2 px gap: at w = 640, each
    // cell starts at i·20 and is 18 px wide.
    const int cw = juce::roundToInt(w / 32.0);
    const int cellHeight = getHeight() - rowBottom - 4;
    for (int i = 0; i < 32; ++i)
        cells[static_cast<size_t>(i)].setBounds(juce::roundToInt(i * w / 32.0), rowBottom + 4, cw - 2, cellHeight);
}
