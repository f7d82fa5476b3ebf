#include "filter/LowPassKernel.h"

#include <array>
#include <cmath>
#include <utility>

namespace velmora::dsp {

namespace {

constexpr int ringSize = 11;
constexpr int stepsPerBlock = 2 * blockSize;

// 2 / (1 + E(z / 20000)) with E the fifth-order Taylor polynomial of e^x: 1 - tanh(z / 40000) without
// a library call. The fifth-order term multiplies z, not d, by its constant.
inline double shape(double z)
{
    const double d = z * 4.99999987368938e-05;
    return 2.0 / (((((z * 4.16666677871641e-07 + 0.0416666679084301) * d + 0.16666667163372) * d + 0.5) * d + 1.0)
                      * d
                  + 2.0);
}

inline double kneeCubic(double q)
{
    const double cubic = (1.5 - (q * q) * 0.5) * q;
    const double held = q > 0.0 ? 1.0 : -1.0;
    return std::fabs(q) >= 1.0 ? held : cubic;
}

// Passes the mean of the last two fourth-stage outputs up to +-0.6 and bends it through a cubic knee
// to +-1.000000005960465. The negative side is the positive side mirrored: negating p negates every
// product and sum on the way exactly, so one knee serves both and the loop stays branch-free.
inline double feedbackClip(double p)
{
    const double s = 0.5 * p;
    const double q = -1.00000001589457 + 0.833333313465118 * std::fabs(p);
    const double knee = std::copysign(0.400000005960465 * kneeCubic(q) + 0.6, p);
    return std::fabs(s) > 0.600000023841858 ? knee : s;
}

// Batch-private copy of the voices' ladder state and coefficients, one contiguous lane per field so
// that the voice loop (innermost) runs across voices in vector registers.
template <int N>
struct Lanes {
    double stage0[N], stage1[N], stage2[N], stage3[N];
    double stage4Prev[N];
    double feedback[N];
    double shape0[N], shape1[N], shape2[N], shape3[N];
    double gain[N], resonance[N], comp[N], bias[N];
    // The ring unrolled into a straight history: the 11 values held at entry (oldest first), then
    // the 64 clipped values of this block.
    double history[ringSize + stepsPerBlock][N];
    float in[blockSize][N];
    float out[blockSize][N];
};

template <int N>
inline void oversampledStep(Lanes<N>& l, int v, double x, double* written)
{
    const double a = l.gain[v];
    const double u = x - (l.feedback[v] * l.resonance[v]) * l.comp[v];
    const double t0 = shape(u);
    const double y0 = l.stage0[v] + (l.shape0[v] - t0) * a;
    const double t1 = shape(y0);
    const double y1 = l.stage1[v] + (l.shape1[v] - t1) * a;
    const double t2 = shape(y1);
    const double y2 = l.stage2[v] + (l.shape2[v] - t2) * a;
    const double t3 = shape(y2);
    const double y3 = l.stage3[v] + (l.shape3[v] - t3) * a;
    l.stage0[v] = y0;
    l.stage1[v] = y1;
    l.stage2[v] = y2;
    l.stage3[v] = y3;
    l.shape0[v] = t1;
    l.shape1[v] = t2;
    l.shape2[v] = t3;
    l.shape3[v] = shape(y3);
    const double clipped = feedbackClip(l.stage4Prev[v] + y3);
    l.stage4Prev[v] = y3;
    l.feedback[v] = clipped;
    *written = clipped;
}

} // namespace

template <int N>
void voiceFilterKernel(VoiceFilter* const* states, float* const* outputs)
{
    Lanes<N> l;
    for (int v = 0; v < N; ++v) {
        const VoiceFilter& s = *states[v];
        l.stage0[v] = s.ladderStage[0];
        l.stage1[v] = s.ladderStage[1];
        l.stage2[v] = s.ladderStage[2];
        l.stage3[v] = s.ladderStage[3];
        l.stage4Prev[v] = s.ladderStage4Prev;
        l.feedback[v] = s.ladderFeedback;
        l.shape0[v] = s.ladderShape[0];
        l.shape1[v] = s.ladderShape[1];
        l.shape2[v] = s.ladderShape[2];
        l.shape3[v] = s.ladderShape[3];
        l.gain[v] = s.stageGain;
        l.resonance[v] = s.resonanceGain;
        l.comp[v] = s.resonanceComp;
        l.bias[v] = s.inputBias;
        int pos = s.decimPos;
        for (int j = 0; j < ringSize; ++j) {
            l.history[j][v] = s.decimRing[pos];
            pos = pos == ringSize - 1 ? 0 : pos + 1;
        }
        for (int i = 0; i < blockSize; ++i)
            l.in[i][v] = s.input[i];
    }

    for (int i = 0; i < blockSize; ++i) {
        for (int v = 0; v < N; ++v) {
            const double x = static_cast<double>(l.in[i][v]) + l.bias[v];
            oversampledStep(l, v, x, &l.history[ringSize + 2 * i][v]);
            oversampledStep(l, v, x, &l.history[ringSize + 2 * i + 1][v]);
            // w0 .. w10: the ring read from the oldest value to the one just written.
            const int o = 2 * i + 2;
            double acc = 0.111 * l.history[o][v];
            acc = acc - 0.1032 * l.history[o + 2][v];
            acc = 0.3172 * l.history[o + 4][v] + acc;
            acc = 0.5 * l.history[o + 5][v] + acc;
            acc = 0.3172 * l.history[o + 6][v] + acc;
            acc = acc - 0.1032 * l.history[o + 8][v];
            acc = 0.111 * l.history[o + 10][v] + acc;
            l.out[i][v] = static_cast<float>(acc) * 1.7f;
        }
    }

    for (int v = 0; v < N; ++v) {
        VoiceFilter& s = *states[v];
        s.ladderStage[0] = l.stage0[v];
        s.ladderStage[1] = l.stage1[v];
        s.ladderStage[2] = l.stage2[v];
        s.ladderStage[3] = l.stage3[v];
        s.ladderStage4Prev = l.stage4Prev[v];
        s.ladderFeedback = l.feedback[v];
        s.ladderShape[0] = l.shape0[v];
        s.ladderShape[1] = l.shape1[v];
        s.ladderShape[2] = l.shape2[v];
        s.ladderShape[3] = l.shape3[v];
        // 64 writes moved the write position on by 64 (9 modulo 11); it again points at the oldest.
        int pos = (s.decimPos + stepsPerBlock) % ringSize;
        s.decimPos = pos;
        for (int j = 0; j < ringSize; ++j) {
            s.decimRing[pos] = l.history[stepsPerBlock + j][v];
            pos = pos == ringSize - 1 ? 0 : pos + 1;
        }
        float* out = outputs[v];
        for (int i = 0; i < blockSize; ++i)
            out[i] = l.out[i][v];
        s.kernelNeeded = false;
        s.batchDone = true;
    }
}

#define VELMORA_INSTANTIATE(n) template void voiceFilterKernel<n>(VoiceFilter* const*, float* const*);
VELMORA_INSTANTIATE(1) VELMORA_INSTANTIATE(2) VELMORA_INSTANTIATE(3) VELMORA_INSTANTIATE(4)
VELMORA_INSTANTIATE(5) VELMORA_INSTANTIATE(6) VELMORA_INSTANTIATE(7) VELMORA_INSTANTIATE(8)
VELMORA_INSTANTIATE(9) VELMORA_INSTANTIATE(10) VELMORA_INSTANTIATE(11) VELMORA_INSTANTIATE(12)
VELMORA_INSTANTIATE(13) VELMORA_INSTANTIATE(14) VELMORA_INSTANTIATE(15) VELMORA_INSTANTIATE(16)
VELMORA_INSTANTIATE(17) VELMORA_INSTANTIATE(18) VELMORA_INSTANTIATE(19) VELMORA_INSTANTIATE(20)
VELMORA_INSTANTIATE(21) VELMORA_INSTANTIATE(22) VELMORA_INSTANTIATE(23) VELMORA_INSTANTIATE(24)
VELMORA_INSTANTIATE(25) VELMORA_INSTANTIATE(26) VELMORA_INSTANTIATE(27) VELMORA_INSTANTIATE(28)
VELMORA_INSTANTIATE(29) VELMORA_INSTANTIATE(30) VELMORA_INSTANTIATE(31) VELMORA_INSTANTIATE(32)
#undef VELMORA_INSTANTIATE

namespace {

using KernelFn = void (*)(VoiceFilter* const*, float* const*);

template <std::size_t... I>
constexpr std::array<KernelFn, sizeof...(I)> makeKernelTable(std::index_sequence<I...>)
{
    return {&voiceFilterKernel<static_cast<int>(I) + 1>...};
}

constexpr auto kernelTable = makeKernelTable(std::make_index_sequence<maxVoices>{});

} // namespace

void runVoiceFilterBatch(VoiceFilter* const* states, float* const* outputs, int count)
{
    if (count < 1 || count > maxVoices)
        return;
    kernelTable[static_cast<std::size_t>(count - 1)](states, outputs);
}

} // namespace velmora::dsp
