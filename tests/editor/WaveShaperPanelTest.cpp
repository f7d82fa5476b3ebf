#include "EditorTestSupport.h"

#include "Engine.h"
#include "Theme.h"
#include "panels/WaveShaperPanel.h"

#include <cmath>
#include <memory>

using velmora::dsp::WaveBank;
using velmora::dsp::WaveShaper;

namespace {

struct WaveShaperPanelTest : ::testing::Test {
    WaveShaperPanelTest()
    {
        selectTheme(0);
        // As in the plug-in: the settings travel in the host state, never in a file of their own.
        shaper.persistToFile = false;
        // What the main component hands the window: rebuild when on, then hand the engine the matching bank.
        panel = std::make_unique<WaveShaperPanel>(
            shaper,
            [this] {
                ++rebuilds;
                shaper.rebuildAndPublish(engine->pendingBank, engine->ownBank);
            },
            7);
        panel->setBounds(0, 0, 980, 720);
        // The tests run the rebuild tick themselves: a tick of the panel's own timer during a click's message
        // dispatch would rebuild at a moment the test does not expect.
        panel->stopTimer();
    }

    juce::Slider& knob(int i) { return panel->knobs[static_cast<size_t>(i)]; }
    WaveBank* pending() { return engine->pendingBank.load(); }

    void click(juce::Button& b)
    {
        b.triggerClick();
        editortest::dispatchPending();
    }

    // Pixels of the preview box that are clearly orange (the shaped wave), not grey or background.
    int orangePixels()
    {
        const auto image = panel->createComponentSnapshot(panel->previewBox, true, 1.0f);
        int n = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x) {
                const auto c = image.getPixelAt(x, y);
                n += c.getRed() > 120 && c.getRed() - c.getBlue() > 60 ? 1 : 0;
            }
        return n;
    }

    WaveShaper shaper;
    std::unique_ptr<velmora::dsp::Engine> engine = std::make_unique<velmora::dsp::Engine>();
    std::unique_ptr<WaveShaperPanel> panel;
    int rebuilds = 0;
};

} // namespace

TEST_F(WaveShaperPanelTest, KnobsFollowTheSettingTable)
{
    ASSERT_EQ(WaveShaper::settingCount, 33);
    for (int i = 0; i < WaveShaper::settingCount; ++i) {
        const auto& row = WaveShaper::settingTable[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(panel->knobLabels[static_cast<size_t>(i)].getText(), row.name);
        EXPECT_EQ(knob(i).getMinimum(), row.minimum);
        EXPECT_EQ(knob(i).getMaximum(), row.maximum);
        EXPECT_EQ(knob(i).getInterval(), row.isInteger ? 1.0 : 0.001);
        EXPECT_TRUE(knob(i).isDoubleClickReturnEnabled());
        EXPECT_EQ(knob(i).getDoubleClickReturnValue(), row.defaultValue);
        EXPECT_EQ(knob(i).getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_TRUE(knob(i).isTextBoxEditable());
        // The shaper starts on the B character.
        EXPECT_NEAR(knob(i).getValue(), i == WaveShaper::tilt ? 1.5 : i == WaveShaper::extend ? 1.0 : row.defaultValue,
                    1e-6);
    }

    // Units follow the value after a space; rows without one show the bare value. The box shows one decimal where
    // the range reaches ten, two below, whole numbers for whole-step rows.
    struct Text {
        int index;
        double value;
        const char* text;
    };
    const Text texts[] = {
        {WaveShaper::tilt, 1.5, "1.5 dB/oct"},   {WaveShaper::extend, 1.0, "1.00"},
        {WaveShaper::harmLimit, 63.0, "63"},     {WaveShaper::f1Freq, 6.0, "6.0 harm"},
        {WaveShaper::decimate, 4.0, "4 smp"},    {WaveShaper::bits, 24.0, "24 bit"},
        {WaveShaper::level, -6.5, "-6.5 dB"},    {WaveShaper::postLimit, 64.0, "64"},
        {WaveShaper::warp, -0.95, "-0.95"},      {WaveShaper::tilt, -12.0, "-12.0 dB/oct"},
    };
    for (const auto& t : texts)
        EXPECT_EQ(knob(t.index).getTextFromValue(t.value), t.text) << WaveShaper::settingTable[t.index].name;
}

TEST_F(WaveShaperPanelTest, EachKnobWritesOnlyItsOwnSetting)
{
    for (int i = 0; i < WaveShaper::settingCount; ++i) {
        const auto& row = WaveShaper::settingTable[i];
        SCOPED_TRACE(row.name);
        const auto before = shaper.getSettings();
        // Three quarters up the range, then snapped to the knob's step.
        const double target = row.minimum + 0.75 * (row.maximum - row.minimum);
        knob(i).setValue(target, juce::sendNotificationSync);
        const auto after = shaper.getSettings();
        EXPECT_NEAR(after.values[i], knob(i).getValue(), 1e-6);
        EXPECT_NE(after.values[i], before.values[i]);
        for (int k = 0; k < WaveShaper::settingCount; ++k)
            if (k != i) {
                EXPECT_EQ(after.values[k], before.values[k]) << WaveShaper::settingTable[k].name;
            }
    }
}

TEST_F(WaveShaperPanelTest, EditsWithinOneTickCostOneRebuildThatReachesTheEngine)
{
    const juce::File home = editortest::testHome();
    const int filesBefore = home.getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*");

    for (double v : {2.0, 3.0, -4.0, 5.5, 6.0})
        knob(WaveShaper::tilt).setValue(v, juce::sendNotificationSync);
    EXPECT_EQ(shaper.getSettings().values[WaveShaper::tilt], 6.0f);
    EXPECT_EQ(rebuilds, 0);  // nothing is shaped while the knob moves
    EXPECT_EQ(pending(), nullptr);

    panel->timerCallback();
    EXPECT_EQ(rebuilds, 1);
    ASSERT_NE(shaper.lastShaped, nullptr);
    EXPECT_EQ(pending(), shaper.lastShaped);

    // The published bank is the source shaped with the settings the knobs wrote.
    const auto settings = shaper.getSettings();
    for (int w : {0, 7, 94}) {
        float expected[WaveBank::waveLength];
        velmora::dsp::shapeWave(shaper.source.waves[w], w, settings, expected);
        for (int n = 0; n < WaveBank::waveLength; ++n)
            ASSERT_EQ(shaper.lastShaped->waves[w][n], expected[n]) << "wave " << w << " sample " << n;
    }

    panel->timerCallback();
    EXPECT_EQ(rebuilds, 1);  // an idle tick does nothing

    // The plug-in's shaper keeps no file of its own: the ticks wrote nothing.
    EXPECT_EQ(home.getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), filesBefore);
}

TEST_F(WaveShaperPanelTest, ResetRestoresTheBCharacterButLeavesTheOnFlag)
{
    knob(WaveShaper::tilt).setValue(-7.0, juce::sendNotificationSync);
    knob(WaveShaper::extend).setValue(0.25, juce::sendNotificationSync);
    knob(WaveShaper::f1Gain).setValue(6.0, juce::sendNotificationSync);
    knob(WaveShaper::bits).setValue(8.0, juce::sendNotificationSync);
    click(panel->onButton);
    ASSERT_FALSE(shaper.on.load());
    panel->timerCallback();
    EXPECT_EQ(pending(), &engine->ownBank);  // off hands the engine its own waves
    const int before = rebuilds;

    EXPECT_EQ(panel->resetButton.getButtonText(), "RESET");
    click(panel->resetButton);
    const auto settings = shaper.getSettings();
    const WaveShaper::Settings b;
    for (int i = 0; i < WaveShaper::settingCount; ++i) {
        EXPECT_EQ(settings.values[i], b.values[i]) << WaveShaper::settingTable[i].name;
        EXPECT_NEAR(knob(i).getValue(), b.values[i], 1e-6) << WaveShaper::settingTable[i].name;
    }
    EXPECT_EQ(settings.values[WaveShaper::tilt], 1.5f);
    EXPECT_EQ(settings.values[WaveShaper::extend], 1.0f);
    EXPECT_FALSE(shaper.on.load());
    EXPECT_FALSE(panel->onButton.getToggleState());

    panel->timerCallback();
    EXPECT_EQ(rebuilds, before + 1);
}

TEST_F(WaveShaperPanelTest, DoubleClickReturnsAKnobToItsTableDefault)
{
    REQUIRE_DISPLAY();
    editortest::OnScreen screen(*panel);
    juce::Slider& tilt = knob(WaveShaper::tilt);
    ASSERT_EQ(tilt.getValue(), 1.5);
    screen.doubleClick(tilt, tilt.getLocalBounds().toFloat().getCentre().withY(30.0f));
    EXPECT_EQ(tilt.getValue(), 0.0);  // the table default, not RESET's 1.5
    EXPECT_EQ(shaper.getSettings().values[WaveShaper::tilt], 0.0f);

    // A range that starts off the step grid still gives exactly the default, so an untouched-looking
    // shaper really is neutral.
    juce::Slider& warp = knob(WaveShaper::warp);
    warp.setValue(0.5, juce::sendNotificationSync);
    ASSERT_EQ(shaper.getSettings().values[WaveShaper::warp], 0.5f);
    screen.doubleClick(warp, warp.getLocalBounds().toFloat().getCentre().withY(30.0f));
    EXPECT_EQ(shaper.getSettings().values[WaveShaper::warp], 0.0f);
    warp.setValue(-0.95, juce::sendNotificationSync);
    EXPECT_EQ(shaper.getSettings().values[WaveShaper::warp], -0.95f);
}

TEST_F(WaveShaperPanelTest, TheShapedWaveIsDrawnOnlyWhileOnAndAfterARebuild)
{
    knob(WaveShaper::fold).setValue(0.8, juce::sendNotificationSync);
    click(panel->onButton);  // off
    panel->timerCallback();
    EXPECT_EQ(orangePixels(), 0);

    click(panel->onButton);  // on, but nothing rebuilt yet
    ASSERT_TRUE(shaper.on.load());
    EXPECT_EQ(orangePixels(), 0);
    panel->timerCallback();
    EXPECT_GT(orangePixels(), 100);

    // Off again: the shaped bank still exists, but only the source wave is shown.
    click(panel->onButton);
    panel->timerCallback();
    EXPECT_EQ(orangePixels(), 0);
}

TEST_F(WaveShaperPanelTest, PreviewCoversTheStoredWavesOnly)
{
    EXPECT_EQ(panel->previewSlider.getMinimum(), 0.0);
    EXPECT_EQ(panel->previewSlider.getMaximum(), 94.0);
    EXPECT_EQ(panel->previewSlider.getInterval(), 1.0);
    EXPECT_EQ(panel->previewSlider.getValue(), 7.0);
    EXPECT_EQ(panel->previewSlider.getTextFromValue(94.0), "94 (preview wave)");
    EXPECT_EQ(panel->previewSlider.getTextBoxPosition(), juce::Slider::TextBoxLeft);

    auto noise = std::make_unique<WaveShaperPanel>(shaper, nullptr, 95);
    EXPECT_EQ(noise->previewSlider.getValue(), 94.0);
    auto negative = std::make_unique<WaveShaperPanel>(shaper, nullptr, -3);
    EXPECT_EQ(negative->previewSlider.getValue(), 0.0);
}

TEST_F(WaveShaperPanelTest, WavesAreDrawnAtTrueSizeUnlessTheyPassFullScale)
{
    const auto box = panel->previewBox.toFloat();
    const float centre = box.getY() + box.getHeight() / 2.0f;
    auto pathFor = [&](float peak) {
        float v[WaveBank::waveLength];
        for (int n = 0; n < WaveBank::waveLength; ++n)
            v[n] = peak * std::sin(2.0f * juce::MathConstants<float>::pi * static_cast<float>(n) / 128.0f);
        return panel->wavePath(v);
    };

    struct Case {
        float peak;
        float shownHeight;
    };
    for (const Case c : {Case{1.0f, 0.9f * 150.0f}, Case{0.5f, 0.45f * 150.0f}, Case{2.0f, 0.9f * 150.0f}}) {
        const auto bounds = pathFor(c.peak).getBounds();
        EXPECT_NEAR(bounds.getHeight(), c.shownHeight, 1e-3f) << "peak " << c.peak;
        EXPECT_NEAR(bounds.getCentreY(), centre, 1e-3f);
        EXPECT_FLOAT_EQ(bounds.getX(), box.getX());
        EXPECT_FLOAT_EQ(bounds.getRight(), box.getRight());
    }

    // 129 points: the last repeats the first so the cycle closes.
    std::vector<juce::Point<float>> pts;
    const juce::Path full = pathFor(1.0f);
    for (juce::Path::Iterator it(full); it.next();)
        pts.emplace_back(it.x1, it.y1);
    ASSERT_EQ(pts.size(), 129u);
    EXPECT_FLOAT_EQ(pts.back().y, pts.front().y);

    // Silence is a flat line through the middle, no division by a zero peak.
    const float silence[WaveBank::waveLength] = {};
    const auto flat = panel->wavePath(silence).getBounds();
    EXPECT_FLOAT_EQ(flat.getHeight(), 0.0f);
    EXPECT_FLOAT_EQ(flat.getY(), centre);
}

TEST_F(WaveShaperPanelTest, LayoutAtDefaultSize)
{
    EXPECT_EQ(panel->onButton.getButtonText(), "WAVE SHAPER ON");
    EXPECT_TRUE(panel->onButton.getToggleState());
    EXPECT_EQ(panel->infoLabel.getText(),
              "Shapes Velmora's own 95 waves (all oscillators). Double-click a knob: default. Saved automatically.");
    EXPECT_EQ(panel->getWidth(), 980);
    EXPECT_EQ(panel->getHeight(), 720);
    EXPECT_EQ(panel->onButton.getBounds(), juce::Rectangle<int>(10, 10, 160, 26));
    EXPECT_EQ(panel->resetButton.getBounds(), juce::Rectangle<int>(172, 12, 86, 22));
    EXPECT_EQ(panel->previewSlider.getBounds(), juce::Rectangle<int>(610, 10, 360, 26));
    EXPECT_EQ(panel->infoLabel.getBounds(), juce::Rectangle<int>(10, 36, 960, 20));
    EXPECT_EQ(panel->previewBox, juce::Rectangle<int>(10, 56, 960, 150));

    struct Group {
        const char* name;
        int x, y;
    };
    const Group groups[] = {{"SPECTRUM", 10, 214}, {"FORMANTS", 10, 326}, {"PHASE", 10, 438},
                            {"SHAPE", 386, 438},   {"LO-FI", 10, 550},    {"OUTPUT", 298, 550}};
    ASSERT_EQ(panel->groupCaptions.size(), 6u);
    for (size_t g = 0; g < 6; ++g) {
        EXPECT_EQ(panel->groupCaptions[g].name, groups[g].name);
        EXPECT_EQ(panel->groupCaptions[g].area, juce::Rectangle<int>(groups[g].x, groups[g].y, 200, 14));
    }

    EXPECT_EQ(knob(WaveShaper::tilt).getBounds(), juce::Rectangle<int>(10, 242, 84, 82));
    EXPECT_EQ(panel->knobLabels[WaveShaper::tilt].getBounds(), juce::Rectangle<int>(10, 228, 84, 14));
    EXPECT_EQ(knob(WaveShaper::rippleSeed).getBounds(), juce::Rectangle<int>(10 + 9 * 88, 354, 84, 82));
    EXPECT_EQ(knob(WaveShaper::rippleSeed).getRight() + 4 - 10, 880);  // the widest row
    EXPECT_EQ(knob(WaveShaper::warp).getBounds(), juce::Rectangle<int>(386, 466, 84, 82));
    EXPECT_EQ(knob(WaveShaper::level).getBounds(), juce::Rectangle<int>(298 + 2 * 88, 578, 84, 82));
}

// A knob's value box reads a decimal comma as a point, with or without the unit it shows; what it cannot read leaves
// the setting, and the box shows it again.
TEST_F(WaveShaperPanelTest, AKnobsBoxTakesADecimalCommaAndNothingElse)
{
    struct Case {
        int setting;
        const char* typed;
        float expected;
    };
    const Case cases[] = {
        {WaveShaper::tilt, "-1,5", -1.5f},
        {WaveShaper::tilt, "-2,25 dB/oct", -2.25f},
        {WaveShaper::tilt, "0.5", 0.5f},
        {WaveShaper::tilt, "99", 12.0f},
        {WaveShaper::tilt, "steep", 12.0f},
        {WaveShaper::tilt, "1e3", 12.0f},
        {WaveShaper::warp, "0,3", 0.3f},
        {WaveShaper::warp, "a lot", 0.3f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(juce::String(WaveShaper::settingTable[c.setting].name) + ": \"" + c.typed + "\"");
        juce::Slider& k = knob(c.setting);
        ASSERT_TRUE(editortest::typeIntoValueBox(k, c.typed));
        EXPECT_NEAR(shaper.getSettings().values[c.setting], c.expected, 1e-6f);
        juce::String shown;
        for (auto* child : k.getChildren())
            if (auto* label = dynamic_cast<juce::Label*>(child))
                shown = label->getText();
        EXPECT_EQ(shown, k.getTextFromValue(k.getValue()));
    }
}
