#pragma once
// Controller intake for MIDI learn. For now it only queues the controllers the audio thread hands it;
// the controller map, the settings file and the 60 Hz drain arrive with the MIDI settings.
#include <juce_core/juce_core.h>

#include <array>
#include <atomic>

class MidiLearn {
public:
    struct ControllerEvent {
        int controller = 0;
        int value = 0;
    };

    static constexpr int queueCapacity = 1024;

    // 0 = every channel.
    int getChannel() const { return channel.load(std::memory_order_relaxed); }
    int getBendRange() const { return bendRange.load(std::memory_order_relaxed); }
    bool isLearnedController(int controller) const
    {
        return controller >= 0 && controller < 128 && learned[(size_t) controller].load(std::memory_order_relaxed);
    }

    // Audio thread, single producer: a full queue drops the event.
    void pushController(int controller, int value)
    {
        const auto scope = fifo.write(1);
        if (scope.blockSize1 > 0)
            queue[(size_t) scope.startIndex1] = { controller, value };
        else if (scope.blockSize2 > 0)
            queue[(size_t) scope.startIndex2] = { controller, value };
    }

    // Message thread, single consumer.
    bool popController(ControllerEvent& out)
    {
        const auto scope = fifo.read(1);
        if (scope.blockSize1 > 0) {
            out = queue[(size_t) scope.startIndex1];
            return true;
        }
        if (scope.blockSize2 > 0) {
            out = queue[(size_t) scope.startIndex2];
            return true;
        }
        return false;
    }

    int numQueued() const { return fifo.getNumReady(); }

    std::atomic<int> channel{0};
    std::atomic<int> bendRange{2};
    std::array<std::atomic<bool>, 128> learned{};

private:
    juce::AbstractFifo fifo{queueCapacity};
    std::array<ControllerEvent, queueCapacity> queue{};
};
