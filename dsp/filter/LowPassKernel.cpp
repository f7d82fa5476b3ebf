#include "filter/LowPassKernel.h"

#include "VectorPath.h"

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
// that each voice loop runs across voices in vector registers.
template <int N>
struct Lanes {
    double stage[4][N];
    double stage4Prev[N];
    double feedback[N];
    double shape[4][N];
    double gain[N], resonance[N], comp[N], bias[N];
    double x[N];   // the held input of the current sample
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

// Stage S of one oversampled step for every lane: y += a (G_S - g(in)), where in is the resonance-fed
// input for the first stage and the previous stage's fresh output for the others; that g(in) is also
// the previous stage's new cached shape. One stage for all lanes before the next: each lane's chain
// of divisions is long, and lanes side by side keep the divider busy instead of waiting on it.
template <int S, int N>
[[gnu::always_inline]] inline void ladderStage(Lanes<N>& l)
{
    for (int v = 0; v < N; ++v) {
        double t;
        if constexpr (S == 0) {
            t = shape(l.x[v] - (l.feedback[v] * l.resonance[v]) * l.comp[v]);
        } else {
            t = shape(l.stage[S - 1][v]);
            l.shape[S - 1][v] = t;
        }
        l.stage[S][v] = l.stage[S][v] + (l.shape[S][v] - t) * l.gain[v];
    }
}

// One oversampled step for every lane; its clipped feedback value goes to the decimator's history.
template <bool SecondStep, int N>
[[gnu::always_inline]] inline void oversampledStep(Lanes<N>& l, int sample)
{
    ladderStage<0>(l);
    ladderStage<1>(l);
    ladderStage<2>(l);
    ladderStage<3>(l);
    for (int v = 0; v < N; ++v) {
        const double y3 = l.stage[3][v];
        l.shape[3][v] = shape(y3);
        const double clipped = feedbackClip(l.stage4Prev[v] + y3);
        l.stage4Prev[v] = y3;
        l.feedback[v] = clipped;
        if constexpr (SecondStep)
            l.secondStep[sample + historyLead][v] = clipped;
        else
            l.firstStep[sample + historyLead][v] = clipped;
    }
}

// Lanes run in pairs (SSE2 holds two doubles), at least four: a batch of 1 .. 3 voices, or an odd
// one, is padded with idle voices at rest, so every count runs the same vector loop with no scalar
// remainder. Lanes never read each other, so the padding changes no voice's result.
template <int N>
constexpr int laneCount = N < 4 ? 4 : (N + 1) / 2 * 2;

constexpr VoiceFilter idleVoice{};

template <int N>
[[gnu::always_inline]] inline void kernelBody(VoiceFilter* const* states, float* const* outputs)
{
    constexpr int W = laneCount<N>;
    Lanes<W> l;
    for (int v = 0; v < W; ++v) {
        const VoiceFilter& s = v < N ? *states[v] : idleVoice;
        for (int k = 0; k < 4; ++k) {
            l.stage[k][v] = s.ladderStage[k];
            l.shape[k][v] = s.ladderShape[k];
        }
        l.stage4Prev[v] = s.ladderStage4Prev;
        l.feedback[v] = s.ladderFeedback;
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
        for (int v = 0; v < W; ++v)
            l.x[v] = static_cast<double>(l.in[i][v]) + l.bias[v];
        oversampledStep<false>(l, i);
        oversampledStep<true>(l, i);
        // w0 .. w10: the ring from the oldest value to the one just written.
        for (int v = 0; v < W; ++v) {
            double acc = 0.111 * l.secondStep[i][v];
            acc = acc - 0.1032 * l.secondStep[i + 1][v];
            acc = 0.3172 * l.secondStep[i + 2][v] + acc;
            acc = 0.5 * l.firstStep[i + 3][v] + acc;
            acc = 0.3172 * l.secondStep[i + 3][v] + acc;
            acc = acc - 0.1032 * l.secondStep[i + 4][v];
            acc = 0.111 * l.secondStep[i + 5][v] + acc;
            l.out[i][v] = static_cast<float>(acc) * 1.7f;
        }
    }

    for (int v = 0; v < N; ++v) {
        VoiceFilter& s = *states[v];
        for (int k = 0; k < 4; ++k) {
            s.ladderStage[k] = l.stage[k][v];
            s.ladderShape[k] = l.shape[k][v];
        }
        s.ladderStage4Prev = l.stage4Prev[v];
        s.ladderFeedback = l.feedback[v];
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

// The same body compiled for the baseline instruction set, AVX2 and AVX-512 (two, four and eight
// lanes per register).
template <int N>
[[gnu::noinline]] void kernelBaseline(VoiceFilter* const* states, float* const* outputs)
{
    kernelBody<N>(states, outputs);
}

#if VELMORA_WIDE_PATH
template <int N>
[[gnu::noinline]] VELMORA_AVX2_TARGET void kernelAvx2(VoiceFilter* const* states, float* const* outputs)
{
    kernelBody<N>(states, outputs);
}

template <int N>
[[gnu::noinline]] VELMORA_AVX512_TARGET void kernelAvx512(VoiceFilter* const* states, float* const* outputs)
{
    kernelBody<N>(states, outputs);
}
#endif

} // namespace

template <int N>
void voiceFilterKernel(VoiceFilter* const* states, float* const* outputs)
{
#if VELMORA_WIDE_PATH
    switch (vectorPath()) {
    case VectorPath::avx512:
        kernelAvx512<N>(states, outputs);
        return;
    case VectorPath::avx2:
        kernelAvx2<N>(states, outputs);
        return;
    case VectorPath::baseline:
        break;
    }
#endif
    kernelBaseline<N>(states, outputs);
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
