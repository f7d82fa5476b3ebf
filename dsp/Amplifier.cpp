#include "Amplifier.h"

#include "FloatLanes.h"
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
    for (int32_t r = 0; r < routingCount; ++r) {
        const float* src = routings[r].source;
        const float depth = routings[r].depth;
        if (r == 0)
            for (int j = 0; j < blockSize; ++j) gainBuffer[j] = src[j] * depth;
        else
            for (int j = 0; j < blockSize; ++j) gainBuffer[j] += src[j] * depth;
    }
    // The high-pass recursion is the one sequential part; the gain runs in a second loop that the
    // compiler vectorises. Locals keep the coefficients out of memory while out is written.
    const float pole = hpPole;
    const float oneMinusPole = hpOneMinusPole;
    float states[blockSize];
    float state = hpState;
    for (int j = 0; j < blockSize; ++j) {
        state = state * pole + input[j] * oneMinusPole;
        states[j] = state;
    }
    hpState = state;
    for (int j = 0; j < blockSize; ++j)
        out[j] = gainBuffer[j] * (input[j] - states[j]);
}

namespace {

// The high-pass recursion is one multiply-add chain per voice, bound by its latency; C voices in the
// lanes of one register (four for SSE2, eight for AVX2, sixteen for AVX-512) run that chain together.
// The block goes through in square tiles of C voices by C samples: C rows loaded straight from the
// voices' buffers, turned into C sample vectors by shuffles, and back again after the recursion, so no
// sample takes a scalar load or store. Element-wise arithmetic on the vector types is the same IEEE
// operation per lane as on a float.
template <int C>
[[gnu::always_inline]] inline void ampBody(AmpStage* const* stages, const float* const* inputs,
                                                float* const* outputs, int count)
{
    using L = FloatLanes<C>;
    using V = typename L::V;
    static_assert(blockSize % C == 0);

    for (int first = 0; first < count; first += C) {
        const int n = count - first < C ? count - first : C;
        // Lanes past the last voice run at rest on silence and are never stored.
        float poles[C] = {}, oneMinusPoles[C] = {}, states[C] = {};
        for (int l = 0; l < n; ++l) {
            const AmpStage& s = *stages[first + l];
            poles[l] = s.hpPole;
            oneMinusPoles[l] = s.hpOneMinusPole;
            states[l] = s.hpState;
        }
        V pole, oneMinusPole, state;
        std::memcpy(&pole, poles, sizeof pole);
        std::memcpy(&oneMinusPole, oneMinusPoles, sizeof oneMinusPole);
        std::memcpy(&state, states, sizeof state);
        for (int t = 0; t < blockSize; t += C) {
            V r[C];
            for (int l = 0; l < C; ++l) {
                r[l] = V{};
                if (l < n)
                    std::memcpy(&r[l], inputs[first + l] + t, sizeof(V));
            }
            L::transpose(r);
            for (int k = 0; k < C; ++k) {
                state = state * pole + r[k] * oneMinusPole;
                r[k] = r[k] - state;
            }
            L::transpose(r);
            // Each row is one voice's samples again: its gain sources apply as whole vectors.
            for (int l = 0; l < n; ++l) {
                AmpStage& s = *stages[first + l];
                V gain;
                if (s.routingCount > 0) {
                    V source;
                    std::memcpy(&source, s.routings[0].source + t, sizeof(V));
                    gain = source * s.routings[0].depth;
                    for (int32_t k = 1; k < s.routingCount; ++k) {
                        std::memcpy(&source, s.routings[k].source + t, sizeof(V));
                        gain = gain + source * s.routings[k].depth;
                    }
                    std::memcpy(s.gainBuffer + t, &gain, sizeof(V));
                } else {
                    std::memcpy(&gain, s.gainBuffer + t, sizeof(V));
                }
                const V out = gain * r[l];
                std::memcpy(outputs[first + l] + t, &out, sizeof(V));
            }
        }
        std::memcpy(states, &state, sizeof states);
        for (int l = 0; l < n; ++l)
            stages[first + l]->hpState = states[l];
    }
}

[[gnu::noinline]] void ampBaseline(AmpStage* const* stages, const float* const* inputs, float* const* outputs,
                                        int count)
{
    ampBody<4>(stages, inputs, outputs, count);
}

#if VELMORA_WIDE_PATH
[[gnu::noinline]] VELMORA_AVX2_TARGET void ampAvx2(AmpStage* const* stages, const float* const* inputs,
                                                         float* const* outputs, int count)
{
    ampBody<8>(stages, inputs, outputs, count);
}

[[gnu::noinline]] VELMORA_AVX512_TARGET void ampAvx512(AmpStage* const* stages, const float* const* inputs,
                                                             float* const* outputs, int count)
{
    // Eight voices or fewer fill eight lanes: sixteen would shuffle as many empty rows as full ones.
    if (count <= 8)
        ampBody<8>(stages, inputs, outputs, count);
    else
        ampBody<16>(stages, inputs, outputs, count);
}
#endif

} // namespace

void runAmpBatch(AmpStage* const* stages, const float* const* inputs, float* const* outputs, int count)
{
    if (count < 1 || count > maxVoices)
        return;
    // A voice alone gains nothing from the lanes.
    if (count == 1) {
        stages[0]->process(inputs[0], outputs[0]);
        return;
    }
#if VELMORA_WIDE_PATH
    switch (vectorPath()) {
    case VectorPath::avx512:
        ampAvx512(stages, inputs, outputs, count);
        return;
    case VectorPath::avx2:
        ampAvx2(stages, inputs, outputs, count);
        return;
    case VectorPath::baseline:
        break;
    }
#endif
    ampBaseline(stages, inputs, outputs, count);
}

void VoicePanner::addTo(const float* in, float* right, float* left)
{
    // Kept inside 0..1: a PAN modulation must never give one side a negative gain or the other more than unity.
    const float target = std::clamp(basePan + panMod, 0.0f, 1.0f);
    smoothedPan += (target - smoothedPan) * panCoefficient;
    if (std::fabs(target - smoothedPan) < 1e-8f)
        smoothedPan = target;
    const float p = smoothedPan;
    const float q = 1.0f - p;
    for (int j = 0; j < blockSize; ++j) {
        right[j] += in[j] * p;
        left[j] += in[j] * q;
    }
}

} // namespace velmora::dsp
