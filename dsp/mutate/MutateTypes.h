#pragma once
// The pieces of a MUTATE request shared by candidate generation, scoring and the search, and the
// NaN-propagating clamps every MUTATE stage uses.
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::dsp::mutate {

// One requested direction: key is "bright", "aggr", "move", "dirt", "len" or "width"; sign +1 more,
// -1 less, 0 absent.
struct Direction {
    std::string key;
    int32_t sign = 0;
};

// What may change and how wildly.
struct Options {
    std::vector<std::string> excluded;   // group names whose rules change nothing
    bool matrixLocked = false;
    int32_t moveSign = 0;                // written by the search
    int32_t widthSign = 0;               // written by the search
    double chaos = 0.5;                  // 0..1
    std::optional<uint32_t> seed;        // absent: every candidate draws its seed from std::random_device
};

// A physical value as a function of a 0..1 knob position.
using KnobLaw = std::function<float(float)>;

// NaN in, NaN out; otherwise the larger value, +0 over -0.
inline double nanMax(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::nan("");
    if (a == b)
        return std::signbit(a) ? b : a;
    return a > b ? a : b;
}

// NaN in, NaN out; otherwise the smaller value, -0 over +0.
inline double nanMin(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::nan("");
    if (a == b)
        return std::signbit(a) ? a : b;
    return a < b ? a : b;
}

inline double clampNan(double x, double lo, double hi) { return nanMax(lo, nanMin(hi, x)); }

// Sign of the first direction whose key equals the text exactly; 0 when none.
int32_t signForKey(const std::vector<Direction>& directions, const std::string& key);

// Number of the six keys whose first entry carries a non-zero sign (0..6).
int32_t countDirections(const std::vector<Direction>& directions);

} // namespace velmora::dsp::mutate
