// Every text as a musician sees it: each page and window rendered in every theme with a factory sound loaded and a
// chord held, every glyph the renderer draws recorded with its colour, font and place, and each text measured on
// the rendered pixels (the colour its glyphs show against the commonest fill around them). No text may be squeezed
// narrower than it is, either.
#include "EditorTestSupport.h"
#include "ThemedMainTest.h"

#include "Legibility.h"
#include "MainComponent.h"
#include "SynthCore.h"
#include "Theme.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>

namespace {

// One text as drawn: consecutive glyphs of one colour and font on one baseline.
struct TextRun {
    juce::String text;
    juce::Colour colour;
    float fontHeight = 0.0f;
    float horizontalScale = 1.0f;
    juce::Rectangle<float> bounds;     // the glyphs' outlines, in the image's pixels
    std::vector<juce::Rectangle<int>> glyphs;
    juce::Rectangle<int> clip;          // what the context let it paint
    float baseline = 0.0f;
    float penX = 0.0f;                  // where the next glyph of the same text would start, roughly
    float lastX = 0.0f;                 // the last glyph's origin
};

// The software renderer, with a note of every glyph it draws.
class RecordingRenderer : public juce::LowLevelGraphicsSoftwareRenderer {
public:
    explicit RecordingRenderer(const juce::Image& image) : juce::LowLevelGraphicsSoftwareRenderer(image) {}

    void drawGlyph(int glyph, const juce::AffineTransform& t) override
    {
        record(glyph, t);
        juce::LowLevelGraphicsSoftwareRenderer::drawGlyph(glyph, t);
    }

    std::vector<TextRun> runs;

private:
    void record(int glyph, const juce::AffineTransform& t)
    {
        auto& state = *stack.operator->();
        const juce::Font& font = state.font;
        auto typeface = font.getTypefacePtr();
        if (typeface == nullptr || !state.fillType.isColour() || state.clip == nullptr)
            return;
        juce::Path outline;
        typeface->getOutlineForGlyph(glyph, outline);
        const float h = font.getHeight();
        const auto toPixels = state.transform.getTransformWith(
            juce::AffineTransform::scale(h * font.getHorizontalScale(), h).followedBy(t));
        const auto bounds = outline.getBoundsTransformed(toPixels);
        if (bounds.isEmpty())
            return;
        const auto origin = juce::Point<float>(0.0f, 0.0f).transformedBy(toPixels);
        const auto colour = state.fillType.colour.withMultipliedAlpha(state.transparencyLayerAlpha);
        if (colour.isTransparent())
            return;  // drawn, but not to be seen (the save dialog lays its message out a second time unseen)

        const bool continues = !runs.empty() && runs.back().colour == colour && runs.back().fontHeight == h
                               && std::abs(runs.back().baseline - origin.y) < 0.5f && origin.x > runs.back().lastX
                               && origin.x <= runs.back().penX + 1.2f * h;
        if (!continues) {
            TextRun run;
            run.colour = colour;
            run.fontHeight = h;
            run.horizontalScale = font.getHorizontalScale();
            run.bounds = bounds;
            run.clip = state.clip->getClipBounds();  // in the image's pixels
            run.baseline = origin.y;
            runs.push_back(run);
        }
        auto& run = runs.back();
        if (continues && origin.x > run.penX + 0.2f * h)
            run.text << " ";
        run.text << characterOf(*typeface, glyph);
        run.bounds = run.bounds.getUnion(bounds);
        run.glyphs.push_back(bounds.getSmallestIntegerContainer());
        run.horizontalScale = std::min(run.horizontalScale, font.getHorizontalScale());
        run.penX = std::max(origin.x, bounds.getRight());
        run.lastX = origin.x;
    }

    // The glyph tables go one way only (character to glyph): the reverse, for the characters the editor uses. Only
    // the failure messages read it.
    static juce::String characterOf(juce::Typeface& typeface, int glyph)
    {
        static std::map<std::pair<juce::Typeface*, int>, juce::juce_wchar> known;
        static std::set<juce::Typeface*> mapped;
        if (mapped.insert(&typeface).second) {
            std::vector<juce::juce_wchar> characters;
            for (juce::juce_wchar c = 33; c < 127; ++c)
                characters.push_back(c);
            for (juce::juce_wchar c : {0xb1, 0xd7, 0x2026})
                characters.push_back(c);
            for (auto c : characters) {
                juce::Array<int> glyphs;
                juce::Array<float> offsets;
                typeface.getGlyphPositions(juce::String::charToString(c), glyphs, offsets);
                if (glyphs.size() == 1)
                    known.emplace(std::make_pair(&typeface, glyphs[0]), c);
            }
        }
        const auto found = known.find({&typeface, glyph});
        return found == known.end() ? juce::String("?") : juce::String::charToString(found->second);
    }
};

// A component and its children painted through the recording renderer, at scale 1.
struct Rendered {
    juce::Image image;
    std::vector<TextRun> runs;
};

Rendered render(juce::Component& c)
{
    Rendered out;
    out.image = juce::Image(juce::Image::ARGB, c.getWidth(), c.getHeight(), true, juce::SoftwareImageType());
    RecordingRenderer renderer(out.image);
    {
        juce::Graphics g(renderer);
        c.paintEntireComponent(g, true);
    }
    out.runs = std::move(renderer.runs);
    return out;
}

template <typename Keep>
juce::Colour commonest(const juce::Image& image, juce::Rectangle<int> area, Keep&& keep)
{
    std::map<juce::uint32, int> counts;
    area = area.getIntersection(image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (keep(x, y))
                ++counts[image.getPixelAt(x, y).getARGB()];
    juce::uint32 best = 0;
    int most = 0;
    for (const auto& [argb, n] : counts)
        if (n > most) {
            best = argb;
            most = n;
        }
    return juce::Colour(best);
}

struct Measured {
    juce::Colour glyph, fill;
    double contrast = 21.0;
};

// The fill is the commonest colour around the glyphs. The glyph colour is what the text's drawn pixels show: of the
// pixels that are more glyph than fill, the shade that a quarter of them reach. Small anti-aliased glyphs have few
// pixels of their full colour (a digit of 11 px may have four), so the commonest single colour among them is chance;
// this shade is the solid part of their strokes.
Measured measure(const juce::Image& image, const TextRun& run)
{
    const auto box = run.bounds.getSmallestIntegerContainer().getIntersection(run.clip);
    const auto onGlyph = [&run](int x, int y) {
        for (const auto& g : run.glyphs)
            if (g.contains(x, y))
                return true;
        return false;
    };
    Measured m;
    m.fill = commonest(image, box.expanded(3).getIntersection(run.clip.expanded(3)),
                       [&](int x, int y) { return !onGlyph(x, y); });

    const auto distance = [&m](juce::Colour c) {
        return std::abs(c.getRed() - m.fill.getRed()) + std::abs(c.getGreen() - m.fill.getGreen())
               + std::abs(c.getBlue() - m.fill.getBlue());
    };
    std::vector<std::pair<int, juce::Colour>> pixels;
    int strongest = 0;
    for (int y = box.getY(); y < box.getBottom(); ++y)
        for (int x = box.getX(); x < box.getRight(); ++x)
            if (onGlyph(x, y)) {
                const auto c = image.getPixelAt(x, y);
                pixels.push_back({distance(c), c});
                strongest = std::max(strongest, pixels.back().first);
            }
    std::vector<std::pair<int, juce::Colour>> body;
    for (const auto& p : pixels)
        if (strongest > 0 && 2 * p.first >= strongest)
            body.push_back(p);
    if (body.empty()) {
        m.glyph = m.fill;
        m.contrast = 1.0;
        return m;
    }
    std::sort(body.begin(), body.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    m.glyph = body[body.size() * 3 / 4].second;
    m.contrast = contrastRatio(m.glyph, m.fill);
    return m;
}

template <typename Visit>
void forEachShowing(juce::Component& root, Visit&& visit)
{
    for (auto* child : root.getChildren())
        if (child->isVisible()) {
            visit(*child);
            forEachShowing(*child, visit);
        }
}

constexpr const char* shownPreset = "PAD   Evolving Vector";
constexpr int heldKeys[] = {48, 55, 60, 64};

class RenderedText : public editortest::ThemedMainTest {
protected:
    void build(int theme)
    {
        ThemedMainTest::build(theme);
        // The way a musician picks a sound: the preset menu.
        auto& box = main->presetBox;
        for (int i = 0; i < box.getNumItems(); ++i)
            if (box.getItemText(i) == shownPreset)
                box.setSelectedItemIndex(i, juce::sendNotificationSync);
        ASSERT_EQ(box.getText(), shownPreset);
        for (int key : heldKeys)
            main->keyboardState->noteOn(1, key, 0.8f);
    }

    // Every view of the editor: both pages (with a learned knob, and the learn banner on the advanced page), then
    // each window (the MIDI window empty and with assignments) and the save dialog.
    template <typename Visit>
    void forEachView(Visit&& visit)
    {
        const auto assign = [this] { core->learn.assign(74, {velmora::filterCut, "Cutoff", true}); };
        assign();
        for (const bool advanced : {false, true}) {
            main->showAdvanced(advanced);
            if (advanced)
                core->learn.startLearning(velmora::filterRez, "Resonance", false);
            editortest::runFor(60);
            visit(*main, advanced ? juce::String("advanced page") : juce::String("simple page"));
        }
        core->learn.cancelLearning();
        core->learn.clearAll();
        const std::pair<std::function<void()>, const char*> windows[] = {
            {[this] { main->openMidiWindow(); }, "MIDI window"},
            {[&assign, this] {
                 assign();
                 main->openMidiWindow();
             },
             "MIDI window with assignments"},
            {[this] { main->openMatrixWindow(); }, "matrix window"},
            {[this] { main->openWaveShaperWindow(); }, "wave shaper window"},
            {[this] { main->openEqWindow(); }, "EQ window"},
            {[this] { main->openPowerWindow(); }, "power window"},
            {[this] { main->openMutateWindow(); }, "mutate window"},
        };
        for (const auto& [open, what] : windows) {
            open();
            editortest::runFor(60);
            auto* window = main->midiWindow != nullptr ? main->midiWindow.getComponent()
                                                       : main->openWindows.getLast().getComponent();
            ASSERT_NE(window, nullptr) << what;
            visit(*window, juce::String(what));
            delete window;
            editortest::dispatchPending();
        }
        core->learn.clearAll();

        main->showSavePresetDialog();
        editortest::runFor(60);
        ASSERT_NE(main->saveDialog, nullptr);
        visit(*main->saveDialog, "save dialog");
        main->saveDialog->exitModalState(0);
        editortest::dispatchPending();
    }
};

} // namespace

TEST_F(RenderedText, EveryTextReadsOnTheRenderedPixelsInEveryTheme)
{
    REQUIRE_DISPLAY();
    // VELMORA_TEXT_REPORT=1 lists every text with its measure.
    const bool report = std::getenv("VELMORA_TEXT_REPORT") != nullptr;
    for (int theme = 0; theme < (int) themes().size(); ++theme) {
        build(theme);
        const juce::String name = themes()[(size_t) theme].name;
        double lowest = 21.0;
        juce::String lowestWhat;
        int count = 0;
        forEachView([&](juce::Component& view, const juce::String& where) {
            // A control that cannot be used draws its text faded on purpose (CLEAR ALL with nothing to clear).
            std::vector<juce::Rectangle<int>> disabled;
            forEachShowing(view, [&](juce::Component& c) {
                if (!c.isEnabled())
                    disabled.push_back(view.getLocalArea(&c, c.getLocalBounds()));
            });
            const auto shot = render(view);
            for (const auto& run : shot.runs) {
                const auto centre = run.bounds.getCentre().toInt();
                if (std::any_of(disabled.begin(), disabled.end(), [&](const auto& r) { return r.contains(centre); }))
                    continue;
                const auto m = measure(shot.image, run);
                ++count;
                const juce::String what = name + ", " + where + ": \"" + run.text + "\" at "
                                          + run.bounds.getSmallestIntegerContainer().toString() + " ("
                                          + m.glyph.toDisplayString(false) + " on " + m.fill.toDisplayString(false)
                                          + ", drawn in " + run.colour.toDisplayString(true) + ")";
                if (report)
                    std::cout << m.contrast << "  " << what << "\n";
                EXPECT_GE(m.contrast, minimumTextContrast) << what;
                if (m.contrast < lowest) {
                    lowest = m.contrast;
                    lowestWhat = where + ": \"" + run.text + "\"";
                }
            }
        });
        EXPECT_GT(count, 500) << "the renderer saw the texts";
        std::cout << name << ": " << count << " texts, the lowest contrast on the pixels " << lowest << " ("
                  << lowestWhat << ")\n";
    }
}

TEST_F(RenderedText, NoTextIsSqueezedNarrowerThanItIs)
{
    REQUIRE_DISPLAY();
    // Fitted text that does not fit its box is drawn with a narrowed font: every text keeps its full width.
    build(0);
    int count = 0;
    forEachView([&](juce::Component& view, const juce::String& where) {
        // The keyboard's note names are the framework's, in its own condensed face whatever their room.
        const auto keyboard = &view == main.get() ? main->keyboard.getBounds() : juce::Rectangle<int>();
        for (const auto& run : render(view).runs) {
            if (keyboard.contains(run.bounds.getCentre().toInt()))
                continue;
            ++count;
            EXPECT_GE(run.horizontalScale, 0.999f)
                << where << ": \"" << run.text << "\" squeezed to " << run.horizontalScale << " of its width at "
                << run.bounds.getSmallestIntegerContainer().toString();
        }
    });
    EXPECT_GT(count, 500);
}
