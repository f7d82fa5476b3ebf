#pragma once
// Deterministic numbers independent of the standard library's distributions, so a fingerprint or a bench scene
// comes out the same with every library.
#include <cstdint>

namespace velmora::test {

struct Rng {
    std::uint32_t s;
    explicit Rng(std::uint32_t seed) : s(seed) {}
    std::uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    float uniform() { return static_cast<float>(next() >> 8) * (1.0f / 16777216.0f); }   // [0, 1)
    float range(float lo, float hi) { return lo + (hi - lo) * uniform(); }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
};

} // namespace velmora::test
