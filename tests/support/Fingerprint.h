#pragma once
// Bit fingerprints of rendered audio (64-bit FNV-1a over the float bits), for tests that pin an output
// exactly while its code is made faster.
#include "Engine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace velmora::test {

struct Fnv {
    std::uint64_t h = 14695981039346656037ull;
    float peak = 0.0f;  // a silent render would make the fingerprint worthless
    void byte(std::uint8_t b)
    {
        h ^= b;
        h *= 1099511628211ull;
    }
    void u32(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            byte(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void u64(std::uint64_t v)
    {
        u32(static_cast<std::uint32_t>(v));
        u32(static_cast<std::uint32_t>(v >> 32));
    }
    void f(float v) { u32(std::bit_cast<std::uint32_t>(v)); }
    void d(double v) { u64(std::bit_cast<std::uint64_t>(v)); }
    void floats(const float* p, int n)
    {
        for (int i = 0; i < n; ++i) {
            peak = std::max(peak, std::fabs(p[i]));
            f(p[i]);
        }
    }
};

// Renders `samples` stereo samples in blocks of `block` and hashes both channels.
inline void renderInto(dsp::Engine& e, Fnv& h, int samples, int block = 256)
{
    std::vector<float> left(static_cast<size_t>(block)), right(static_cast<size_t>(block));
    for (int done = 0; done < samples; done += block) {
        const int n = std::min(block, samples - done);
        e.render(left.data(), right.data(), n);
        h.floats(left.data(), n);
        h.floats(right.data(), n);
    }
}

} // namespace velmora::test
