/*
 * Tests the theme store, the colour mapping and the theme picker. It covers which theme the theme
 * file names, how selecting a theme writes that file and notifies a handler, how themeColour
 * rewrites colours for each theme, and how the ThemeDots row lays out, hit-tests and paints its
 * dots. All tests share one process-wide current theme. Each test that changes it puts index 0
 * back, either directly or through ThemeScope, and the first test must run before anything else
 * reads the current theme.
 */
#include "EditorTestSupport.h"

#include "Theme.h"

#include <cmath>

namespace {

// The exact path that themeFile() must return, placed under the test home rather than the real
// one.
juce::File theFile()
{
    return editortest::testHome()
        .getChildFile(".config/Application Support/KESTOVAR/Velmora/Theme.txt");
}

void writeThemeText(const juce::String& text)
{
    // The folder is created first because one test deletes .config entirely.
    theFile().getParentDirectory().createDirectory();
    // Writes without a byte-order mark and with "\n" line endings, so readThemeFile sees exactly
    // the given text.
    ASSERT_TRUE(theFile().replaceWithText(text, false, false, "\n"));
}

struct Hsb {
    float h, s, b;
};
// getHSB yields hue, saturation and brightness each in 0..1, so hues below are fractions of the
// colour circle.
Hsb hsbOf(juce::Colour c)
{
    Hsb r{};
    c.getHSB(r.h, r.s, r.b);
    return r;
}

// Restores the theme the other tests expect.
struct ThemeScope {
    explicit ThemeScope(int index) { selectTheme(index); }
    // Runs even when an ASSERT ends the test early, so later tests still start on theme 0.
    ~ThemeScope() { selectTheme(0); }
};

} // namespace

// Must stay the first test: the current theme is read from the file once, on first use.
TEST(Theme, CurrentThemeIsReadOnceFromTheFileTrimmed)
{
    writeThemeText("  Ocean \n");
    // Surrounding spaces and the newline are trimmed, and "Ocean" is index 2.
    EXPECT_EQ(currentThemeIndex(), 2);
    writeThemeText("Paper");
    // The cached index ignores the new file contents; selectTheme(0) then resets that cache to
    // Violet for the other tests.
    EXPECT_EQ(currentThemeIndex(), 2) << "the file is read only once";
    selectTheme(0);
}

TEST(Theme, FileLivesInTheUserApplicationDataFolder)
{
    EXPECT_EQ(themeFile(), theFile());
    EXPECT_TRUE(themeFile().isAChildOf(editortest::testHome())) << "never the real home";
}

TEST(Theme, ReadThemeFileMatchesNamesExactlyAfterTrimming)
{
    // Matching is case-sensitive after trimming: "ocean", a blank file, an unknown name or two
    // names all fall back to 0, while "Ember\r\n" trims to Ember, index 1.
    const std::pair<const char*, int> cases[] = {
        {" Ocean \n", 2}, {"ocean", 0}, {"", 0}, {"Ember\r\n", 1}, {"Paper", 3}, {"Paper Ocean", 0}, {"Violet", 0},
    };
    for (const auto& [text, expected] : cases) {
        writeThemeText(text);
        EXPECT_EQ(readThemeFile(), expected) << "'" << text << "'";
    }
    theFile().deleteFile();
    EXPECT_EQ(readThemeFile(), 0) << "missing file";
}

TEST(Theme, SelectingWritesTheBareNameCreatingFoldersAndClamps)
{
    // Removing the whole .config tree shows that selectTheme creates the missing folders itself.
    editortest::testHome().getChildFile(".config").deleteRecursively();
    selectTheme(3);
    EXPECT_EQ(currentThemeIndex(), 3);
    juce::MemoryBlock bytes;
    ASSERT_TRUE(theFile().loadFileAsData(bytes));
    EXPECT_EQ(bytes.toString(), "Paper");
    // Exactly 5 bytes: the bare name with no newline or header.
    EXPECT_EQ(bytes.getSize(), 5u);
    EXPECT_EQ(readThemeFile(), 3);

    // Out-of-range indices clamp, so -4 becomes 0 and 17 becomes 3, the last of the four themes.
    selectTheme(-4);
    EXPECT_EQ(currentThemeIndex(), 0);
    EXPECT_EQ(theFile().loadFileAsString(), "Violet");
    selectTheme(17);
    EXPECT_EQ(currentThemeIndex(), 3);
    selectTheme(0);
}

TEST(Theme, SelectingTellsTheMainComponentAfterStoring)
{
    struct FakeMain {
        std::function<void()> onThemeChanged;
    } main;
    int indexSeen = -1;
    main.onThemeChanged = [&] { indexSeen = currentThemeIndex(); };
    // The handler reads the index during its own call and sees 1, which shows the theme is stored
    // before onThemeChanged runs.
    selectTheme(main, 1);
    EXPECT_EQ(indexSeen, 1);
    FakeMain unset;
    selectTheme(unset, 0);  // no handler: only stored
    EXPECT_EQ(currentThemeIndex(), 0);
}

TEST(Theme, VioletPassesEveryColourUnchanged)
{
    selectTheme(0);
    // The list includes fully transparent and half-alpha colours: under Violet every ARGB value
    // comes back bit for bit.
    for (juce::uint32 argb : {0xff17171au, 0xffa77bd9u, 0x80ff0000u, 0x00000000u, 0xffffffffu, 0xe0201d14u})
        EXPECT_EQ(themeColour(argb).getARGB(), argb);
}

TEST(Theme, NeutralAndColouredColoursAreTellApartByStrictThresholds)
{
    ThemeScope ember(1);  // neutral hue 0.06, saturation 0.14
    // 8-bit greys: saturation = (max - min) / max.
    const juce::Colour sat029(200, 142, 142);  // 0.29
    // (200-140)/200 = 0.30 keeps its own hue while 0.29 is treated as neutral, so the saturation
    // test is strictly below 0.30. Brightness 63/255 is below 0.25 and counts as neutral even when
    // fully saturated, while 64/255 does not.
    const juce::Colour sat030(200, 140, 140);  // 0.30, brightness 0.78
    const juce::Colour dim(63, 0, 0);          // saturated but brightness 0.247
    const juce::Colour bright(64, 0, 0);       // brightness 0.251

    // A neutral keeps its brightness but takes the theme's neutral hue and saturation.
    const Hsb n = hsbOf(themeColour(sat029));
    EXPECT_NEAR(n.h, 0.06f, 0.01f);
    EXPECT_NEAR(n.s, 0.14f, 0.01f);
    EXPECT_NEAR(n.b, 200.0f / 255.0f, 0.005f);

    const Hsb c = hsbOf(themeColour(sat030));
    EXPECT_NEAR(c.h, 0.0f, 0.005f) << "red is outside both bands: the hue stays";
    EXPECT_NEAR(c.s, 0.3f, 0.01f);

    EXPECT_NEAR(hsbOf(themeColour(dim)).s, 0.14f, 0.01f);
    EXPECT_NEAR(hsbOf(themeColour(bright)).s, 1.0f, 0.01f);
}

TEST(Theme, HueBandsAreReplacedInsideTheirStrictBounds)
{
    ThemeScope ocean(2);  // accent hue 0.52, second hue 0.98
    struct Case {
        float hue;
        float expected;
    };
    const Case cases[] = {{0.675f, 0.675f}, {0.7f, 0.52f}, {0.79f, 0.52f}, {0.805f, 0.805f},
                          {0.435f, 0.435f}, {0.45f, 0.98f}, {0.515f, 0.98f}, {0.525f, 0.525f}};
    for (const auto& k : cases) {
        const juce::Colour design(k.hue, 0.8f, 0.9f, 1.0f);
        const float designHue = design.getHue();  // 8-bit colours land near, not on, the hue
        // Mirrors the Ocean bands: hues strictly inside (0.68, 0.8) become 0.52 and those inside
        // (0.44, 0.52) become 0.98. For example, 0.7 maps to 0.52 while 0.805 and 0.525 stay.
        const float expected = (designHue > 0.68f && designHue < 0.8f)   ? 0.52f
                               : (designHue > 0.44f && designHue < 0.52f) ? 0.98f
                                                                          : designHue;
        // Confirms the 8-bit rounded hue stayed on the intended side of a bound, so a later
        // failure points at themeColour rather than the test colour.
        ASSERT_NEAR(expected, k.expected, 0.006f) << "test colour left its band: " << k.hue;
        const Hsb out = hsbOf(themeColour(design));
        EXPECT_NEAR(out.h, expected, 0.006f) << k.hue;
        EXPECT_NEAR(out.s, design.getSaturation(), 0.01f);
        EXPECT_NEAR(out.b, design.getBrightness(), 0.005f);
    }
}

TEST(Theme, PaperInvertsNeutralsAndDimsAccents)
{
    ThemeScope paper(3);
    // Black comes back at full brightness with a slight tint, so Paper inverts neutral brightness.
    const Hsb black = hsbOf(themeColour(0xff000000));
    EXPECT_NEAR(black.b, 1.0f, 0.005f);
    EXPECT_NEAR(black.s, 0.07f, 0.01f);
    EXPECT_NEAR(black.h, 0.10f, 0.02f);

    const juce::Colour violet(0xffa77bd9);
    // The accent moves to hue 0.69 and is dimmed to about 0.697 brightness, while its saturation
    // is kept.
    const Hsb accent = hsbOf(themeColour(violet));
    EXPECT_NEAR(accent.h, 0.69f, 0.006f);
    EXPECT_NEAR(accent.b, 0.697f, 0.005f);
    EXPECT_NEAR(accent.s, violet.getSaturation(), 0.01f);

    EXPECT_EQ(themeColour(juce::Colour(0x80000000)).getAlpha(), 0x80) << "alpha is kept";
}

TEST(Theme, LookAndFeelTakesTheThemeAndGetsItsOwnSchemeBack)
{
    auto* lf = dynamic_cast<juce::LookAndFeel_V4*>(&juce::LookAndFeel::getDefaultLookAndFeel());
    ASSERT_NE(lf, nullptr);
    // A copy of the framework scheme, kept for comparing after each apply.
    const auto original = lf->getCurrentColourScheme();
    using UI = juce::LookAndFeel_V4::ColourScheme::UIColour;

    selectTheme(0);
    applyThemeToLookAndFeel();
    EXPECT_TRUE(lf->getCurrentColourScheme() == original);

    selectTheme(1);
    applyThemeToLookAndFeel();
    auto& scheme = lf->getCurrentColourScheme();
    // Ember's scheme entries are the design colours passed through themeColour.
    EXPECT_EQ(scheme.getUIColour(UI::windowBackground), themeColour(0xff202024));
    EXPECT_EQ(scheme.getUIColour(UI::defaultFill), themeColour(0xffa77bd9));
    EXPECT_EQ(scheme.getUIColour(UI::menuText), themeColour(0xffd8d8de));
    EXPECT_FALSE(lf->getCurrentColourScheme() == original);

    selectTheme(0);
    applyThemeToLookAndFeel();
    EXPECT_TRUE(lf->getCurrentColourScheme() == original) << "Ember -> Violet restores the framework's scheme";
}

TEST(ThemeDots, HitBoxesTileTheRowAroundEachDot)
{
    ThemeDots dots;
    dots.setSize(92, 34);  // the top bar's slot: dots at y = 10
    // Dots are 14 px wide on a 22 px pitch starting at x 3, so dot 2 starts at 3 + 2 × 22 = 47.
    EXPECT_EQ(dots.getDotBounds(2), juce::Rectangle<float>(47.0f, 10.0f, 14.0f, 14.0f));

    // Box i covers x from 22i - 1 to 22i + 20 and y from 2 to 31. So x 20 hits dot 0, x 21 hits
    // dot 1, and x 87 or y 32 hits nothing.
    const std::tuple<int, int, int> cases[] = {
        {0, 17, 0},  {10, 3, 0},  {10, 2, 0},  {10, 1, -1}, {10, 31, 0}, {10, 32, -1}, {-1, 17, 0}, {-2, 17, -1},
        {20, 17, 0}, {21, 17, 1}, {42, 17, 1}, {43, 17, 2}, {86, 17, 3}, {87, 17, -1},
    };
    for (const auto& [x, y, expected] : cases)
        EXPECT_EQ(dots.getThemeAt({x, y}), expected) << x << "," << y;
}

TEST(ThemeDots, ClicksSelectAndHoverNamesTheTheme)
{
    REQUIRE_DISPLAY();
    ThemeDots dots;
    dots.setSize(92, 34);
    std::vector<int> selected;
    dots.onSelect = [&](int i) { selected.push_back(i); };
    editortest::OnScreen screen(dots);

    screen.click(dots, {0.0f, 17.0f});                                      // 3 px left of the first dot
    screen.click(dots, {50.0f, 17.0f}, juce::ModifierKeys::rightButtonModifier);  // any button
    screen.click(dots, {90.0f, 17.0f});                                     // right of the last box
    // The click at x 90 misses every box, so only 0 and the right-button click at x 50 (box 2) are
    // recorded.
    EXPECT_EQ(selected, (std::vector<int>{0, 2}));

    screen.move(dots, {70.0f, 12.0f});
    // x 70 falls in box 3, which names Paper.
    EXPECT_EQ(dots.getTooltip(), "Theme: Paper");
    screen.move(dots, {90.0f, 12.0f});
    EXPECT_EQ(dots.getTooltip(), "");
}

TEST(ThemeDots, EachDotShowsItsBackgroundAndAccentHalvesAndTheCurrentOneIsRinged)
{
    ThemeScope ocean(2);
    ThemeDots dots;
    dots.setSize(92, 34);
    const juce::Image image = dots.createComponentSnapshot(dots.getLocalBounds(), true, 1.0f);
    for (int i = 0; i < 4; ++i) {
        const auto& theme = themes()[static_cast<size_t>(i)];
        // This is each dot's left edge. At the dot's middle row, y 17, x + 4 lies in the
        // background half and x + 10 in the accent half.
        const int x = 3 + 22 * i;
        EXPECT_EQ(image.getPixelAt(x + 4, 17).getARGB(), theme.background) << i;
        EXPECT_EQ(image.getPixelAt(x + 10, 17).getARGB(), theme.accent) << i;
        // The ring's top runs 3 px above the dot, at y 7.
        const juce::Colour ring = image.getPixelAt(x + 7, 7);
        // Only the current theme, Ocean, draws a ring.
        if (i == 2)
            EXPECT_GT(ring.getAlpha(), 150) << "current theme ringed";
        else
            EXPECT_EQ(ring.getAlpha(), 0) << i;
    }
}
