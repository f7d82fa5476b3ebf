#pragma once
// The MUTATE search only borrows the time the audio does not need: the thread that runs it drops to the lowest
// scheduling priority the platform allows, and the render tasks it starts inherit that.
namespace velmora::dsp::mutate {

enum class ThreadPriority {
    unchanged,  // the platform offers nothing, or refused every attempt
    lowestNice, // the normal policy at nice 19
    idle,       // SCHED_IDLE: runs only when nothing else at a normal priority wants the core
};

// Lowers the calling thread, and every thread it starts afterwards, for the rest of its life: without privileges a
// thread cannot climb back, so call it only on a thread of the search's own. Never lowers any other thread. Only
// Linux is lowered; elsewhere the answer is unchanged.
ThreadPriority lowerThreadPriority();

} // namespace velmora::dsp::mutate
