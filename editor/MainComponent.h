#pragma once
// The whole editor surface at its fixed design size of 1180 x 1250: the top bar (logo, theme dots, presets and the
// action buttons), the on-screen keyboard, the simple page and the advanced page. It is the LearnHost of every
// parameter widget on it and follows MidiLearn's change messages (the learn banner, values moved by MIDI). The host
// moves parameters without telling the editor, so the shown page also reads the store back ten times a second.
#include "MutateSettings.h"
#include "SimplePage.h"
#include "Legibility.h"
#include "Theme.h"
#include "UserPresets.h"
#include "pads/PanStrip.h"
#include "pads/VectorPad.h"
#include "widgets/LearnHost.h"
#include "widgets/ParamControl.h"

#include "Engine.h"
#include "WaveShaper.h"
#include "Params.h"
#include "mutate/MutateTypes.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class SynthCore;

class MainComponent : public juce::Component, public LearnHost, public juce::ChangeListener, private juce::Timer {
public:
    static constexpr int designWidth = 1180;
    static constexpr int designHeight = 1250;
    static constexpr int maxMutateUndo = 32;

    using ParamSet = std::array<float, velmora::numParams>;
    // The MUTATE search (the engine's, unless a test puts a quicker one in its place). Runs on the job thread.
    using MutateSearch = std::function<std::optional<ParamSet>(const ParamSet& reference, double amount,
                                                               const std::vector<velmora::dsp::mutate::Direction>&,
                                                               velmora::dsp::mutate::Options options, double strength,
                                                               const velmora::dsp::WaveBank* bank)>;

    explicit MainComponent(SynthCore& core);
    ~MainComponent() override;

    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;
    void resized() override;

    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

    // LearnHost
    void showLearnMenu(velmora::Param param, const juce::String& displayName, bool linked,
                       juce::Component* target) override;
    int getLearnedCC(velmora::Param param) override;
    bool isLearning(velmora::Param param) override;

    // Pages
    void setAdvanced(bool on);
    bool isAdvanced() const { return advanced; }
    // Sets the ADVANCED button without notification, then shows that page.
    void showAdvanced(bool on);

    // Every control of both pages back in line with the store (after whole-set writes).
    void syncFromStore();
    // The shown page's controls follow values the host moved (ten times a second; the simple page has its own):
    // only what moved is touched, and nothing the user holds.
    void followStore();
    // Takes ownership of the control, makes it a visible child and appends it to the group.
    ParamControl& addControl(int group, std::unique_ptr<ParamControl> control);

    // Presets
    void rebuildPresetMenu();
    void presetChosen();
    void capturePresetBaseline();
    void showSavePresetDialog();
    void saveDialogFinished(int result);
    void saveUserPreset(const juce::String& name, const juce::String& category);

    // Undo, reset, MUTATE
    void undo();
    void resetToPreset();
    void startMutate();
    void setMutating(bool busy);
    // The job's answer, on the message thread: the winner becomes the sound; no answer only ends the busy state.
    void mutateFinished(const std::optional<ParamSet>& result);

    // The WAVES switch and the shaped banks
    void setWaveCharacter(bool b);
    void publishShapedWaves();

    void panic();

    // Windows (each a modal dialog that deletes itself and its panel when closed)
    void openMatrixWindow();
    void openWaveShaperWindow();
    void openEqWindow();
    void openPowerWindow();
    void openMutateWindow();
    void openMidiWindow();

    // The learn menu as showLearnMenu builds it, and what its result does.
    juce::PopupMenu buildLearnMenu(velmora::Param param, const juce::String& displayName) const;
    void learnMenuFinished(int result, velmora::Param param, const juce::String& displayName, bool linked,
                           bool learningThis);

    velmora::ParamStore& store() const;
    // The banner over the keyboard while MIDI learn waits for a controller; empty bounds when the keyboard has none.
    juce::Rectangle<int> learnBannerBounds() const;
    juce::String learnBannerText() const;

    // Members in construction order.
    std::function<void()> onThemeChanged;
    SynthCore* core;
    velmora::dsp::WaveShaper* shaper;
    std::unique_ptr<velmora::dsp::Engine>* engine;
    juce::MidiKeyboardState* keyboardState;
    juce::MidiKeyboardComponent keyboard;
    juce::Label logo;
    std::array<juce::Label, 4> oscLabels;
    juce::Label filterLabel;
    std::array<juce::Label, 2> envLabels;
    ThemeDots themeDots;
    juce::TextButton wavesButton{"WAVES: A / B"};
    juce::TextButton matrixButton{"MATRIX / LFO..."};
    juce::TextButton midiButton{"MIDI..."};
    juce::TextButton panicButton{"PANIC"};
    juce::Component::SafePointer<juce::DialogWindow> midiWindow;
    juce::TextButton waveShaperButton{"WAVE SHAPER..."};
    juce::TextButton eqButton{"EQ..."};
    juce::TextButton powerButton{"OSC FILTERS / POWER..."};
    // "PRESETS" readable before a preset is chosen, and the top bar's button texts unsqueezed; outlives them.
    ReadableLookAndFeel readableLook;
    juce::ComboBox presetBox;
    juce::TextButton saveButton{"SAVE..."};
    juce::TextButton mutateButton{"MUTATE"};
    juce::TextButton undoButton{"UNDO"};
    juce::TextButton resetButton{"RESET"};
    juce::TextButton mutateWindowButton{"MUTATE..."};
    MutateSettings mutateSettings;
    std::vector<ParamSet> undoStack;
    ParamSet presetBaseline{};
    bool mutating = false;
    std::unique_ptr<SimpleView> simpleView;
    bool advanced = false;
    juce::TextButton advancedButton{"ADVANCED"};
    std::vector<juce::Component*> advancedOnly;
    velmora::dsp::WaveBank* publishedBank = nullptr;
    juce::Component::SafePointer<juce::Component> mutatePanel;  // the open MutatePanel
    std::vector<UserPresetInfo> userPresets;
    juce::ToggleButton vectorEnvButton{"VECTOR ENVELOPE ON"};
    std::unique_ptr<VectorPad> vectorPad;
    std::unique_ptr<PanStrip> panStrip;
    // volume, oscillators, vector envelope, vector points, motion, filter, ENV1, ENV2, effects
    std::array<std::vector<std::unique_ptr<ParamControl>>, 9> controlGroups;
    juce::Label effectsLabel;
    juce::Array<juce::Rectangle<int>> sectionBoxes;

    // The save dialog while it is open (it is deleted when it finishes, not automatically).
    std::unique_ptr<juce::AlertWindow> saveDialog;
    // The other windows this component opened; closed with it, since their callbacks and panels refer to it.
    juce::Array<juce::Component::SafePointer<juce::DialogWindow>> openWindows;
    MutateSearch mutateSearch;
    // The MUTATE job drops to the lowest scheduling priority. Off only for tests that wait for a whole search while
    // every core is busy, where an idle-priority search may take minutes.
    bool lowerMutatePriority = true;
    // SynthCore::soundLoads when the running search began.
    uint32_t mutateLoads = 0;

    enum Group { volumeGroup, oscillatorGroup, vectorEnvelopeGroup, vectorPointGroup, motionGroup, filterGroup,
                 env1Group, env2Group, effectsGroup };

private:
    void timerCallback() override;
    // The buttons of the top bar, after the preset box.
    std::array<juce::TextButton*, 9> topBarButtons();
    juce::DialogWindow* launchWindow(juce::Component* panel, const juce::String& title, juce::uint32 background,
                                     bool resizable);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainComponent)
};
