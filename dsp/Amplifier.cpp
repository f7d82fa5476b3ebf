#include "Amplifier.h"

#include "VectorPath.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstring>

// The lane helpers pass vector types by value; they are always inlined, so no call ever uses that ABI.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace velmora::dsp {

void AmpStage::prepare(double sampleRate)
{
    // 10^(-61.2 / fs): a one-pole corner at 22.43 Hz, computed from the rate narrowed to float.
    hpPole = static_cast<float>(std::pow(10.0, -61.2 / static_cast<double>(static_cast<float>(sampleRate))));
    hpOneMinusPole = 1.0f - hpPole;
    hpState = 0.0f;
    std::fill(std::begin(gainBuffer), std::end(gainBuffer), 0.0f);
}

void AmpStage::setRoutings(const AmpRouting* entries, int32_t count)
{
    const int32_t n = std::clamp(count, 0, 4);
    for (int32_t i = 0; i < n; ++i)
        routings[i] = entries[i];
    routingCount = n;
}

void AmpStage::process(const float* input, float* out)
{
    float highPassed[blockSize];
    highPass(input, highPassed);
    applyGain(highPassed, out);
}

void AmpStage::highPass(const float* input, float* out)
{
    // Locals keep the coefficients and the state out of memory while out is written.
    const float pole = hpPole;
    const float oneMinusPole = hpOneMinusPole;
    float state = hpState;
    for (int j = 0; j < blockSize; ++j) {
        const float x = input[j];
        state = state * pole + x * oneMinusPole;
        out[j] = x - state;
    }
    hpState = state;
}

void AmpStage::applyGain(const float* highPassed, float* out)
{
    for (int32_t r = 0; r < routingCount; ++r) {
        const float* src = routings[r].source;
        const float depth = routings[r].depth;
        if (r == 0)
            for (int j = 0; j < blockSize; ++j) gainBuffer[j] = src[j] * depth;
        else
            for (int j = 0; j < blockSize; ++j) gainBuffer[j] += src[j] * depth;
    }
    for (int j = 0; j < blockSize; ++j)
        out[j] = gainBuffer[j] * highPassed[j];
}

namespace {

// The recursion is one multiply-add chain per voice, bound by its latency; C voices in the lanes of
// one register (four for SSE2, eight for AVX2, sixteen for AVX-512) run that chain together. The
// groups step through the block side by side, so their chains overlap as well. Element-wise
// arithmetic on the vector types is the same IEEE operation per lane as on a float.
template <int C>
[[gnu::always_inline]] inline void highPassBody(AmpStage* const* stages, const float* const* inputs,
                                                float* const* outputs, int count)
{
    typedef float V __attribute__((vector_size(C * sizeof(float))));
    constexpr int maxGroups = (maxVoices + C - 1) / C;
    const int groups = (count + C - 1) / C;
    const int width = groups * C;

    // Lane-major staging, filled and emptied by plain per-voice copies. Padding lanes run at rest
    // with a zero input and never touch a voice.
    alignas(64) float x[blockSize][maxGroups * C];
    alignas(64) float pole[maxGroups * C], oneMinusPole[maxGroups * C], state[maxGroups * C];
    for (int v = 0; v < count; ++v) {
        const AmpStage& s = *stages[v];
        pole[v] = s.hpPole;
        oneMinusPole[v] = s.hpOneMinusPole;
        state[v] = s.hpState;
        const float* in = inputs[v];
        for (int j = 0; j < blockSize; ++j)
            x[j][v] = in[j];
    }
    for (int v = count; v < width; ++v) {
        pole[v] = oneMinusPole[v] = state[v] = 0.0f;
        for (int j = 0; j < blockSize; ++j)
            x[j][v] = 0.0f;
    }

    V p[maxGroups], q[maxGroups], z[maxGroups];
    for (int g = 0; g < groups; ++g) {
        std::memcpy(&p[g], pole + g * C, sizeof(V));
        std::memcpy(&q[g], oneMinusPole + g * C, sizeof(V));
        std::memcpy(&z[g], state + g * C, sizeof(V));
    }
    for (int j = 0; j < blockSize; ++j) {
        for (int g = 0; g < groups; ++g) {
            V in;
            std::memcpy(&in, &x[j][g * C], sizeof(V));
            z[g] = z[g] * p[g] + in * q[g];
            const V y = in - z[g];
            std::memcpy(&x[j][g * C], &y, sizeof(V));
        }
    }
    for (int g = 0; g < groups; ++g)
        std::memcpy(state + g * C, &z[g], sizeof(V));

    for (int v = 0; v < count; ++v) {
        stages[v]->hpState = state[v];
        float* out = outputs[v];
        for (int j = 0; j < blockSize; ++j)
            out[j] = x[j][v];
    }
}

[[gnu::noinline]] void highPassBaseline(AmpStage* const* stages, const float* const* inputs, float* const* outputs,
                                        int count)
{
    highPassBody<4>(stages, inputs, outputs, count);
}

#if VELMORA_WIDE_PATH
[[gnu::noinline]] VELMORA_AVX2_TARGET void highPassAvx2(AmpStage* const* stages, const float* const* inputs,
                                                         float* const* outputs, int count)
{
    highPassBody<8>(stages, inputs, outputs, count);
}

[[gnu::noinline]] VELMORA_AVX512_TARGET void highPassAvx512(AmpStage* const* stages, const float* const* inputs,
                                                             float* const* outputs, int count)
{
    highPassBody<16>(stages, inputs, outputs, count);
}
#endif

} // namespace

void runAmpHighPassBatch(AmpStage* const* stages, const float* const* inputs, float* const* outputs, int count)
{
    if (count < 1 || count > maxVoices)
        return;
    // A voice alone gains nothing from the lanes and would pay for the staging.
    if (count == 1) {
        stages[0]->highPass(inputs[0], outputs[0]);
        return;
    }
#if VELMORA_WIDE_PATH
    switch (vectorPath()) {
    case VectorPath::avx512:
        highPassAvx512(stages, inputs, outputs, count);
        return;
    case VectorPath::avx2:
        highPassAvx2(stages, inputs, outputs, count);
        return;
    case VectorPath::baseline:
        break;
    }
#endif
    highPassBaseline(stages, inputs, outputs, count);
}

void VoicePanner::process(const float* in, float* right, float* left)
{
    // Kept inside 0..1: a PAN modulation must never give one side a negative gain or the other more than unity.
    const float target = std::clamp(basePan + panMod, 0.0f, 1.0f);
    smoothedPan += (target - smoothedPan) * panCoefficient;
    if (std::fabs(target - smoothedPan) < 1e-8f)
        smoothedPan = target;
    const float p = smoothedPan;
    const float q = 1.0f - p;
    for (int j = 0; j < blockSize; ++j) {
        right[j] = in[j] * p;
        left[j] = in[j] * q;
    }
}

} // namespace velmora::dsp
