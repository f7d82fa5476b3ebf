/*
 * Carries out both sides of the event ring. push takes the mutex, first tries to move any waiting
 * overflow marks into the ring, then writes its event and publishes the write index with a release
 * store, so a consumer that acquires that index also sees the slot. When marks are left over or
 * the ring is full, note-ending events become marks and all others are refused. pop and
 * takePending run lock-free on the render thread: pop reads one slot, then takePending swaps the
 * marks out once the ring is empty.
 */
#include "EventQueue.h"

namespace velmora::dsp {

namespace {
bool endsNotes(const EngineEvent& e)
{
    return e.type == EngineEvent::noteOff || e.type == EngineEvent::allNotesOff || e.type == EngineEvent::sustainOff;
}
} // namespace

bool EventQueue::anyPending() const
{
    return pendingAllOff.load(std::memory_order_relaxed) || pendingSustainOff.load(std::memory_order_relaxed)
           || (pendingKeys[0].load(std::memory_order_relaxed) | pendingKeys[1].load(std::memory_order_relaxed)) != 0;
}

int32_t EventQueue::freeSlots() const
{
    const int32_t w = write.load(std::memory_order_relaxed);
    const int32_t r = read.load(std::memory_order_acquire);
    // Used slots are (w - r) mod capacity, and one slot always stays empty. For example, w = 10
    // and r = 500 give (10 - 500 + 512) % 512 = 22 used, so 511 - 22 = 489 are free.
    return capacity - 1 - (w - r + capacity) % capacity;
}

bool EventQueue::flushPendingLocked()
{
    // Cheap while nothing waits, and while the ring stays full.
    if (!anyPending())
        return true;
    int32_t room = freeSlots();
    if (room == 0)
        return false;

    // The consumer may take marks at the same time: whoever exchanges a mark out owns it.
    int32_t w = write.load(std::memory_order_relaxed);
    auto put = [&](const EngineEvent& e) {
        events[w] = e;
        w = (w + 1) % capacity;
        --room;
    };
    // All-notes-off goes in first; room is at least one here, so it always fits.
    if (pendingAllOff.exchange(false, std::memory_order_acq_rel))
        put({ EngineEvent::allNotesOff, 0, 0.0f });
    for (int word = 0; word < 2 && room > 0; ++word) {
        uint64_t bits = pendingKeys[word].exchange(0, std::memory_order_acq_rel);
        while (bits != 0 && room > 0) {
            // Takes the lowest set bit, and the next line clears it. For example, bits 0b1010 in
            // word 1 yield key 65 and then key 67.
            const int bit = __builtin_ctzll(bits);
            bits &= bits - 1;
            put({ EngineEvent::noteOff, static_cast<uint8_t>(word * 64 + bit), 0.0f });
        }
        // Keys that found no room are OR-ed back into the mark, so a later flush or takePending
        // still releases them.
        if (bits != 0)
            pendingKeys[word].fetch_or(bits, std::memory_order_acq_rel);
    }
    if (room > 0 && pendingSustainOff.exchange(false, std::memory_order_acq_rel))
        put({ EngineEvent::sustainOff, 0, 0.0f });
    write.store(w, std::memory_order_release);
    // Only this side adds marks (under the mutex), so what is left now stays until a later flush or the consumer.
    return !pendingSustainOff.load(std::memory_order_relaxed)
           && (pendingKeys[0].load(std::memory_order_relaxed) | pendingKeys[1].load(std::memory_order_relaxed)) == 0;
}

void EventQueue::markLocked(const EngineEvent& event)
{
    switch (event.type) {
        case EngineEvent::noteOff:
            // Bit 6 of the key picks the word and the low six bits pick the bit. Key 70 sets bit 6
            // of word 1.
            pendingKeys[(event.key >> 6) & 1].fetch_or(uint64_t(1) << (event.key & 63), std::memory_order_acq_rel);
            break;
        case EngineEvent::allNotesOff:
            pendingAllOff.store(true, std::memory_order_release);
            break;
        case EngineEvent::sustainOff:
            pendingSustainOff.store(true, std::memory_order_release);
            break;
        default:
            break;
    }
}

bool EventQueue::push(const EngineEvent& event)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Writing into the ring while marks remain would put this event ahead of releases that were
    // pushed earlier.
    if (!flushPendingLocked() || freeSlots() == 0) {
        if (!endsNotes(event))
            return false;
        markLocked(event);
        return true;
    }
    const int32_t w = write.load(std::memory_order_relaxed);
    events[w] = event;
    write.store((w + 1) % capacity, std::memory_order_release);
    return true;
}

bool EventQueue::pop(EngineEvent& out)
{
    const int32_t r = read.load(std::memory_order_relaxed);
    if (r == write.load(std::memory_order_acquire))
        return false;
    out = events[r];
    // The release store hands the slot back to producers, which acquire read in freeSlots.
    read.store((r + 1) % capacity, std::memory_order_release);
    return true;
}

PendingReleases EventQueue::takePending()
{
    PendingReleases p;
    // The cheap look first: marks are rare, and this runs every sub-block.
    if (!anyPending())
        return p;
    p.allNotesOff = pendingAllOff.exchange(false, std::memory_order_acq_rel);
    p.keys[0] = pendingKeys[0].exchange(0, std::memory_order_acq_rel);
    p.keys[1] = pendingKeys[1].exchange(0, std::memory_order_acq_rel);
    p.sustainOff = pendingSustainOff.exchange(false, std::memory_order_acq_rel);
    return p;
}

} // namespace velmora::dsp
