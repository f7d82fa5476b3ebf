#pragma once
// Measurements on rendered audio shared by the engine tests.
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

} // namespace velmora::test
