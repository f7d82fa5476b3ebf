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

} // namespace

TEST(EditorScale, FreshEditorsFitTheDisplayAndSavedScalesAreClamped)
{
    using Area = std::optional<juce::Rectangle<int>>;
    struct Case {
        float saved;
        Area area;
        float expected;
    };
    const Case cases[] = {
        {0.0f, juce::Rectangle<int>(0, 0, 1920, 1040), static_cast<float>(0.85 * 1040 / 1250)},
        {0.0f, juce::Rectangle<int>(0, 0, 2560, 1400), static_cast<float>(0.85 * 1400 / 1250)},
        {0.0f, juce::Rectangle<int>(0, 0, 3840, 2100), 1.0f},
        {0.0f, juce::Rectangle<int>(0, 0, 1280, 680), 0.5f},
        {0.0f, juce::Rectangle<int>(0, 0, 1000, 3000), static_cast<float>(0.95 * 1000 / 1180)},
        {0.0f, std::nullopt, 1.0f},
        {1.5f, juce::Rectangle<int>(0, 0, 1280, 680), 1.5f},
        {3.0f, std::nullopt, 2.0f},
        {0.3f, std::nullopt, 0.5f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(VelmoraEditor::openingScale(c.saved, c.area, 1180, 1250), c.expected) << c.saved;
    EXPECT_NEAR(VelmoraEditor::openingScale(0.0f, juce::Rectangle<int>(0, 0, 2560, 1400), 1180, 1250), 0.952f,
                1e-6f);
}

TEST_F(EditorFixture, OpensAtTheSavedScaleWithTheMainComponentScaledNotResized)
{
    const std::tuple<float, int, int, float> cases[] = {
        {1.5f, 1770, 1875, 1.5f}, {3.0f, 2360, 2500, 2.0f}, {0.3f, 590, 625, 0.5f}, {0.952f, 1123, 1190, 0.952f}};
    for (const auto& [saved, w, h, scale] : cases) {
        auto editor = open(saved);
        EXPECT_EQ(editor->getWidth(), w) << saved;
        EXPECT_EQ(editor->getHeight(), h) << saved;
        auto* main = editor->getMainComponent();
        ASSERT_NE(main, nullptr);
        EXPECT_EQ(main->getBounds(), juce::Rectangle<int>(0, 0, 1180, 1250));
        EXPECT_EQ(main->getParentComponent(), editor.get());
        EXPECT_FLOAT_EQ(processor.uiScale, static_cast<float>(w) / 1180.0f);
        EXPECT_EQ(main->getTransform(), juce::AffineTransform::scale(processor.uiScale));
        EXPECT_NEAR(processor.uiScale, scale, 0.001f);
        close(editor);
    }
}

TEST_F(EditorFixture, AFreshInstanceFitsThePrimaryDisplay)
{
    std::optional<juce::Rectangle<int>> area;
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        area = display->userArea;
    const float s = VelmoraEditor::openingScale(0.0f, area, 1180, 1250);
    auto editor = open(0.0f);
    EXPECT_EQ(editor->getWidth(), static_cast<int>(std::nearbyint(1180.0f * s)));
    EXPECT_EQ(editor->getHeight(), static_cast<int>(std::nearbyint(1250.0f * s)));
    close(editor);
}

TEST_F(EditorFixture, HostResizesKeepTheRatioAndTheScaleTravelsToTheNextEditor)
{
    auto editor = open(1.0f);
    EXPECT_TRUE(editor->isResizable());
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE(constrainer, nullptr);
    EXPECT_EQ(constrainer->getMinimumWidth(), 590);
    EXPECT_EQ(constrainer->getMinimumHeight(), 625);
    EXPECT_EQ(constrainer->getMaximumWidth(), 2360);
    EXPECT_EQ(constrainer->getMaximumHeight(), 2500);

    editor->setBoundsConstrained(editor->getBounds().withWidth(1416));
    EXPECT_EQ(editor->getWidth(), 1416);
    EXPECT_EQ(editor->getHeight(), 1500);
    EXPECT_FLOAT_EQ(processor.uiScale, 1.2f);
    EXPECT_EQ(editor->getMainComponent()->getTransform(), juce::AffineTransform::scale(1.2f));

    editor->setBoundsConstrained(editor->getBounds().withWidth(5000));
    EXPECT_EQ(editor->getWidth(), 2360);

    editor->setBoundsConstrained(editor->getBounds().withWidth(1770));
    close(editor);
    EXPECT_FLOAT_EQ(processor.uiScale, 1.5f);

    // The host state carries the scale; the reopened editor starts from it.
    juce::MemoryBlock state;
    processor.getStateInformation(state);
    VelmoraProcessor other;
    other.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    std::unique_ptr<juce::AudioProcessorEditor> reopened(other.createEditor());
    ASSERT_NE(dynamic_cast<VelmoraEditor*>(reopened.get()), nullptr);
    EXPECT_EQ(reopened->getWidth(), 1770);
    EXPECT_EQ(reopened->getHeight(), 1875);
    other.editorBeingDeleted(reopened.get());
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

        // The saved scale is that factor: the editor reopens at the size it was drawn.
        close(editor);
        auto reopened = open(processor.uiScale);
        EXPECT_NEAR(reopened->getWidth(), c.drawnWidth, 1);
        EXPECT_NEAR(reopened->getHeight(), c.drawnHeight, 1);
        close(reopened);
    }
}
