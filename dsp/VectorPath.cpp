#include "VectorPath.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace velmora::dsp {

VectorPath widestVectorPath()
{
#if VELMORA_WIDE_PATH
    static const VectorPath widest = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
            __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw"))
            return VectorPath::avx512;
        if (__builtin_cpu_supports("avx2"))
            return VectorPath::avx2;
        return VectorPath::baseline;
    }();
    return widest;
#else
    return VectorPath::baseline;
#endif
}

namespace {

VectorPath startupVectorPath()
{
    VectorPath path = widestVectorPath();
    if (const char* cap = std::getenv("VELMORA_VECTOR_PATH")) {
        if (std::strcmp(cap, "baseline") == 0)
            path = VectorPath::baseline;
        else if (std::strcmp(cap, "avx2") == 0)
            path = std::min(path, VectorPath::avx2);
    }
    return path;
}

} // namespace

namespace detail {
VectorPath activeVectorPath = startupVectorPath();
}

void setVectorPath(VectorPath path)
{
    detail::activeVectorPath = std::min(path, widestVectorPath());
}

} // namespace velmora::dsp
