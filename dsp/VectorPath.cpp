#include "VectorPath.h"

#include <cstdlib>

namespace velmora::dsp {

bool wideVectorPathAvailable()
{
#if VELMORA_WIDE_PATH
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return available;
#else
    return false;
#endif
}

namespace detail {
bool wideVectorPathOn = wideVectorPathAvailable() && std::getenv("VELMORA_BASELINE_VECTORS") == nullptr;
}

void setWideVectorPath(bool on)
{
    detail::wideVectorPathOn = on && wideVectorPathAvailable();
}

} // namespace velmora::dsp
