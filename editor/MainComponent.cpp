/*
 * Builds and runs the editor's main surface. The constructor wires each top-bar button to its
 * action and reads the shaper's state to label WAVES. It then captures the preset baseline, builds
 * both pages, and sorts the children into those both pages share and those only the advanced page
 * shows. resized lays out the top bar, the keyboard, the volume strip and the current page. A 10
 * Hz timer makes the visible controls follow the store, and MidiLearn's change messages resync the
 * controls, retune the keyboard's channel and redraw the learn banner. The destructor stops the
 * timer, detaches readableLook and deletes the windows this component opened.
 */
#include "MainComponent.h"

#include "AdvancedPage.h"
#include "FontShim.h"
#include "Legibility.h"
#include "SynthCore.h"

#include "mutate/Search.h"

#include <algorithm>

namespace {

constexpr int presetBoxWidth = 200;
constexpr int keyboardLowest = 24;
constexpr int keyboardHighest = 108;
// resized divides the keyboard's width by this, so at the design size each white key is 1156 / 50
// = 23.12 px wide.
constexpr int keyboardWhiteKeys = 50;  // 24..108 holds exactly 50 white keys

int keyboardChannelFor(int learnChannel)
{
    // A learn channel of 0 plays the on-screen keyboard on channel 1; channels 1 to 16 pass
    // through unchanged.
    return std::max(1, learnChannel);  // 0 (all channels) plays on channel 1
}

} // namespace

MainComponent::MainComponent(SynthCore& c)
    : core(&c),
      shaper(&c.shaper),
      engine(&c.engine),
      keyboardState(&c.keyboardState),
      keyboard(c.keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard),
      mutateSearch(&velmora::dsp::mutate::search)
{
    applyThemeToLookAndFeel();

    logo.setText("VELMORA", juce::dontSendNotification);
    logo.setFont(makeFont(15.0f, juce::Font::bold));
    // The whole slot for the name: between the usual label margins it would be squeezed.
    logo.setBorderSize(juce::BorderSize<int>(1, 0, 1, 0));
    addAndMakeVisible(logo);

    themeDots.onSelect = [this](int index) { selectTheme(*this, index); };
    addAndMakeVisible(themeDots);

    // The box is cleared first, so this can run again after a save without duplicating entries.
    rebuildPresetMenu();
    readableLook.followDefaultColours();  // the theme was applied to the default look-and-feel just now
    presetBox.setLookAndFeel(&readableLook);
    presetBox.setTextWhenNothingSelected("PRESETS");
    presetBox.onChange = [this] { presetChosen(); };
    addAndMakeVisible(presetBox);
    saveButton.onClick = [this] { showSavePresetDialog(); };
    addAndMakeVisible(saveButton);

    mutateSettings.load();

    mutateButton.setColour(juce::TextButton::buttonColourId, themeColour(0xffe0b23a).darker(0.4f));
    mutateButton.onClick = [this] { startMutate(); };
    undoButton.onClick = [this] { undo(); };
    resetButton.onClick = [this] { resetToPreset(); };
    mutateWindowButton.onClick = [this] { openMutateWindow(); };
    addAndMakeVisible(mutateButton);
    addAndMakeVisible(undoButton);
    addAndMakeVisible(resetButton);
    addAndMakeVisible(mutateWindowButton);

    midiButton.setTooltip("MIDI settings: channel, pitch bend range, hardware knobs, MIDI learn list. "
                          "Right-click any knob to learn it.");
    midiButton.onClick = [this] { openMidiWindow(); };
    addAndMakeVisible(midiButton);

    panicButton.setTooltip("PANIC: stops every note at once, sustain pedal included, and silences what is still "
                           "ringing (release, delay, reverb).");
    panicButton.setColour(juce::TextButton::textColourOffId, themeColour(0xffe8604c));
    panicButton.onClick = [this] { panic(); };
    addAndMakeVisible(panicButton);

    core->learn.addChangeListener(this);
    // This takes the current learn channel; changeListenerCallback keeps it up to date afterwards.
    keyboard.setMidiChannel(keyboardChannelFor(core->learn.getChannel()));

    matrixButton.onClick = [this] { openMatrixWindow(); };
    addAndMakeVisible(matrixButton);
    waveShaperButton.onClick = [this] { openWaveShaperWindow(); };
    addAndMakeVisible(waveShaperButton);

    wavesButton.setClickingTogglesState(true);
    wavesButton.setColour(juce::TextButton::buttonOnColourId, themeColour(0xffc8553d));
    wavesButton.setTooltip("Wave character: A = TILT 0, EXTEND 0; B = TILT +1.5 dB/oct, EXTEND 1.0 (wave shaper)");
    wavesButton.onClick = [this] { setWaveCharacter(wavesButton.getToggleState()); };
    addAndMakeVisible(wavesButton);

    eqButton.onClick = [this] { openEqWindow(); };
    addAndMakeVisible(eqButton);
    powerButton.onClick = [this] { openPowerWindow(); };
    addAndMakeVisible(powerButton);

    {
        // The engine already plays whatever the processor published; only remember which bank that is.
        const std::lock_guard<std::recursive_mutex> lock(shaper->mutex);
        const bool on = shaper->on.load();
        publishedBank = on ? shaper->lastShaped : nullptr;

        // The exact float comparisons hold because setWaveCharacter writes exactly 1.5 and 1.0 for
        // B, and 0 and 0 for A. Any other shaping, such as a tilt of 0.8, shows "WAVES: A / B".
        const float tilt = shaper->settings.values[velmora::dsp::WaveShaper::tilt];
        const float extend = shaper->settings.values[velmora::dsp::WaveShaper::extend];
        if (on && tilt == 1.5f && extend == 1.0f) {
            wavesButton.setToggleState(true, juce::dontSendNotification);
            wavesButton.setButtonText("WAVES: B");
        } else {
            wavesButton.setToggleState(false, juce::dontSendNotification);
            wavesButton.setButtonText(tilt == 0.0f && extend == 0.0f ? "WAVES: A" : "WAVES: A / B");
        }
    }

    // simpleView does not exist yet, so capturePresetBaseline only snapshots the store and empties
    // the undo stack here; centrePads is skipped.
    capturePresetBaseline();

    buildAdvancedPage(*this);

    keyboard.setAvailableRange(keyboardLowest, keyboardHighest);
    keyboard.setKeyWidth(16.0f);
    addAndMakeVisible(keyboard);

    // The baseline is handed over through a lambda, so the simple page reads the latest baseline
    // captured after each preset load, not the one at construction.
    simpleView = std::make_unique<SimpleView>(
        store(), **engine, [this]() -> const ParamSet& { return presetBaseline; }, [this] { openEqWindow(); });
    addAndMakeVisible(*simpleView);

    advancedButton.setClickingTogglesState(true);
    advancedButton.setColour(juce::TextButton::buttonOnColourId, themeColour(0xff5d8fd6));
    advancedButton.onClick = [this] { setAdvanced(advancedButton.getToggleState()); };
    addAndMakeVisible(advancedButton);

    // This must run after every child has been added: any child not listed here, including those
    // added by buildAdvancedPage, is put in advancedOnly and is hidden on the simple page. A child
    // added later would stay visible on both pages.
    const juce::Component* shared[] = {&logo,        &themeDots,        &presetBox,      &saveButton,
                                       &mutateButton, &undoButton,      &resetButton,    &mutateWindowButton,
                                       &advancedButton, &midiButton,    &wavesButton,    &keyboard,
                                       controlGroups[volumeGroup].front().get(), simpleView.get()};
    for (auto* child : getChildren())
        if (std::find(std::begin(shared), std::end(shared), child) == std::end(shared))
            advancedOnly.push_back(child);

    // The top bar's buttons are narrow for their texts: theirs take from the margins rather than being squeezed.
    for (juce::TextButton* button : topBarButtons())
        button->setLookAndFeel(&readableLook);

    // Last, when every button has its colours: a text that would not read on its fill is corrected.
    makeButtonsReadable(*this);

    // setAdvanced(false) shows the simple page and hides advancedOnly. setSize then triggers the
    // first resized, and the timer calls followStore every 100 ms.
    setAdvanced(false);
    setSize(designWidth, designHeight);
    startTimerHz(10);
}

MainComponent::~MainComponent()
{
    // The timer stops first, so followStore cannot run while the component is being dismantled.
    stopTimer();
    // Every control given readableLook is detached from it, so none refers to it while the members
    // are destroyed.
    presetBox.setLookAndFeel(nullptr);
    for (juce::TextButton* button : topBarButtons())
        button->setLookAndFeel(nullptr);
    core->learn.removeChangeListener(this);
    core->learn.cancelLearning();
    // launchWindow also adds the MIDI window to openWindows. Once it is deleted here, its
    // SafePointer there reads null, so the loop below skips it instead of deleting it twice.
    if (auto* window = midiWindow.getComponent())
        delete window;
    // The other windows' panels and callbacks refer to this component (and through it to the store), so they go too.
    for (auto& window : openWindows)
        if (auto* w = window.getComponent())
            delete w;
}

std::array<juce::TextButton*, 9> MainComponent::topBarButtons()
{
    return {&saveButton, &mutateButton, &undoButton, &resetButton, &mutateWindowButton,
            &advancedButton, &midiButton, &wavesButton, &panicButton};
}

velmora::ParamStore& MainComponent::store() const
{
    // engine points at the core's unique_ptr, so the store always belongs to whichever engine the
    // core currently holds.
    return (*engine)->params;
}

ParamControl& MainComponent::addControl(int group, std::unique_ptr<ParamControl> control)
{
    addAndMakeVisible(*control);
    // group must be one of the nine Group values; the index is not checked.
    auto& list = controlGroups[(size_t) group];
    list.push_back(std::move(control));
    return *list.back();
}

void MainComponent::paint(juce::Graphics& g)
{
    g.fillAll(themeColour(0xff17171a));
    g.setColour(themeColour(0xff2a2a30));
    for (const auto& box : sectionBoxes)
        g.drawRoundedRectangle(box.toFloat(), 6.0f, 1.0f);
}

juce::Rectangle<int> MainComponent::learnBannerBounds() const
{
    const auto k = keyboard.getBounds();
    // The banner is inset 60 px on each side, and its height is min(keyboard height, 30) minus 4.
    // With a 1156 x 90 keyboard it is 1036 x 26. The max(0, ...) gives empty bounds when the
    // keyboard is narrower than 120 px or shorter than 4 px.
    return {k.getX() + 60, k.getY() + 2, std::max(0, k.getWidth() - 120), std::max(0, std::min(k.getHeight(), 30) - 4)};
}

juce::String MainComponent::learnBannerText() const
{
    return "MIDI LEARN: move a knob on your MIDI controller to control "
           + core->learn.getLearningName().toUpperCase() + ".  Right-click the knob again to cancel.";
}

// This is drawn over the children, so the banner covers the keyboard for as long as learning
// lasts.
void MainComponent::paintOverChildren(juce::Graphics& g)
{
    if (!core->learn.isLearning())
        return;

    const auto banner = learnBannerBounds();
    const auto fill = themeColour(0xe0201d14);
    const auto accent = themeColour(0xffe0b23a);
    g.setColour(fill);
    g.fillRoundedRectangle(banner.toFloat(), 6.0f);
    g.setColour(accent);
    g.drawRoundedRectangle(banner.toFloat(), 6.0f, 1.0f);

    // The banner is nearly opaque: the text has to read on its fill as seen over the white keys.
    g.setColour(readableText(accent, juce::Colours::white.overlaidWith(fill)));
    const auto k = keyboard.getBounds();
    g.setFont(makeFont(13.0f, juce::Font::bold));
    // The text sits 12 px further in than the banner on each side, so it clears the outline, and
    // it stays on one line.
    g.drawFittedText(learnBannerText(), k.getX() + 72, k.getY() + 2, std::max(0, k.getWidth() - 144),
                     banner.getHeight(), juce::Justification::centred, 1, 0.0f);
}

void MainComponent::resized()
{
    sectionBoxes.clear();
    auto area = getLocalBounds().reduced(12);

    // The bar's widths plus the three 10 px gaps add up to 1156 px, the design width minus the 12
    // px margins, so nothing is left over at the design size. slot trims 2 px around each control
    // to keep them apart.
    auto bar = area.removeFromTop(34);
    logo.setBounds(bar.removeFromLeft(74));
    themeDots.setBounds(bar.removeFromLeft(92));
    const auto slot = [&bar](juce::Component& c, int width) { c.setBounds(bar.removeFromLeft(width).reduced(2)); };
    slot(presetBox, presetBoxWidth);
    slot(saveButton, 64);
    bar.removeFromLeft(10);
    slot(mutateButton, 100);
    slot(undoButton, 60);
    slot(resetButton, 60);
    slot(mutateWindowButton, 90);
    bar.removeFromLeft(10);
    slot(advancedButton, 100);
    slot(midiButton, 100);
    slot(wavesButton, 110);
    slot(panicButton, 76);
    bar.removeFromLeft(10);

    area.removeFromTop(8);
    // The key width is recalculated from the actual width, so all 50 white keys fill the strip at
    // any size.
    const auto keys = area.removeFromBottom(90);
    keyboard.setBounds(keys);
    keyboard.setKeyWidth(static_cast<float>(keys.getWidth()) / keyboardWhiteKeys);

    // The top bar has no room left for VOLUME at the design width; it sits in the free strip above the keyboard,
    // where both pages show it, with a gap to the keys below and to the page above.
    area.removeFromBottom(6);
    const auto volumeStrip = area.removeFromBottom(32);
    area.removeFromBottom(4);
    // Only the volume group's first control is placed here, at most 380 px wide. It is the one
    // kept visible on both pages.
    if (!controlGroups[volumeGroup].empty())
        controlGroups[volumeGroup].front()->setBounds(volumeStrip.withWidth(std::min(380, volumeStrip.getWidth())));

    if (simpleView != nullptr)
        simpleView->setBounds(area);

    // The advanced layout runs only while that page is shown and after buildAdvancedPage has
    // created the pan strip.
    if (advanced && panStrip != nullptr)
        layoutAdvancedPage(*this, area);
}

void MainComponent::setAdvanced(bool on)
{
    advanced = on;
    for (auto* child : advancedOnly)
        child->setVisible(on);
    if (simpleView != nullptr)
        simpleView->setVisible(!on);

    // The hidden page was not refreshed while hidden.
    if (on)
        syncFromStore();

    // resized is needed here because it lays out the advanced page only when advanced is true.
    resized();
    repaint();
}

void MainComponent::showAdvanced(bool on)
{
    // Setting the toggle without notification keeps onClick from calling setAdvanced a second
    // time.
    advancedButton.setToggleState(on, juce::dontSendNotification);
    setAdvanced(on);
}

void MainComponent::syncFromStore()
{
    for (auto& group : controlGroups)
        for (auto& control : group)
            control->syncFromStore();
    if (simpleView != nullptr)
        simpleView->refreshFromStore();
    // The store keeps the switch as a float, and any value above 0.5 counts as on.
    vectorEnvButton.setToggleState(store().get(velmora::vectorEnvOn) > 0.5f, juce::dontSendNotification);
    if (panStrip != nullptr)
        panStrip->refreshFromStore();
    if (vectorPad != nullptr)
        vectorPad->repaint();
}

void MainComponent::followStore()
{
    // VOLUME stands on both pages; the rest of the groups is hidden with the advanced page.
    for (auto& group : controlGroups)
        for (auto& control : group)
            if (control->isVisible())
                control->followStore();
    // The simple page follows the store itself, so nothing more is done here while it is shown.
    if (!advanced)
        return;
    if (panStrip != nullptr)
        panStrip->followStore();
    const bool envelopeOn = store().get(velmora::vectorEnvOn) > 0.5f;
    // The toggle is not overwritten while the mouse is down on it, so a click in progress keeps
    // its state.
    if (vectorEnvButton.getToggleState() != envelopeOn && !vectorEnvButton.isMouseButtonDown())
        vectorEnvButton.setToggleState(envelopeOn, juce::dontSendNotification);
}

void MainComponent::timerCallback()
{
    followStore();
}

void MainComponent::changeListenerCallback(juce::ChangeBroadcaster*)
{
    // A full resync happens only when takeChanged reports true, but the keyboard channel and the
    // banner are refreshed on every message; repaint redraws the banner through paintOverChildren.
    if (core->learn.takeChanged())
        syncFromStore();
    keyboard.setMidiChannel(keyboardChannelFor(core->learn.getChannel()));
    repaint();
}

int MainComponent::getLearnedCC(velmora::Param param)
{
    return core->learn.getControllerForParam(param);
}

bool MainComponent::isLearning(velmora::Param param)
{
    return core->learn.isLearningParam(param);
}
