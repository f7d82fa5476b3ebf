#include "EventQueue.h"

namespace velmora::dsp {

bool EventQueue::push(const EngineEvent& event)
{
    std::lock_guard<std::mutex> lock(mutex);
    const int32_t w = write.load(std::memory_order_relaxed);
    const int32_t next = (w + 1) % capacity;
    if (next == read.load(std::memory_order_acquire))
        return false;
    events[w] = event;
    write.store(next, std::memory_order_release);
    return true;
}

bool EventQueue::pop(EngineEvent& out)
{
    const int32_t r = read.load(std::memory_order_relaxed);
    if (r == write.load(std::memory_order_acquire))
        return false;
    out = events[r];
    read.store((r + 1) % capacity, std::memory_order_release);
    return true;
}

} // namespace velmora::dsp
