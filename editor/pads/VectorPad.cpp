/*
 * Shows and edits the vector X/Y position on a square pad. Presses and drags map the pointer to
 * 0..1 coordinates, write vectorX and vectorY within a hold of both, and repaint. paint reads the
 * position straight from the store and, while MOTION is on, also the engine's published motion
 * position, keeping recent points in a 24-entry ring. A 60 Hz timer keeps the MOTION button in
 * step with the store. It repaints for running motion, for MOTION switching off, or for a position
 * the host changed, which it notices by comparing against drawnX and drawnY.
 */
#include "pads/VectorPad.h"

#include "FontShim.h"
#include "Legibility.h"
#include "Theme.h"

#include <algorithm>
#include <cmath>

using velmora::Param;

VectorPad::VectorPad(velmora::ParamStore& s, const velmora::dsp::Engine& e)
    : store(s), engine(e), hand(s), textColour(readableEverywhere(0xffd3d3d3))
{
    // The button flips itself on click; onClick then copies the new state into the store.
    motionButton.setClickingTogglesState(true);
    motionButton.setToggleState(store.get(Param::vectorMotionOn) > 0.5f, juce::dontSendNotification);
    motionButton.onClick = [this] {
        HandHold::around(store, {Param::vectorMotionOn}, [this] {
            store.set(Param::vectorMotionOn, motionButton.getToggleState() ? 1.0f : 0.0f);
        });
        repaintAll();
    };
    motionButton.setColour(juce::TextButton::buttonOnColourId, themeColour(0xffa77bd9));
    addAndMakeVisible(motionButton);

    trail.fill({});
    trailWrite = trailCount = 0;
    // Starting from the stored position means the first timer tick sees no host move and asks for
    // no repaint.
    drawnX = store.get(Param::vectorX);
    drawnY = store.get(Param::vectorY);
    startTimerHz(60);
}

VectorPad::~VectorPad()
{
    // Stops the 60 Hz callbacks before the members they read are destroyed.
    stopTimer();
}

juce::Rectangle<float> VectorPad::padArea() const
{
    const auto b = getLocalBounds().toFloat();
    // A 14 px margin on each side leaves room for the corner names; the max keeps a component
    // smaller than 28 px from giving a negative size.
    return {b.getX() + 14.0f, b.getY() + 14.0f, std::max(0.0f, b.getWidth() - 28.0f),
            std::max(0.0f, b.getHeight() - 28.0f)};
}

void VectorPad::resized()
{
    motionButton.setBounds(getWidth() - 88, 16, 74, 20);
}

void VectorPad::paint(juce::Graphics& g)
{
    const auto pad = padArea();
    const float px = pad.getX(), py = pad.getY(), pw = pad.getWidth(), ph = pad.getHeight();

    g.setColour(themeColour(0xff202024));
    g.fillRoundedRectangle(pad, 6.0f);
    const juce::Colour grid = themeColour(0xff4a4a52);
    g.setColour(grid);
    g.drawRoundedRectangle(pad, 6.0f, 1.0f);
    g.drawLine(px + pw / 2.0f, py, px + pw / 2.0f, py + ph, 0.5f);
    g.drawLine(px, py + ph / 2.0f, px + pw, py + ph / 2.0f, 0.5f);

    // The corner names stand half on the pad and half beside it, on the page or in a box.
    g.setColour(textColour);
    g.setFont(makeFont(11.0f));
    const auto b = getLocalBounds();
    g.drawText("OSC1", b.getX(), b.getBottom() - 14, 40, 14, juce::Justification::centredLeft);
    g.drawText("OSC2", b.getRight() - 40, b.getBottom() - 14, 40, 14, juce::Justification::centredRight);
    g.drawText("OSC3", b.getRight() - 40, b.getY(), 40, 14, juce::Justification::centredRight);
    g.drawText("OSC4", b.getX(), b.getY(), 40, 14, juce::Justification::centredLeft);

    const float x = store.get(Param::vectorX), y = store.get(Param::vectorY);
    // y is flipped because it grows upwards: y = 0 lands on the pad's bottom edge and y = 1 on its
    // top.
    const juce::Point<float> d{px + x * pw, py + ph - y * ph};
    const juce::Colour accent = themeColour(0xffa77bd9);

    if (store.get(Param::vectorMotionOn) > 0.5f) {
        const float mx = engine.motion.motionX.load(std::memory_order_relaxed);
        const float my = engine.motion.motionY.load(std::memory_order_relaxed);
        const juce::Point<float> m{px + mx * pw, py + ph - my * ph};
        // Each paint while motion runs appends the current motion point, overwriting the oldest
        // once 24 are stored.
        trail[static_cast<size_t>(trailWrite)] = m;
        trailWrite = (trailWrite + 1) % trailLength;
        trailCount = std::min(trailCount + 1, trailLength);
        for (int k = 0; k < trailCount; ++k) {
            // k = 0 is the point just written at trailWrite − 1; adding trailLength keeps the
            // index non-negative: with trailWrite = 0, k = 0 reads slot 23.
            const auto p = trail[static_cast<size_t>((trailWrite - k + trailLength - 1) % trailLength)];
            // Alpha fades with age, from 0.35 for the newest point to about 0.015 for the 24th.
            g.setColour(accent.withAlpha((1.0f - static_cast<float>(k) / trailLength) * 0.35f));
            g.fillEllipse(p.x - 3.0f, p.y - 3.0f, 6.0f, 6.0f);
        }
        g.setColour(accent.withAlpha(0.6f));
        // With motion on, the set position becomes an outline ring and the filled dot follows the
        // moving point.
        g.drawEllipse(d.x - 7.0f, d.y - 7.0f, 14.0f, 14.0f, 1.5f);
        g.setColour(accent);
        g.fillEllipse(m.x - 7.0f, m.y - 7.0f, 14.0f, 14.0f);
    } else {
        // Dropping the count makes the trail start afresh when MOTION comes back on.
        trailCount = 0;
        g.setColour(accent);
        g.fillEllipse(d.x - 6.0f, d.y - 6.0f, 12.0f, 12.0f);
    }

    g.setColour(textColour);
    g.drawText(readoutText(), readoutArea(), juce::Justification::centred);
}

juce::String VectorPad::readoutText() const
{
    return juce::String::formatted("X %.2f  Y %.2f", static_cast<double>(store.get(Param::vectorX)),
                                   static_cast<double>(store.get(Param::vectorY)));
}

juce::Rectangle<int> VectorPad::readoutArea() const
{
    // Along the pad's bottom edge, between the OSC1 and OSC2 corners: the top edge is the MOTION button's, and on a
    // small pad the readout would run under it.
    return {0, getHeight() - 28, getWidth(), 14};
}

void VectorPad::setFromMouse(juce::Point<float> p)
{
    const auto pad = padArea();
    // The pad's bottom maps to y = 0. A zero-sized pad divides by zero: an infinity clamps to an
    // edge, and the NaN from 0/0 is skipped by setPosition.
    setPosition((p.x - pad.getX()) / pad.getWidth(), (pad.getBottom() - p.y) / pad.getHeight());
}

void VectorPad::setPosition(float x, float y)
{
    if (!std::isnan(x))
        store.set(Param::vectorX, std::clamp(x, 0.0f, 1.0f));
    if (!std::isnan(y))
        store.set(Param::vectorY, std::clamp(y, 0.0f, 1.0f));
    repaintAll();
}

void VectorPad::repaintAll()
{
    drawnX = store.get(Param::vectorX);
    drawnY = store.get(Param::vectorY);
    repaint();
}

void VectorPad::mouseDown(const juce::MouseEvent& e)
{
    // Both coordinates are taken before the first write, and hand.wrote() follows each write, so
    // one hold covers the press to the release.
    hand.take({Param::vectorX, Param::vectorY});
    setFromMouse(e.position);
    hand.wrote();
}

void VectorPad::mouseUp(const juce::MouseEvent&)
{
    hand.letGo();
}

void VectorPad::mouseDrag(const juce::MouseEvent& e)
{
    setFromMouse(e.position);
    hand.wrote();
}

void VectorPad::mouseDoubleClick(const juce::MouseEvent&)
{
    HandHold::around(store, {Param::vectorX, Param::vectorY}, [this] { setPosition(0.5f, 0.5f); });
}

void VectorPad::timerCallback()
{
    const bool on = store.get(Param::vectorMotionOn) > 0.5f;
    if (motionButton.getToggleState() != on)
        motionButton.setToggleState(on, juce::dontSendNotification);
    // The host moves the set position without telling the editor. Under the user's mouse the pad shows the drag.
    const float x = store.get(Param::vectorX), y = store.get(Param::vectorY);
    const bool moved = (x != drawnX || y != drawnY) && !isMouseButtonDown();
    // Asked for once, even while a hidden page's pad does not paint.
    if (on || on != lastMotionOn || moved)
        repaintAll();
    // Recorded after the check, so a switch-off is seen exactly once and gives the one repaint
    // that clears the trail and the ring.
    lastMotionOn = on;
}
