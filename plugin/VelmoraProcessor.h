#pragma once
// The VST3-facing audio processor: bus layout, the 177 host parameters, block rendering split at MIDI events,
// and the two-way sync between the host parameters and the engine's parameter store.
#include "BypassFade.h"
#include "HandEdits.h"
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

    // Reports to the host every parameter whose store value moved away from its host value.
    void pushParamsToHost();
    // The same, 30 times a second on the message thread: what the editor's hand holds goes inside gestures, and
    // gestures that a whole-set write cut short are ended first.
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

    // Host changes reach the store only through the listener, which runs after the framework has already set the
    // parameter. A push must therefore never send the store's value while a host change is on its way, or it would
    // revert the host's automation. Per parameter: the store value at which host and store last agreed, and the
    // host value last seen by the listener or set by a push. A push sends a value only when the store has moved
    // away from the agreed value and the host still shows the value known to it.
    std::array<std::atomic<float>, velmora::numParams> agreedValue{};
    std::array<std::atomic<float>, velmora::numParams> knownHostValue{};
    // Identifies the listener calls that our own push causes, so that only those are ignored.
    std::atomic<int> pushingIndex{-1};
    std::atomic<std::thread::id> pushingThread{};
    std::mutex pushLock;  // the timer and a state restore on the host's thread may push at once

    // Sends the store values of entries first..end-1 that moved, as one push; where the hand's gesture is open and
    // handGestures is set, the hand's value instead (reportGesture).
    void pushEntries(size_t first, size_t end, bool handGestures);
    void pushEntry(size_t index, bool handGestures);
    void reportGesture(size_t index);
    void sendToHost(size_t index, float plainValue);
    // Ends the gestures that a whole-set write (a preset, a state, undo, MUTATE) has cut short. Until the hand
    // writes again, those values are not its.
    void endCutGestures();
    // Begin-edit at once, with the store's value as the hand's; the value follows at the next report.
    void openGesture(size_t param);
    void endGesture(size_t param);

    // The hand's gestures, message thread only. Per parameter: the holds on it; whether its begin-edit went out;
    // the hand's value (what it last wrote, or the store's value at the press) and whether the host has heard it;
    // the host value known at the last report, and for how many reports the host has sent none of its own; and,
    // once a gesture was cut short, the store value the hand has not written (it takes over again when it writes
    // another).
    static constexpr int hostQuietEnough = 3;
    std::array<int, velmora::numParams> handHolds{};
    std::array<bool, velmora::numParams> gestureOpen{};
    std::array<float, velmora::numParams> handValue{};
    std::array<bool, velmora::numParams> handValueSent{};
    std::array<float, velmora::numParams> hostValueSeen{};
    std::array<int, velmora::numParams> hostQuietReports{};
    std::array<bool, velmora::numParams> handSuperseded{};
    std::array<float, velmora::numParams> supersededValue{};
    std::array<int, velmora::numParams> hostIndex{};  // into hostParams, -1 for the master EQ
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
