#pragma once
// The engine's event ring: many producers (audio thread MIDI, message-thread PANIC) serialised by a mutex,
// one consumer (the render loop) that reads without a lock.
//
// A full ring drops note-ons and sustain-ons, but never an event that ends a note: a note-off, an all-notes-off
// or a sustain-off that does not fit is kept as a mark (one bit per key, two flags), so a host's stop or panic
// flood of 2,048 note-offs cannot leave voices hanging. While marks are waiting nothing else enters the ring:
// a later push first moves the marks into the ring, and is dropped (a note-on) or marked in turn when they do
// not all fit. The consumer takes the marks after it has drained the ring. So a key's release is never taken
// after a note-on that was pushed later, and everything that fitted keeps its order.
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

// Note-ending events that did not fit the ring. Within one overflow nothing but releases can happen (note-ons
// are dropped until the marks are out), and releases commute, so the marks keep no order of their own.
struct PendingReleases {
    bool allNotesOff = false;
    uint64_t keys[2] = {};
    bool sustainOff = false;

    bool any() const { return allNotesOff || sustainOff || (keys[0] | keys[1]) != 0; }
};

struct EventQueue {
    static constexpr int32_t capacity = 512;   // one slot stays free: 511 events fit

    EngineEvent events[capacity] = {};
    std::atomic<int32_t> write{0};
    std::atomic<int32_t> read{0};
    std::mutex mutex;
    // Marks of note-ending events that did not fit; set by producers under the mutex, taken by the consumer.
    std::atomic<bool> pendingAllOff{false};
    std::atomic<uint64_t> pendingKeys[2] = {};
    std::atomic<bool> pendingSustainOff{false};

    // Answers false when the event is lost: a note-on or sustain-on meeting a full ring. A note-ending event is
    // always taken, in the ring or as a mark.
    bool push(const EngineEvent& event);
    // Consumer side only.
    bool pop(EngineEvent& out);
    // Consumer side only, after pop has emptied the ring: takes the marks, leaving none.
    PendingReleases takePending();

private:
    bool anyPending() const;
    int32_t freeSlots() const;
    bool flushPendingLocked();
    void markLocked(const EngineEvent& event);
};

} // namespace velmora::dsp
