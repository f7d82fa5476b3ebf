/*
 * Tests the vector pad, the pan strip with its per-voice cells, and the character pad against a
 * real engine's parameter store. Most tests drive the widgets through on-screen clicks, presses,
 * drags and double clicks. They then read the store, the widgets' own fields, or pixels from
 * component snapshots. Timers are stopped where painting is checked, so that only the explicit
 * snapshots or timerCallback calls in each test move the widget's state. The character-pad fixture
 * records every call of the pad's apply function, which lets the drag tests check the deltas and
 * the snapshot each call received.
 */
#include "EditorTestSupport.h"

#include "Theme.h"
#include "pads/CharacterPad.h"
#include "pads/PanStrip.h"
#include "pads/VectorPad.h"

#include <memory>

using velmora::Param;

namespace {

// Maps a 1-based voice number to its pan parameter by offset from voicePan1, so voice 7 gives
// voicePan1 + 6, which is the same row as strip cell index 6.
velmora::Param voicePan(int voice) { return static_cast<Param>(Param::voicePan1 + voice - 1); }

// Compares the red, green and blue channels only, each within the tolerance, and ignores alpha;
// this absorbs small blending differences in snapshots.
bool near(juce::Colour a, juce::Colour b, int tolerance = 6)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs(a.getBlue() - b.getBlue()) <= tolerance;
}

// The engine is created first and store then binds to its params, so store must stay declared
// after engine for its initialiser to dereference a constructed object.
struct Pads : ::testing::Test {
    std::unique_ptr<velmora::dsp::Engine> engine = std::make_unique<velmora::dsp::Engine>();
    velmora::ParamStore& store = engine->params;
};

} // namespace

TEST_F(Pads, VectorPadClicksSetXYWithYUpAndClampOutside)
{
    // The clicks below go through OnScreen, so this test needs a display.
    REQUIRE_DISPLAY();
    VectorPad pad(store, *engine);
    pad.setSize(228, 228);  // the square is 200 x 200 at (14, 14)
    editortest::OnScreen screen(pad);

    // The centre of the square maps to 0.5 on both axes: (114 - 14) / 200 = 0.5.
    screen.click(pad, {114.0f, 114.0f});
    EXPECT_FLOAT_EQ(store.get(Param::vectorX), 0.5f);
    EXPECT_FLOAT_EQ(store.get(Param::vectorY), 0.5f);
    // The top-left corner gives X 0 and Y 1 because Y grows upwards: 1 - (14 - 14) / 200 = 1.
    screen.click(pad, {14.0f, 14.0f});
    EXPECT_FLOAT_EQ(store.get(Param::vectorX), 0.0f);
    EXPECT_FLOAT_EQ(store.get(Param::vectorY), 1.0f);
    screen.press(pad, {64.0f, 164.0f});
    // Unclamped this point would give X (500 - 14) / 200 = 2.43 and Y 1 - 286 / 200 = -0.43, so
    // the expectations below show both axes clamped to 0 and 1.
    screen.drag(pad, {500.0f, 300.0f});  // far outside, bottom right
    screen.release(pad, {500.0f, 300.0f});
    EXPECT_FLOAT_EQ(store.get(Param::vectorX), 1.0f);
    EXPECT_FLOAT_EQ(store.get(Param::vectorY), 0.0f);
    // A double click anywhere resets both axes to 0.5, whatever the pointer position.
    screen.doubleClick(pad, {20.0f, 200.0f});
    EXPECT_FLOAT_EQ(store.get(Param::vectorX), 0.5f);
    EXPECT_FLOAT_EQ(store.get(Param::vectorY), 0.5f);
}

TEST_F(Pads, VectorPadWithNoAreaLeavesTheStoreAlone)
{
    VectorPad pad(store, *engine);
    // With 14 px margins on each side a 28 px pad leaves no square, so setFromMouse has no area to
    // map the point into and the stored values must survive.
    pad.setSize(28, 28);  // a 0 x 0 square
    store.set(Param::vectorX, 0.3f);
    store.set(Param::vectorY, 0.7f);
    pad.setFromMouse({14.0f, 14.0f});
    EXPECT_FLOAT_EQ(store.get(Param::vectorX), 0.3f);
    EXPECT_FLOAT_EQ(store.get(Param::vectorY), 0.7f);
}

TEST_F(Pads, VectorPadShowsTheMovingPositionAndTrailOnlyWhileMotionRuns)
{
    VectorPad pad(store, *engine);
    pad.setSize(228, 228);
    // Stopping the timer leaves painting to the snapshots below, so trailCount changes only when
    // shot() paints.
    pad.stopTimer();
    store.set(Param::vectorX, 0.8f);
    // Set position: x = 14 + 0.8 * 200 = 174, y = 14 + (1 - 0.2) * 200 = 174, because Y is
    // flipped.
    store.set(Param::vectorY, 0.2f);  // set position at (174, 174)
    store.set(Param::vectorMotionOn, 1.0f);
    engine->motion.motionX.store(0.25f);
    // The moving position comes from the engine's motion values, not the store: x = 14 + 0.25 *
    // 200 = 64, y = 14 + 0.25 * 200 = 64.
    engine->motion.motionY.store(0.75f);  // moving position at (64, 64)

    const juce::Colour accent = themeColour(0xffa77bd9);
    const juce::Colour padFill = themeColour(0xff202024);
    auto shot = [&] { return pad.createComponentSnapshot(pad.getLocalBounds(), true, 1.0f); };

    juce::Image on = shot();
    EXPECT_TRUE(near(on.getPixelAt(64, 64), accent)) << "moving disc";
    EXPECT_TRUE(near(on.getPixelAt(174, 174), padFill)) << "the set position is only a ring";
    // The pixel 7 px above the set position lies on the ring, so it must be clearly brighter than
    // the fill at the centre.
    EXPECT_GT(on.getPixelAt(174, 167).getRed(), padFill.getRed() + 20) << "ring";
    // A single paint adds one trail point; the 30 further paints show that the trail stops growing
    // at 24.
    EXPECT_EQ(pad.trailCount, 1);
    for (int i = 0; i < 30; ++i)
        shot();
    EXPECT_EQ(pad.trailCount, 24);

    // With motion off, the next paint clears the trail and draws the set position as a filled dot
    // instead of a ring.
    store.set(Param::vectorMotionOn, 0.0f);
    juce::Image off = shot();
    EXPECT_EQ(pad.trailCount, 0);
    EXPECT_TRUE(near(off.getPixelAt(174, 174), accent)) << "the 12 px dot";
    // A pixel 6 px right of the centre lies outside a 12 px dot, so it must still show the pad
    // fill.
    EXPECT_TRUE(near(off.getPixelAt(180, 174), padFill)) << "12 px, not 14";
    EXPECT_TRUE(near(off.getPixelAt(64, 64), padFill));
}

// The pointer resting on the MOTION button after a drag repaints only the button's part of the pad; a position the
// host set meanwhile must still reach the readout at the pad's bottom edge.
TEST_F(Pads, VectorPadReadoutFollowsTheHostAfterAPaintOfTheButtonAlone)
{
    REQUIRE_DISPLAY();
    VectorPad pad(store, *engine);
    pad.setSize(228, 228);
    pad.stopTimer();
    editortest::OnScreen screen(pad);
    const auto readout = [&pad] {
        // getClippedImage shares pixels with the shown image, so createCopy freezes the readout
        // before later paints change it.
        return editortest::shownPixels(pad).getClippedImage(pad.readoutArea()).createCopy();
    };
    // Compares pixel by pixel, then the sizes.
    const auto same = [](const juce::Image& a, const juce::Image& b) {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                    return false;
        return a.getBounds() == b.getBounds();
    };
    // Shown until it changes, or a second has passed.
    const auto shownAfter = [&readout, &same](const juce::Image& before) {
        juce::Image now = readout();
        for (int waited = 0; waited < 1000 && same(now, before); waited += 50) {
            editortest::runFor(50);
            now = readout();
        }
        return now;
    };
    // Puts the readout at X 0.5 and lets the message loop run long enough for the repaint, giving
    // the baseline image.
    store.set(Param::vectorX, 0.5f);
    pad.timerCallback();
    editortest::runFor(150);
    const juce::Image atHalf = readout();
    // Emulates the drag's last write; the readout must change away from the 0.5 image.
    store.set(Param::vectorX, 0.89f);
    pad.timerCallback();
    const juce::Image held = shownAfter(atHalf);
    ASSERT_FALSE(same(held, atHalf)) << "the drag's X 0.89 was never shown";

    // The host moves X back to 0.5 while only the MOTION button repaints. The tick comes after
    // that partial paint has run, so the readout must still return to the 0.5 image.
    store.set(Param::vectorX, 0.5f);
    pad.motionButton.repaint();
    editortest::runFor(150);
    pad.timerCallback();
    EXPECT_TRUE(same(shownAfter(held), atHalf)) << "the readout still shows X 0.89 while the store holds 0.50";
}

TEST_F(Pads, VectorPadMotionButtonWritesAndFollowsTheStore)
{
    VectorPad pad(store, *engine);
    pad.setSize(228, 228);
    pad.stopTimer();
    // The button's right edge at 214 matches the square's right edge at 14 + 200, 2 px below the
    // square's top.
    EXPECT_EQ(pad.motionButton.getBounds(), juce::Rectangle<int>(140, 16, 74, 20));
    EXPECT_FALSE(pad.motionButton.getToggleState());

    // triggerClick posts the click to the message queue, so dispatchPending must run before the
    // store is read.
    pad.motionButton.triggerClick();
    editortest::dispatchPending();
    EXPECT_EQ(store.get(Param::vectorMotionOn), 1.0f);

    // A preset or MIDI learn switches it off: the button follows within one tick, writing nothing.
    store.set(Param::vectorMotionOn, 0.0f);
    pad.timerCallback();
    EXPECT_FALSE(pad.motionButton.getToggleState());
    EXPECT_EQ(store.get(Param::vectorMotionOn), 0.0f);
    store.set(Param::vectorMotionOn, 1.0f);
    pad.timerCallback();
    EXPECT_TRUE(pad.motionButton.getToggleState());
    EXPECT_EQ(store.get(Param::vectorMotionOn), 1.0f);
}

TEST_F(Pads, PanStripButtonsSpreadAndCentreEveryVoice)
{
    // No size or display is needed here: the buttons are triggered directly and cells are read as
    // values.
    PanStrip strip(store);
    strip.spreadButton.triggerClick();
    editortest::dispatchPending();
    for (int v = 1; v <= 32; ++v)
        EXPECT_FLOAT_EQ(store.get(voicePan(v)), v % 2 == 1 ? 0.15f : 0.85f) << v;
    // Cell index 1 is voice 2; its value is already updated after the click, without a refresh.
    EXPECT_FLOAT_EQ(strip.cells[1].value, 0.85f);

    strip.centreAllButton.triggerClick();
    editortest::dispatchPending();
    for (int v = 1; v <= 32; ++v)
        EXPECT_FLOAT_EQ(store.get(voicePan(v)), 0.5f) << v;

    store.set(voicePan(5), 0.1f);
    // refreshFromStore pulls store values into the cells; cell index 4 is voice 5.
    strip.refreshFromStore();
    EXPECT_FLOAT_EQ(strip.cells[4].value, 0.1f);
}

TEST_F(Pads, PanStripLayout)
{
    PanStrip strip(store);
    strip.setSize(640, 70);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(strip.cells[static_cast<size_t>(i)].getBounds(), juce::Rectangle<int>(20 * i, 24, 18, 46)) << i;
    // Both buttons sit in the 20 px top row, 86 px wide with 4 px between them, and the spread
    // button ends 2 px short of the right edge; the label takes the 460 px before them.
    EXPECT_EQ(strip.spreadButton.getBounds(), juce::Rectangle<int>(552, 0, 86, 20));
    EXPECT_EQ(strip.centreAllButton.getBounds(), juce::Rectangle<int>(462, 0, 86, 20));
    EXPECT_EQ(strip.label.getBounds(), juce::Rectangle<int>(0, 0, 460, 20));
}

TEST_F(Pads, PanCellClicksWriteTheirVoiceAndDrawTheSide)
{
    REQUIRE_DISPLAY();
    PanStrip strip(store);
    strip.setSize(640, 70);
    editortest::OnScreen screen(strip);
    PanCell& cell = strip.cells[6];  // voice 7, 18 px wide

    // Cell coordinates are local: x 9 of 18 px gives 9 / 18 = 0.5, and x 0 gives 0.
    screen.click(cell, {9.0f, 20.0f});
    EXPECT_FLOAT_EQ(store.get(voicePan(7)), 0.5f);
    screen.click(cell, {0.0f, 20.0f});
    EXPECT_FLOAT_EQ(store.get(voicePan(7)), 0.0f);
    const juce::Image left = cell.createComponentSnapshot(cell.getLocalBounds(), true, 1.0f);
    // At pan 0 the bar runs from the left edge to the centre, so x 4 is orange and x 12, right of
    // the centre at 9, keeps the background.
    EXPECT_TRUE(near(left.getPixelAt(4, 21), themeColour(0xffff9f43))) << "orange bar from the left edge";
    EXPECT_TRUE(near(left.getPixelAt(12, 21), themeColour(0xff262a33))) << "nothing right of the centre";

    screen.press(cell, {3.0f, 20.0f});
    // Past the right edge the value clamps to 1.
    screen.drag(cell, {40.0f, 20.0f});  // past the right edge
    screen.release(cell, {40.0f, 20.0f});
    EXPECT_FLOAT_EQ(store.get(voicePan(7)), 1.0f);
    // Only the pressed cell's voice is written; voice 6 keeps its value.
    EXPECT_FLOAT_EQ(store.get(voicePan(6)), 0.5f) << "neighbours untouched";

    screen.doubleClick(cell, {2.0f, 20.0f});
    EXPECT_FLOAT_EQ(store.get(voicePan(7)), 0.5f);
}

namespace {

// Adds a CharacterPad over filterCut and filterRez to the Pads fixture. Every call of its apply
// function is recorded, and the pad reads preset values through the supplied function.
struct CharacterPadFixture : Pads {
    struct Call {
        CharacterPad::Snapshot snapshot;
        float dx, dy;
    };
    // One entry per apply call, in call order.
    std::vector<Call> calls;
    std::array<float, velmora::numParams> preset{};
    std::unique_ptr<CharacterPad> pad;

    void SetUp() override
    {
        preset.fill(0.0f);
        preset[Param::filterCut] = 0.9f;
        // A NaN preset value lets the double-click test check that such entries are skipped.
        preset[Param::filterRez] = std::numeric_limits<float>::quiet_NaN();
        preset[Param::drive] = 0.4f;
        pad = std::make_unique<CharacterPad>(
            store, "TONE", "DARK", "BRIGHT", "SOFT", "HARD", std::vector<Param>{Param::filterCut, Param::filterRez},
            [this](velmora::ParamStore& s, const CharacterPad::Snapshot& snap, float dx, float dy) {
                calls.push_back({snap, dx, dy});
                // The apply function writes filterCut from the snapshot plus 0.1 * dx. The store
                // therefore changes during a drag, which lets the drag test prove that later calls
                // still see the mouse-down values.
                s.set(Param::filterCut, snap[0].second + 0.1f * dx);
            },
            [this]() -> const std::array<float, velmora::numParams>& { return preset; });
        // 222 px high: the 196 px square under a 20 px title leaves 6 px below it.
        pad->setSize(200, 222);
    }
};

} // namespace

TEST_F(CharacterPadFixture, SquareSitsUnderTheTitle)
{
    // 2 px margins on each side of a 200 px width give a 196 px square, starting under the 20 px
    // title.
    EXPECT_EQ(pad->getPadBounds(), juce::Rectangle<int>(2, 20, 196, 196));
}

TEST_F(CharacterPadFixture, DragsMeasureFromTheStartOnTheSnapshotTakenAtMouseDown)
{
    REQUIRE_DISPLAY();
    store.set(Param::filterCut, 0.5f);
    store.set(Param::filterRez, 0.2f);
    editortest::OnScreen screen(*pad);

    // The press position sets only the drag's origin; the dot keeps its position.
    screen.press(*pad, {30.0f, 150.0f});  // anywhere: the dot does not jump
    EXPECT_FLOAT_EQ(pad->dotX, 0.5f);
    // dx and dy are offsets over half the side: 49 / 98 = 0.5. The dot moves by half that share of
    // the square, 0.5 + 0.25 = 0.75.
    screen.drag(*pad, {79.0f, 101.0f});  // 49 px right and up: a quarter of the side
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FLOAT_EQ(calls[0].dx, 0.5f);
    EXPECT_FLOAT_EQ(calls[0].dy, 0.5f);
    EXPECT_FLOAT_EQ(pad->dotX, 0.75f);
    EXPECT_FLOAT_EQ(pad->dotY, 0.75f);

    screen.drag(*pad, {128.0f, 150.0f});  // 98 px right
    EXPECT_FLOAT_EQ(calls.back().dx, 1.0f);
    EXPECT_FLOAT_EQ(calls.back().dy, 0.0f);
    // Y 400 is 250 px below the start; dy clamps to -1, and dotY to 0.
    screen.drag(*pad, {30.0f, 400.0f});  // back to the start sideways, far down
    EXPECT_FLOAT_EQ(calls.back().dx, 0.0f);
    EXPECT_FLOAT_EQ(calls.back().dy, -1.0f);
    EXPECT_FLOAT_EQ(pad->dotY, 0.0f);
    screen.drag(*pad, {30.0f, 150.0f});
    screen.release(*pad, {30.0f, 150.0f});
    EXPECT_FLOAT_EQ(calls.back().dx, 0.0f);
    // Back at the start both deltas are 0, so the last apply call wrote filterCut back to 0.5 +
    // 0.1 * 0.
    EXPECT_FLOAT_EQ(calls.back().dy, 0.0f);

    // Every call saw the values of the mouse-down, though the apply function kept writing the store.
    for (const auto& call : calls) {
        ASSERT_EQ(call.snapshot.size(), 2u);
        EXPECT_EQ(call.snapshot[0], std::make_pair(Param::filterCut, 0.5f));
        EXPECT_EQ(call.snapshot[1], std::make_pair(Param::filterRez, 0.2f));
    }
    EXPECT_FLOAT_EQ(store.get(Param::filterCut), 0.5f);
}

TEST_F(CharacterPadFixture, DoubleClickRestoresOnlyItsOwnParametersAndCentres)
{
    REQUIRE_DISPLAY();
    store.set(Param::filterCut, 0.1f);
    store.set(Param::filterRez, 0.3f);
    store.set(Param::drive, 0.8f);
    pad->dotX = 0.9f;
    editortest::OnScreen screen(*pad);
    // The double click restores the pad's own parameters from the preset and centres the dot.
    screen.doubleClick(*pad, {100.0f, 100.0f});
    EXPECT_FLOAT_EQ(store.get(Param::filterCut), 0.9f);
    EXPECT_FLOAT_EQ(store.get(Param::filterRez), 0.3f) << "a NaN preset value is skipped";
    EXPECT_FLOAT_EQ(store.get(Param::drive), 0.8f) << "not the pad's parameter";
    EXPECT_FLOAT_EQ(pad->dotX, 0.5f);
    EXPECT_FLOAT_EQ(pad->dotY, 0.5f);

    pad->dotX = 0.2f;
    // centre() only moves the dot; the store keeps the restored 0.9.
    pad->centre();
    EXPECT_FLOAT_EQ(pad->dotX, 0.5f);
    EXPECT_FLOAT_EQ(store.get(Param::filterCut), 0.9f);
}
