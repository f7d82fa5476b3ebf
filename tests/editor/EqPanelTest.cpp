/*
 * Tests EqPanel on a fresh ParamStore: each knob and the EQ IN button write only their own
 * parameter, the value texts, the layout at 900 x 560, and the response curve. The curve's points
 * are read back through the curve area's mapping (18 dB per half height, a log axis from 10 Hz to
 * 20 kHz) and compared with EqSettings::responseDb clamped to ±20 dB. Its colour is read from a
 * snapshot with the EQ out and in.
 */
#include "EditorTestSupport.h"

#include "MasterEq.h"
#include "Theme.h"
#include "panels/EqPanel.h"

#include <algorithm>
#include <cmath>
#include <memory>

using velmora::Param;

namespace {

// Each test gets its own store and panel, so parameter writes do not carry over between tests.
struct EqPanelTest : ::testing::Test {
    velmora::ParamStore store;
    std::unique_ptr<EqPanel> panel = std::make_unique<EqPanel>(store);

    ParamKnob& band(int k) { return *panel->bandKnobs[static_cast<size_t>(k)]; }
    ParamKnob& cleanUp(int k) { return *panel->cleanUpKnobs[static_cast<size_t>(k)]; }

    // The path's points in drawing order.
    static std::vector<juce::Point<float>> points(const juce::Path& path)
    {
        std::vector<juce::Point<float>> out;
        for (juce::Path::Iterator it(path); it.next();)
            if (it.elementType == juce::Path::Iterator::startNewSubPath || it.elementType == juce::Path::Iterator::lineTo)
                out.emplace_back(it.x1, it.y1);
        return out;
    }

    // The response in dB that a curve point shows, read back from its height in the curve area.
    double shownDb(const juce::Point<float>& p) const
    {
        const auto& area = panel->curveArea;
        const double centre = area.getY() + area.getHeight() / 2;
        return (centre - p.y) / (area.getHeight() * 0.5) * 18.0;
    }

    // The frequency a curve point stands for, read back from its position on the 10 Hz .. 20 kHz log axis.
    double shownHz(const juce::Point<float>& p) const
    {
        const auto& area = panel->curveArea;
        return 10.0 * std::pow(2000.0, (p.x - area.getX()) / area.getWidth());
    }

    // Each call paints the whole panel afresh, so the pixel shows the current state.
    juce::Colour pixel(int x, int y)
    {
        const auto image = panel->createComponentSnapshot(panel->getLocalBounds(), true, 1.0f);
        return image.getPixelAt(x, y);
    }
};

} // namespace

TEST_F(EqPanelTest, EveryControlWritesOnlyItsOwnParameter)
{
    struct Move {
        ParamKnob* knob;
        Param param;
        const char* name;
        double value;
        float stored;
    };
    // stored differs from value where the parameter rounds to whole steps: AIR BAND 3.4 is stored
    // as 3 and SLOPE 0.6 as 1.
    const Move moves[] = {
        {&band(0), velmora::eqSub, "SUB", 4.5, 4.5f},
        {&band(1), velmora::eq40, "40", -3.25, -3.25f},
        {&band(2), velmora::eq160, "160", 12.0, 12.0f},
        {&band(3), velmora::eq650, "650", -12.0, -12.0f},
        {&band(4), velmora::eq2k5, "2.5K", 1.0, 1.0f},
        {&band(5), velmora::eqAirFreq, "AIR BAND", 3.4, 3.0f},
        {&band(6), velmora::eqAirDb, "AIR", 7.5, 7.5f},
        {&band(7), velmora::eqOutDb, "GAIN", -6.0, -6.0f},
        {&cleanUp(0), velmora::eqHpfHz, "LOW CUT", 120.0, 120.0f},
        {&cleanUp(1), velmora::eqHpfSteep, "SLOPE", 0.6, 1.0f},
        {&cleanUp(2), velmora::eqMudHz, "BOOM FREQ", 330.0, 330.0f},
        {&cleanUp(3), velmora::eqMudQ, "BOOM WIDTH", 7.0, 7.0f},
        {&cleanUp(4), velmora::eqMudDb, "BOOM CUT", -9.0, -9.0f},
    };
    for (const auto& m : moves) {
        SCOPED_TRACE(m.name);
        EXPECT_EQ(m.knob->param, m.param);
        EXPECT_EQ(m.knob->nameLabel.getText(), m.name);
        const auto before = velmora::snapshotParams(store);
        // With sendNotificationSync, the slider's listener writes the store before the check that
        // follows.
        m.knob->slider.setValue(m.value, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ(store.get(m.param), m.stored);
        for (int i = 0; i < velmora::numParams; ++i)
            if (i != m.param) {
                EXPECT_EQ(store.get(i), before[static_cast<size_t>(i)]) << velmora::paramTable[i].identifier;
            }
    }

    // EQ IN toggles the fourteenth parameter.
    EXPECT_EQ(panel->eqInButton.getButtonText(), "EQ IN");
    EXPECT_FALSE(panel->eqInButton.getToggleState());
    const auto before = velmora::snapshotParams(store);
    // triggerClick delivers the click asynchronously, so pending messages are dispatched before
    // the store is read.
    panel->eqInButton.triggerClick();
    editortest::dispatchPending();
    EXPECT_EQ(store.get(velmora::eqOn), 1.0f);
    panel->eqInButton.triggerClick();
    editortest::dispatchPending();
    EXPECT_EQ(store.get(velmora::eqOn), 0.0f);
    // After two clicks every parameter, EQ IN included, is back where it started.
    EXPECT_EQ(velmora::snapshotParams(store), before);
}

TEST_F(EqPanelTest, ValueTexts)
{
    struct Case {
        ParamKnob* knob;
        double v;
        const char* text;
    };
    // The edges of the formatting: LOW CUT shows OFF at 10.5 but 11 Hz at 10.6, BOOM WIDTH turns
    // from wide to medium at exactly 2, and AIR BAND's whole steps run from OFF at 0 to 40K at 5.
    const Case cases[] = {
        {&cleanUp(0), 10.5, "OFF"},     {&cleanUp(0), 10.6, "11 Hz"},      {&cleanUp(0), 82.5, "82 Hz"},
        {&cleanUp(1), 0.0, "12 dB"},    {&cleanUp(1), 1.0, "24 dB"},       {&cleanUp(2), 250.0, "250 Hz"},
        {&cleanUp(3), 1.99, "wide"},    {&cleanUp(3), 2.0, "medium"},      {&cleanUp(3), 5.0, "narrow"},
        {&cleanUp(4), -18.0, "-18.0 dB"}, {&band(6), 0.0, "+0.0 dB"},      {&band(6), 15.0, "+15.0 dB"},
        {&band(0), 0.0, "0.0 dB"},      {&band(0), -3.0, "-3.0 dB"},       {&band(4), 2.5, "+2.5 dB"},
        {&band(7), 12.0, "+12.0 dB"},   {&band(5), 0.0, "OFF"},            {&band(5), 1.0, "2.5K"},
        {&band(5), 5.0, "40K"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.knob->formatter(c.v), c.text) << c.knob->nameLabel.getText() << " at " << c.v;
}

TEST_F(EqPanelTest, LayoutAtDefaultSize)
{
    ASSERT_EQ(panel->getWidth(), 900);
    ASSERT_EQ(panel->getHeight(), 560);
    EXPECT_EQ(panel->curveArea, juce::Rectangle<int>(12, 38, 876, 120));
    EXPECT_EQ(panel->eqInButton.getBounds(), juce::Rectangle<int>(798, 12, 90, 26));
    EXPECT_EQ(band(0).getBounds(), juce::Rectangle<int>(26, 182, 99, 162));
    // Band knobs sit on a 107 px pitch from x = 22 with a 4 px inset, so band 7 starts at 775; the
    // clean-up knobs use a 130 px pitch, so clean-up 4 starts at 546.
    EXPECT_EQ(band(7).getX(), 22 + 7 * 107 + 4);
    EXPECT_EQ(panel->cleanUpBox, juce::Rectangle<int>(12, 368, 876, 180));
    EXPECT_EQ(cleanUp(0).getBounds(), juce::Rectangle<int>(26, 398, 122, 136));
    EXPECT_EQ(cleanUp(4).getX(), 22 + 4 * 130 + 4);
}

TEST_F(EqPanelTest, CurveFollowsTheEnginesResponseAlsoWhileOut)
{
    // Written behind the panel (the simple page or MIDI learn): the knobs stay, the curve moves.
    store.set(velmora::eqSub, 6.0f);
    store.set(velmora::eq160, -4.0f);
    store.set(velmora::eq2k5, 3.0f);
    store.set(velmora::eqHpfHz, 60.0f);
    store.set(velmora::eqHpfSteep, 1.0f);
    store.set(velmora::eqMudHz, 400.0f);
    store.set(velmora::eqMudDb, -8.0f);
    store.set(velmora::eqAirFreq, 3.0f);
    store.set(velmora::eqAirDb, 9.0f);
    store.set(velmora::eqOutDb, -2.0f);
    ASSERT_EQ(store.get(velmora::eqOn), 0.0f);
    EXPECT_DOUBLE_EQ(band(0).slider.getValue(), 0.0);

    // Built from the same snapshot with on forced true: the curve must show the response as if the
    // EQ were in, although eqOn is 0.
    velmora::dsp::EqSettings model(velmora::snapshotParams(store).data());
    model.on = true;

    const auto pts = points(panel->responsePath());
    // 301 points from 10 Hz to 20 kHz.
    ASSERT_EQ(pts.size(), 301u);
    EXPECT_NEAR(shownHz(pts.front()), 10.0, 1e-3);
    EXPECT_NEAR(shownHz(pts.back()), 20000.0, 0.1);
    double largestDb = 0.0;
    for (const auto& p : pts) {
        const double hz = shownHz(p);
        // The response is computed at 48 kHz and clamped to ±20 dB, 2 dB past the area's ±18 dB
        // edge.
        const double expected = std::clamp(model.responseDb(48000.0, hz), -20.0, 20.0);
        largestDb = std::max(largestDb, std::abs(expected));
        EXPECT_NEAR(shownDb(p), expected, 0.01) << "at " << hz << " Hz";
    }
    EXPECT_GT(largestDb, 5.0);  // the settings above really bend the curve
    // x must rise strictly from each point to the next.
    for (int i = 1; i < 301; ++i)
        EXPECT_GT(pts[static_cast<size_t>(i)].x, pts[static_cast<size_t>(i - 1)].x);
}

TEST_F(EqPanelTest, CurveIsClampedJustPastTheAreasEdge)
{
    // SUB, 40 and the output gain together make far more than +20 dB at the bottom of the range.
    store.set(velmora::eqSub, 12.0f);
    store.set(velmora::eq40, 12.0f);
    store.set(velmora::eqOutDb, 12.0f);
    const auto pts = points(panel->responsePath());
    const float top = static_cast<float>(panel->curveArea.getY());
    // 20 dB is 2 dB past the 18 dB edge, and 18 dB spans the 60 px half height, so the curve stops
    // 2/18 * 60, about 6.7 px, above the area's top.
    const float clampedY = top - 2.0f / 18.0f * 60.0f;
    const auto highest = std::min_element(pts.begin(), pts.end(), [](auto a, auto b) { return a.y < b.y; });
    EXPECT_NEAR(highest->y, clampedY, 1e-3f);
    EXPECT_LT(highest->y, top);
}

TEST_F(EqPanelTest, CurveColourShowsWhetherTheEqIsIn)
{
    // Flat settings draw the curve along the 0 dB line; one row above it is covered by the 2 px stroke only.
    const auto& area = panel->curveArea;
    // 300 px into the area and one row above the 0 dB line, where only the curve's stroke can
    // reach.
    const int x = area.getX() + 300, y = area.getY() + area.getHeight() / 2 - 1;
    EXPECT_EQ(pixel(x, y), themeColour(0xff6a6a72));

    panel->eqInButton.triggerClick();
    editortest::dispatchPending();
    EXPECT_EQ(pixel(x, y), themeColour(0xffe0b23a));
    // 5 px below the area's top, well away from the flat curve, the pixel shows the area's fill
    // rather than the curve.
    EXPECT_EQ(pixel(x, area.getY() + 5), themeColour(0xff24252b));
}
