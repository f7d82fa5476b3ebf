/*
 * Turns analysed features of a candidate and the reference into decisions. isUsable rejects
 * silent, non-finite, too quiet, heavily clipping or too wide renders. score averages each
 * requested direction's change, signed toward the request and clamped to ±3. It then subtracts
 * penalties for a large loudness change and, when brightness was not requested, for centroid
 * drift.
 */
#include "mutate/Scoring.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmora::dsp::mutate {

int32_t signForKey(const std::vector<Direction>& directions, const std::string& key)
{
    for (const Direction& d : directions)
        if (d.key == key)
            return d.sign;
    return 0;
}

int32_t countDirections(const std::vector<Direction>& directions)
{
    int32_t n = 0;
    for (const char* key : directionOrder)
        if (signForKey(directions, key) != 0)
            ++n;
    return n;
}

bool isUsable(const Features* F, const Features* B)
{
    if (F == nullptr || F->silent)
        return false;
    if (!std::isfinite(F->peak) || !std::isfinite(F->rms) || !std::isfinite(F->centroid))
        return false;
    if (F->peak < 0.015 || F->length < 0.04 || F->frameCount < 1.0)
        return false;
    if (B != nullptr && B->rms > 0.0) {
        // The relative floor is 8% of the reference RMS but never below 0.0015; a reference at 0.1
        // requires 0.008.
        if (F->rms < nanMax(0.0015, 0.08 * B->rms))
            return false;
    } else if (F->rms < 0.0025) {
        return false;
    }
    // Clipping is allowed up to 1.5 x the reference's fraction plus 0.12, and never less than
    // 0.45.
    if (F->clipFraction > (B != nullptr ? nanMax(0.45, 1.5 * B->clipFraction + 0.12) : 0.45))
        return false;
    if (F->stereoValid && B != nullptr && B->stereoValid && F->sideDb > nanMax(3.0, B->sideDb + 1.5))
        return false;
    return true;
}

double directionDelta(const char* key, int32_t sign, const Features& F, const Features& B)
{
    // Counts 2 units per octave of centroid, so 1 kHz to 2 kHz gives 2; the 40 Hz floor keeps
    // near-zero centroids out of the log.
    if (std::strcmp(key, "bright") == 0)
        return 2.0 * std::log2(std::max(40.0, F.centroid) / std::max(40.0, B.centroid));
    if (std::strcmp(key, "move") == 0)
        return std::log2((F.moveScore + 0.02) / (B.moveScore + 0.02)) / 0.7;
    if (std::strcmp(key, "len") == 0)
        return 4.0 * (0.4 * std::log2(F.length / B.length) + 0.3 * (B.releaseDrop - F.releaseDrop) / 12.0
                      + 0.3 * 1.2 * (F.sustainLevel - B.sustainLevel));
    if (std::strcmp(key, "aggr") == 0)
        return 0.4 * clampNan(std::log2(std::max(0.0005, B.attackTime) / std::max(0.0005, F.attackTime)), -2.0, 2.0)
               + (F.transientDb - B.transientDb) / 3.0;
    if (std::strcmp(key, "dirt") == 0)
        return (F.dirtScore - B.dirtScore) / 0.09;
    if (std::strcmp(key, "width") == 0) {
        if (!F.stereoValid || !B.stereoValid)
            return 0.0;
        // Widening loses one unit per 0.1 of low side ratio gained beyond 0.1 over the reference.
        const double lowSidePenalty = sign > 0 ? std::max(0.0, F.lowSideRatio - B.lowSideRatio - 0.1) / 0.1 : 0.0;
        return (F.width - B.width) / 0.15 - lowSidePenalty;
    }
    return 0.0;
}

double score(const Features& F, const Features& B, const std::vector<Direction>& directions, double driftWeight)
{
    double total = 0.0;
    int n = 0;
    for (const char* key : directionOrder) {
        const int32_t sign = signForKey(directions, key);
        if (sign == 0)
            continue;
        ++n;
        double d = directionDelta(key, sign, F, B);
        if (!std::isfinite(d))
            d = 0.0;
        // A non-finite delta counts as no change, and the clamp keeps any one direction within ±3.
        d = clampNan(d, -3.0, 3.0);
        total += sign > 0 ? d : -d;
    }
    if (n == 0)
        return 0.0;
    // Loudness changes within a factor of 2 cost nothing; beyond that each octave costs 0.25, so
    // 4x the RMS costs 0.25.
    const double loudness = 0.25 * std::max(0.0, std::fabs(std::log2((F.rms + 1e-6) / (B.rms + 1e-6))) - 1.0);
    double drift = 0.0;
    // The drift penalty is 2 per octave of centroid shift beyond a quarter octave, capped at 2 and
    // multiplied by driftWeight; a shift of 0.75 octave costs 1 x driftWeight.
    if (signForKey(directions, "bright") == 0) {
        const double h = std::log2(std::max(40.0, F.centroid) / std::max(40.0, B.centroid));
        if (std::isfinite(h))
            drift = nanMin(2.0, 2.0 * std::max(0.0, std::fabs(h) - 0.25)) * driftWeight;
    }
    return total / n - loudness - drift;
}

} // namespace velmora::dsp::mutate
