#pragma once
// The engine's event ring: many producers (audio thread MIDI, message-thread PANIC) serialised by a mutex,
// one consumer (the render loop) that reads without a lock.
#include <atomic>
#include <cstdint>
#include <mutex>

namespace velmora::dsp {

struct EngineEvent {
    enum Type : uint8_t { noteOn = 1, noteOff = 2, allNotesOff = 3, sustainOn = 4, sustainOff = 5 };
    uint8_t type = 0;
    uint8_t key = 0;
    float velocity = 0.0f;
};

struct EventQueue {
    static constexpr int32_t capacity = 512;   // one slot stays free: 511 events fit

    EngineEvent events[capacity] = {};
    std::atomic<int32_t> write{0};
    std::atomic<int32_t> read{0};
    std::mutex mutex;

    // Answers false, dropping the event, when the ring is full.
    bool push(const EngineEvent& event);
    // Consumer side only.
    bool pop(EngineEvent& out);
};

} // namespace velmora::dsp
