#pragma once
// Judging a MUTATE candidate against the reference at the same test key: is it usable at all, and how far
// does it move in the requested directions (minus penalties for loudness change and brightness drift).
#include "mutate/Analysis.h"
#include "mutate/MutateTypes.h"

#include <vector>

namespace velmora::dsp::mutate {

// The order in which direction keys are visited.
inline constexpr const char* directionOrder[6] = {"bright", "move", "len", "aggr", "dirt", "width"};

// candidate may be null (not usable); reference may be null (absolute limits only).
bool isUsable(const Features* candidate, const Features* reference);

double score(const Features& candidate, const Features& reference, const std::vector<Direction>& directions,
             double driftWeight);

// The signed, unclamped change of one direction's figures from reference to candidate.
double directionDelta(const char* key, int32_t sign, const Features& candidate, const Features& reference);

} // namespace velmora::dsp::mutate
