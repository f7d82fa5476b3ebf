#pragma once
// MUTATE candidates: a random parameter set derived from the reference by a fixed table of rules, a few
// edits spanning several parameters (types, matrix routes, movement and width), then pulled back into
// ranges that keep the sound playable.
#include "mutate/MutateTypes.h"

#include "Params.h"

#include <array>
#include <cstdint>
#include <vector>

namespace velmora::dsp::mutate {

inline constexpr const char* groupNames[8] = {"Osc", "Pitch", "Filter", "Env", "LFO", "Color", "Matrix", "Voice"};

enum class RuleKind : int32_t { linear = 0, integer = 1, interval = 2, scaled = 3, quarter = 4 };

struct ParamRule {
    int32_t param;
    RuleKind kind;
    double scale;
    const char* group;
    float minimum;
    float maximum;
    int32_t law;   // scaled rules: 0 none, 1 LFO rate, 2 motion rate (0.02 x 500^x Hz)
};

// Built once on first use; the row order fixes the sequence of random draws.
const std::vector<ParamRule>& paramRules();
std::vector<ParamRule> buildParamRules();

inline constexpr double coarseIntervals[10] = {-12, -12, -7, -5, 0, 0, 5, 7, 12, 12};

struct LfoRoute {
    int32_t line;        // 0: matrix line 1 (LFO1), 1: line 2 (LFO2)
    int32_t bit;         // target bit
    double baseAmount;
    double weight;
};

inline constexpr LfoRoute lfoRoutes[8] = {
    {0, 6, 0.28, 4}, {1, 4, 0.30, 3}, {0, 5, 0.30, 3}, {1, 6, 0.24, 2},
    {1, 14, 0.26, 2}, {0, 14, 0.20, 1}, {0, 0, 0.08, 1}, {1, 12, 0.16, 1},
};

// Mulberry32 with Box-Muller normals: small, fast and identical on every platform for a given seed.
struct Rng {
    uint32_t state = 0;
    explicit Rng(uint32_t seed) : state(seed) {}
    double uniform();
    double gaussian();
};

// Round to the nearest integer, halves going up.
double nearestHalvesUp(double x);

// 2^((clamp(chaos, 0, 1) - 0.5) x 4): 0.25 at chaos 0, 1 at 0.5, 4 at 1.
double chaosFactor(double chaos);

// First knob position (of 2001) whose law value is nearest the target, in log or linear distance.
float invertKnobLaw(const KnobLaw& law, float target, bool logDistance);
double knobForValue(int32_t lawId, double value);
float envTimeKnob(float milliseconds);

std::array<float, numParams> makeCandidate(const std::array<float, numParams>& reference, double amount,
                                           const Options& options);
bool envelopeTimesOk(const std::array<float, numParams>& candidate, const std::array<float, numParams>& reference);
std::array<float, numParams> fallbackCandidate(const std::array<float, numParams>& reference, double amount,
                                               const Options& options);
void applySafetyLimits(std::array<float, numParams>& candidate, const std::array<float, numParams>& reference);
void mutateMatrix(std::array<float, numParams>& candidate, int32_t sign, Rng& rng, double amount);
int32_t countLfoRoutes(const std::array<float, numParams>& candidate);

} // namespace velmora::dsp::mutate
