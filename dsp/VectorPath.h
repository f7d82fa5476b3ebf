#pragma once
// Which vector width the hot voice kernels use. Each such kernel is compiled three times from the same
// source: for the baseline instruction set, for AVX2 and for AVX-512. Without contraction into FMA
// (the engine is built with -ffp-contract=off) every path gives the same IEEE results; the wider ones
// take fewer instructions. The widest path the processor has is taken, unless VELMORA_VECTOR_PATH is
// set in the environment at start-up to "baseline" or "avx2", which caps it.
#include <cstdint>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define VELMORA_WIDE_PATH 1
#define VELMORA_AVX2_TARGET __attribute__((target("avx2")))
#if defined(__clang__)
#define VELMORA_AVX512_TARGET __attribute__((target("avx512f,avx512vl,avx512dq,avx512bw")))
#else
// GCC otherwise keeps to 256-bit vectors even where AVX-512 is enabled.
#define VELMORA_AVX512_TARGET \
    __attribute__((target("avx512f,avx512vl,avx512dq,avx512bw,prefer-vector-width=512")))
#endif
#else
#define VELMORA_WIDE_PATH 0
#define VELMORA_AVX2_TARGET
#define VELMORA_AVX512_TARGET
#endif

namespace velmora::dsp {

enum class VectorPath : std::int32_t { baseline = 0, avx2 = 1, avx512 = 2 };

namespace detail {
extern VectorPath activeVectorPath;
}

// The widest path the processor can run.
VectorPath widestVectorPath();
// For tests: chooses the path, capped at the widest available. Not for use while audio renders.
void setVectorPath(VectorPath path);

inline VectorPath vectorPath()
{
    return VELMORA_WIDE_PATH ? detail::activeVectorPath : VectorPath::baseline;
}

} // namespace velmora::dsp
