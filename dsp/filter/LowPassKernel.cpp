#include "filter/LowPassKernel.h"

#include "VectorPath.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

// The lane helpers pass vector types by value; they are always inlined, so no call ever uses that ABI.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace velmora::dsp {

namespace {

constexpr int ringSize = 11;
constexpr int stepsPerBlock = 2 * blockSize;
constexpr int historyLead = 5;
constexpr int historyRows = historyLead + blockSize;

// The lanes of one vector register: C voices side by side (two for SSE2, four for AVX2, eight for
// AVX-512). Written with the compiler's vector types rather than left to the vectoriser, which on its
// own turned some batch sizes into scalar code: element-wise arithmetic on these types is the same
// IEEE operation per lane as on a double, so a voice gives the same bits in any lane of any batch.
template <int C>
struct Lanes {
    typedef double V __attribute__((vector_size(C * sizeof(double))));
    typedef std::int64_t I __attribute__((vector_size(C * sizeof(double))));

    [[gnu::always_inline]] static V load(const double* p)
    {
        V v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    [[gnu::always_inline]] static void store(double* p, V v) { std::memcpy(p, &v, sizeof v); }

    // 2 / (1 + E(z / 20000)) with E the fifth-order Taylor polynomial of e^x: 1 - tanh(z / 40000)
    // without a library call. The fifth-order term multiplies z, not d, by its constant.
    [[gnu::always_inline]] static V shape(V z)
    {
        const V d = z * 4.99999987368938e-05;
        return 2.0 / (((((z * 4.16666677871641e-07 + 0.0416666679084301) * d + 0.16666667163372) * d + 0.5) * d
                          + 1.0)
                             * d
                         + 2.0);
    }

    // a where d is negative (sign bit set), else b: a bit blend on the sign, no comparison, so no lane
    // ever speculates the other side's arithmetic.
    [[gnu::always_inline]] static V selectIfNegative(V d, V a, V b)
    {
        const I mask = reinterpret_cast<I>(d) >> 63;
        return reinterpret_cast<V>((reinterpret_cast<I>(a) & mask) | (reinterpret_cast<I>(b) & ~mask));
    }

    [[gnu::always_inline]] static V abs(V x)
    {
        return reinterpret_cast<V>(reinterpret_cast<I>(x) & std::numeric_limits<std::int64_t>::max());
    }

    // The magnitude of x with the sign of y.
    [[gnu::always_inline]] static V copySign(V x, V y)
    {
        constexpr std::int64_t sign = std::numeric_limits<std::int64_t>::min();
        return reinterpret_cast<V>((reinterpret_cast<I>(x) & ~sign) | (reinterpret_cast<I>(y) & sign));
    }

    // c(q): the cubic, held at +-1 from |q| = 1 on. Clamping q to [-1, 1] first gives exactly that,
    // since the cubic is exactly +-1 at +-1.
    [[gnu::always_inline]] static V kneeCubic(V q)
    {
        const V one = V{} + 1.0;
        const V upper = selectIfNegative(1.0 - q, one, q);
        const V clamped = selectIfNegative(upper + 1.0, -one, upper);
        return (1.5 - (clamped * clamped) * 0.5) * clamped;
    }

    // Passes the mean of the last two fourth-stage outputs up to +-0.6 and bends it through a cubic
    // knee to +-1.000000005960465. The negative side is the positive side mirrored: negating p negates
    // every product and sum on the way exactly, so one knee serves both. |s| > T exactly when
    // T - |s| < 0 (distinct doubles never subtract to zero).
    [[gnu::always_inline]] static V feedbackClip(V p)
    {
        const V s = 0.5 * p;
        const V q = -1.00000001589457 + 0.833333313465118 * abs(p);
        const V knee = copySign(0.400000005960465 * kneeCubic(q) + 0.6, p);
        return selectIfNegative(0.600000023841858 - abs(s), knee, s);
    }
};

constexpr VoiceFilter idleVoice{};

// The kernel for N voices in groups of C lanes; a last group not filled is padded with idle voices at
// rest. Lanes never read each other, so the padding changes no voice's result.
//
// The ladder state stays in registers for the whole block. Within one oversampled step, each stage
// runs for every group before the next: each lane's chain of divisions is long, and groups side by
// side keep the divider busy instead of waiting on it.
template <int N, int C>
[[gnu::always_inline]] inline void kernelBody(VoiceFilter* const* states, float* const* outputs)
{
    using L = Lanes<C>;
    using V = typename L::V;
    constexpr int G = (N + C - 1) / C;
    constexpr int W = G * C;

    // Staging in voice-major scalars: the per-voice copies in and out are plain loads and stores.
    alignas(64) double stage0[4][W], shape0[4][W], prev0[W], feedback0[W];
    alignas(64) double gain0[W], resonance0[W], comp0[W], bias0[W];
    alignas(64) double input0[blockSize][W];
    // The decimator's ring unrolled into two straight histories: row r + 5 of firstStep holds the
    // first oversampled step of sample r, row r + 5 of secondStep the second; rows 0 .. 4 hold the
    // older ring values the first samples still reach.
    alignas(64) V firstStep[historyRows][G];
    alignas(64) V secondStep[historyRows][G];
    alignas(64) double history0[2][historyLead][W];
    alignas(64) V out[blockSize][G];

    for (int v = 0; v < W; ++v) {
        const VoiceFilter& s = v < N ? *states[v] : idleVoice;
        for (int k = 0; k < 4; ++k) {
            stage0[k][v] = s.ladderStage[k];
            shape0[k][v] = s.ladderShape[k];
        }
        prev0[v] = s.ladderStage4Prev;
        feedback0[v] = s.ladderFeedback;
        gain0[v] = s.stageGain;
        resonance0[v] = s.resonanceGain;
        comp0[v] = s.resonanceComp;
        bias0[v] = s.inputBias;
        // Ring values from the oldest on: value c (0 .. 10) sits at decimPos + c. The first two are
        // pushed out by sample 0 and never read.
        for (int r = 0; r < historyLead; ++r) {
            history0[0][r][v] = s.decimRing[(s.decimPos + 2 * r + 1) % ringSize];
            history0[1][r][v] = s.decimRing[(s.decimPos + 2 * r + 2) % ringSize];
        }
        for (int i = 0; i < blockSize; ++i)
            input0[i][v] = static_cast<double>(s.input[i]);
    }

    V stage[4][G], shape[4][G], prev[G], feedback[G], gain[G], resonance[G], comp[G], bias[G];
    for (int g = 0; g < G; ++g) {
        for (int k = 0; k < 4; ++k) {
            stage[k][g] = L::load(&stage0[k][g * C]);
            shape[k][g] = L::load(&shape0[k][g * C]);
        }
        prev[g] = L::load(&prev0[g * C]);
        feedback[g] = L::load(&feedback0[g * C]);
        gain[g] = L::load(&gain0[g * C]);
        resonance[g] = L::load(&resonance0[g * C]);
        comp[g] = L::load(&comp0[g * C]);
        bias[g] = L::load(&bias0[g * C]);
        for (int r = 0; r < historyLead; ++r) {
            firstStep[r][g] = L::load(&history0[0][r][g * C]);
            secondStep[r][g] = L::load(&history0[1][r][g * C]);
        }
    }

    // With more groups than the register file holds (the baseline's two-lane groups for a large
    // batch) the spills the compiler chooses cost more than keeping the state in memory between
    // stages: there the stage loops go through memory, each one loading what it needs.
    auto settle = [&]() __attribute__((always_inline)) {
        if constexpr (G > 8)
            asm volatile("" : : "r"(stage), "r"(shape), "r"(prev), "r"(feedback) : "memory");
    };

    // One oversampled step for every group: y += a (G_S - g(in)), where in is the resonance-fed input
    // for the first stage and the previous stage's fresh output for the others; that g(in) is also the
    // previous stage's new cached shape. Its clipped feedback value goes to the decimator's history.
    auto oversampledStep = [&](const V* x, V* history) __attribute__((always_inline)) {
        for (int g = 0; g < G; ++g) {
            const V t = L::shape(x[g] - (feedback[g] * resonance[g]) * comp[g]);
            stage[0][g] = stage[0][g] + (shape[0][g] - t) * gain[g];
        }
        settle();
        for (int k = 1; k < 4; ++k) {
            for (int g = 0; g < G; ++g) {
                const V t = L::shape(stage[k - 1][g]);
                shape[k - 1][g] = t;
                stage[k][g] = stage[k][g] + (shape[k][g] - t) * gain[g];
            }
            settle();
        }
        for (int g = 0; g < G; ++g) {
            const V y3 = stage[3][g];
            shape[3][g] = L::shape(y3);
            const V clipped = L::feedbackClip(prev[g] + y3);
            prev[g] = y3;
            feedback[g] = clipped;
            history[g] = clipped;
        }
        settle();
    };

    for (int i = 0; i < blockSize; ++i) {
        V x[G];
        for (int g = 0; g < G; ++g)
            x[g] = L::load(&input0[i][g * C]) + bias[g];
        oversampledStep(x, firstStep[i + historyLead]);
        oversampledStep(x, secondStep[i + historyLead]);
        // w0 .. w10: the ring from the oldest value to the one just written.
        for (int g = 0; g < G; ++g) {
            V acc = 0.111 * secondStep[i][g];
            acc = acc - 0.1032 * secondStep[i + 1][g];
            acc = 0.3172 * secondStep[i + 2][g] + acc;
            acc = 0.5 * firstStep[i + 3][g] + acc;
            acc = 0.3172 * secondStep[i + 3][g] + acc;
            acc = acc - 0.1032 * secondStep[i + 4][g];
            acc = 0.111 * secondStep[i + 5][g] + acc;
            out[i][g] = acc;
        }
    }

    for (int g = 0; g < G; ++g) {
        for (int k = 0; k < 4; ++k) {
            L::store(&stage0[k][g * C], stage[k][g]);
            L::store(&shape0[k][g * C], shape[k][g]);
        }
        L::store(&prev0[g * C], prev[g]);
        L::store(&feedback0[g * C], feedback[g]);
    }

    for (int v = 0; v < N; ++v) {
        VoiceFilter& s = *states[v];
        const int g = v / C;
        const int lane = v % C;
        for (int k = 0; k < 4; ++k) {
            s.ladderStage[k] = stage0[k][v];
            s.ladderShape[k] = shape0[k][v];
        }
        s.ladderStage4Prev = prev0[v];
        s.ladderFeedback = feedback0[v];
        // 64 writes moved the write position on by 64 (9 modulo 11); it again points at the oldest.
        // The last 11 steps of the block are steps 53 .. 63: odd ones are second steps.
        const int pos = (s.decimPos + stepsPerBlock) % ringSize;
        s.decimPos = pos;
        for (int j = 0; j < ringSize; ++j) {
            const int step = stepsPerBlock - ringSize + j;
            const int row = step / 2 + historyLead;
            s.decimRing[(pos + j) % ringSize] = (step % 2 != 0) ? secondStep[row][g][lane] : firstStep[row][g][lane];
        }
        float* o = outputs[v];
        for (int i = 0; i < blockSize; ++i)
            o[i] = static_cast<float>(out[i][g][lane]) * 1.7f;
        s.kernelNeeded = false;
        s.batchDone = true;
    }
}

// The same body compiled for the baseline instruction set, AVX2 and AVX-512 (two, four and eight
// lanes per register).
template <int N>
[[gnu::noinline]] void kernelBaseline(VoiceFilter* const* states, float* const* outputs)
{
    kernelBody<N, 2>(states, outputs);
}

#if VELMORA_WIDE_PATH
template <int N>
[[gnu::noinline]] VELMORA_AVX2_TARGET void kernelAvx2(VoiceFilter* const* states, float* const* outputs)
{
    kernelBody<N, 4>(states, outputs);
}

template <int N>
[[gnu::noinline]] VELMORA_AVX512_TARGET void kernelAvx512(VoiceFilter* const* states, float* const* outputs)
{
    kernelBody<N, 8>(states, outputs);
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
