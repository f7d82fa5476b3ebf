#include "mutate/ThreadPriority.h"

#ifdef __linux__
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace velmora::dsp::mutate {

ThreadPriority lowerThreadPriority()
{
#ifdef __linux__
    // On Linux both calls act on the calling thread alone (0 and the thread's own id name it), and a thread
    // started later takes its creator's policy and nice value with it.
    sched_param none{};
    none.sched_priority = 0;
    if (sched_setscheduler(0, SCHED_IDLE, &none) == 0)
        return ThreadPriority::idle;
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19) == 0)
        return ThreadPriority::lowestNice;
#endif
    return ThreadPriority::unchanged;
}

} // namespace velmora::dsp::mutate
