#pragma once
// MIDI settings (channel filter, pitch-bend range, knob takeover) and the map from MIDI controllers to synth
// parameters. The audio thread only queues controllers; a 60 Hz timer on the message thread drains the queue,
// captures a controller while learning is armed and moves the mapped parameters. The settings are saved to
// Settings.xml on every structural change and travel in the host state as the same element.
#include "Params.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class MidiLearn : public juce::Timer, public juce::ChangeBroadcaster {
public:
    struct Assignment {
        velmora::Param param = velmora::osc1Wave;
        juce::String name;
        bool linked = false;
    };

    struct ControllerEvent {
        int controller = 0;
        int value = 0;
    };

    using LinkedSetter = std::function<void(velmora::Param, float)>;

    static constexpr int queueCapacity = 1024;
    // Controllers 120..127 are channel-mode messages and can never be learned.
    static constexpr int learnableControllers = 120;
    static constexpr int pitchBendRanges[5] = { 2, 5, 7, 12, 24 };
    static constexpr int noParam = velmora::numParams;

    // An empty file selects the shared Settings.xml, which is loaded at once.
    MidiLearn(velmora::ParamStore& store, LinkedSetter linkedSetter, const juce::File& settingsFile);
    ~MidiLearn() override;
    MidiLearn(const MidiLearn&) = delete;
    MidiLearn& operator=(const MidiLearn&) = delete;

    // "Application Support/KESTOVAR/Velmora/Settings.xml" below the user's application-data folder.
    static juce::File defaultSettingsFile();
    const juce::File& getSettingsFile() const { return settingsFile; }

    // Audio thread: atomics and the lock-free queue only.
    bool acceptsChannel(const juce::MidiMessage& message) const;
    void pushController(int controller, int value);
    bool isLearnedController(int controller) const
    {
        return controller >= 0 && controller < 128 && learned[(size_t) controller].load(std::memory_order_relaxed);
    }
    int getChannel() const { return channel.load(std::memory_order_relaxed); }
    int getBendRange() const { return bendRange.load(std::memory_order_relaxed); }
    int getTakeover() const { return takeover.load(std::memory_order_relaxed); }
    float getHalfBendRange() const { return static_cast<float>(getBendRange()) * 0.5f; }

    // The queue's single consumer takes one event; the timer normally does this.
    bool popController(ControllerEvent& out);
    int numQueued() const { return fifo.getNumReady(); }

    // Message thread (each guarded, so a host thread reading or writing the state may run beside them).
    void setChannel(int newChannel);
    void setBendRange(int semitones);
    void setTakeover(int mode);

    void startLearning(velmora::Param param, const juce::String& displayName, bool linked);
    void cancelLearning();
    bool isLearning() const;
    bool isLearningParam(velmora::Param param) const;
    juce::String getLearningName() const;

    int getControllerForParam(velmora::Param param) const;
    void forgetParam(velmora::Param param);
    void forgetController(int controller);
    void clearAll();
    // A copy: the map may change on another thread as soon as the guard is released.
    std::map<int, Assignment> getAssignments() const;
    // Controllers outside 0..119 and parameters outside the table are refused.
    void assign(int controller, const Assignment& assignment);

    bool takeChanged() { return changed.exchange(false); }

    std::unique_ptr<juce::XmlElement> toXml() const;
    void fromXml(const juce::XmlElement& element, bool save);
    void saveSettings();

    float getNormalisedValue(velmora::Param param) const;

    void timerCallback() override;
    void handleController(const ControllerEvent& event);

    // Written on the message thread, read on the audio thread.
    std::atomic<int> channel{0};
    std::atomic<int> bendRange{2};
    std::atomic<int> takeover{0};
    std::array<std::atomic<bool>, 128> learned{};

private:
    void rebuildLearnedFlags();
    void notifyChanged();
    void forgetParamLocked(velmora::Param param);

    velmora::ParamStore& store;
    LinkedSetter linkedSetter;
    juce::File settingsFile;
    juce::AbstractFifo fifo{queueCapacity};
    std::array<ControllerEvent, queueCapacity> events{};

    // Guards the map, the learning state and the pickup arrays. The audio thread never takes it: it reads only
    // the atomics above and the queue.
    mutable std::recursive_mutex guard;
    std::map<int, Assignment> assignments;
    int learningParam = noParam;
    juce::String learningName;
    bool learningLinked = false;
    bool learning = false;
    std::atomic<bool> changed{false};
    std::array<bool, 128> engaged{};
    std::array<int, 128> lastValue{};
    std::array<float, 128> expected{};
    std::array<bool, 128> hasLastValue{};
};
