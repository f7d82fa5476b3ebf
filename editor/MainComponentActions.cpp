// What the main component does when the user acts: presets and the save dialog, UNDO and RESET, MUTATE with its
// background job, the windows, the MIDI-learn menu, PANIC and the WAVES switch.
#include "MainComponent.h"
#include "Legibility.h"

#include "FactoryPresets.h"
#include "SynthCore.h"

#include "mutate/Candidates.h"
#include "mutate/ThreadPriority.h"

#include <cmath>

#include "panels/EqPanel.h"
#include "panels/MatrixPanel.h"
#include "panels/MidiPanel.h"
#include "panels/MutatePanel.h"
#include "panels/PowerPanel.h"
#include "panels/WaveShaperPanel.h"

namespace {

constexpr int userPresetIdBase = 100000;
constexpr int categoryWidth = 6;  // preset texts start with the category padded to six characters

// SAVE...'s dialog, whose name field holds the keyboard from the moment the dialog is on the screen, so that a name
// typed at once arrives. Asked while the dialog opens, the keyboard cannot go to a window the X server has not shown
// yet; it is asked again when the window comes to the front, once only, so that a later click elsewhere in the
// dialog keeps the keyboard where the musician put it.
class SaveDialog final : public juce::AlertWindow {
public:
    using juce::AlertWindow::AlertWindow;

    void giveNameTheKeysOnce()
    {
        if (nameHasHadKeys)
            return;
        if (auto* name = getTextEditor("name"); name != nullptr && isShowing()) {
            name->grabKeyboardFocus();
            nameHasHadKeys = name->hasKeyboardFocus(false);
        }
    }

    void broughtToFront() override
    {
        juce::AlertWindow::broughtToFront();
        giveNameTheKeysOnce();
    }

private:
    bool nameHasHadKeys = false;
};

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Presets

void MainComponent::rebuildPresetMenu()
{
    presetBox.clear(juce::dontSendNotification);
    for (int k = 0; k < numFactoryPresets; ++k)
        presetBox.addItem(factoryPresets[k].name, k + 1);

    userPresets = listUserPresets();
    if (userPresets.empty())
        return;
    presetBox.addSeparator();
    presetBox.addSectionHeading("USER");
    for (size_t i = 0; i < userPresets.size(); ++i)
        presetBox.addItem(userPresets[i].category.paddedRight(' ', categoryWidth) + userPresets[i].name,
                          userPresetIdBase + (int) i);
}

void MainComponent::presetChosen()
{
    const int id = presetBox.getSelectedId();
    if (id >= userPresetIdBase) {
        const int i = id - userPresetIdBase;
        if (i >= (int) userPresets.size())
            return;
        // A file that is not a preset leaves the store as it was; the page still follows the store.
        core->loadSound([this, &file = userPresets[(size_t) i].file] { return loadUserPreset(file, store()); });
    } else if (id >= 1 && id <= numFactoryPresets) {
        core->loadSound([this, id] {
            loadFactoryPreset(store(), id - 1);
            return true;
        });
    } else {
        return;
    }
    syncFromStore();
    capturePresetBaseline();
}

void MainComponent::capturePresetBaseline()
{
    presetBaseline = velmora::snapshotParams(store());
    undoStack.clear();
    if (simpleView != nullptr)
        simpleView->centrePads();
}

void MainComponent::showSavePresetDialog()
{
    auto dialog = std::make_unique<SaveDialog>(
        "Save preset", "Name and category of your preset (saved with every setting of the sound).",
        juce::MessageBoxIconType::NoIcon, nullptr);
    SaveDialog& shown = *dialog;
    saveDialog = std::move(dialog);

    const juce::String t = presetBox.getText();
    const bool hasCategory = t.length() >= categoryWidth + 1 && t.substring(0, categoryWidth).trim().isNotEmpty();
    const juce::String initialName = hasCategory ? t.substring(categoryWidth).trim() : t;
    saveDialog->addTextEditor("name", initialName, "Name", false);

    const auto& categories = getPresetCategories();
    saveDialog->addComboBox("category", categories, "Category");
    const int index = categories.indexOf(t.substring(0, categoryWidth).trim());
    saveDialog->getComboBoxComponent("category")->setSelectedItemIndex(std::max(0, index), juce::dontSendNotification);

    saveDialog->addButton("SAVE", 1, juce::KeyPress(juce::KeyPress::returnKey));
    saveDialog->addButton("CANCEL", 0, juce::KeyPress(juce::KeyPress::escapeKey));

    // The callback also runs (with 0) when the dialog goes with this component, hence the safe pointer.
    auto finished = [safe = SafePointer<MainComponent>(this)](int r) {
        if (auto* self = safe.getComponent())
            self->saveDialogFinished(r);
    };
    saveDialog->enterModalState(true, juce::ModalCallbackFunction::create(std::move(finished)), false);
    shown.giveNameTheKeysOnce();  // where the window is on the screen at once
}

void MainComponent::saveDialogFinished(int result)
{
    if (saveDialog == nullptr)
        return;
    const juce::String name = saveDialog->getTextEditorContents("name").trim();
    const juce::String category = saveDialog->getComboBoxComponent("category")->getText();
    saveDialog.reset();

    if (result != 1)
        return;

    if (userPresetFile(name, category).existsAsFile()) {
        juce::AlertWindow::showOkCancelBox(
            juce::MessageBoxIconType::QuestionIcon, "Save preset",
            "\"" + category + " " + name + "\" already exists. Replace it?", "REPLACE", "CANCEL", nullptr,
            juce::ModalCallbackFunction::create([safe = SafePointer<MainComponent>(this), name, category](int r) {
                if (auto* self = safe.getComponent(); self != nullptr && r == 1)
                    self->saveUserPreset(name, category);
            }));
        return;
    }
    saveUserPreset(name, category);
}

void MainComponent::saveUserPreset(const juce::String& name, const juce::String& category)
{
    juce::String error;
    if (!::saveUserPreset(store(), name, category, error)) {
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, "Save preset", error, {},
                                               nullptr);
        return;
    }
    rebuildPresetMenu();
    // Selecting the new entry loads nothing: the baseline and the undo stack stay as they were.
    for (size_t i = 0; i < userPresets.size(); ++i)
        if (userPresets[i].name == name && userPresets[i].category == category)
            presetBox.setSelectedId(userPresetIdBase + (int) i, juce::dontSendNotification);
}

// ---------------------------------------------------------------------------------------------------------------
// Undo, reset, MUTATE

void MainComponent::undo()
{
    if (mutating || undoStack.empty())
        return;
    velmora::restoreParams(undoStack.back().data(), store());
    undoStack.pop_back();
    syncFromStore();
}

void MainComponent::resetToPreset()
{
    if (mutating)
        return;
    undoStack.push_back(velmora::snapshotParams(store()));
    velmora::restoreParams(presetBaseline.data(), store());
    syncFromStore();
}

void MainComponent::startMutate()
{
    namespace mutate = velmora::dsp::mutate;
    if (mutating)
        return;

    std::vector<mutate::Direction> directions;
    double sum = 0.0;
    for (int d = 0; d < 6; ++d) {
        // The slider's own float decides the sign, so a slider parked at 0.6 or 0.4 gives no direction.
        const float slider = mutateSettings.directions[d];
        const int sign = MutateSettings::directionSign(slider);
        const double value = slider;
        if (sign == 0)
            continue;
        directions.push_back({MutateSettings::directionKeys[d], sign});
        sum += std::clamp((std::abs(value - 0.5) - 0.1) / 0.4, 0.0, 1.0);
    }
    const double strength = directions.empty() ? 0.0 : sum / (double) directions.size();

    mutate::Options options;
    int targetsOn = 0;
    for (int t = 0; t < 8; ++t) {
        if (mutateSettings.targets[t])
            ++targetsOn;
        else
            options.excluded.push_back(mutate::groupNames[t]);
    }
    if (targetsOn == 0)
        return;
    options.matrixLocked = !mutateSettings.targets[6];
    options.chaos = (double) mutateSettings.chaos;

    const double amount = std::max(mutateSettings.amount, 5.0) / 100.0;

    // Counted before the snapshot: a load in between then drops a result it need not, never keeps a stale one.
    mutateLoads = core->soundLoads();
    const ParamSet reference = velmora::snapshotParams(store());
    undoStack.push_back(reference);
    if ((int) undoStack.size() > maxMutateUndo)
        undoStack.erase(undoStack.begin());

    std::shared_ptr<velmora::dsp::WaveBank> bank;
    {
        const std::lock_guard<std::recursive_mutex> lock(shaper->mutex);
        bank = std::make_shared<velmora::dsp::WaveBank>(publishedBank != nullptr ? *publishedBank : shaper->source);
    }

    setMutating(true);

    auto job = [safe = SafePointer<MainComponent>(this), reference, amount, directions, options, strength, bank,
                search = mutateSearch, lower = lowerMutatePriority] {
        // The search is heavy and nothing waits for it but the user: it takes only the time the audio does not
        // need. Its render tasks inherit this thread's priority.
        if (lower)
            velmora::dsp::mutate::lowerThreadPriority();
        std::optional<ParamSet> result;
        try {
            result = search(reference, amount, directions, options, strength, bank.get());
        } catch (...) {
            result.reset();
        }
        juce::MessageManager::callAsync([safe, result] {
            if (auto* self = safe.getComponent())
                self->mutateFinished(result);
        });
    };
    if (!juce::Thread::launch(std::move(job)))
        mutateFinished(std::nullopt);
}

void MainComponent::mutateFinished(const std::optional<ParamSet>& result)
{
    // A sound loaded since the search began (the host's state, a preset) is newer than the one the result varies:
    // the result is dropped, as when the editor has gone. Knob moves meanwhile do not stop it.
    if (result.has_value() && core->restoreUnlessLoadedSince(mutateLoads, *result)) {
        syncFromStore();
    } else if (!undoStack.empty()) {
        // Nothing changed, so the step pushed at the start would undo nothing. (A preset load during the search
        // has emptied the stack already.)
        undoStack.pop_back();
    }
    setMutating(false);
}

void MainComponent::setMutating(bool busy)
{
    mutating = busy;
    mutateButton.setButtonText(busy ? "MUTATING..." : "MUTATE");
    mutateButton.setEnabled(!busy);
    if (auto* panel = dynamic_cast<MutatePanel*>(mutatePanel.getComponent()))
        panel->setBusy(busy);
}

// ---------------------------------------------------------------------------------------------------------------
// WAVES and the shaped banks

void MainComponent::setWaveCharacter(bool b)
{
    using velmora::dsp::WaveShaper;
    {
        const std::lock_guard<std::recursive_mutex> lock(shaper->mutex);
        shaper->setValue(WaveShaper::tilt, b ? 1.5f : 0.0f);
        shaper->setValue(WaveShaper::extend, b ? 1.0f : 0.0f);
        bool on = b;
        // NaN compares unequal, so it counts as a change from the default.
        for (int i = 0; i < WaveShaper::settingCount && !on; ++i)
            on = !(shaper->settings.values[i] == WaveShaper::settingTable[i].defaultValue);
        shaper->on.store(on);
    }
    wavesButton.setButtonText(b ? "WAVES: B" : "WAVES: A");
    publishShapedWaves();
}

void MainComponent::publishShapedWaves()
{
    core->publishWaves();
    const std::lock_guard<std::recursive_mutex> lock(shaper->mutex);
    publishedBank = shaper->on.load() ? shaper->lastShaped : nullptr;
}

void MainComponent::panic()
{
    core->panic();
}

// ---------------------------------------------------------------------------------------------------------------
// Windows

juce::DialogWindow* MainComponent::launchWindow(juce::Component* panel, const juce::String& title,
                                                juce::uint32 background, bool resizable)
{
    makeButtonsReadable(*panel);
    juce::DialogWindow::LaunchOptions options;
    options.content.setOwned(panel);
    options.dialogTitle = title;
    options.dialogBackgroundColour = themeColour(background);
    options.useNativeTitleBar = true;
    options.resizable = resizable;
    auto* window = options.launchAsync();
    openWindows.add(window);
    return window;
}

void MainComponent::openMatrixWindow()
{
    auto* panel = new MatrixPanel(**engine);
    launchWindow(panel, "Velmora - modulation matrix and VS LFOs", 0xff17171a, true);
}

void MainComponent::openWaveShaperWindow()
{
    auto* panel = new WaveShaperPanel(
        *shaper,
        [safe = SafePointer<MainComponent>(this)] {
            if (auto* self = safe.getComponent())
                self->publishShapedWaves();
        },
        (int) store().get(velmora::osc1Wave));
    launchWindow(panel, "Velmora - wave shaper", 0xff17171a, true);
}

void MainComponent::openEqWindow()
{
    auto* panel = new EqPanel(store());
    launchWindow(panel, "Velmora - master EQ", 0xff17171a, true);
}

void MainComponent::openPowerWindow()
{
    auto* panel = new PowerPanel(store());
    launchWindow(panel, "Velmora - oscillator filters and power", 0xff1b1c20, true);
}

void MainComponent::openMutateWindow()
{
    const SafePointer<MainComponent> safe(this);
    auto* panel = new MutatePanel(
        mutateSettings,
        [safe] {
            if (auto* self = safe.getComponent())
                self->startMutate();
        },
        [safe] {
            if (auto* self = safe.getComponent())
                self->undo();
        },
        [safe] {
            if (auto* self = safe.getComponent())
                self->resetToPreset();
        });
    panel->setBusy(mutating);
    mutatePanel = panel;
    launchWindow(panel, "Velmora - mutate", 0xff1b1c20, true);
}

void MainComponent::openMidiWindow()
{
    if (auto* window = midiWindow.getComponent()) {
        window->toFront(true);
        return;
    }
    auto* panel = new MidiSettingsPanel(core->learn, [safe = SafePointer<MainComponent>(this)] {
        if (auto* self = safe.getComponent())
            self->panic();
    });
    midiWindow = launchWindow(panel, "Velmora - MIDI", 0xff1b1c20, false);
}

// ---------------------------------------------------------------------------------------------------------------
// MIDI learn

juce::PopupMenu MainComponent::buildLearnMenu(velmora::Param param, const juce::String& displayName) const
{
    const bool learningThis = core->learn.isLearningParam(param);
    const int cc = core->learn.getControllerForParam(param);

    juce::PopupMenu menu;
    menu.addSectionHeader(cc >= 0 ? displayName + "  (CC " + juce::String(cc) + ")" : displayName);
    menu.addItem(1, learningThis ? "Cancel MIDI Learn" : "MIDI Learn");
    if (cc >= 0)
        menu.addItem(2, "Forget CC " + juce::String(cc));
    menu.addSeparator();
    menu.addItem(3, "MIDI settings...");
    return menu;
}

void MainComponent::showLearnMenu(velmora::Param param, const juce::String& displayName, bool linked,
                                  juce::Component* target)
{
    const bool learningThis = core->learn.isLearningParam(param);
    buildLearnMenu(param, displayName)
        .showMenuAsync(juce::PopupMenu::Options().withTargetComponent(target),
                       [safe = SafePointer<MainComponent>(this), param, displayName, linked, learningThis](int r) {
                           if (auto* self = safe.getComponent())
                               self->learnMenuFinished(r, param, displayName, linked, learningThis);
                       });
}

void MainComponent::learnMenuFinished(int result, velmora::Param param, const juce::String& displayName, bool linked,
                                      bool learningThis)
{
    auto& learn = core->learn;
    switch (result) {
    case 1:
        if (learningThis)
            learn.cancelLearning();
        else
            learn.startLearning(param, displayName, linked);
        break;
    case 2:
        learn.forgetParam(param);
        break;
    case 3:
        openMidiWindow();
        break;
    default:
        break;
    }
}
