// Can a musician read and find everything? Contrast of every text against the fill behind it in every theme (from
// the theme's colours and, for Paper, from the drawn pixels), tooltips on both pages and in the panel windows, and
// labels whose text fits their room at the design scale. Screenshots of every theme, page and window at the scales
// 1 and 0.75 land in the build tree (editor-screens/) for a look by eye.
#include "EditorTestSupport.h"
#include "ThemedMainTest.h"

#include "MainComponent.h"
#include "SynthCore.h"
#include "Legibility.h"
#include "Theme.h"
#include "VelmoraEditor.h"
#include "VelmoraProcessor.h"
#include "FontShim.h"

#include "panels/MatrixPanel.h"
#include "panels/MidiPanel.h"
#include "panels/WaveShaperPanel.h"

#include <iostream>
#include <map>

namespace {

juce::File screenFolder()
{
    auto folder = juce::File::getCurrentWorkingDirectory().getChildFile("editor-screens");
    folder.createDirectory();
    return folder;
}

void savePng(const juce::Image& image, const juce::String& name)
{
    const auto file = screenFolder().getChildFile(name + ".png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat().writeImageToStream(image, out);
}


bool showingWithin(const juce::Component& c, const juce::Component& root)
{
    for (auto* p = &c; p != nullptr && p != &root; p = p->getParentComponent())
        if (!p->isVisible())
            return false;
    return true;
}

template <typename Visit>
void forEachDescendant(juce::Component& root, Visit&& visit)
{
    for (auto* child : root.getChildren()) {
        visit(*child);
        forEachDescendant(*child, visit);
    }
}

// The fill behind a text: the commonest colour on a ring just inside the text's bounds (the text itself keeps off
// the edges; an outline, where one is drawn, sits outside the ring).
juce::Colour fillAround(const juce::Image& image, juce::Rectangle<int> r)
{
    r = r.reduced(std::min(2, r.getWidth() / 4), std::min(2, r.getHeight() / 4)).getIntersection(image.getBounds());
    std::map<juce::uint32, int> counts;
    const auto count = [&](int x, int y) { ++counts[image.getPixelAt(x, y).getARGB()]; };
    for (int x = r.getX(); x < r.getRight(); ++x) {
        count(x, r.getY());
        count(x, r.getBottom() - 1);
    }
    for (int y = r.getY(); y < r.getBottom(); ++y) {
        count(r.getX(), y);
        count(r.getRight() - 1, y);
    }
    juce::uint32 best = 0;
    int most = -1;
    for (const auto& [argb, n] : counts)
        if (n > most) {
            best = argb;
            most = n;
        }
    return juce::Colour(best);
}

// What the drawn pixels say: the commonest colour in the area is the fill, the pixel farthest from it in contrast
// is the text.
double pixelContrast(const juce::Image& image, juce::Rectangle<int> r)
{
    r = r.getIntersection(image.getBounds());
    std::map<juce::uint32, int> counts;
    for (int y = r.getY(); y < r.getBottom(); ++y)
        for (int x = r.getX(); x < r.getRight(); ++x)
            ++counts[image.getPixelAt(x, y).getARGB()];
    juce::uint32 fill = 0;
    int most = -1;
    for (const auto& [argb, n] : counts)
        if (n > most) {
            fill = argb;
            most = n;
        }
    double best = 1.0;
    for (const auto& [argb, n] : counts)
        best = std::max(best, contrastRatio(juce::Colour(argb), juce::Colour(fill)));
    return best;
}

struct TextOnFill {
    juce::String what;
    juce::Colour text, fill;
    double contrast() const { return contrastRatio(fill.overlaidWith(text), fill); }
};

// Every text the framework's widgets draw under root, with the fill behind it: buttons in both states (their fill
// drawn by the look-and-feel itself), labels and toggle buttons over what root's snapshot shows behind them.
std::vector<TextOnFill> widgetTexts(juce::Component& root, const juce::String& where)
{
    const juce::Image shot = root.createComponentSnapshot(root.getLocalBounds(), true, 1.0f);
    std::vector<TextOnFill> out;
    forEachDescendant(root, [&](juce::Component& c) {
        if (!showingWithin(c, root) || c.getWidth() <= 0 || c.getHeight() <= 0 || !c.isEnabled())
            return;
        const auto inRoot = root.getLocalArea(&c, c.getLocalBounds());
        if (auto* button = dynamic_cast<juce::TextButton*>(&c)) {
            if (button->getButtonText().isEmpty())
                return;
            const bool toggles = button->getClickingTogglesState() || button->getRadioGroupId() != 0
                                 || button->getToggleState();
            for (const bool on : {false, true}) {
                if (on && !toggles)
                    continue;
                juce::Image image(juce::Image::ARGB, button->getWidth(), button->getHeight(), true);
                {
                    juce::Graphics g(image);
                    g.fillAll(fillAround(shot, inRoot.expanded(2)));
                    button->getLookAndFeel().drawButtonBackground(
                        g, *button,
                        button->findColour(on ? juce::TextButton::buttonOnColourId : juce::TextButton::buttonColourId),
                        false, false);
                }
                const auto fill = image.getPixelAt(button->getWidth() / 2, std::min(3, button->getHeight() / 2));
                out.push_back({where + " button " + button->getButtonText() + (on ? " (on)" : " (off)"),
                               button->findColour(on ? juce::TextButton::textColourOnId
                                                     : juce::TextButton::textColourOffId),
                               fill});
            }
        } else if (auto* toggle = dynamic_cast<juce::ToggleButton*>(&c)) {
            out.push_back({where + " toggle " + toggle->getButtonText(),
                           toggle->findColour(juce::ToggleButton::textColourId), fillAround(shot, inRoot)});
        } else if (auto* label = dynamic_cast<juce::Label*>(&c)) {
            if (label->getText().isEmpty())
                return;
            out.push_back({where + " label " + label->getText(), label->findColour(juce::Label::textColourId),
                           fillAround(shot, inRoot)});
        }
    });
    return out;
}

class Looks : public editortest::ThemedMainTest {
protected:
    juce::DialogWindow* lastWindow() { return main->openWindows.getLast().getComponent(); }

    // The six windows the main component opens, each with the name its screenshot takes.
    std::vector<std::pair<std::function<void()>, juce::String>> windows()
    {
        return {
            {[this] { main->openMidiWindow(); }, "midi"},
            {[this] { main->openMatrixWindow(); }, "matrix"},
            {[this] { main->openWaveShaperWindow(); }, "waveshaper"},
            {[this] { main->openEqWindow(); }, "eq"},
            {[this] { main->openPowerWindow(); }, "power"},
            {[this] { main->openMutateWindow(); }, "mutate"},
        };
    }
};

} // namespace

TEST_F(Looks, ScreenshotsOfEveryThemePageAndWindow)
{
    REQUIRE_DISPLAY();
    core->learn.assign(74, {velmora::filterCut, "Cutoff", true});
    core->learn.assign(71, {velmora::filterRez, "Resonance", false});
    for (int theme = 0; theme < (int) themes().size(); ++theme) {
        build(theme);
        const juce::String name = themes()[(size_t) theme].name;
        for (const float scale : {1.0f, 0.75f}) {
            const juce::String suffix = scale == 1.0f ? "" : "-075";
            main->setAdvanced(false);
            savePng(main->createComponentSnapshot(main->getLocalBounds(), true, scale), name + "-simple" + suffix);
            main->setAdvanced(true);
            savePng(main->createComponentSnapshot(main->getLocalBounds(), true, scale), name + "-advanced" + suffix);
        }
        for (const auto& [open, what] : windows()) {
            open();
            editortest::dispatchPending();
            auto* window = lastWindow();
            ASSERT_NE(window, nullptr);
            savePng(window->createComponentSnapshot(window->getLocalBounds(), true, 1.0f), name + "-" + what);
            delete window;
            editortest::dispatchPending();
        }
    }
}

TEST_F(Looks, EveryTextReadsOnItsFillInEveryTheme)
{
    REQUIRE_DISPLAY();
    core->learn.assign(74, {velmora::filterCut, "Cutoff", true});
    for (int theme = 0; theme < (int) themes().size(); ++theme) {
        build(theme);
        const juce::String name = themes()[(size_t) theme].name;
        std::vector<TextOnFill> texts;
        const auto add = [&texts](std::vector<TextOnFill> more) { texts.insert(texts.end(), more.begin(), more.end()); };

        main->setAdvanced(false);
        add(widgetTexts(*main, "simple page"));
        main->setAdvanced(true);
        add(widgetTexts(*main, "advanced page"));
        for (const auto& [open, what] : windows()) {
            open();
            editortest::dispatchPending();
            auto* window = lastWindow();
            ASSERT_NE(window, nullptr);
            add(widgetTexts(*window, what + " window"));
            if (auto* midi = dynamic_cast<MidiSettingsPanel*>(window->getContentComponent())) {
                const auto& c = midi->listColours;
                add({{"MIDI list controller", c.controller, c.fill},
                     {"MIDI list name", c.name, c.fill},
                     {"MIDI list cross", c.forget, c.fill},
                     {"MIDI list empty note", c.emptyNote, c.fill}});
            }
            delete window;
            editortest::dispatchPending();
        }
        // The preset box's text before a preset is chosen, and the CC badge of a learned knob.
        add({{"PRESETS", ReadableLookAndFeel::placeholderColour(main->presetBox),
              main->presetBox.findColour(juce::ComboBox::backgroundColourId)},
             {"CC badge on the page", learnBadgeColour(), themeColour(0xff17171a)},
             {"CC badge in an A box", learnBadgeColour(), SimpleView::sectionColours('A').fill},
             {"CC badge in a B box", learnBadgeColour(), SimpleView::sectionColours('B').fill},
             {"CC badge in an A+B box", learnBadgeColour(), SimpleView::sectionColours('+').fill}});
        // What the windows and the pads paint themselves.
        for (const auto& fill : panelCaptionFills())
            add({{"window caption", panelCaptionColour(), fill}});
        add({{"pad edge words", CharacterPad::wordColour(), CharacterPad::padColour()}});
        // What the simple page paints itself: the captions and the layer badges of its boxes.
        for (const char layer : {'A', 'B', '+'}) {
            const auto c = SimpleView::sectionColours(layer);
            add({{juce::String("caption of layer ") + layer, c.caption, c.fill},
                 {juce::String("badge of layer ") + layer, c.badgeText, c.fill.overlaidWith(c.badge)}});
        }
        // The default look-and-feel's own pairs: tooltips, menus, text editors.
        auto& lf = juce::LookAndFeel::getDefaultLookAndFeel();
        add({{"tooltip", lf.findColour(juce::TooltipWindow::textColourId),
              lf.findColour(juce::TooltipWindow::backgroundColourId)},
             {"menu", lf.findColour(juce::PopupMenu::textColourId), lf.findColour(juce::PopupMenu::backgroundColourId)},
             {"menu highlight", lf.findColour(juce::PopupMenu::highlightedTextColourId),
              lf.findColour(juce::PopupMenu::highlightedBackgroundColourId)},
             {"text editor", lf.findColour(juce::TextEditor::textColourId),
              lf.findColour(juce::TextEditor::backgroundColourId)}});

        ASSERT_GT(texts.size(), 300u) << "the walk found the widgets";
        const TextOnFill* lowest = &texts.front();
        for (const auto& t : texts) {
            EXPECT_GE(t.contrast(), minimumTextContrast)
                << name << ": " << t.what << " " << t.text.toDisplayString(true) << " on "
                << t.fill.toDisplayString(true);
            if (t.contrast() < lowest->contrast())
                lowest = &t;
        }
        std::cout << name << ": lowest contrast " << lowest->contrast() << " (" << lowest->what << ")\n";
    }
}

TEST_F(Looks, PaperTogglesAndTheMidiHeadingReadOnTheDrawnPixels)
{
    REQUIRE_DISPLAY();
    core->learn.assign(74, {velmora::filterCut, "Cutoff", true});
    build(3);
    ASSERT_EQ(juce::String(themes()[3].name), "Paper");
    main->setAdvanced(false);
    const auto& view = *main->simpleView;
    ASSERT_TRUE(view.filterTypeButtons[0].getToggleState());
    ASSERT_TRUE(view.keyModeBar->buttons[0]->getToggleState());
    ASSERT_TRUE(view.subOctaveBar->buttons[0]->getToggleState());
    main->advancedButton.setToggleState(true, juce::dontSendNotification);
    const juce::Image shot = main->createComponentSnapshot(main->getLocalBounds(), true, 1.0f);
    savePng(shot, "Paper-toggles");
    const std::pair<const juce::Component*, const char*> toggled[] = {
        {&view.filterTypeButtons[0], "LP"},
        {view.keyModeBar->buttons[0], "POLY"},
        {view.subOctaveBar->buttons[0], "-1"},
        {&main->advancedButton, "ADVANCED"},
    };
    for (const auto& [button, what] : toggled) {
        const auto area = main->getLocalArea(button, button->getLocalBounds()).reduced(3);
        EXPECT_GE(pixelContrast(shot, area), minimumTextContrast) << what;
    }
    const auto presets = main->getLocalArea(&main->presetBox, main->presetBox.getLocalBounds()).reduced(3);
    EXPECT_GE(pixelContrast(shot, presets.withWidth(90)), minimumTextContrast) << "PRESETS";

    main->openMidiWindow();
    editortest::dispatchPending();
    auto* window = main->midiWindow.getComponent();
    ASSERT_NE(window, nullptr);
    auto* panel = dynamic_cast<MidiSettingsPanel*>(window->getContentComponent());
    ASSERT_NE(panel, nullptr);
    const juce::Image midi = window->createComponentSnapshot(window->getLocalBounds(), true, 1.0f);
    savePng(midi, "Paper-midi-heading");
    const auto heading = window->getLocalArea(&panel->learnHeading, panel->learnHeading.getLocalBounds());
    EXPECT_GE(pixelContrast(midi, heading.withWidth(90)), minimumTextContrast) << "MIDI LEARN";
    const auto list = window->getLocalArea(&panel->mapList, panel->mapList.getLocalBounds());
    EXPECT_GE(pixelContrast(midi, {list.getX() + 70, list.getY() + 2, 80, 20}), minimumTextContrast)
        << "the assignment's name";
}

// ---------------------------------------------------------------------------------------------------------------
// Tooltips

namespace {

struct TooltipFixture : ::testing::Test {
    VelmoraProcessor processor;
    std::unique_ptr<VelmoraEditor> editor;

    void SetUp() override
    {
        processor.uiScale = 1.0f;
        editor.reset(new VelmoraEditor(processor, processor.core, &processor.uiScale));
    }
    void TearDown() override
    {
        editortest::parkPointer();
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        editortest::dispatchPending();
        processor.editorBeingDeleted(editor.get());
        editor.reset();
        editortest::dispatchPending();
    }
    MainComponent& main() { return *editor->mainComponent; }

    // Hovers the control and waits for the tooltip (its delay, and on a busy machine its late timer); true when the
    // tooltip window then shows the control's own tooltip where the look-and-feel puts it for that text.
    static bool hoverShowsTooltip(juce::TooltipWindow& tips, juce::Component& control)
    {
        auto* client = dynamic_cast<juce::TooltipClient*>(&control);
        if (client == nullptr || client->getTooltip().isEmpty())
            return false;
        editortest::hover(control, control.getLocalBounds().getCentre());
        if (!editortest::runUntil([&tips] { return tips.isVisible() && tips.getParentComponent() != nullptr; }))
            return false;
        const auto parent = tips.getParentComponent();
        const auto mouse = parent->getLocalPoint(nullptr, juce::Desktop::getMousePosition());
        return tips.getBounds()
               == tips.getLookAndFeel().getTooltipBounds(client->getTooltip(), mouse, parent->getLocalBounds());
    }
};

} // namespace

TEST_F(TooltipFixture, BothPagesAndTheMidiWindowShowTheirTooltips)
{
    REQUIRE_DISPLAY();
    editortest::OnScreen screen(*editor);
    editor->toFront(true);
    if (auto* peer = editor->getPeer())
        peer->grabFocus();
    editortest::runFor(100);

    // The simple page, as before.
    main().setAdvanced(false);
    EXPECT_TRUE(hoverShowsTooltip(editor->tooltipWindow, main().simpleView->glideKnob->slider)) << "GLIDE";
    editortest::parkPointer();
    editortest::runFor(300);

    // The advanced page: PANIC, and the buttons beside it.
    main().showAdvanced(true);
    EXPECT_TRUE(hoverShowsTooltip(editor->tooltipWindow, main().panicButton)) << "PANIC";
    editortest::parkPointer();
    editortest::runFor(300);
    EXPECT_TRUE(hoverShowsTooltip(editor->tooltipWindow, main().wavesButton)) << "WAVES";
    editortest::parkPointer();
    editortest::runFor(300);

    // The MIDI window, its own window on the screen.
    main().openMidiWindow();
    editortest::dispatchPending();
    auto* window = main().midiWindow.getComponent();
    ASSERT_NE(window, nullptr);
    window->toFront(true);
    if (auto* peer = window->getPeer())
        peer->grabFocus();
    editortest::runFor(100);
    auto* panel = dynamic_cast<MidiSettingsPanel*>(window->getContentComponent());
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(hoverShowsTooltip(panel->tooltipWindow, panel->takeoverBox)) << "Hardware knobs";
    editortest::parkPointer();
    editortest::runFor(300);
    EXPECT_TRUE(hoverShowsTooltip(panel->tooltipWindow, panel->allNotesOffButton)) << "ALL NOTES OFF";
}

// ---------------------------------------------------------------------------------------------------------------
// Room for the texts

namespace {

// The label a slider shows its value in.
juce::Label* valueBox(juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
            return label;
    return nullptr;
}

// Every text the slider can show, sampled like its parameter: each step of a stepped range, else hundredths.
std::vector<juce::String> valueTexts(juce::Slider& slider)
{
    std::vector<juce::String> texts;
    const auto range = slider.getRange();
    const double interval = slider.getInterval();
    const int steps = interval >= 1.0 && range.getLength() / interval <= 256.0 ? (int) (range.getLength() / interval) : 100;
    for (int i = 0; i <= steps; ++i)
        texts.push_back(slider.getTextFromValue(range.getStart() + range.getLength() * i / std::max(1, steps)));
    return texts;
}

// The widest of a slider's texts against the room its value box leaves for text.
void expectValuesFit(juce::Slider& slider, const juce::String& what)
{
    auto* box = valueBox(slider);
    ASSERT_NE(box, nullptr) << what;
    const float room = static_cast<float>(box->getWidth() - box->getBorderSize().getLeftAndRight());
    for (const auto& text : valueTexts(slider))
        EXPECT_LE(textWidth(box->getFont(), text), room) << what << ": \"" << text << "\"";
}

} // namespace

TEST_F(Looks, ValueTextsFitTheirBoxes)
{
    REQUIRE_DISPLAY();
    build(0);
    main->setAdvanced(true);
    for (auto& group : main->controlGroups)
        for (auto& control : group)
            expectValuesFit(control->slider, control->label.getText());

    main->openMatrixWindow();
    editortest::dispatchPending();
    auto* matrix = dynamic_cast<MatrixPanel*>(lastWindow()->getContentComponent());
    ASSERT_NE(matrix, nullptr);
    for (auto& control : matrix->lfoControls) {
        expectValuesFit(control->slider, control->label.getText());
        // The track beside the box is a slider, not a sliver.
        EXPECT_GE(control->slider.getWidth() - control->slider.getTextBoxWidth(), ParamControl::minimumTrackWidth)
            << control->label.getText();
    }
    for (auto& control : matrix->amountControls)
        expectValuesFit(control->slider, control->label.getText());

    main->openWaveShaperWindow();
    editortest::dispatchPending();
    auto* shaper = dynamic_cast<WaveShaperPanel*>(lastWindow()->getContentComponent());
    ASSERT_NE(shaper, nullptr);
    for (size_t i = 0; i < shaper->knobs.size(); ++i)
        expectValuesFit(shaper->knobs[i], shaper->knobLabels[i].getText());
    expectValuesFit(shaper->previewSlider, "preview");
}

TEST_F(Looks, CaptionsReadoutsAndNumbersKeepClearOfEachOther)
{
    build(0);
    const auto& view = *main->simpleView;

    // Every caption holds its whole title (on one line or two) and ends before FULL EQ... in the effects box.
    for (const auto& section : view.sections) {
        juce::GlyphArrangement glyphs;
        glyphs.addFittedText(SimpleView::captionFont(), section.title, (float) section.caption.getX(),
                             (float) section.caption.getY(), (float) section.caption.getWidth(),
                             (float) section.caption.getHeight(), juce::Justification::topLeft, 2, 1.0f);
        juce::String drawn;
        for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
            drawn << juce::String::charToString(glyphs.getGlyph(i).getCharacter());
        EXPECT_EQ(drawn.removeCharacters(" "), juce::String(section.title).removeCharacters(" ")) << section.title;
        EXPECT_LE(section.caption.getBottom(), section.bounds.getY() + 10 + (section.caption.getHeight() > 16 ? 30 : 16))
            << "the content starts below the caption";
        if (juce::String(section.title).startsWith("EFFECTS")) {
            EXPECT_LE(section.caption.getRight(), view.fullEqButton.getX()) << "FULL EQ... is not over the caption";
        }
    }

    // The vector pads' readouts stay clear of their MOTION buttons and hold their text, on both pages.
    main->setAdvanced(true);
    for (VectorPad* pad : {view.vectorPad.get(), main->vectorPad.get()}) {
        ASSERT_GT(pad->getWidth(), 100);
        EXPECT_FALSE(pad->readoutArea().intersects(pad->motionButton.getBounds())) << pad->getWidth();
        EXPECT_LE(textWidth(makeFont(11.0f), pad->readoutText()), (float) pad->readoutArea().getWidth());
    }

    // VOLUME keeps a gap to the keyboard and holds its loudest text.
    main->setAdvanced(false);
    auto& volume = *main->controlGroups[MainComponent::volumeGroup].front();
    EXPECT_LT(volume.getBottom(), main->keyboard.getY());
    EXPECT_GE(volume.getY(), main->simpleView->getBottom());
    expectValuesFit(volume.slider, "VOLUME");
}

TEST_F(Looks, PanCellNumbersStayOffTheMarks)
{
    REQUIRE_DISPLAY();
    build(0);
    PanCell cell;
    cell.voiceNumber = 8;
    cell.setSize(34, 46);
    cell.setValue(0.5f);  // the value mark on the centre mark, right under the number
    const juce::Image image = cell.createComponentSnapshot(cell.getLocalBounds(), true, 1.0f);
    const int strip = PanCell::numberStripHeight(cell.getHeight());
    for (int y = 0; y < strip; ++y)
        for (int x = 15; x <= 18; ++x)
            EXPECT_NE(image.getPixelAt(x, y).getARGB(), 0xffffffffu) << "value mark in the number's strip at " << x
                                                                      << "," << y;
    EXPECT_EQ(image.getPixelAt(17, strip + 4).getARGB(), 0xffffffffu) << "the mark is drawn below it";
}

TEST_F(Looks, ChorusAndDelayKnobsSayWhenTheirEffectIsOff)
{
    build(0);
    auto& store = core->engine->params;
    auto& view = *main->simpleView;
    store.set(velmora::chorusOn, 0.0f);
    store.set(velmora::delayOn, 0.0f);
    store.set(velmora::chorusDryWet, 0.5f);
    store.set(velmora::delayDryWet, 0.25f);
    view.refreshFromStore();
    EXPECT_EQ(view.chorusKnob->valueLabel.getText(), "off");
    EXPECT_EQ(view.delayKnob->valueLabel.getText(), "off");
    EXPECT_LT(view.chorusKnob->slider.getAlpha(), 1.0f) << "dimmed";
    EXPECT_FLOAT_EQ((float) view.chorusKnob->slider.getValue(), 0.5f) << "the knob still holds the mix";

    // Switched on elsewhere (the advanced page, a preset): the mix shows again, without a knob move.
    store.set(velmora::chorusOn, 1.0f);
    view.refreshFromStore();
    EXPECT_EQ(view.chorusKnob->valueLabel.getText(), "50 %");
    EXPECT_FLOAT_EQ(view.chorusKnob->slider.getAlpha(), 1.0f);
    EXPECT_EQ(view.delayKnob->valueLabel.getText(), "off");

    // Turning DELAY up switches the delay on (its link) and the text follows at once; what it sets is unchanged.
    view.delayKnob->slider.setValue(0.4, juce::sendNotificationSync);
    EXPECT_GT(store.get(velmora::delayOn), 0.5f);
    EXPECT_FLOAT_EQ(store.get(velmora::delayDryWet), 0.4f);
    EXPECT_EQ(view.delayKnob->valueLabel.getText(), "40 %");
    view.refreshFromStore();
    EXPECT_FLOAT_EQ(view.delayKnob->slider.getAlpha(), 1.0f);
}
