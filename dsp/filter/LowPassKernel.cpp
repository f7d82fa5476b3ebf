#include "filter/LowPassKernel.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cmath>
#include <utility>

namespace velmora::dsp {

namespace {

constexpr int ringSize = 11;
constexpr int stepsPerBlock = 2 * blockSize;
constexpr int historyLead = 5;
constexpr int historyRows = historyLead + blockSize;

// 2 / (1 + E(z / 20000)) with E the fifth-order Taylor polynomial of e^x: 1 - tanh(z / 40000) without
// a library call. The fifth-order term multiplies z, not d, by its constant.
[[gnu::always_inline]] inline double shape(double z)
{
    const double d = z * 4.99999987368938e-05;
    return 2.0 / (((((z * 4.16666677871641e-07 + 0.0416666679084301) * d + 0.16666667163372) * d + 0.5) * d + 1.0)
                      * d
                  + 2.0);
}

// a where d is negative (sign bit set), else b. A bit blend on the sign instead of a comparison:
// the voice loop stays free of branches and the compiler vectorises it without speculating either
// side's arithmetic, which it refuses to do while floating-point traps are honoured.
[[gnu::always_inline]] inline double selectIfNegative(double d, double a, double b)
{
    const std::uint64_t mask = std::uint64_t{0} - (std::bit_cast<std::uint64_t>(d) >> 63);
    return std::bit_cast<double>((std::bit_cast<std::uint64_t>(a) & mask) | (std::bit_cast<std::uint64_t>(b) & ~mask));
}

// c(q): the cubic, held at +-1 from |q| = 1 on. Clamping q to [-1, 1] first gives exactly that, since
// the cubic is exactly +-1 at +-1.
[[gnu::always_inline]] inline double kneeCubic(double q)
{
    const double upper = selectIfNegative(1.0 - q, 1.0, q);
    const double clamped = selectIfNegative(upper + 1.0, -1.0, upper);
    return (1.5 - (clamped * clamped) * 0.5) * clamped;
}

// Passes the mean of the last two fourth-stage outputs up to +-0.6 and bends it through a cubic knee
// to +-1.000000005960465. The negative side is the positive side mirrored: negating p negates every
// product and sum on the way exactly, so one knee serves both. |s| > T exactly when T - |s| < 0
// (distinct doubles never subtract to zero).
[[gnu::always_inline]] inline double feedbackClip(double p)
{
    const double s = 0.5 * p;
    const double q = -1.00000001589457 + 0.833333313465118 * std::fabs(p);
    const double knee = std::copysign(0.400000005960465 * kneeCubic(q) + 0.6, p);
    return selectIfNegative(0.600000023841858 - std::fabs(s), knee, s);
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
    // The decimator's ring unrolled into two straight histories: row r + 5 of firstStep holds the
    // first oversampled step of sample r, row r + 5 of secondStep the second; rows 0 .. 4 hold the
    // older ring values the first samples still reach. Two arrays keep the stores of one sample apart
    // for the vectoriser, and the padded rows let it see that neighbouring rows never overlap.
    static constexpr int rowLength = (N + 1) / 2 * 2 + 2;
    double firstStep[historyRows][rowLength];
    double secondStep[historyRows][rowLength];
    float in[blockSize][N];
    float out[blockSize][N];
};

template <int N>
[[gnu::always_inline]] inline double oversampledStep(Lanes<N>& l, int v, double x)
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
    return clipped;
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
        // Ring values from the oldest on: value c (0 .. 10) sits at decimPos + c. The first two are
        // pushed out by sample 0 and never read.
        for (int r = 0; r < historyLead; ++r) {
            l.firstStep[r][v] = s.decimRing[(s.decimPos + 2 * r + 1) % ringSize];
            l.secondStep[r][v] = s.decimRing[(s.decimPos + 2 * r + 2) % ringSize];
        }
        for (int i = 0; i < blockSize; ++i)
            l.in[i][v] = s.input[i];
    }

    for (int i = 0; i < blockSize; ++i) {
        for (int v = 0; v < N; ++v) {
            const double x = static_cast<double>(l.in[i][v]) + l.bias[v];
            const double first = oversampledStep(l, v, x);
            const double second = oversampledStep(l, v, x);
            l.firstStep[i + historyLead][v] = first;
            l.secondStep[i + historyLead][v] = second;
            // w0 .. w10: the ring from the oldest value to the one just written (w10 = second).
            double acc = 0.111 * l.secondStep[i][v];
            acc = acc - 0.1032 * l.secondStep[i + 1][v];
            acc = 0.3172 * l.secondStep[i + 2][v] + acc;
            acc = 0.5 * l.firstStep[i + 3][v] + acc;
            acc = 0.3172 * l.secondStep[i + 3][v] + acc;
            acc = acc - 0.1032 * l.secondStep[i + 4][v];
            acc = 0.111 * second + acc;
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
        // The last 11 steps of the block are steps 53 .. 63: odd ones are second steps.
        const int pos = (s.decimPos + stepsPerBlock) % ringSize;
        s.decimPos = pos;
        for (int j = 0; j < ringSize; ++j) {
            const int step = stepsPerBlock - ringSize + j;
            const int row = step / 2 + historyLead;
            s.decimRing[(pos + j) % ringSize] = (step % 2 != 0) ? l.secondStep[row][v] : l.firstStep[row][v];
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
