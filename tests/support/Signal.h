#pragma once
// Measurements on rendered audio shared by the engine tests.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace velmora::test {

inline double rms(const float* x, size_t n)
{
    double s = 0.0;
    for (size_t i = 0; i < n; ++i)
        s += static_cast<double>(x[i]) * x[i];
    return n > 0 ? std::sqrt(s / static_cast<double>(n)) : 0.0;
}

inline double rms(const std::vector<float>& x) { return rms(x.data(), x.size()); }

inline double peak(const std::vector<float>& x)
{
    double p = 0.0;
    for (float v : x)
        p = std::fmax(p, std::fabs(static_cast<double>(v)));
    return p;
}

inline bool allFinite(const std::vector<float>& x)
{
    for (float v : x)
        if (!std::isfinite(v))
            return false;
    return true;
}

// Frequency from the positive-going zero crossings (linearly interpolated) of a signal with one crossing per period.
inline double zeroCrossingHz(const std::vector<float>& x, double sampleRate, size_t skip = 0)
{
    double first = -1.0, last = -1.0;
    int count = 0;
    for (size_t i = skip + 1; i < x.size(); ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            const double t = static_cast<double>(i - 1) + x[i - 1] / (static_cast<double>(x[i - 1]) - x[i]);
            if (first < 0.0)
                first = t;
            else
                ++count;
            last = t;
        }
    }
    if (count < 1)
        return 0.0;
    return sampleRate * count / (last - first);
}

inline double centsBetween(double measured, double expected)
{
    return 1200.0 * std::log2(measured / expected);
}

// Clicks. A step is one sample-to-sample difference that stands out from the sound's own slope around it: the
// largest difference in [from, to) divided by the largest one within `reach` samples on either side, leaving out
// the sample's immediate neighbours (a step shows in one difference; a glide, however fast, in several).
inline double largestStep(const std::vector<float>& x, size_t from, size_t to)
{
    double worst = 0.0;
    for (size_t i = std::max<size_t>(from, 1); i < std::min(to, x.size()); ++i)
        worst = std::fmax(worst, std::fabs(static_cast<double>(x[i]) - x[i - 1]));
    return worst;
}

inline double stepExcess(const std::vector<float>& x, size_t from, size_t to, size_t reach = 240)
{
    auto diff = [&x](size_t i) { return std::fabs(static_cast<double>(x[i]) - x[i - 1]); };
    double worst = 0.0;
    for (size_t i = std::max<size_t>(from, reach + 1); i < std::min(to, x.size() - reach); ++i) {
        double around = 1e-9;
        for (size_t j = i - reach; j <= i + reach; ++j)
            if (j + 2 <= i || j >= i + 2)
                around = std::fmax(around, diff(j));
        worst = std::fmax(worst, diff(i) / around);
    }
    return worst;
}

// The largest rise of level within one 32-sample sub-block, in dB: the peak of 32 samples against the peak of the
// 10 ms (at 48 kHz) before them, at any alignment in [from, to). Peaks below `floor` count as the floor.
inline double subBlockRiseDb(const std::vector<float>& x, size_t from, size_t to, double floor = 1e-3)
{
    auto peakOf = [&x, floor](size_t a, size_t b) {
        double p = floor;
        for (size_t i = a; i < b; ++i)
            p = std::fmax(p, std::fabs(static_cast<double>(x[i])));
        return p;
    };
    double worst = 0.0;
    for (size_t i = std::max<size_t>(from, 480); i + 32 <= std::min(to, x.size()); ++i)
        worst = std::fmax(worst, 20.0 * std::log10(peakOf(i, i + 32) / peakOf(i - 480, i)));
    return worst;
}

} // namespace velmora::test
