/*
 * Shows a square pad with a dot whose movement from where a press began reshapes a group of
 * parameters through the supplied apply function. On press the pad takes hold of its parameters
 * and snapshots their values; each drag step hands apply that snapshot with offsets of -1..1 on
 * both axes, and the release lets go. A double-click writes the preset values inside one hold and
 * centres the dot.
 */
#include "pads/CharacterPad.h"

#include "FontShim.h"
#include "Legibility.h"
#include "Theme.h"

#include <algorithm>
#include <cmath>

CharacterPad::CharacterPad(velmora::ParamStore& s, juce::String t, juce::String left, juce::String right,
                           juce::String bottom, juce::String top, std::vector<velmora::Param> ps, ApplyFunction a,
                           PresetValuesFunction preset)
    : store(s),
      hand(s),
      title(std::move(t)),
      leftWord(std::move(left)),
      rightWord(std::move(right)),
      bottomWord(std::move(bottom)),
      topWord(std::move(top)),
      params(std::move(ps)),
      apply(std::move(a)),
      presetValues(std::move(preset)),
      titleColour(readableEverywhere(0xffd8d8de))
{
    jassert(apply && presetValues);
}

void CharacterPad::centre()
{
    dotX = dotY = 0.5f;
    repaint();
}

juce::Rectangle<int> CharacterPad::getPadBounds() const
{
    // Width less a 2-pixel margin on each side, and height below the 20-pixel title band less 2;
    // the square is the smaller and sits centred. Width 204 and height 222 give a 200-pixel square
    // at x 2, y 20.
    const int aw = std::max(0, getWidth() - 4);
    const int side = std::min(std::max(0, getHeight() - 22), aw);
    return {2 + aw / 2 - side / 2, 20, side, side};
}

juce::Colour CharacterPad::padColour()
{
    return themeColour(0xff202227);
}

juce::Colour CharacterPad::wordColour()
{
    return readableText(themeColour(0xff9a9aa4), padColour());
}

void CharacterPad::paint(juce::Graphics& g)
{
    const auto square = getPadBounds().toFloat();
    const float px = square.getX(), py = square.getY(), s = square.getWidth();

    g.setColour(padColour());
    g.fillRoundedRectangle(square, 6.0f);
    const juce::Colour line = themeColour(0xff3e4048);
    g.setColour(line);
    g.drawRoundedRectangle(square, 6.0f, 1.0f);
    g.drawLine(px + s / 2.0f, py + 4.0f, px + s / 2.0f, py + s - 4.0f, 0.5f);
    g.drawLine(px + 4.0f, py + s / 2.0f, px + s - 4.0f, py + s / 2.0f, 0.5f);

    g.setColour(titleColour);
    g.setFont(makeFont(13.0f, juce::Font::bold));
    g.drawText(title, 0, 0, getWidth(), std::min(16, getHeight()), juce::Justification::centred);

    g.setColour(wordColour());
    g.setFont(makeFont(10.0f, juce::Font::bold));
    const auto at = [](float v) { return static_cast<int>(v); };
    g.drawText(leftWord, at(px + 4.0f), at(py + s / 2.0f - 7.0f), 70, 14, juce::Justification::centredLeft);
    g.drawText(rightWord, at(px + s - 74.0f), at(py + s / 2.0f - 7.0f), 70, 14, juce::Justification::centredRight);
    g.drawText(topWord, at(px), at(py + 3.0f), at(s), 12, juce::Justification::centred);
    g.drawText(bottomWord, at(px), at(py + s - 15.0f), at(s), 12, juce::Justification::centred);

    g.setColour(themeColour(0xffa77bd9));
    // dotY grows upward, so the y coordinate is flipped: dotY 1 puts the dot at the top edge.
    g.fillEllipse(px + s * dotX - 7.0f, py + s - s * dotY - 7.0f, 14.0f, 14.0f);
}

void CharacterPad::mouseDown(const juce::MouseEvent& e)
{
    hand.take(params);
    // Every drag step works from the values at press rather than from the previous step, so
    // dragging back to the start point restores them.
    snapshot.clear();
    for (velmora::Param p : params)
        snapshot.emplace_back(p, store.get(p));
    startX = dotX;
    startY = dotY;
    downPosition = e.position;
}

void CharacterPad::mouseDrag(const juce::MouseEvent& e)
{
    const auto s = static_cast<float>(getPadBounds().getWidth());
    if (s <= 0.0f)
        return;  // a pad with no square has no drag to measure (and no 0/0 dot)
    // Measured from the press point, so a click away from the dot does not make it jump. On a
    // 200-pixel pad, dragging 50 pixels right from 0.5 gives dotX 0.75 and dx 0.5.
    dotX = std::clamp(startX + (e.position.x - downPosition.x) / s, 0.0f, 1.0f);
    dotY = std::clamp(startY - (e.position.y - downPosition.y) / s, 0.0f, 1.0f);
    // Half the pad's side in any direction reaches the full change.
    const float dx = std::clamp(2.0f * (dotX - startX), -1.0f, 1.0f);
    const float dy = std::clamp(2.0f * (dotY - startY), -1.0f, 1.0f);
    apply(store, snapshot, dx, dy);
    hand.wrote();
    repaint();
}

void CharacterPad::mouseUp(const juce::MouseEvent&)
{
    hand.letGo();
}

void CharacterPad::mouseDoubleClick(const juce::MouseEvent&)
{
    const auto& values = presetValues();
    HandHold::around(store, params, [this, &values] {
        // A NaN in the preset values leaves that parameter as it is.
        for (velmora::Param p : params)
            if (!std::isnan(values[static_cast<size_t>(p)]))
                store.set(p, values[static_cast<size_t>(p)]);
    });
    dotX = dotY = 0.5f;
    repaint();
}
