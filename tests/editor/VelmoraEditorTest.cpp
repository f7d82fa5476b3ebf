#include "EditorTestSupport.h"

#include "MainComponent.h"
#include "Theme.h"
#include "VelmoraEditor.h"
#include "VelmoraProcessor.h"

#include <cmath>
#include <memory>
#include <optional>

namespace {

struct EditorFixture : ::testing::Test {
    VelmoraProcessor processor;

    std::unique_ptr<VelmoraEditor> open(float savedScale)
    {
        processor.uiScale = savedScale;
        return std::unique_ptr<VelmoraEditor>(new VelmoraEditor(processor, processor.core, &processor.uiScale));
    }
    void close(std::unique_ptr<VelmoraEditor>& editor)
    {
        processor.editorBeingDeleted(editor.get());
        editor.reset();
    }
    static ThemeDots* dotsOf(juce::Component& c)
    {
        for (auto* child : c.getChildren())
            if (auto* dots = dynamic_cast<ThemeDots*>(child))
                return dots;
        return nullptr;
    }
    void TearDown() override { selectTheme(0); }
};

using Area = std::optional<juce::Rectangle<int>>;

Area primaryUserArea()
{
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return display->userArea;
    return std::nullopt;
}

juce::Rectangle<int> sizeAt(float scale)
{
    return {static_cast<int>(std::nearbyint(1180.0f * scale)), static_cast<int>(std::nearbyint(1250.0f * scale))};
}

} // namespace

// The scale an editor opens at fits the screen as the host draws it (the user area divided by the host's scale);
// a saved scale counts only where it fits.
TEST(EditorScale, EditorsOpenAtAScaleThatFitsTheScreenAsTheHostDrawsIt)
{
    struct Case {
        float saved;
        Area area;
        float hostScale;
        float expected;
    };
    const auto screen = [](int w, int h) { return Area(juce::Rectangle<int>(0, 0, w, h)); };
    const Case cases[] = {
        // Fresh instances: the largest that fits, at most 1.
        {0.0f, screen(1920, 1040), 1.0f, static_cast<float>(0.85 * 1040 / 1250)},
        {0.0f, screen(2560, 1400), 1.0f, static_cast<float>(0.85 * 1400 / 1250)},
        {0.0f, screen(3840, 2100), 1.0f, 1.0f},
        {0.0f, screen(1280, 680), 1.0f, 0.5f},
        {0.0f, screen(1000, 3000), 1.0f, static_cast<float>(0.95 * 1000 / 1180)},
        {0.0f, std::nullopt, 1.0f, 1.0f},
        // A host drawing at 200 % on a 4K screen: half the room.
        {0.0f, screen(3840, 2160), 2.0f, static_cast<float>(0.85 * 2160 / 1250 / 2)},
        {0.0f, screen(3840, 2160), 1.5f, static_cast<float>(0.85 * 2160 / 1250 / 1.5)},
        {0.0f, screen(1920, 1080), 2.0f, 0.5f},
        // Saved scales: kept where they fit, else the largest that fits; always within 0.5..2.
        {0.734f, screen(1920, 1080), 1.0f, 0.734f},
        {0.734f, screen(1366, 768), 1.0f, static_cast<float>(0.85 * 768 / 1250)},
        {1.0f, screen(3840, 2160), 2.0f, static_cast<float>(0.85 * 2160 / 1250 / 2)},
        {1.5f, screen(1280, 680), 1.0f, 0.5f},
        {1.5f, screen(7680, 4320), 1.0f, 1.5f},
        {1.5f, std::nullopt, 1.0f, 1.5f},
        {3.0f, std::nullopt, 1.0f, 2.0f},
        {3.0f, screen(7680, 4320), 1.0f, 2.0f},
        {0.3f, std::nullopt, 1.0f, 0.5f},
        {0.3f, screen(1366, 768), 1.0f, 0.5f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(VelmoraEditor::openingScale(c.saved, c.area, c.hostScale, 1180, 1250), c.expected)
            << c.saved << " at " << c.hostScale << " on " << (c.area ? c.area->toString() : "no screen");
    EXPECT_NEAR(VelmoraEditor::openingScale(0.0f, screen(2560, 1400), 1.0f, 1180, 1250), 0.952f, 1e-6f);
}

// The corner and a host's resize stop where the editor opens at most, 0.95 of the user area's width and 0.85 of its
// height as the host draws the editor (the rest holds the host's own window parts), within 590..2360 x 625..2500.
TEST(EditorScale, TheLargestSizeIsWhatTheScreenHolds)
{
    struct Case {
        Area area;
        float hostScale;
        juce::Rectangle<int> largest;
    };
    const Case cases[] = {
        {juce::Rectangle<int>(0, 0, 1366, 768), 1.0f, {1298, 653}},
        {juce::Rectangle<int>(0, 0, 3840, 2160), 2.0f, {1824, 918}},
        {juce::Rectangle<int>(0, 0, 3840, 2160), 1.0f, {2360, 1836}},
        {juce::Rectangle<int>(0, 0, 1920, 1080), 2.0f, {912, 625}},
        {juce::Rectangle<int>(0, 0, 7680, 4320), 1.0f, {2360, 2500}},
        {std::nullopt, 2.0f, {2360, 2500}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VelmoraEditor::largestSize(c.area, c.hostScale, 1180, 1250), c.largest) << c.hostScale;
}

TEST_F(EditorFixture, OpensAtTheSavedScaleWithTheMainComponentScaledNotResized)
{
    // Saved scales this screen holds (the tests' screen is 1920 x 1080), the clamp below, and one too large for it.
    const auto area = primaryUserArea();
    const float tooLarge = VelmoraEditor::openingScale(1.5f, area, 1.0f, 1180, 1250);
    const std::tuple<float, int, int, float> cases[] = {{0.6f, 708, 750, 0.6f},
                                                        {0.3f, 590, 625, 0.5f},
                                                        {0.7f, 826, 875, 0.7f},
                                                        {1.5f, sizeAt(tooLarge).getWidth(),
                                                         sizeAt(tooLarge).getHeight(), tooLarge}};
    for (const auto& [saved, w, h, scale] : cases) {
        auto editor = open(saved);
        EXPECT_EQ(editor->getWidth(), w) << saved;
        EXPECT_EQ(editor->getHeight(), h) << saved;
        auto* main = editor->getMainComponent();
        ASSERT_NE(main, nullptr);
        EXPECT_EQ(main->getBounds(), juce::Rectangle<int>(0, 0, 1180, 1250));
        EXPECT_EQ(main->getParentComponent(), editor.get());
        EXPECT_FLOAT_EQ(processor.uiScale, VelmoraEditor::fittingScale(w, h, 1180, 1250));
        EXPECT_EQ(main->getTransform(), juce::AffineTransform::scale(processor.uiScale));
        EXPECT_NEAR(processor.uiScale, scale, 0.001f);
        close(editor);
    }
    if (area.has_value()) {
        EXPECT_LT(tooLarge, 1.5f);
        EXPECT_LE(sizeAt(tooLarge).getHeight(), area->getHeight());
    }
}

TEST_F(EditorFixture, AFreshInstanceFitsThePrimaryDisplay)
{
    const auto expected = sizeAt(VelmoraEditor::openingScale(0.0f, primaryUserArea(), 1.0f, 1180, 1250));
    auto editor = open(0.0f);
    EXPECT_EQ(editor->getWidth(), expected.getWidth());
    EXPECT_EQ(editor->getHeight(), expected.getHeight());
    close(editor);
}

TEST_F(EditorFixture, HostResizesKeepTheRatioStopAtTheScreenAndTheScaleTravelsToTheNextEditor)
{
    const auto area = primaryUserArea();
    const auto largest = VelmoraEditor::largestSize(area, 1.0f, 1180, 1250);
    auto editor = open(0.6f);
    EXPECT_TRUE(editor->isResizable());
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE(constrainer, nullptr);
    EXPECT_EQ(constrainer->getMinimumWidth(), 590);
    EXPECT_EQ(constrainer->getMinimumHeight(), 625);
    EXPECT_EQ(constrainer->getMaximumWidth(), largest.getWidth());
    EXPECT_EQ(constrainer->getMaximumHeight(), largest.getHeight());

    editor->setBoundsConstrained(editor->getBounds().withWidth(826));
    EXPECT_EQ(editor->getWidth(), 826);
    EXPECT_EQ(editor->getHeight(), 875);
    EXPECT_FLOAT_EQ(processor.uiScale, 0.7f);
    EXPECT_EQ(editor->getMainComponent()->getTransform(), juce::AffineTransform::scale(0.7f));

    editor->setBoundsConstrained(editor->getBounds().withWidth(5000));
    EXPECT_LE(editor->getWidth(), largest.getWidth());
    EXPECT_LE(editor->getHeight(), largest.getHeight());
    EXPECT_TRUE(editor->getWidth() == largest.getWidth() || std::abs(editor->getHeight() - largest.getHeight()) <= 1)
        << "grown as far as the screen lets it";

    editor->setBoundsConstrained(editor->getBounds().withWidth(826));
    close(editor);
    EXPECT_FLOAT_EQ(processor.uiScale, 0.7f);

    // The host state carries the scale; the reopened editor starts from it.
    juce::MemoryBlock state;
    processor.getStateInformation(state);
    VelmoraProcessor other;
    other.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    std::unique_ptr<juce::AudioProcessorEditor> reopened(other.createEditor());
    ASSERT_NE(dynamic_cast<VelmoraEditor*>(reopened.get()), nullptr);
    EXPECT_EQ(reopened->getWidth(), 826);
    EXPECT_EQ(reopened->getHeight(), 875);
    other.editorBeingDeleted(reopened.get());
}

// A host that draws the editor larger (a DAW's interface scaling) gets an editor that fits the screen at that scale.
// The framework puts the editor back at its former size right after handing the scale over; the editor holds on to
// the size that fits, and only then follows the host again.
TEST_F(EditorFixture, AHostsScaleRefitsTheEditorToTheScreen)
{
    const auto area = primaryUserArea();
    auto editor = open(0.7f);
    const auto former = editor->getLocalBounds();
    editor->setScaleFactor(1.25f);
    const auto fitted = sizeAt(VelmoraEditor::openingScale(0.7f, area, 1.25f, 1180, 1250));
    EXPECT_EQ(editor->getLocalBounds(), fitted);
    EXPECT_EQ(editor->getTransform(), juce::AffineTransform::scale(1.25f)) << "the host's scale stays the host's";
    if (area.has_value()) {
        EXPECT_LE(fitted.getHeight() * 1.25, area->getHeight() * 0.85 + 1);
        EXPECT_EQ(editor->getConstrainer()->getMaximumHeight(), std::lround(area->getHeight() * 0.85 / 1.25));
    }
    EXPECT_FLOAT_EQ(processor.uiScale,
                    VelmoraEditor::fittingScale(fitted.getWidth(), fitted.getHeight(), 1180, 1250));

    editor->setBounds(former);  // what the framework does next
    EXPECT_EQ(editor->getLocalBounds(), fitted);
    editortest::dispatchPending();
    editor->setBounds(former);  // a host's own resize later is followed
    EXPECT_EQ(editor->getLocalBounds(), former);

    // The same scale again changes nothing.
    editor->setScaleFactor(1.25f);
    EXPECT_EQ(editor->getLocalBounds(), former);
    close(editor);
}

TEST_F(EditorFixture, TheResizeCornerStopsAtTheScreen)
{
    REQUIRE_DISPLAY();
    const auto area = primaryUserArea();
    ASSERT_TRUE(area.has_value());
    auto editor = open(0.6f);
    juce::Component* corner = nullptr;
    for (auto* child : editor->getChildren())
        if (dynamic_cast<juce::ResizableCornerComponent*>(child) != nullptr)
            corner = child;
    ASSERT_NE(corner, nullptr);
    {
        editortest::OnScreen screen(*editor);
        const auto grip = editor->getLocalPoint(corner, corner->getLocalBounds().getCentre()).toFloat();
        screen.press(*editor, grip);
        screen.drag(*editor, grip + juce::Point<float>(1500.0f, 1500.0f));
        screen.release(*editor, grip + juce::Point<float>(1500.0f, 1500.0f));
        EXPECT_GT(editor->getHeight(), 750) << "the corner resizes";
        // Room stays for the host's title bar and toolbar, so that the corner is still on the screen.
        EXPECT_LE(editor->getWidth(), area->getWidth() * 0.95 + 1);
        EXPECT_LE(editor->getHeight(), area->getHeight() * 0.85 + 1);
    }
    close(editor);
}

TEST_F(EditorFixture, AThemeClickRebuildsTheMainComponentLaterInTheNewColours)
{
    selectTheme(0);
    auto editor = open(0.5f);
    juce::Component* before = editor->getMainComponent();
    ThemeDots* dots = dotsOf(*before);
    ASSERT_NE(dots, nullptr);
    ASSERT_TRUE(dots->onSelect);

    dots->onSelect(1);
    EXPECT_EQ(currentThemeIndex(), 1);
    EXPECT_EQ(themeFile().loadFileAsString(), "Ember");
    EXPECT_EQ(editor->getMainComponent(), before) << "never rebuilt inside the click";

    editortest::dispatchPending();
    juce::Component* after = editor->getMainComponent();
    ASSERT_NE(after, nullptr);
    EXPECT_NE(dotsOf(*after), dots) << "a new main component with new widgets";
    EXPECT_EQ(after->getParentComponent(), editor.get());
    EXPECT_EQ(after->getBounds(), juce::Rectangle<int>(0, 0, 1180, 1250));
    EXPECT_EQ(after->getTransform(), juce::AffineTransform::scale(0.5f));
    EXPECT_FLOAT_EQ(processor.uiScale, 0.5f);

    const juce::Image image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
    EXPECT_EQ(image.getPixelAt(2, 2), themeColour(0xff17171a)) << "the margin is painted in Ember";
    EXPECT_NE(themeColour(0xff17171a), juce::Colour(0xff17171a));
    close(editor);
}

TEST_F(EditorFixture, TheRebuildKeepsThePageThatWasShown)
{
    auto editor = open(0.5f);
    EXPECT_FALSE(editor->mainComponent->isAdvanced());

    editor->mainComponent->showAdvanced(true);
    selectTheme(*editor->mainComponent, 2);
    editortest::dispatchPending();
    EXPECT_TRUE(editor->mainComponent->isAdvanced()) << "advanced page kept";

    editor->mainComponent->showAdvanced(false);
    selectTheme(*editor->mainComponent, 1);
    editortest::dispatchPending();
    EXPECT_FALSE(editor->mainComponent->isAdvanced()) << "simple page kept";
    close(editor);
}

TEST_F(EditorFixture, ClosingRightAfterAThemeClickRebuildsNothing)
{
    auto editor = open(0.5f);
    ThemeDots* dots = dotsOf(*editor->getMainComponent());
    ASSERT_NE(dots, nullptr);
    dots->onSelect(2);
    close(editor);
    editortest::dispatchPending();  // the posted rebuild finds no editor
    EXPECT_EQ(currentThemeIndex(), 2);
}

TEST_F(EditorFixture, TheEditorRunsOnAWindow)
{
    REQUIRE_DISPLAY();
    auto editor = open(0.6f);
    {
        editortest::OnScreen screen(*editor);
        EXPECT_NE(editor->getPeer(), nullptr);
        ThemeDots* dots = dotsOf(*editor->getMainComponent());
        ASSERT_NE(dots, nullptr);
        // A real click through the scaled main component onto the last dot.
        screen.click(*dots, {73.0f, 17.0f});
        EXPECT_EQ(currentThemeIndex(), 3);
        editortest::dispatchPending();
        EXPECT_NE(dotsOf(*editor->getMainComponent()), dots);
    }
    close(editor);
}

// Hosts frame the editor in shapes of their own (a DAW lets the musician drag its window to any shape): the whole
// editor is drawn inside the frame, at the largest scale that fits, and the rest is background.
TEST_F(EditorFixture, AFrameOfAnyShapeShowsTheWholeEditor)
{
    struct Case {
        int frameWidth, frameHeight;
        float scale;
        int drawnWidth, drawnHeight;
    };
    const Case cases[] = {
        {1100, 1086, 1086.0f / 1250.0f, 1025, 1086},  // wider than the editor's shape
        {1400, 1000, 0.8f, 944, 1000},                 // wider
        {1000, 1500, 1000.0f / 1180.0f, 1000, 1059},  // taller
        {1416, 1500, 1.2f, 1416, 1500},                // its own shape
        {800, 700, 0.56f, 661, 700},                   // wider, and small enough for the screen to reopen it as drawn
    };
    for (const auto& c : cases) {
        auto editor = open(1.0f);
        editor->setSize(c.frameWidth, c.frameHeight);
        auto* main = editor->getMainComponent();
        EXPECT_FLOAT_EQ(processor.uiScale, c.scale) << c.frameWidth << " x " << c.frameHeight;
        EXPECT_EQ(main->getTransform(), juce::AffineTransform::scale(c.scale));

        const auto drawn = editor->getLocalArea(main, main->getLocalBounds().toFloat()).getSmallestIntegerContainer();
        EXPECT_EQ(drawn.getTopLeft(), juce::Point<int>());
        EXPECT_NEAR(drawn.getWidth(), c.drawnWidth, 1) << c.frameWidth << " x " << c.frameHeight;
        EXPECT_NEAR(drawn.getHeight(), c.drawnHeight, 1) << c.frameWidth << " x " << c.frameHeight;

        // On the pixels: the keyboard's bottom row is inside the frame, and the spare strip is background.
        const juce::Image image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
        const juce::Colour background = themeColour(0xff17171a);
        juce::Component* keyboard = nullptr;
        for (auto* child : main->getChildren())
            if (dynamic_cast<juce::MidiKeyboardComponent*>(child) != nullptr)
                keyboard = child;
        ASSERT_NE(keyboard, nullptr);
        const auto keys = editor->getLocalArea(keyboard, keyboard->getLocalBounds()).toNearestInt();
        EXPECT_LE(keys.getBottom(), c.frameHeight);
        EXPECT_NE(image.getPixelAt(keys.getX() + 4, keys.getBottom() - 3), background) << "a white key's foot";
        if (c.frameWidth > drawn.getRight() + 1)
            EXPECT_EQ(image.getPixelAt(c.frameWidth - 1, c.frameHeight / 2), background);
        if (c.frameHeight > drawn.getBottom() + 1)
            EXPECT_EQ(image.getPixelAt(c.frameWidth / 2, c.frameHeight - 1), background);

        // The saved scale is that factor: the editor reopens at the size it was drawn where the screen holds it.
        close(editor);
        const auto area = primaryUserArea();
        auto reopened = open(processor.uiScale);
        const bool fits
            = !area.has_value()
              || (c.drawnWidth <= area->getWidth() * 0.95 && c.drawnHeight <= area->getHeight() * 0.85);
        if (fits) {
            EXPECT_NEAR(reopened->getWidth(), c.drawnWidth, 1);
            EXPECT_NEAR(reopened->getHeight(), c.drawnHeight, 1);
        } else {
            EXPECT_LE(reopened->getHeight(), area->getHeight() * 0.85 + 1) << "the largest the screen holds";
            EXPECT_NEAR(reopened->getHeight(), area->getHeight() * 0.85, 1) << "the largest the screen holds";
        }
        close(reopened);
    }
}
