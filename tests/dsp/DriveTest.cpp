// The drive's log(cosh(u)): against the float library form it replaced, on every vector path.
#include "Drive.h"
#include "VectorPath.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using namespace velmora::dsp;

namespace {

// Above |u| = 12 the reference uses the asymptote log cosh u = |u| - ln 2, since cosh u tends to
// e^|u| / 2.
float libraryForm(float u)
{
    const float au = std::fabs(u);
    return au > 12.0f ? au - 0.6931472f : std::log(std::cosh(u));
}

// Every 97th float from 0 to 12.5, both signs, padded to whole blocks.
std::vector<float> sweep()
{
    // Steps through bit patterns, so the samples follow float spacing, dense near zero; the low
    // bit picks the sign.
    std::vector<float> u;
    const std::uint32_t end = std::bit_cast<std::uint32_t>(12.5f);
    for (std::uint32_t b = 0; b <= end; b += 97)
        u.push_back((b & 1) != 0 ? -std::bit_cast<float>(b) : std::bit_cast<float>(b));
    // driveIntegrals works on whole blocks, so the tail is padded with zeros.
    while (u.size() % blockSize != 0)
        u.push_back(0.0f);
    return u;
}

std::vector<float> integrals(const std::vector<float>& u)
{
    std::vector<float> out(u.size());
    for (std::size_t i = 0; i < u.size(); i += blockSize)
        driveIntegrals(u.data() + i, out.data() + i);
    return out;
}

} // namespace

// Within a millionth of full scale (log cosh 12.5 = 11.8) of logf(coshf(u)) everywhere, and the same
// bits at nearly every input: the library's float logarithm is not always correctly rounded.
TEST(DriveIntegrals, FollowTheFloatLibraryForm)
{
    const std::vector<float> u = sweep();
    const std::vector<float> out = integrals(u);
    // Tolerances scale with the largest output, about 11.8.
    const double fullScale = libraryForm(12.5f);
    std::size_t same = 0;
    double worst = 0.0;
    for (std::size_t i = 0; i < u.size(); ++i) {
        const float reference = libraryForm(u[i]);
        worst = std::max(worst, std::fabs(static_cast<double>(out[i]) - reference));
        same += std::bit_cast<std::uint32_t>(out[i]) == std::bit_cast<std::uint32_t>(reference);
    }
    EXPECT_LT(worst, 1e-6 * fullScale);
    // More than 99% of outputs must be bit-identical to the library form.
    EXPECT_GT(static_cast<double>(same), 0.99 * static_cast<double>(u.size()));
}

TEST(DriveIntegrals, EveryVectorPathGivesTheSameBits)
{
    const std::vector<float> u = sweep();
    // The global vector path is saved and restored so that later tests see it unchanged.
    const VectorPath saved = vectorPath();
    setVectorPath(VectorPath::baseline);
    const std::vector<float> baseline = integrals(u);
    // Path 0 is the baseline; every path up to the widest available must reproduce its bits.
    for (int path = 1; path <= static_cast<int>(widestVectorPath()); ++path) {
        setVectorPath(static_cast<VectorPath>(path));
        const std::vector<float> out = integrals(u);
        for (std::size_t i = 0; i < u.size(); ++i)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i]), std::bit_cast<std::uint32_t>(baseline[i]))
                << "path " << path << " u " << u[i];
    }
    setVectorPath(saved);
}

TEST(DriveIntegrals, EdgesOfTheRange)
{
    // 12.0 and 12.0001 bracket the reference's switch to the asymptote; the unlisted entries stay
    // zero.
    float u[blockSize] = {0.0f, -0.0f, 1e-30f, 0.34657f, 0.34658f, 12.0f, -12.0f, 12.0001f, 1e30f,
                          std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN()};
    float out[blockSize];
    driveIntegrals(u, out);
    // Only the nine finite inputs are compared with the reference; the tolerance is relative above
    // 1.
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(out[i], libraryForm(u[i]), 1e-6 * std::max(1.0f, std::fabs(libraryForm(u[i])))) << u[i];
    // Both infinities give +infinity, and NaN passes through.
    EXPECT_EQ(out[9], std::numeric_limits<float>::infinity());
    EXPECT_EQ(out[10], std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(out[11]));
}
