#pragma once
// C floats side by side in one vector register, and the square transpose of C such registers by
// shuffles alone: the batched voice kernels turn C voices' rows of C samples into C sample vectors
// of one lane per voice and back, without a scalar load or store per sample.
#include <cstring>

namespace velmora::dsp {

template <int C>
struct FloatLanes {
    typedef float V __attribute__((vector_size(C * sizeof(float))));
    typedef int I __attribute__((vector_size(C * sizeof(int))));

    // Level b of the transpose swaps the off-diagonal b-by-b blocks inside every 2b-by-2b block;
    // row i (with bit b clear) and row i + b trade halves.
    template <int b>
    [[gnu::always_inline]] static I lowMask()
    {
        int lanes[C];
        for (int j = 0; j < C; ++j)
            lanes[j] = (j & b) == 0 ? j : C + j - b;
        I m;
        std::memcpy(&m, lanes, sizeof m);
        return m;
    }
    template <int b>
    [[gnu::always_inline]] static I highMask()
    {
        int lanes[C];
        for (int j = 0; j < C; ++j)
            lanes[j] = (j & b) == 0 ? j + b : C + j;
        I m;
        std::memcpy(&m, lanes, sizeof m);
        return m;
    }
    template <int b>
    [[gnu::always_inline]] static void transposeLevel(V (&r)[C])
    {
        if constexpr (b >= 1) {
            for (int i = 0; i < C; ++i) {
                if ((i & b) != 0)
                    continue;
                const V low = __builtin_shuffle(r[i], r[i + b], lowMask<b>());
                const V high = __builtin_shuffle(r[i], r[i + b], highMask<b>());
                r[i] = low;
                r[i + b] = high;
            }
            transposeLevel<b / 2>(r);
        }
    }
    [[gnu::always_inline]] static void transpose(V (&r)[C]) { transposeLevel<C / 2>(r); }
};

} // namespace velmora::dsp
