#pragma once
// Which vector width the hot voice kernels use. Each such kernel is compiled twice, for the baseline
// instruction set and for AVX2, from the same source; without contraction into FMA (the engine is
// built with -ffp-contract=off) both give the same IEEE results, the wider one in fewer instructions.
// The wide path is taken when the processor has AVX2, unless VELMORA_BASELINE_VECTORS is set in the
// environment at start-up.

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define VELMORA_WIDE_PATH 1
#define VELMORA_WIDE_TARGET __attribute__((target("avx2")))
#else
#define VELMORA_WIDE_PATH 0
#define VELMORA_WIDE_TARGET
#endif

namespace velmora::dsp {

namespace detail {
extern bool wideVectorPathOn;
}

// True when the processor can run the wide path.
bool wideVectorPathAvailable();
// For tests: chooses the path (the wide one only where available). Not for use while audio renders.
void setWideVectorPath(bool on);

inline bool wideVectorPath()
{
    return VELMORA_WIDE_PATH && detail::wideVectorPathOn;
}

} // namespace velmora::dsp
