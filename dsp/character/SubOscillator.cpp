#include "character/SubOscillator.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "VectorPath.h"

#include "character/CharacterStage.h"

namespace velmora::dsp {

double polyBlepResidual (double t, double dt)
{
    if (t < dt)
    {
        const double u = t / dt;
        return 2.0 * u - u * u - 1.0;
    }
    if (t > 1.0 - dt)
    {
        const double u = (t - 1.0) / dt;
        return u * u + 2.0 * u + 1.0;
    }
    return 0.0;
}

namespace
{

#define VELMORA_SUB_INLINE inline __attribute__ ((always_inline))

// cond ? a : b as a bit mask, so that the sample loop keeps no branch.
VELMORA_SUB_INLINE double pick (bool cond, double a, double b)
{
    const std::uint64_t mask = -static_cast<std::uint64_t> (cond);
    return std::bit_cast<double> ((std::bit_cast<std::uint64_t> (a) & mask) | (std::bit_cast<std::uint64_t> (b) & ~mask));
}

// The pattern's value at phase t of counter step k, its steps smoothed across the wraps, for the
// pattern that flips sign every `period` counter steps (1: one octave, 2: two). Without branches:
// both smoothed forms come from one shared division and the one whose window holds t is kept.
VELMORA_SUB_INLINE double stepLanes (std::int64_t k, std::int64_t period, double t, double dt)
{
    const auto value = [period] (std::int64_t step) { return pick ((step & period) != 0, -1.0, 1.0); };
    const double here = value (k);
    const double next = value ((k + 1) & 3);
    const double previous = value ((k + 3) & 3);
    const bool nearEnd = t > 1.0 - dt;
    const bool beforeWrap = dt > t;
    const double u = pick (nearEnd && ! beforeWrap, t - 1.0, t) / dt;
    const double falling = 2.0 * u - u * u - 1.0;
    const double rising = u * u + 2.0 * u + 1.0;
    const double end = here + (next - here) * 0.5 * pick (beforeWrap, falling, rising);
    const double start = here + (here - previous) * 0.5 * falling;
    return pick (nearEnd, end, pick (t < dt, start, here));
}

struct SubBlock
{
    double dt;
    int mode;
};

template <int mode>
VELMORA_SUB_INLINE void subLoop (double dt, const double* __restrict level, const double* __restrict phase,
                                 const std::int64_t* __restrict counter, float* __restrict out)
{
    for (int i = 0; i < blockSize; ++i)
    {
        double s;
        if constexpr (mode == 0)
            s = stepLanes (counter[i], 1, phase[i], dt);
        else if constexpr (mode == 1)
            s = stepLanes (counter[i], 2, phase[i], dt);
        else
            s = -0.72 * (0.902 * stepLanes (counter[i], 1, phase[i], dt) + stepLanes (counter[i], 2, phase[i], dt));
        out[i] += static_cast<float> (level[i] * 0.75 * s);
    }
}

VELMORA_SUB_INLINE void subBody (const SubBlock& b, const double* __restrict level, const double* __restrict phase,
                                 const std::int64_t* __restrict counter, float* __restrict out)
{
    switch (b.mode)
    {
        case 0: subLoop<0> (b.dt, level, phase, counter, out); break;
        case 1: subLoop<1> (b.dt, level, phase, counter, out); break;
        default: subLoop<2> (b.dt, level, phase, counter, out); break;
    }
}

void subBaseline (const SubBlock& b, const double* l, const double* p, const std::int64_t* c, float* o)
{
    subBody (b, l, p, c, o);
}
#if VELMORA_WIDE_PATH
VELMORA_AVX2_TARGET void subAvx2 (const SubBlock& b, const double* l, const double* p, const std::int64_t* c, float* o)
{
    subBody (b, l, p, c, o);
}
VELMORA_AVX512_TARGET void subAvx512 (const SubBlock& b, const double* l, const double* p, const std::int64_t* c,
                                      float* o)
{
    subBody (b, l, p, c, o);
}
#endif

} // namespace

void CharacterStage::addSubOscillator (float* filterInput, float osc1Hz)
{
    double dt = static_cast<double> (osc1Hz) * invSampleRate;
    // At or above the sample rate one wrap per sample no longer keeps the phase in 0..1 and the
    // residuals would grow without bound; the one-octave sub would sit above Nyquist anyway, so the
    // sub falls silent there while its phase and counter keep counting OSC 1's periods.
    const bool silent = ! (dt < 1.0);
    if (! (dt > 0.0))
        dt = 0.0;
    const double target = settings.sub;
    const int mode = settings.subOctave;

    if (silent)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            smoothSub += (target - smoothSub) * smoothCoef;
            if (target <= 0.0 && smoothSub < 1e-6)
                smoothSub = 0.0;
            if (std::isfinite (dt))
            {
                subPhase += dt;
                const double wraps = std::floor (subPhase);
                subCounter = static_cast<std::int32_t> ((subCounter + static_cast<long long> (std::fmod (wraps, 4.0))) & 3);
                subPhase -= wraps;
            }
        }
        return;
    }

    // Level, phase and counter step sample by sample; the band-limited steps then go over the block
    // as vector code.
    alignas (64) double level[blockSize], phase[blockSize];
    alignas (64) std::int64_t counter[blockSize];
    // A level that the smoothing step leaves where it is stays there for the whole block.
    const bool levelHeld = smoothSub + (target - smoothSub) * smoothCoef == smoothSub
                           && ! (target <= 0.0 && smoothSub < 1e-6);
    for (int i = 0; i < blockSize; ++i)
    {
        if (! levelHeld)
        {
            smoothSub += (target - smoothSub) * smoothCoef;
            if (target <= 0.0 && smoothSub < 1e-6)
                smoothSub = 0.0;
        }
        subPhase += dt;
        if (subPhase >= 1.0)
        {
            subCounter = (subCounter + 1) & 3;
            subPhase -= 1.0;
        }
        level[i] = smoothSub;
        phase[i] = subPhase;
        counter[i] = subCounter;
    }
    const SubBlock block { dt, mode };
#if VELMORA_WIDE_PATH
    switch (vectorPath())
    {
        case VectorPath::avx512: subAvx512 (block, level, phase, counter, filterInput); return;
        case VectorPath::avx2: subAvx2 (block, level, phase, counter, filterInput); return;
        default: break;
    }
#endif
    subBaseline (block, level, phase, counter, filterInput);
}

} // namespace velmora::dsp
