#include "Drive.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "VectorPath.h"

namespace velmora::dsp {

namespace {

#define VELMORA_DRIVE_INLINE inline __attribute__((always_inline))

// e^x - 1 for |x| <= 0.35 by its Taylor series to x^12 (the rest is below 1e-14 relative, far
// below what the float results can show).
VELMORA_DRIVE_INLINE double expm1Small(double x)
{
    double p = 1.0 / 479001600.0;
    p = p * x + 1.0 / 39916800.0;
    p = p * x + 1.0 / 3628800.0;
    p = p * x + 1.0 / 362880.0;
    p = p * x + 1.0 / 40320.0;
    p = p * x + 1.0 / 5040.0;
    p = p * x + 1.0 / 720.0;
    p = p * x + 1.0 / 120.0;
    p = p * x + 1.0 / 24.0;
    p = p * x + 1.0 / 6.0;
    p = p * x + 0.5;
    p = p * x + 1.0;
    return p * x;
}

// Adding and taking away 1.5 2^52 rounds a double of magnitude below 2^51 to an integer, which then
// sits in the low bits of the sum.
constexpr double integerShifter = 6755399441055744.0;

// e^x for 0 <= x <= 13: 2^k e^r with |r| <= ln 2 / 2.
VELMORA_DRIVE_INLINE double expPositive(double x)
{
    constexpr double ln2Hi = 6.93147180369123816490e-01; // trailing zeros: k ln2Hi is exact
    constexpr double ln2Lo = 1.90821492927058770002e-10;
    const double shifted = x * 1.4426950408889634 + integerShifter;
    const double k = shifted - integerShifter;
    const double r = (x - k * ln2Hi) - k * ln2Lo;
    const auto scale = std::bit_cast<double>((std::bit_cast<std::uint64_t>(shifted) + 1023) << 52);
    return (1.0 + expm1Small(r)) * scale;
}

// ln c for 1 <= c < 2^17: e ln 2 + 2 atanh(s), s = (m - 1) / (m + 1), m in [sqrt(1/2), sqrt(2)).
VELMORA_DRIVE_INLINE double logAboveOne(double c)
{
    const auto bits = std::bit_cast<std::uint64_t>(c);
    // Exponent taken relative to sqrt(2)'s bits so that the mantissa lands around 1.
    const std::uint64_t e = (bits - 0x3fe6a09e667f3bcdULL) >> 52;
    const double m = std::bit_cast<double>(bits - (e << 52));
    const double s = (m - 1.0) / (m + 1.0);
    const double s2 = s * s;
    double p = 1.0 / 19.0;
    p = p * s2 + 1.0 / 17.0;
    p = p * s2 + 1.0 / 15.0;
    p = p * s2 + 1.0 / 13.0;
    p = p * s2 + 1.0 / 11.0;
    p = p * s2 + 1.0 / 9.0;
    p = p * s2 + 1.0 / 7.0;
    p = p * s2 + 1.0 / 5.0;
    p = p * s2 + 1.0 / 3.0;
    const double atanh2 = 2.0 * s + 2.0 * s * (s2 * p);
    const double ed = std::bit_cast<double>(std::bit_cast<std::uint64_t>(4503599627370496.0) + e) - 4503599627370496.0;
    return ed * 6.93147180369123816490e-01 + (atanh2 + ed * 1.90821492927058770002e-10);
}

// cond ? a : b as a bit mask, so that the lane loop keeps no branch and vectorises.
VELMORA_DRIVE_INLINE double pick(bool cond, double a, double b)
{
    const std::uint64_t mask = -static_cast<std::uint64_t>(cond);
    return std::bit_cast<double>((std::bit_cast<std::uint64_t>(a) & mask) | (std::bit_cast<std::uint64_t>(b) & ~mask));
}

VELMORA_DRIVE_INLINE float pick(bool cond, float a, float b)
{
    const std::uint32_t mask = -static_cast<std::uint32_t>(cond);
    return std::bit_cast<float>((std::bit_cast<std::uint32_t>(a) & mask) | (std::bit_cast<std::uint32_t>(b) & ~mask));
}

VELMORA_DRIVE_INLINE void integralsBody(const float* __restrict u, float* __restrict out)
{
    for (int i = 0; i < blockSize; ++i) {
        const float ax = std::fabs(u[i]);
        const double x = static_cast<double>(ax);
        // The float cosine: 1 + t^2 / 2(1 + t) with t = e^x - 1 below ln 2 / 2, (e^x + e^-x) / 2 above,
        // each from the correctly rounded float exponential.
        // One double exponential serves both: below ln 2 / 2 its distance from 1 is still good to
        // well past float precision wherever it reaches the rounded result.
        const double e = expPositive(pick(x < 12.5, x, 12.5));
        const float t = static_cast<float>(e - 1.0);
        const float w = 1.0f + t;
        const float low = 1.0f + (t * t) / (w + w);
        const float ex = static_cast<float>(e);
        const float high = 0.5f * ex + 0.5f / ex;
        const float c = pick(ax < 0.34657359f, low, high); // 0.34657359f: the float below ln 2 / 2
        const float logCosh = static_cast<float>(logAboveOne(static_cast<double>(c)));
        // NaN stays NaN, as the library functions leave it.
        out[i] = pick(ax > 12.0f, ax - 0.6931472f, pick(ax <= 12.0f, logCosh, ax));
    }
}

void integralsBaseline(const float* u, float* out) { integralsBody(u, out); }
#if VELMORA_WIDE_PATH
VELMORA_AVX2_TARGET void integralsAvx2(const float* u, float* out) { integralsBody(u, out); }
VELMORA_AVX512_TARGET void integralsAvx512(const float* u, float* out) { integralsBody(u, out); }
#endif

} // namespace

void driveIntegrals(const float* u, float* out)
{
#if VELMORA_WIDE_PATH
    switch (vectorPath()) {
    case VectorPath::avx512: integralsAvx512(u, out); return;
    case VectorPath::avx2: integralsAvx2(u, out); return;
    default: break;
    }
#endif
    integralsBaseline(u, out);
}

} // namespace velmora::dsp
