#include "OscFilter.h"

#include <algorithm>
#include <cmath>

namespace velmora::dsp {

namespace {

struct Coefficients {
    float k, a1, a2, a3;
};

Coefficients coefficientsFor(const OscFilter& f, float keyRatio, float envelopeValue)
{
    float fc = std::pow(keyRatio, f.keyFollow) * f.cutoffHz * std::exp2(envelopeValue * f.envelopeAmount / 12.0f);
    fc = std::min(0.45f * f.sampleRate, std::max(10.0f, fc));
    const float g = std::tan(fc * 3.1415927f / f.sampleRate);
    const float r = std::min(1.0f, std::max(0.0f, f.resonance));
    Coefficients c;
    c.k = 2.0f - 1.96f * r;
    c.a1 = 1.0f / ((c.k + g) * g + 1.0f);
    c.a2 = c.a1 * g;
    c.a3 = c.a2 * g;
    return c;
}

inline float tick(float x, const Coefficients& c, int type, float& ic1, float& ic2)
{
    const float bp = c.a1 * ic1 + c.a2 * (x - ic2);
    const float lp = ic2 + c.a2 * ic1 + c.a3 * (x - ic2);
    ic1 = 2.0f * bp - ic1;
    ic2 = 2.0f * lp - ic2;
    switch (type) {
        case 1: return lp;
        case 2: return x - c.k * bp - lp;
        case 3: return c.k * bp;
        default: return x - c.k * bp;
    }
}

inline void guard(OscFilter& f)
{
    if (!std::isfinite(f.integrator1) || !std::isfinite(f.integrator2)) {
        f.integrator1 = 0.0f;
        f.integrator2 = 0.0f;
    }
}

// N filters interleaved sample by sample; each filter's arithmetic is the same as the single path.
template <int N>
void kernel(OscFilter* const* filters, float* const* buffers, const float* keyRatios, const float* envelopeValues)
{
    Coefficients c[N];
    float ic1[N], ic2[N];
    int type[N];
    for (int v = 0; v < N; ++v) {
        c[v] = coefficientsFor(*filters[v], keyRatios[v], envelopeValues[v]);
        ic1[v] = filters[v]->integrator1;
        ic2[v] = filters[v]->integrator2;
        type[v] = filters[v]->type;
    }
    for (int j = 0; j < blockSize; ++j)
        for (int v = 0; v < N; ++v)
            buffers[v][j] = tick(buffers[v][j], c[v], type[v], ic1[v], ic2[v]);
    for (int v = 0; v < N; ++v) {
        filters[v]->integrator1 = ic1[v];
        filters[v]->integrator2 = ic2[v];
        guard(*filters[v]);
    }
}

} // namespace

void oscFilterKernel2(OscFilter* const* f, float* const* b, const float* k, const float* e) { kernel<2>(f, b, k, e); }
void oscFilterKernel3(OscFilter* const* f, float* const* b, const float* k, const float* e) { kernel<3>(f, b, k, e); }
void oscFilterKernel4(OscFilter* const* f, float* const* b, const float* k, const float* e) { kernel<4>(f, b, k, e); }

void runOscFilterBatch(OscFilter* const* filters, float* const* buffers, const float* keyRatios,
                       const float* envelopeValues, int32_t count)
{
    count = std::min(count, static_cast<int32_t>(maxOscFilterEntries));
    for (int32_t chunk = 0; chunk < count; chunk += 16) {
        const int32_t n = std::min<int32_t>(16, count - chunk);
        for (int32_t start = 0; start < n; start += 4) {
            const int32_t i = chunk + start;
            const int32_t m = std::min<int32_t>(4, n - start);
            switch (m) {
                case 4: oscFilterKernel4(filters + i, buffers + i, keyRatios + i, envelopeValues + i); break;
                case 3: oscFilterKernel3(filters + i, buffers + i, keyRatios + i, envelopeValues + i); break;
                case 2: oscFilterKernel2(filters + i, buffers + i, keyRatios + i, envelopeValues + i); break;
                default: kernel<1>(filters + i, buffers + i, keyRatios + i, envelopeValues + i); break;
            }
        }
    }
}

} // namespace velmora::dsp
