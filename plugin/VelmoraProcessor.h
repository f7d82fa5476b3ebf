#pragma once
// The VST3-facing audio processor: bus layout, the 177 host parameters, block rendering split at MIDI events,
// and the two-way sync between the host parameters and the engine's parameter store.
#include "BypassFade.h"
#include "HandEdits.h"
#include "ParamAgreement.h"
#include "SynthCore.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// A stepped row: the host sees one step per whole number of its range.
class StepParam : public juce::AudioParameterInt {
public:
    using juce::AudioParameterInt::AudioParameterInt;
    bool isDiscrete() const override { return true; }
};

class VelmoraProcessor : public juce::AudioProcessor,
                         public HandEdits,
                         private juce::Timer,
                         private juce::AudioProcessorParameter::Listener {
public:
    using HostParam = std::pair<juce::RangedAudioParameter*, velmora::Param>;

    VelmoraProcessor();
    ~VelmoraProcessor() override;

    const juce::String getName() const override { return "Velmora"; }
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override { return 25.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return "Init"; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // After a state the host set: the host parameters take the store's values as the host's own, without an edit.
    // The controller hands them to the host when the host's call returns.
    void takeHostState();
    // Reports to the host every parameter whose store value moved away from its host value, 30 times a second on
    // the message thread: what the editor's hand holds goes inside gestures, and gestures that a whole-set write cut
    // short are ended first.
    void reportToHost();

    // The editor's hand (message thread): a gesture begins when the hand takes hold, and the parameters it holds
    // are reported inside it.
    void hold(velmora::Param param) override;
    void letGo(velmora::Param param) override;
    void wrote(velmora::Param param) override;

    static float hostPlainValue(const HostParam& entry);
    static void setHostPlainValue(const HostParam& entry, float plainValue);

    SynthCore core;
    std::vector<HostParam> hostParams;
    float uiScale = 0.0f;
    std::atomic<bool> pushingToHost{false};

private:
    void timerCallback() override { reportToHost(); }
    void parameterValueChanged(int parameterIndex, float newValue) override;
    void parameterGestureChanged(int, bool) override {}

    void renderBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    void renderEngine(float* left, float* right, int numSamples);
    void fadeForBypass(juce::AudioBuffer<float>& buffer, bool bypassed);

    // Each parameter as host, store and hand share it; the rules live with the record.
    std::array<ParamAgreement, velmora::numParams> agreements;
    // Identifies the listener calls that our own push causes, so that only those are ignored.
    std::atomic<int> pushingIndex{-1};
    std::atomic<std::thread::id> pushingThread{};
    std::mutex pushLock;  // the timer and a state restore on the host's thread may push at once
    // While the host's thread sets a state: the store holds the host's values before the host parameters do.
    std::atomic<int> hostStateTaking{0};

    // One host parameter's two sides, for its record's rules.
    class EntrySides;
    // Sends the store values of entries first..end-1 that moved, as one push; where the hand's gesture is open, the
    // hand's value instead.
    void pushEntries(size_t first, size_t end);
    void sendToHost(size_t index, float plainValue);
    // Ends the gestures that a whole-set write (a preset, a state, undo, MUTATE) has cut short. Until the hand
    // writes again, those values are not its.
    void endCutGestures();

    int32_t seenStoreVersion = 0;
    // Somewhere to render to when the host gives no channels, so the engine's time still moves with the host's.
    float scratch[2][velmora::dsp::blockSize] = {};
    // The audio thread whose stack the first blocks make ready, and how many pages of it are (see renderBlock).
    std::atomic<std::thread::id> stackReadyFor {};
    int stackPagesReady = 0;
    // The host's bypass as a fade rather than a cut, last on every block.
    BypassFade bypassFade;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VelmoraProcessor)
};
