// The main component as a user and the host see it: the layout at the design size, the page switch, what its buttons,
// menus and dialogs do to the store, the MUTATE job, the windows it opens and the MIDI-learn banner.
#include "EditorTestSupport.h"

#include "MainComponent.h"
#include "SynthCore.h"

#include "FactoryPresets.h"
#include "UserPresets.h"
#include "ValueTexts.h"
#include "VelmoraProcessor.h"

#include "mutate/Search.h"
#include "mutate/ThreadPriority.h"
#include "panels/MidiPanel.h"
#include "panels/MutatePanel.h"
#include "panels/WaveShaperPanel.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <numeric>
#include <thread>

#ifdef __linux__
#include <sched.h>
#include <sys/resource.h>
#endif

using velmora::Param;
using Rect = juce::Rectangle<int>;
using ParamSet = MainComponent::ParamSet;

namespace {

// Records every alert box the framework builds (message boxes and confirmations).
struct RecordingLookAndFeel : juce::LookAndFeel_V4 {
    // One recorded alert: its title, message and first two button texts; the third button and the
    // icon are not kept, so a test can check at most two buttons.
    struct Box {
        juce::String title, message, button1, button2;
    };
    std::vector<Box> boxes;

    // Records the texts and then builds the normal window through LookAndFeel_V4, so the box still
    // appears as a modal component. A test can then answer it through the ModalComponentManager,
    // as the overwrite test does. Boxes are recorded only while this object is the default
    // look-and-feel.
    juce::AlertWindow* createAlertWindow(const juce::String& title, const juce::String& message,
                                         const juce::String& button1, const juce::String& button2,
                                         const juce::String& button3, juce::MessageBoxIconType icon, int numButtons,
                                         juce::Component* associated) override
    {
        boxes.push_back({title, message, button1, button2});
        return LookAndFeel_V4::createAlertWindow(title, message, button1, button2, button3, icon, numButtons,
                                                 associated);
    }
};

// A quick stand-in for the search: records what it was asked and answers the reference with osc1Coarse moved by one.
struct FakeSearch {
    // One entry per search call. It holds the arguments the job passed and whether a wave bank
    // came with them. Off Linux, policy keeps -1 and nice keeps 0 because nothing reads them.
    struct Call {
        double amount = 0, strength = 0;
        std::vector<velmora::dsp::mutate::Direction> directions;
        velmora::dsp::mutate::Options options;
        bool hadBank = false;
        int policy = -1, nice = 0;  // the scheduling of the thread the search ran on, where the platform reports it
    };
    // Guards calls, because the search runs on the mutate job's thread while the fixture reads the
    // list on the message thread.
    std::mutex mutex;
    std::vector<Call> calls;
    // A manual-reset event: once signalled it lets every wait through until reset() closes it
    // again. A test calls reset() to hold the next search inside the job, and signal() to let it
    // finish.
    juce::WaitableEvent release{true};
    // Counts searches that have returned, so TearDown can wait until every recorded call has come
    // back before destroying anything it uses.
    std::atomic<int> finished{0};
    // With false, the search returns std::nullopt, which lets a test cover a job that ends with no
    // result.
    bool answer = true;

    // Starts open, so a search returns at once unless a test has reset the event.
    FakeSearch() { release.signal(); }

    // The returned function captures this, so the FakeSearch must outlive every job started with
    // it. The fixture resets main in TearDown and waits for finished before its members go.
    MainComponent::MutateSearch function()
    {
        return [this](const ParamSet& reference, double amount,
                      const std::vector<velmora::dsp::mutate::Direction>& directions,
                      velmora::dsp::mutate::Options options, double strength,
                      const velmora::dsp::WaveBank* bank) -> std::optional<ParamSet> {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                // The call is recorded under the lock before the wait. calls.size() therefore
                // already counts a held search, and TearDown's comparison with finished keeps
                // waiting for it.
                calls.push_back({amount, strength, directions, options, bank != nullptr});
#ifdef __linux__
                // On Linux both calls with 0 read the calling thread, which is the job's worker
                // here. The priority test compares them with what the message thread reports.
                calls.back().policy = sched_getscheduler(0);
                calls.back().nice = getpriority(PRIO_PROCESS, 0);
#endif
            }
            // The hold is capped at ten seconds, so a job that is never released still ends.
            release.wait(10000);
            ++finished;
            if (!answer)
                return std::nullopt;
            ParamSet result = reference;
            // The answer is predictable: osc1Coarse goes up by one and wraps at 49. For example, 3
            // becomes 4, while 48 becomes fmod(49, 49) = 0. Tests that expect exactly +1 or +3
            // rely on the start value staying below the wrap.
            result[velmora::osc1Coarse] = std::fmod(reference[velmora::osc1Coarse] + 1.0f, 49.0f);
            return result;
        };
    }
};

// Polls for up to 120 seconds and returns false on timeout, so callers can ASSERT on it. Between
// checks it runs pending message-thread callbacks, because the job's completion is posted to the
// message thread and would otherwise never run.
bool waitUntil(const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        editortest::dispatchPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class MainFixture : public ::testing::Test {
protected:
    // Deletes the user preset folder and the mutate and MIDI-learn settings files, so each test
    // starts from defaults whatever earlier runs left. The theme is chosen before any component is
    // built. The core is created before the component, which keeps a reference to it. The fake
    // then replaces the real search for every job started later.
    void SetUp() override
    {
        userPresetFolder().deleteRecursively();
        MutateSettings::getFile().deleteFile();
        MidiLearn::defaultSettingsFile().deleteFile();
        selectTheme(0);
        core = std::make_unique<SynthCore>(true);
        main = std::make_unique<MainComponent>(*core);
        main->mutateSearch = fake.function();
    }

    // The order matters. First, held searches are released and awaited. Then open dialogs are
    // cancelled. The component is destroyed with dispatches on both sides, so its posted callbacks
    // run while it and the core exist. The default look-and-feel is cleared, and the core goes
    // last because the component and the jobs refer to it.
    void TearDown() override
    {
        // A test may have left the event reset; without this signal, a held search would block for
        // its full ten seconds.
        fake.release.signal();
        waitUntil([this] {
            const std::lock_guard<std::mutex> lock(fake.mutex);
            return fake.finished == (int) fake.calls.size();
        });
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        editortest::dispatchPending();
        main.reset();
        editortest::dispatchPending();
        // Tests install a RecordingLookAndFeel that lives on their own stack, so the default must
        // not keep pointing at it.
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        core.reset();
    }

    // The engine's parameter store, which the component reads from and writes to; tests inspect it
    // directly.
    velmora::ParamStore& store() { return core->engine->params; }

    // Starts a job and waits for the busy flag to clear. A timeout records a fatal failure, but
    // ASSERT returns only from this helper, not from the calling test.
    void mutateAndWait()
    {
        main->startMutate();
        ASSERT_TRUE(waitUntil([this] { return !main->mutating; }));
    }

    // Finds the nth control in a group whose label text matches; nth is decremented on each match.
    // For example, "COARSE" with nth 1 skips OSC 1's COARSE and returns OSC 2's. Returns nullptr
    // when there are fewer matches.
    ParamControl* control(int group, const juce::String& label, int nth = 0)
    {
        for (auto& c : main->controlGroups[(size_t) group])
            if (c->label.getText() == label && nth-- == 0)
                return c.get();
        return nullptr;
    }

    std::unique_ptr<SynthCore> core;
    FakeSearch fake;
    std::unique_ptr<MainComponent> main;
};

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Frame, layout, pages

TEST_F(MainFixture, AFreshInstanceShowsTheSimplePage)
{
    // The design size is 1180 × 1250. The simple view runs from y = 54 to 54 + 1052 = 1106, which
    // leaves the strip from 1106 down to the keyboard for VOLUME.
    EXPECT_EQ(main->getBounds(), Rect(0, 0, 1180, 1250));
    EXPECT_FALSE(main->isAdvanced());
    EXPECT_TRUE(main->simpleView->isVisible());
    EXPECT_EQ(main->simpleView->getBounds(), Rect(12, 54, 1156, 1052));
    EXPECT_FALSE(main->panicButton.isVisible());
    // Section boxes are filled only when the advanced page is laid out.
    EXPECT_TRUE(main->sectionBoxes.isEmpty());
    for (auto* child : main->advancedOnly)
        EXPECT_FALSE(child->isVisible());

    // Everything but the fourteen shared children belongs to the advanced page.
    EXPECT_EQ((int) main->advancedOnly.size(), main->getNumChildComponents() - 14);
    // Fourteen entries, matching the count above; controlGroups[0][0] is the one-control volume
    // group.
    const juce::Component* shared[] = {&main->logo,          &main->themeDots,  &main->presetBox,
                                       &main->saveButton,    &main->mutateButton, &main->undoButton,
                                       &main->resetButton,   &main->mutateWindowButton, &main->advancedButton,
                                       &main->midiButton,    &main->wavesButton, &main->keyboard,
                                       main->controlGroups[0][0].get(), main->simpleView.get()};
    for (auto* c : shared) {
        EXPECT_TRUE(c->isVisible());
        EXPECT_EQ(std::count(main->advancedOnly.begin(), main->advancedOnly.end(), c), 0);
    }
    // PANIC belongs to the advanced page alone, so it is hidden on a fresh instance.
    EXPECT_NE(std::count(main->advancedOnly.begin(), main->advancedOnly.end(), &main->panicButton), 0);
}

TEST_F(MainFixture, TheAdvancedPageIsLaidOutAtTheDesignSize)
{
    // Switching pages also sets the toggle state of the advanced button.
    main->showAdvanced(true);
    EXPECT_TRUE(main->advancedButton.getToggleState());
    EXPECT_FALSE(main->simpleView->isVisible());

    const auto& g = main->controlGroups;
    // Oscillator columns are 289 px apart from x = 22, so OSC 4 starts at 22 + 3 × 289 = 889.
    // Filter rows step 44 px and envelope rows 38 px. ENV1's twelve controls split six and six, so
    // index 6 opens the right column. ENV2's eleven split five and six. Vector points sit two per
    // row, and effects six per row at 190 × 40 px, so index 17 is column 5, row 2.
    const std::pair<const juce::Component*, Rect> expected[] = {
        {&main->logo, {12, 12, 74, 34}},
        {&main->themeDots, {86, 12, 92, 34}},
        {&main->presetBox, {180, 14, 196, 30}},
        {&main->saveButton, {380, 14, 60, 30}},
        {&main->mutateButton, {454, 14, 96, 30}},
        {&main->undoButton, {554, 14, 56, 30}},
        {&main->resetButton, {614, 14, 56, 30}},
        {&main->mutateWindowButton, {674, 14, 86, 30}},
        {&main->advancedButton, {774, 14, 96, 30}},
        {&main->midiButton, {874, 14, 96, 30}},
        {&main->wavesButton, {974, 14, 106, 30}},
        {&main->panicButton, {1084, 14, 72, 30}},
        {&main->keyboard, {12, 1148, 1156, 90}},
        {&main->matrixButton, {14, 56, 136, 26}},
        {&main->waveShaperButton, {154, 56, 136, 26}},
        {&main->powerButton, {294, 56, 176, 26}},
        {&main->eqButton, {474, 56, 66, 26}},
        {&main->oscLabels[3], {22 + 289 * 3, 98, 269, 20}},
        {g[1][9].get(), {22 + 289 * 3, 124, 269, 42}},   // WAVE of OSC 4
        {g[1][10].get(), {22 + 289 * 3, 178, 269, 42}},  // COARSE
        {g[1][11].get(), {22 + 289 * 3, 232, 269, 38}},  // FINE
        {&main->filterLabel, {22, 296, 211, 20}},
        {g[5][4].get(), {22, 319 + 44 * 4, 211, 38}},
        {&main->envLabels[0], {253, 296, 442, 20}},
        {g[6][5].get(), {253, 318 + 38 * 5, 217, 34}},   // ENV1 LOOP, last of the left half
        {g[6][6].get(), {478, 318, 217, 34}},            // ENV1 T1
        {g[6][11].get(), {478, 318 + 38 * 5, 217, 34}},  // ENV1 REPEAT
        {&main->envLabels[1], {715, 296, 443, 20}},
        {g[7][4].get(), {715, 318 + 38 * 4, 217, 34}},   // ENV2 LOOP
        {g[7][5].get(), {940, 318, 218, 34}},            // ENV2 T1
        {main->vectorPad.get(), {20, 568, 286, 286}},
        {&main->vectorEnvButton, {322, 568, 413, 26}},
        {g[2][6].get(), {322, 597 + 37 * 6, 413, 31}},
        {g[3][8].get(), {745, 571 + 40 * 4, 202, 34}},   // P4 X
        {g[3][9].get(), {951, 571 + 40 * 4, 203, 34}},   // P4 Y
        {g[4][0].get(), {745, 771, 202, 34}},
        {g[4][1].get(), {951, 771, 203, 34}},
        {g[4][2].get(), {745, 811, 202, 34}},
        {&main->effectsLabel, {20, 874, 1140, 20}},
        {g[8][0].get(), {24, 896, 182, 36}},
        {g[8][17].get(), {24 + 190 * 5, 896 + 40 * 2, 182, 36}},
        {main->panStrip.get(), {20, 1032, 1140, 70}},
    };
    for (const auto& [component, rect] : expected)
        EXPECT_EQ(component->getBounds(), rect) << component->getName() << " / " << component->getTitle();

    // The keyboard is 1156 px wide and 1156 / 23.12 = 50, so the key width fits exactly fifty
    // white keys across it.
    EXPECT_FLOAT_EQ(main->keyboard.getKeyWidth(), 23.12f);
    // The ten boxes are the pan strip, the effects row, the four oscillator columns 289 px apart,
    // the filter, the two envelopes and the vector area.
    const Rect boxes[] = {{12, 1028, 1156, 78}, {12, 870, 1156, 150}, {15, 95, 283, 184},  {304, 95, 283, 184},
                          {593, 95, 283, 184},  {882, 95, 283, 184},  {15, 293, 225, 256}, {246, 293, 456, 256},
                          {708, 293, 457, 256}, {12, 560, 1156, 302}};
    ASSERT_EQ(main->sectionBoxes.size(), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(main->sectionBoxes[i], boxes[i]) << "box " << i;

    // VOLUME stays visible on both pages, in the free strip above the keyboard.
    const auto volume = g[0][0]->getBounds();
    EXPECT_TRUE(g[0][0]->isVisible());
    EXPECT_GT(volume.getWidth(), 100);
    // The strip lies between the bottom of the simple view at 1106 and the top of the keyboard at
    // 1148.
    EXPECT_TRUE(Rect(12, 1106, 1156, 42).contains(volume));

    // Returning to the simple page empties the section boxes, while VOLUME stays shown.
    main->showAdvanced(false);
    EXPECT_TRUE(main->sectionBoxes.isEmpty());
    EXPECT_TRUE(g[0][0]->isVisible());
}

TEST_F(MainFixture, TheAdvancedControlsAreTheNineGroupsInOrder)
{
    // Each pair gives a group's size and the params its first controls must have, in order. The
    // sizes are 1, 12, 7, 10, 3, 5, 12, 11 and 18. The oscillator group holds WAVE, COARSE and
    // FINE for each of four oscillators, which is why indices 9 to 11 are OSC 4.
    const std::pair<int, std::vector<Param>> groups[] = {
        {1, {velmora::volumeGeneral}},
        {12, {velmora::osc1Wave, velmora::osc1Coarse, velmora::osc1Fine, velmora::osc2Wave}},
        {7, {velmora::vectorLoopMode, velmora::vectorRepeat, velmora::vectorT1}},
        {10, {velmora::vectorPX0, velmora::vectorPY0, velmora::vectorPX1}},
        {3, {velmora::vectorMotionShape, velmora::vectorMotionRate, velmora::vectorMotionDepth}},
        {5, {velmora::filterCut, velmora::filterRez, velmora::filterType, velmora::filterEnvAmount}},
        {12, {velmora::env1L0, velmora::env1L1, velmora::env1L2, velmora::env1L3, velmora::env1L4, velmora::env1LoopMode,
              velmora::env1T1}},
        {11, {velmora::env2L0, velmora::env2L1, velmora::env2L2, velmora::env2L3, velmora::env2LoopMode}},
        {18, {velmora::chorusOn, velmora::chorusType, velmora::chorusRate}},
    };
    for (size_t i = 0; i < 9; ++i) {
        const auto& group = main->controlGroups[i];
        ASSERT_EQ((int) group.size(), groups[i].first) << "group " << i;
        for (size_t j = 0; j < groups[i].second.size(); ++j)
            EXPECT_EQ(group[j]->param, groups[i].second[j]) << "group " << i << " control " << j;
    }
    EXPECT_EQ(main->controlGroups[8].back()->param, velmora::reverbShimmer);
    // Labels can differ between groups for matching params; the vector envelope and ENV1 name
    // their T4 differently.
    EXPECT_EQ(main->controlGroups[2][5]->label.getText(), "T4 (release)");
    EXPECT_EQ(main->controlGroups[6][9]->label.getText(), "T4 release");
    EXPECT_EQ(main->controlGroups[3][3]->label.getText(), "P1 Y");
    EXPECT_EQ(main->effectsLabel.getText(), "EFFECTS  (chorus -> stereo delay L/R)");
    EXPECT_EQ(main->oscLabels[2].getText(), "OSC 3");
}

TEST_F(MainFixture, SlidersShowTheirValueTexts)
{
    struct Case {
        int group;
        const char* label;
        int nth;
        double value;
        const char* text;
    };
    // Each case gives the group, the label, which of the matching controls to take, a slider value
    // and the text the slider must show for it. COARSE with nth 1 is OSC 2's control.
    const Case cases[] = {
        {MainComponent::volumeGroup, "VOLUME", 0, 0.0, "-inf dB"},
        {MainComponent::oscillatorGroup, "COARSE", 1, 36.0, "12 st"},
        {MainComponent::oscillatorGroup, "WAVE", 0, 95.0, "127 NOISE"},
        {MainComponent::vectorEnvelopeGroup, "REPEAT", 0, 0.0, "inf"},
        {MainComponent::env2Group, "REPEAT", 0, 3.0, "3"},
        {MainComponent::filterGroup, "TYPE", 0, 0.0, "LADDER"},
        {MainComponent::motionGroup, "MOTION DEPTH", 0, 0.5, "50 %"},
        {MainComponent::effectsGroup, "RV. PRE-DELAY", 0, 0.1, "20 ms"},
        {MainComponent::effectsGroup, "SYNC (120 BPM)", 0, 0.5, "off"},
        {MainComponent::effectsGroup, "CHORUS", 0, 1.0, "ON"},
    };
    for (const auto& c : cases) {
        auto* ctl = control(c.group, c.label, c.nth);
        ASSERT_NE(ctl, nullptr) << c.label;
        EXPECT_EQ(ctl->slider.getTextFromValue(c.value), juce::String(c.text)) << c.label;
    }
    // No value text: the slider's own number.
    EXPECT_EQ(control(MainComponent::vectorPointGroup, "P0 X")->slider.getTextFromValue(0.25), "0.250");
}

// The TIME L text depends on delaySync as it is when the text is asked for, not when the slider
// was built. The same slider value therefore formats differently once the switch moves, with no
// dispatch in between.
TEST_F(MainFixture, TheDelayTimeTextReadsTheSyncSwitchEachTime)
{
    auto* timeL = control(MainComponent::effectsGroup, "TIME L");
    ASSERT_NE(timeL, nullptr);
    store().set(velmora::delaySync, 0.0f);
    const juce::String free = timeL->slider.getTextFromValue(0.5);
    store().set(velmora::delaySync, 0.5f);
    const juce::String synced = timeL->slider.getTextFromValue(0.5);
    EXPECT_NE(free, synced);
    EXPECT_EQ(free, formatDelayTime(0.5, false));
    EXPECT_EQ(synced, formatDelayTime(0.5, true));
}

// The values are written to the store while the advanced page is hidden; switching to it must pull
// each of them into its control.
TEST_F(MainFixture, ShowingTheAdvancedPageRefreshesWhatChangedWhileHidden)
{
    store().set(velmora::filterCut, 0.123f);
    store().set(velmora::vectorEnvOn, 1.0f);
    store().set(velmora::voicePan3, 0.9f);
    main->setAdvanced(true);
    EXPECT_FLOAT_EQ((float) control(MainComponent::filterGroup, "CUTOFF")->slider.getValue(), 0.123f);
    EXPECT_TRUE(main->vectorEnvButton.getToggleState());
    // Pan cells count from 0, so cell 2 shows voicePan3.
    EXPECT_FLOAT_EQ(main->panStrip->cells[2].value, 0.9f);

    // The switch writes the store directly.
    main->vectorEnvButton.triggerClick();
    editortest::dispatchPending();
    EXPECT_FALSE(main->vectorEnvButton.getToggleState());
    // The click clears both the toggle and the stored value.
    EXPECT_EQ(store().get(velmora::vectorEnvOn), 0.0f);
}

TEST_F(MainFixture, TheWavesButtonShowsTheShapersCharacter)
{
    using velmora::dsp::WaveShaper;
    struct Case {
        bool on;
        float tilt, extend;
        const char* text;
        bool toggled;
    };
    // The button text depends on the on flag and on tilt and extend. Off with zeros reads A. On
    // with tilt 1.5 and extend 1.0 reads B and is toggled. Every other mix reads "A / B",
    // including an off shaper that still holds B's values.
    const Case cases[] = {
        {false, 0.0f, 0.0f, "WAVES: A", false},
        {true, 1.5f, 1.0f, "WAVES: B", true},
        {true, 1.0f, 1.0f, "WAVES: A / B", false},
        {false, 1.5f, 1.0f, "WAVES: A / B", false},
    };
    for (const auto& c : cases) {
        core->shaper.on = c.on;
        core->shaper.setValue(WaveShaper::tilt, c.tilt);
        core->shaper.setValue(WaveShaper::extend, c.extend);
        // A new component per case, because the tests read the button as it is set up at
        // construction from the shaper's current state.
        MainComponent fresh(*core);
        EXPECT_EQ(fresh.wavesButton.getButtonText(), juce::String(c.text)) << c.tilt << " " << c.on;
        EXPECT_EQ(fresh.wavesButton.getToggleState(), c.toggled) << c.text;
    }
}

TEST_F(MainFixture, WavesAOrBSetsTheShaperAndHandsTheEngineItsBank)
{
    using velmora::dsp::WaveShaper;
    auto& shaper = core->shaper;
    // Starts from neutral settings with the shaper on, so B below has to set tilt and extend
    // itself.
    shaper.setSettings(WaveShaper::Settings::neutral());
    shaper.on = true;

    // B writes tilt 1.5 and extend 1.0, keeps the shaper on and publishes a bank. It hands that
    // bank to the engine through pendingBank.
    main->setWaveCharacter(true);
    EXPECT_TRUE(shaper.on.load());
    EXPECT_EQ(shaper.settings.values[WaveShaper::tilt], 1.5f);
    EXPECT_EQ(shaper.settings.values[WaveShaper::extend], 1.0f);
    EXPECT_EQ(main->wavesButton.getButtonText(), "WAVES: B");
    ASSERT_NE(main->publishedBank, nullptr);
    EXPECT_EQ(core->engine->pendingBank.load(), main->publishedBank);

    // Back to A with every other setting at its default: the shaper goes off and the engine gets its own bank.
    main->setWaveCharacter(false);
    EXPECT_FALSE(shaper.on.load());
    EXPECT_EQ(main->wavesButton.getButtonText(), "WAVES: A");
    EXPECT_EQ(main->publishedBank, nullptr);
    EXPECT_EQ(core->engine->pendingBank.load(), &core->engine->ownBank);

    // A with another setting changed keeps the shaper on.
    shaper.setValue(WaveShaper::f1Gain, 6.0f);
    main->setWaveCharacter(false);
    EXPECT_TRUE(shaper.on.load());
    EXPECT_EQ(shaper.settings.values[WaveShaper::tilt], 0.0f);
    EXPECT_EQ(shaper.settings.values[WaveShaper::extend], 0.0f);
    EXPECT_NE(main->publishedBank, nullptr);
    EXPECT_EQ(core->engine->pendingBank.load(), main->publishedBank);
}

TEST_F(MainFixture, TheKeyboardPlaysOnTheMidiChannel)
{
    EXPECT_EQ(main->keyboard.getMidiChannel(), 1);
    // Channel settings 1 to 16 pass through unchanged, while 0 leaves the keyboard on channel 1.
    // The dispatch is needed because the keyboard learns the new channel from a posted update.
    for (const auto& [setting, channel] : {std::pair{10, 10}, std::pair{0, 1}, std::pair{1, 1}, std::pair{16, 16}}) {
        core->learn.setChannel(setting);
        editortest::dispatchPending();
        EXPECT_EQ(main->keyboard.getMidiChannel(), channel) << "setting " << setting;
    }
}

TEST_F(MainFixture, ValuesMovedByMidiReachTheControls)
{
    main->setAdvanced(true);
    // CC 74 is mapped to the cutoff, so a controller value of 0 drives filterCut to 0. The slider
    // follows only after the message loop runs.
    core->learn.assign(74, {velmora::filterCut, "CUTOFF", false});
    core->learn.handleController({74, 0});
    editortest::dispatchPending();
    EXPECT_FLOAT_EQ((float) control(MainComponent::filterGroup, "CUTOFF")->slider.getValue(),
                    store().get(velmora::filterCut));
    EXPECT_EQ(store().get(velmora::filterCut), 0.0f);
}

TEST_F(MainFixture, TheLearnBannerNamesTheParameterWhileLearning)
{
    // The banner sits 2 px below the keyboard's top edge (1148), across the white keys.
    EXPECT_EQ(main->learnBannerBounds(), Rect(72, 1150, 1036, 26));
    const auto pixel = [this] {
        // Renders the whole component at scale 1 and samples one point that lies inside the
        // banner.
        return main->createComponentSnapshot(main->getLocalBounds(), true, 1.0f).getPixelAt(75, 1160);
    };
    const auto before = pixel();

    // The name passed in is "Cutoff", yet the banner shows it upper-cased as CUTOFF.
    core->learn.startLearning(velmora::filterCut, "Cutoff", false);
    editortest::dispatchPending();
    EXPECT_EQ(main->learnBannerText(),
              "MIDI LEARN: move a knob on your MIDI controller to control CUTOFF.  Right-click the knob again to cancel.");
    const auto during = pixel();
    EXPECT_NE(during, before);
    EXPECT_LT(during.getBrightness(), 0.3f) << "the banner's dark fill over the white keys";

    core->learn.cancelLearning();
    editortest::dispatchPending();
    // Cancelling removes the banner, and the pixel returns to exactly what it was before.
    EXPECT_EQ(pixel(), before);
}

// ---------------------------------------------------------------------------------------------------------------
// Presets

TEST_F(MainFixture, TheFactoryPresetsFillTheBoxWithoutUserSection)
{
    // Item IDs are the factory index plus one, so the 31st item has ID 31. Nothing is selected at
    // first, so the box shows its placeholder "PRESETS".
    EXPECT_EQ(main->presetBox.getNumItems(), numFactoryPresets);
    EXPECT_EQ(main->presetBox.getItemText(1), "BASS  Acid Bite");
    EXPECT_EQ(main->presetBox.getItemId(30), 31);
    EXPECT_EQ(main->presetBox.getText(), "");
    EXPECT_EQ(main->presetBox.getTextWhenNothingSelected(), "PRESETS");
    const auto* root = main->presetBox.getRootMenu();
    // Without user presets, the menu holds no heading or separator.
    for (juce::PopupMenu::MenuItemIterator it(*root); it.next();)
        EXPECT_FALSE(it.getItem().isSectionHeader || it.getItem().isSeparator);
}

TEST_F(MainFixture, UserPresetsFollowUnderAHeading)
{
    juce::String error;
    ASSERT_TRUE(::saveUserPreset(store(), "My Pad", "PAD", error)) << error;
    ASSERT_TRUE(::saveUserPreset(store(), "Low", "BASS", error)) << error;
    // The box is rebuilt explicitly, because these presets were saved directly to disk, not
    // through the component.
    main->rebuildPresetMenu();

    ASSERT_EQ(main->presetBox.getNumItems(), numFactoryPresets + 2);
    // The category is padded to a common width: BASS takes two spaces, PAD three. BASS Low comes
    // first although it was saved second.
    EXPECT_EQ(main->presetBox.getItemText(31), "BASS  Low");
    // User IDs start at 100000, after the factory items at indices 0 to 30.
    EXPECT_EQ(main->presetBox.getItemId(31), 100000);
    EXPECT_EQ(main->presetBox.getItemText(32), "PAD   My Pad");
    EXPECT_EQ(main->presetBox.getItemId(32), 100001);
    int headings = 0;
    for (juce::PopupMenu::MenuItemIterator it(*main->presetBox.getRootMenu()); it.next();)
        if (it.getItem().isSectionHeader) {
            ++headings;
            EXPECT_EQ(it.getItem().text, "USER");
        }
    EXPECT_EQ(headings, 1);
}

TEST_F(MainFixture, ChoosingAPresetLoadsItAndStartsAFreshBaseline)
{
    main->setAdvanced(true);
    // Reset pushes an undo step, so the load below has a non-empty stack to clear.
    main->resetToPreset();
    ASSERT_EQ(main->undoStack.size(), 1u);

    // ID 2 is factory index 1, which is the preset loaded into the expected store.
    main->presetBox.setSelectedId(2);  // "BASS  Acid Bite"
    editortest::dispatchPending();

    velmora::ParamStore expected;
    loadFactoryPreset(expected, 1);
    const auto values = velmora::snapshotParams(store());
    // EQ params are skipped: a preset load keeps the master EQ as it was, so those values need not
    // match the preset.
    for (int p = 0; p < velmora::numParams; ++p)
        if (!velmora::isEqParam(p)) {
            EXPECT_EQ(values[(size_t) p], expected.get(p)) << velmora::paramTable[p].identifier;
        }
    // The load makes the loaded values the new reset target and clears all undo history.
    EXPECT_EQ(main->presetBaseline, values);
    EXPECT_TRUE(main->undoStack.empty());
    // The slider shows the stored value on its 0.001 grid.
    EXPECT_NEAR(control(MainComponent::filterGroup, "CUTOFF")->slider.getValue(), store().get(velmora::filterCut),
                0.0005);

    // A user preset loads the same way.
    juce::String error;
    // The value saved is 30. It is then changed to 10, so only loading the user preset can bring
    // 30 back.
    store().set(velmora::osc2Coarse, 30.0f);
    ASSERT_TRUE(::saveUserPreset(store(), "Mine", "LEAD", error));
    main->rebuildPresetMenu();
    store().set(velmora::osc2Coarse, 10.0f);
    // 100000 is the only user preset, saved just above.
    main->presetBox.setSelectedId(100000);
    editortest::dispatchPending();
    EXPECT_EQ(store().get(velmora::osc2Coarse), 30.0f);
    EXPECT_EQ(main->presetBaseline[velmora::osc2Coarse], 30.0f);
}

TEST_F(MainFixture, TheSaveDialogProposesNameAndCategoryFromTheSelection)
{
    REQUIRE_DISPLAY();
    // Selecting without notification changes the text the dialog reads but loads nothing.
    main->presetBox.setSelectedId(2, juce::dontSendNotification);
    main->showSavePresetDialog();
    ASSERT_NE(main->saveDialog, nullptr);
    EXPECT_EQ(main->saveDialog->getName(), "Save preset");
    // The selected "BASS  Acid Bite" is split into its name and its category.
    EXPECT_EQ(main->saveDialog->getTextEditorContents("name"), "Acid Bite");
    EXPECT_EQ(main->saveDialog->getComboBoxComponent("category")->getText(), "BASS");
    EXPECT_EQ(main->saveDialog->getNumButtons(), 2);
    // CANCEL closes the dialog, writes no file, and clears saveDialog once the messages have run.
    main->saveDialog->triggerButtonClick("CANCEL");
    editortest::dispatchPending();
    EXPECT_EQ(main->saveDialog, nullptr);
    // Passes when the folder is missing or holds no files.
    EXPECT_FALSE(userPresetFolder().exists() && userPresetFolder().getNumberOfChildFiles(juce::File::findFiles) > 0);

    // With no selection, the name is empty and the category falls back to BASS.
    main->presetBox.setSelectedId(0, juce::dontSendNotification);
    main->showSavePresetDialog();
    EXPECT_EQ(main->saveDialog->getTextEditorContents("name"), "");
    EXPECT_EQ(main->saveDialog->getComboBoxComponent("category")->getText(), "BASS");
}

TEST_F(MainFixture, SavingWritesTheFileAndSelectsItsEntry)
{
    REQUIRE_DISPLAY();
    main->resetToPreset();  // an undo step that saving must keep
    store().set(velmora::osc3Coarse, 40.0f);
    main->showSavePresetDialog();
    // The leading and trailing spaces are trimmed away, so the file is named "Acid Bite". A
    // factory preset of the same name does not count as an existing user preset.
    main->saveDialog->getTextEditor("name")->setText("  Acid Bite ");
    main->saveDialog->getComboBoxComponent("category")->setText("LEAD");
    main->saveDialog->triggerButtonClick("SAVE");
    editortest::dispatchPending();

    const auto file = userPresetFile("Acid Bite", "LEAD");
    ASSERT_TRUE(file.existsAsFile());
    EXPECT_EQ(main->presetBox.getText(), "LEAD  Acid Bite");
    // The saved entry is selected with ID 100000 but not loaded again, so the reset's undo step
    // survives.
    EXPECT_EQ(main->presetBox.getSelectedId(), 100000);
    EXPECT_EQ(main->undoStack.size(), 1u) << "selecting the saved entry loads nothing";
}

TEST_F(MainFixture, SavingOverAnExistingPresetAsksFirst)
{
    REQUIRE_DISPLAY();
    RecordingLookAndFeel recorder;
    // From here on, every alert the framework builds is recorded.
    juce::LookAndFeel::setDefaultLookAndFeel(&recorder);

    juce::String error;
    store().set(velmora::osc3Coarse, 11.0f);
    // The file is first written with osc3Coarse 11. The store then moves to 44, so only a replace
    // changes the file's contents.
    ASSERT_TRUE(::saveUserPreset(store(), "Acid Bite", "BASS", error));
    const auto file = userPresetFile("Acid Bite", "BASS");
    const auto original = file.loadFileAsString();
    store().set(velmora::osc3Coarse, 44.0f);

    const auto saveAs = [this] {
        main->showSavePresetDialog();
        main->saveDialog->getTextEditor("name")->setText("Acid Bite");
        main->saveDialog->getComboBoxComponent("category")->setText("BASS");
        main->saveDialog->triggerButtonClick("SAVE");
        editortest::dispatchPending();
    };
    const auto answer = [](const juce::String& button) {
        // The topmost modal component must be the alert; the ASSERT inside the lambda returns only
        // from the lambda.
        auto* box = dynamic_cast<juce::AlertWindow*>(juce::ModalComponentManager::getInstance()->getModalComponent(0));
        ASSERT_NE(box, nullptr);
        box->triggerButtonClick(button);
        editortest::dispatchPending();
    };

    saveAs();
    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_EQ(recorder.boxes[0].title, "Save preset");
    // The message names the preset with a single space, unlike the padded text in the box.
    EXPECT_EQ(recorder.boxes[0].message, "\"BASS Acid Bite\" already exists. Replace it?");
    EXPECT_EQ(recorder.boxes[0].button1, "REPLACE");
    EXPECT_EQ(recorder.boxes[0].button2, "CANCEL");
    answer("CANCEL");
    EXPECT_EQ(file.loadFileAsString(), original);

    saveAs();
    // The second attempt is confirmed, so the file now holds osc3Coarse 44 and the entry is
    // selected.
    answer("REPLACE");
    EXPECT_NE(file.loadFileAsString(), original);
    EXPECT_EQ(main->presetBox.getText(), "BASS  Acid Bite");
    EXPECT_GE(main->presetBox.getSelectedId(), 100000);
}

TEST_F(MainFixture, SavingWithoutANameSaysSo)
{
    REQUIRE_DISPLAY();
    RecordingLookAndFeel recorder;
    juce::LookAndFeel::setDefaultLookAndFeel(&recorder);
    main->showSavePresetDialog();
    // A name of spaces alone is empty once trimmed, so saving stops with an alert and the box
    // gains no entry.
    main->saveDialog->getTextEditor("name")->setText("   ");
    main->saveDialog->triggerButtonClick("SAVE");
    editortest::dispatchPending();
    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_EQ(recorder.boxes[0].title, "Save preset");
    EXPECT_EQ(recorder.boxes[0].message, "The preset needs a name.");
    EXPECT_EQ(main->presetBox.getNumItems(), numFactoryPresets);
}

// ---------------------------------------------------------------------------------------------------------------
// Undo, reset, MUTATE

TEST_F(MainFixture, UndoWalksBackThroughMutateRuns)
{
    const auto start = velmora::snapshotParams(store());
    // Each run adds 1 to osc1Coarse, so three runs add 3 as long as the start value is low enough
    // not to wrap.
    for (int i = 0; i < 3; ++i)
        mutateAndWait();
    EXPECT_EQ(store().get(velmora::osc1Coarse), start[velmora::osc1Coarse] + 3.0f);
    for (int i = 0; i < 3; ++i)
        main->undo();
    EXPECT_EQ(velmora::snapshotParams(store()), start);
    // Undo on an empty stack changes nothing.
    main->undo();  // nothing left
    EXPECT_EQ(velmora::snapshotParams(store()), start);
}

TEST_F(MainFixture, MutateKeepsTheNewest32Steps)
{
    const float first = store().get(velmora::osc1Coarse);
    // 33 runs push 33 steps, but only the newest 32 are kept. Undoing them all therefore stops at
    // the state after the first run, first + 1 wrapped at 49, not at first itself.
    for (int i = 0; i < 33; ++i)
        mutateAndWait();
    EXPECT_EQ(main->undoStack.size(), 32u);
    while (!main->undoStack.empty())
        main->undo();
    EXPECT_EQ(store().get(velmora::osc1Coarse), std::fmod(first + 1.0f, 49.0f)) << "the first run's state is gone";
}

TEST_F(MainFixture, ResetReturnsToThePresetAndCanBeUndone)
{
    // ID 5 loads factory index 4 and makes it the reset target.
    main->presetBox.setSelectedId(5);
    editortest::dispatchPending();
    const auto preset = velmora::snapshotParams(store());
    mutateAndWait();
    const auto mutated = velmora::snapshotParams(store());
    ASSERT_NE(mutated, preset);

    // Reset restores the preset and pushes the mutated state, so undo brings the mutation back.
    main->resetToPreset();
    EXPECT_EQ(velmora::snapshotParams(store()), preset);
    main->undo();
    EXPECT_EQ(velmora::snapshotParams(store()), mutated);
}

TEST_F(MainFixture, UndoResetAndMutateLeaveTheMasterEqAlone)
{
    // The baseline holds eq160 = 0.9. Reset keeps the current 0.1 instead, and undo keeps the
    // later 0.7, so none of these steps touch EQ values.
    store().set(velmora::eq160, 0.9f);
    main->capturePresetBaseline();
    store().set(velmora::eq160, 0.1f);
    main->resetToPreset();
    EXPECT_EQ(store().get(velmora::eq160), 0.1f);
    store().set(velmora::eq160, 0.7f);
    main->undo();
    EXPECT_EQ(store().get(velmora::eq160), 0.7f);
}

TEST_F(MainFixture, MutateSendsTheSettingsAsDirectionsStrengthAndOptions)
{
    struct Case {
        std::array<float, 6> directions;
        double amount;
        size_t count;
        double strength;
    };
    // Six direction sliders, with 0.5 as neutral. Case 1 stays within 0.1 of neutral and sends no
    // direction. Case 2's 1.0 sends one direction at strength 1. Case 3's 0.65 sends one at 0.125.
    // Case 4's 0.0 and 0.75 send two, with strength averaged to (1.0 + 0.375) / 2 = 0.6875.
    const Case cases[] = {
        {{0.4f, 0.6f, 0.5f, 0.45f, 0.55f, 0.5f}, 0.0, 0, 0.0},
        {{1.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, 30.0, 1, 1.0},
        {{0.5f, 0.5f, 0.5f, 0.65f, 0.5f, 0.5f}, 80.0, 1, 0.125},
        {{0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.75f}, 100.0, 2, (1.0 + 0.375) / 2.0},
    };
    for (const auto& c : cases) {
        std::copy(c.directions.begin(), c.directions.end(), main->mutateSettings.directions);
        main->mutateSettings.amount = c.amount;
        mutateAndWait();
        const auto& call = fake.calls.back();
        EXPECT_EQ(call.directions.size(), c.count);
        EXPECT_NEAR(call.strength, c.strength, 1e-6);
        // The amount reaches the search as a fraction, raised to at least 5 %: 0 becomes 0.05, 30
        // becomes 0.3 and 100 becomes 1.0.
        EXPECT_DOUBLE_EQ(call.amount, std::max(c.amount, 5.0) / 100.0);
        EXPECT_TRUE(call.hadBank);
    }
    const auto& last = fake.calls.back();
    // These checks read the last case. Its 0.0 on the first slider gives "bright" with sign -1,
    // and its 0.75 on the sixth gives "width" with sign +1.
    EXPECT_EQ(last.directions[0].key, "bright");
    EXPECT_EQ(last.directions[0].sign, -1);
    EXPECT_EQ(last.directions[1].key, "width");
    EXPECT_EQ(last.directions[1].sign, 1);
    // Defaults: MATRIX and VOICE off.
    EXPECT_EQ(last.options.excluded, (std::vector<std::string>{"Matrix", "Voice"}));
    EXPECT_TRUE(last.options.matrixLocked);
    EXPECT_DOUBLE_EQ(last.options.chaos, 0.5);
    EXPECT_FALSE(last.options.seed.has_value());
}

TEST_F(MainFixture, MutateWithEveryTargetOffDoesNothing)
{
    // With every target off, startMutate returns before anything happens. No busy state is set, no
    // undo step is pushed, and even after a dispatch no search is called.
    for (auto& t : main->mutateSettings.targets)
        t = false;
    main->startMutate();
    EXPECT_FALSE(main->mutating);
    EXPECT_TRUE(main->undoStack.empty());
    EXPECT_EQ(main->mutateButton.getButtonText(), "MUTATE");
    editortest::dispatchPending();
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(MainFixture, WhileMutateRunsTheButtonsWait)
{
    // The next search is held so the busy state can be observed.
    fake.release.reset();
    const auto before = velmora::snapshotParams(store());
    main->startMutate();
    EXPECT_TRUE(main->mutating);
    EXPECT_EQ(main->mutateButton.getButtonText(), "MUTATING...");
    EXPECT_FALSE(main->mutateButton.isEnabled());

    // While busy, reset, undo and a second MUTATE are ignored. The only undo step is the one the
    // first start pushed, and the store is untouched.
    main->resetToPreset();
    main->undo();
    main->startMutate();
    EXPECT_EQ(main->undoStack.size(), 1u);
    EXPECT_EQ(velmora::snapshotParams(store()), before);

    fake.release.signal();
    ASSERT_TRUE(waitUntil([this] { return !main->mutating; }));
    EXPECT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(main->mutateButton.getButtonText(), "MUTATE");
    EXPECT_TRUE(main->mutateButton.isEnabled());
    // Once released, the single result is applied on top of the state from before.
    EXPECT_EQ(store().get(velmora::osc1Coarse), before[velmora::osc1Coarse] + 1.0f);
}

TEST_F(MainFixture, AMutateResultForAClosedComponentIsDropped)
{
    // The search is held so the component can be destroyed while the job is still running.
    fake.release.reset();
    const auto before = velmora::snapshotParams(store());
    main->startMutate();
    main.reset();  // a theme change or a closed editor
    main = std::make_unique<MainComponent>(*core);
    // The busy state belongs to the component that started the job, not to the core.
    EXPECT_FALSE(main->mutating);
    fake.release.signal();
    // The wait and the short sleep let the finished job post its completion, so the dispatch below
    // actually runs it.
    ASSERT_TRUE(waitUntil([this] { return fake.finished == 1; }));
    // The posted completion runs and finds its component gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    editortest::dispatchPending();
    // The completion finds its component gone, so the store and the new component's undo stack
    // stay as they were.
    EXPECT_EQ(velmora::snapshotParams(store()), before);
    EXPECT_TRUE(main->undoStack.empty());
}

TEST_F(MainFixture, ASearchWithoutAnswerStillEndsTheBusyState)
{
    // A search with no answer still clears the busy state. It leaves the store as it was and no
    // undo step behind.
    fake.answer = false;
    const auto before = velmora::snapshotParams(store());
    mutateAndWait();
    EXPECT_EQ(main->mutateButton.getButtonText(), "MUTATE");
    EXPECT_EQ(velmora::snapshotParams(store()), before);
    EXPECT_TRUE(main->undoStack.empty()) << "nothing to undo";
}

TEST_F(MainFixture, TheEnginesSearchProducesAVariation)
{
    // The engine's own search and a real factory preset must give a result that differs from the
    // start and can be undone in one step.
    main->mutateSearch = &velmora::dsp::mutate::search;
    main->lowerMutatePriority = false;  // at idle priority, with the other tests busy on every core, it may take minutes
    main->presetBox.setSelectedId(1);
    editortest::dispatchPending();
    const auto before = velmora::snapshotParams(store());
    mutateAndWait();
    EXPECT_NE(velmora::snapshotParams(store()), before);
    ASSERT_EQ(main->undoStack.size(), 1u);
    main->undo();
    EXPECT_EQ(velmora::snapshotParams(store()), before);
}

TEST_F(MainFixture, TheMutateJobRunsAtTheLowestPriority)
{
#ifndef __linux__
    // The fake records priorities only on Linux, so there is nothing to compare elsewhere.
    GTEST_SKIP() << "thread priorities are only read back on Linux";
#else
    // What this system grants a thread that asks, as the job does.
    auto granted = velmora::dsp::mutate::ThreadPriority::unchanged;
    // Asks for a lower priority on a separate, joined thread. This learns what the system grants
    // without lowering the message thread itself.
    std::thread([&granted] { granted = velmora::dsp::mutate::lowerThreadPriority(); }).join();
    // The message thread's values are read before the job so they can be compared after it.
    const int messagePolicy = sched_getscheduler(0), messageNice = getpriority(PRIO_PROCESS, 0);

    mutateAndWait();
    const auto& call = fake.calls.back();
    // The job's recorded scheduling must match the grant. Idle means policy SCHED_IDLE, the lowest
    // nice means 19, and a system that grants neither skips the test.
    switch (granted) {
    case velmora::dsp::mutate::ThreadPriority::idle:
        EXPECT_EQ(call.policy, SCHED_IDLE);
        break;
    case velmora::dsp::mutate::ThreadPriority::lowestNice:
        EXPECT_EQ(call.nice, 19);
        break;
    case velmora::dsp::mutate::ThreadPriority::unchanged:
        GTEST_SKIP() << "this system refuses both SCHED_IDLE and nice 19";
    }
    EXPECT_EQ(sched_getscheduler(0), messagePolicy) << "the message thread keeps its priority";
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), messageNice);
#endif
}

// A sound loaded while MUTATE searches (the host's state, a factory or a user preset) is newer than the one the
// search varies: it stays, the result is dropped and the undo stack is as the load left it, without the step MUTATE
// pushed.
TEST_F(MainFixture, ASoundLoadedDuringASearchStaysAndTheResultIsDropped)
{
    // The host's state arrives through the processor, as a DAW sends it; the main component works on its core.
    main.reset();
    // The component is rebuilt on the processor's core, so setStateInformation reaches the same
    // store the job works on. The fixture's own core is not used here.
    auto processor = std::make_unique<VelmoraProcessor>();
    main = std::make_unique<MainComponent>(processor->core);
    // SetUp installed the fake on the previous component, so the new one needs it assigned again.
    main->mutateSearch = fake.function();
    const auto& live = processor->core.engine->params;

    // A second processor produces the host state blob and the user preset without touching the
    // live store.
    VelmoraProcessor other;
    loadFactoryPreset(other.core.engine->params, 19);  // "PLUCK Metallic"
    juce::MemoryBlock hostState;
    other.getStateInformation(hostState);
    loadFactoryPreset(other.core.engine->params, 27);  // "HYBR  Morph Keys", kept as a user preset
    juce::String error;
    ASSERT_TRUE(::saveUserPreset(other.core.engine->params, "Morph", "KEYS", error)) << error;
    main->rebuildPresetMenu();

    struct Case {
        const char* what;
        std::function<void()> load;
        bool startsNewHistory;  // a preset load in the editor empties the undo stack, as it always does
    };
    // Loading host state keeps the editor's undo history, while both preset loads empty it.
    const Case cases[] = {
        {"host state", [&] { processor->setStateInformation(hostState.getData(), (int) hostState.getSize()); },
         false},
        {"factory preset", [&] { main->presetBox.setSelectedId(17); editortest::dispatchPending(); }, true},
        {"user preset", [&] { main->presetBox.setSelectedId(100000); editortest::dispatchPending(); }, true},
    };
    for (const auto& c : cases) {
        mutateAndWait();  // a step to undo from before
        // A copy of the stack taken before the held run, which pushes a step of its own.
        const auto undoBefore = main->undoStack;
        fake.release.reset();
        main->startMutate();
        // What the search varies; each load must produce different values, or the case would prove
        // nothing.
        const auto searched = velmora::snapshotParams(live);
        c.load();
        const auto loaded = velmora::snapshotParams(live);
        ASSERT_NE(loaded, searched) << c.what;
        fake.release.signal();
        ASSERT_TRUE(waitUntil([this] { return !main->mutating; })) << c.what;

        const auto after = velmora::snapshotParams(live);
        // Adds 1 for each position where after differs from loaded; for example, two changed
        // params give 2. Zero means the loaded sound survived whole.
        EXPECT_EQ(std::inner_product(after.begin(), after.end(), loaded.begin(), 0, std::plus<>(),
                                     std::not_equal_to<>()),
                  0)
            << "values that differ from what was loaded, " << c.what;
        // Either way, the step the held run pushed is gone.
        EXPECT_EQ(main->undoStack, c.startsNewHistory ? std::vector<ParamSet>{} : undoBefore) << c.what;
        EXPECT_EQ(main->mutateButton.getButtonText(), "MUTATE");
    }
    // The component refers to the processor's core, so it must go before the processor at the end
    // of this scope.
    main.reset();
}

// Knobs, automation and learned controllers edit the sound being searched: the result still applies over them, and
// UNDO returns to the sound as it was when MUTATE was pressed.
TEST_F(MainFixture, AKnobMovedDuringASearchStillTakesTheResult)
{
    // Holds the search so that a knob can move in the store while the job runs.
    fake.release.reset();
    const auto reference = velmora::snapshotParams(store());
    main->startMutate();
    store().set(velmora::filterCut, 0.2f);
    fake.release.signal();
    ASSERT_TRUE(waitUntil([this] { return !main->mutating; }));
    auto result = reference;
    result[velmora::osc1Coarse] = std::fmod(reference[velmora::osc1Coarse] + 1.0f, 49.0f);
    // The result is built from the reference, so the moved filterCut of 0.2 is overwritten along
    // with everything else.
    EXPECT_EQ(velmora::snapshotParams(store()), result);
    ASSERT_EQ(main->undoStack.size(), 1u);
    main->undo();
    // Undo returns to the sound as it was at the press, not to the knob's edited value.
    EXPECT_EQ(velmora::snapshotParams(store()), reference);
}

// ---------------------------------------------------------------------------------------------------------------
// PANIC, learn menu, windows

TEST_F(MainFixture, PanicFadesTheOutput)
{
    // The flag is cleared first, so only the click can set it. PANIC is shown only on the advanced
    // page.
    core->fadeGate.request = false;
    main->setAdvanced(true);
    main->panicButton.triggerClick();
    editortest::dispatchPending();
    EXPECT_TRUE(core->fadeGate.request.load());
}

TEST_F(MainFixture, TheLearnMenuOffersWhatFitsTheParameter)
{
    // Turns a menu into (ID, text) pairs, with -1 for a section header and -2 for a separator, so
    // whole menus can be compared.
    const auto items = [](const juce::PopupMenu& menu) {
        std::vector<std::pair<int, juce::String>> out;
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
            const auto& item = it.getItem();
            out.emplace_back(item.isSectionHeader ? -1 : item.isSeparator ? -2 : item.itemID, item.text);
        }
        return out;
    };
    using Items = std::vector<std::pair<int, juce::String>>;

    // For an unlearned param the menu is a header, MIDI Learn (1), a separator and MIDI settings
    // (3).
    EXPECT_EQ(items(main->buildLearnMenu(velmora::filterRez, "Resonance")),
              (Items{{-1, "Resonance"}, {1, "MIDI Learn"}, {-2, ""}, {3, "MIDI settings..."}}));

    core->learn.assign(74, {velmora::filterCut, "Cutoff", false});
    // With a learned CC, the header names it and Forget (2) appears.
    EXPECT_EQ(items(main->buildLearnMenu(velmora::filterCut, "Cutoff")),
              (Items{{-1, "Cutoff  (CC 74)"}, {1, "MIDI Learn"}, {2, "Forget CC 74"}, {-2, ""}, {3, "MIDI settings..."}}));
    EXPECT_EQ(main->getLearnedCC(velmora::filterCut), 74);
    EXPECT_EQ(main->getLearnedCC(velmora::filterRez), -1);

    // Result 1 with a false last argument starts learning. The same result with a true last
    // argument cancels it, and item 1 then reads "Cancel MIDI Learn". Result 0 changes nothing,
    // and 2 forgets the CC.
    main->learnMenuFinished(1, velmora::filterCut, "Cutoff", true, false);
    EXPECT_TRUE(main->isLearning(velmora::filterCut));
    EXPECT_EQ(items(main->buildLearnMenu(velmora::filterCut, "Cutoff"))[1].second, "Cancel MIDI Learn");
    main->learnMenuFinished(1, velmora::filterCut, "Cutoff", true, true);
    EXPECT_FALSE(main->isLearning(velmora::filterCut));

    main->learnMenuFinished(0, velmora::filterCut, "Cutoff", false, false);
    EXPECT_EQ(main->getLearnedCC(velmora::filterCut), 74);
    main->learnMenuFinished(2, velmora::filterCut, "Cutoff", false, false);
    EXPECT_EQ(main->getLearnedCC(velmora::filterCut), -1);
}

TEST_F(MainFixture, ClosingTheComponentEndsLearning)
{
    core->learn.startLearning(velmora::filterCut, "Cutoff", false);
    // Destroying the component ends learning in the core.
    main.reset();
    EXPECT_FALSE(core->learn.isLearning());
}

TEST_F(MainFixture, WindowsOpenWithTheirTitles)
{
    REQUIRE_DISPLAY();
    struct Case {
        std::function<void()> open;
        const char* title;
        bool resizable;
        juce::uint32 background;
    };
    // Each case gives an opener, the expected title, whether the window is resizable, and an ARGB
    // background passed through themeColour. Only the MIDI window is fixed in size.
    const Case cases[] = {
        {[this] { main->openMatrixWindow(); }, "Velmora - modulation matrix and VS LFOs", true, 0xff17171a},
        {[this] { main->openWaveShaperWindow(); }, "Velmora - wave shaper", true, 0xff17171a},
        {[this] { main->openEqWindow(); }, "Velmora - master EQ", true, 0xff17171a},
        {[this] { main->openPowerWindow(); }, "Velmora - oscillator filters and power", true, 0xff1b1c20},
        {[this] { main->openMutateWindow(); }, "Velmora - mutate", true, 0xff1b1c20},
        {[this] { main->openMidiWindow(); }, "Velmora - MIDI", false, 0xff1b1c20},
    };
    for (const auto& c : cases) {
        c.open();
        editortest::dispatchPending();
        // Each new window is appended, so the last entry is the one just opened.
        auto* window = main->openWindows.getLast().getComponent();
        ASSERT_NE(window, nullptr) << c.title;
        EXPECT_EQ(window->getName(), c.title);
        EXPECT_EQ(window->isResizable(), c.resizable) << c.title;
        EXPECT_EQ(window->getBackgroundColour(), themeColour(c.background)) << c.title;
        EXPECT_NE(window->getContentComponent(), nullptr);
    }
    EXPECT_NE(main->mutatePanel.getComponent(), nullptr);

    // A second MIDI... brings the open window forward instead of opening another.
    auto* midi = main->midiWindow.getComponent();
    ASSERT_NE(midi, nullptr);
    const juce::Component::SafePointer<juce::DialogWindow> midiSafe = midi;
    const int count = main->openWindows.size();
    // The click reuses the existing MIDI window: the count stays the same and the pointer is
    // unchanged.
    main->midiButton.triggerClick();
    editortest::dispatchPending();
    EXPECT_EQ(main->openWindows.size(), count);
    EXPECT_EQ(main->midiWindow.getComponent(), midi);

    // The windows go with the component that opened them.
    const juce::Component::SafePointer<juce::DialogWindow> matrix = main->openWindows.getFirst().getComponent();
    // Destroying the component closes its windows, and the safe pointers become null once the
    // messages run.
    main.reset();
    editortest::dispatchPending();
    EXPECT_EQ(matrix.getComponent(), nullptr);
    EXPECT_EQ(midiSafe.getComponent(), nullptr);
}

TEST_F(MainFixture, TheFullEqButtonOfTheSimplePageOpensTheEqWindow)
{
    REQUIRE_DISPLAY();
    // The simple page gets its openEqWindow callback from the main component; calling it opens
    // exactly one window.
    ASSERT_TRUE(main->simpleView->openEqWindow);
    main->simpleView->openEqWindow();
    editortest::dispatchPending();
    ASSERT_EQ(main->openWindows.size(), 1);
    EXPECT_EQ(main->openWindows[0]->getName(), "Velmora - master EQ");
}

TEST_F(MainFixture, TheMutateWindowFollowsTheJobAndCallsBack)
{
    REQUIRE_DISPLAY();
    fake.release.reset();
    main->startMutate();
    main->openMutateWindow();
    editortest::dispatchPending();
    auto* panel = dynamic_cast<MutatePanel*>(main->mutatePanel.getComponent());
    ASSERT_NE(panel, nullptr);
    // The panel shows the job that was already running when the window opened.
    EXPECT_EQ(panel->mutateButton.getButtonText(), "MUTATING...") << "a window opened during a job shows it at once";
    EXPECT_FALSE(panel->mutateButton.isEnabled());

    fake.release.signal();
    ASSERT_TRUE(waitUntil([this] { return !main->mutating; }));
    EXPECT_EQ(panel->mutateButton.getButtonText(), "MUTATE");
    EXPECT_TRUE(panel->mutateButton.isEnabled());

    // Its buttons act on this component.
    const float coarse = store().get(velmora::osc1Coarse);
    // The panel's callbacks act on the main component. MUTATE adds one to osc1Coarse, wrapping at
    // 49, UNDO takes it back, and RESET restores the baseline.
    panel->onMutate();
    ASSERT_TRUE(waitUntil([this] { return !main->mutating; }));
    EXPECT_EQ(store().get(velmora::osc1Coarse), std::fmod(coarse + 1.0f, 49.0f));
    panel->onUndo();
    EXPECT_EQ(store().get(velmora::osc1Coarse), coarse);
    panel->onReset();
    EXPECT_EQ(velmora::snapshotParams(store()), main->presetBaseline);
}

TEST_F(MainFixture, TheMidiAndWaveShaperWindowsCallBack)
{
    REQUIRE_DISPLAY();
    main->openMidiWindow();
    editortest::dispatchPending();
    auto* midi = dynamic_cast<MidiSettingsPanel*>(main->midiWindow->getContentComponent());
    ASSERT_NE(midi, nullptr);
    core->fadeGate.request = false;
    // The panel's all-notes-off sets the same fade request as PANIC.
    midi->onAllNotesOff();
    EXPECT_TRUE(core->fadeGate.request.load()) << "ALL NOTES OFF is PANIC";

    core->shaper.on = true;
    // The bank is cleared first, so only the panel's change can publish a new one while the shaper
    // is on.
    main->publishedBank = nullptr;
    main->openWaveShaperWindow();
    editortest::dispatchPending();
    auto* shaperPanel = dynamic_cast<WaveShaperPanel*>(main->openWindows.getLast()->getContentComponent());
    ASSERT_NE(shaperPanel, nullptr);
    shaperPanel->onChange();
    ASSERT_NE(main->publishedBank, nullptr);
    EXPECT_EQ(core->engine->pendingBank.load(), main->publishedBank);
}

TEST_F(MainFixture, ARightClickOnAnAdvancedSliderOpensTheLearnMenu)
{
    REQUIRE_DISPLAY();
    main->setAdvanced(true);
    auto* cutoff = control(MainComponent::filterGroup, "CUTOFF");
    ASSERT_NE(cutoff, nullptr);
    const double before = cutoff->slider.getValue();
    {
        // The component is put on screen for real mouse events; leaving this scope takes it off
        // again before the checks.
        editortest::OnScreen screen(*main);
        screen.click(cutoff->slider, cutoff->slider.getLocalBounds().getCentre().toFloat(),
                     juce::ModifierKeys::rightButtonModifier);
        editortest::dispatchPending();
        // Returns true only if a menu was open, which proves the right-click opened one.
        EXPECT_TRUE(juce::PopupMenu::dismissAllActiveMenus()) << "the menu was showing";
        editortest::dispatchPending();
    }
    // A dismissed menu leaves the slider value and the learning state as they were.
    EXPECT_EQ(cutoff->slider.getValue(), before);
    EXPECT_FALSE(core->learn.isLearning()) << "a dismissed menu does nothing";
}
