/*
 * Pins down the mutation scoring rules with fixed feature records. It covers NaN-aware min, max
 * and clamp, direction lookup and counting, the per-direction delta between a candidate's features
 * and a reference's, the capped score with its level and brightness penalties, and the usability
 * gate. Most cases copy one baseline record, change a single field and compare the result against
 * a hand-worked number, so each expected value traces back to the baseline fields.
 */
#include "mutate/Scoring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace velmora::dsp::mutate;

namespace {

// Baseline that passes every usability check below. Each case changes one field of a copy, so
// deltas and thresholds are read against these values, such as centroid 1000, moveScore 0.2,
// attackTime 0.01, width 0.2 and rms 0.1.
Features usableRecord()
{
    Features f;
    f.silent = false;
    f.peak = 0.5;
    f.rms = 0.1;
    f.clipFraction = 0.0;
    f.frameCount = 20;
    f.attackTime = 0.01;
    f.length = 1.0;
    f.releaseDrop = 30;
    f.sustainLevel = 0.5;
    f.centroid = 1000;
    f.flatness = 0.01;
    f.moveScore = 0.2;
    f.dirtScore = 0.3;
    f.transientDb = 3;
    f.stereoValid = true;
    f.width = 0.2;
    f.sideDb = 1.0;
    f.lowSideRatio = 0.05;
    return f;
}

std::vector<Direction> one(const char* key, int sign) { return {{key, sign}}; }

} // namespace

TEST(MutateScoring, NanClampsAndDirectionLookup)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(nanMax(nan, 1.0)));
    EXPECT_TRUE(std::isnan(nanMin(1.0, nan)));
    // Signed zeros are ordered: nanMax yields +0 and nanMin yields -0, whichever operand carries
    // the sign.
    EXPECT_FALSE(std::signbit(nanMax(-0.0, 0.0)));
    EXPECT_FALSE(std::signbit(nanMax(0.0, -0.0)));
    EXPECT_TRUE(std::signbit(nanMin(0.0, -0.0)));
    EXPECT_TRUE(std::signbit(nanMin(-0.0, 0.0)));
    EXPECT_EQ(clampNan(5.0, 0.0, 1.0), 1.0);

    const std::vector<Direction> dirs = {{"bright", 1}, {"bright", -1}, {"brightx", -1}, {"move", 0}, {"len", -1},
                                         {"Dirt", 1}, {"width", 1}};
    // The first entry with the key decides, so the later -1 for bright is ignored. The match is
    // exact, so a prefix gives 0, and a key listed with sign 0 also gives 0.
    EXPECT_EQ(signForKey(dirs, "bright"), 1);
    EXPECT_EQ(signForKey(dirs, "brigh"), 0);
    EXPECT_EQ(signForKey(dirs, "move"), 0);
    EXPECT_EQ(countDirections(dirs), 3);   // bright, len, width; case and zero signs do not count
}

TEST(MutateScoring, DeltaTable)
{
    const Features B = usableRecord();
    struct Case {
        const char* key;
        void (*change)(Features&);
        double expected;   // delta for sign +1 (3 marks a saturated row)
    };
    const Case cases[] = {
        {"bright", [](Features& f) { f.centroid = 2000; }, 2.0},
        {"bright", [](Features& f) { f.centroid = 10; }, 2.0 * std::log2(40.0 / 1000.0)},   // floored at 40 Hz
        {"move", [](Features& f) { f.moveScore = 2 * (0.2 + 0.02) - 0.02; }, 1.0 / 0.7},
        {"len", [](Features& f) { f.length = 2.0; }, 4 * 0.4},
        {"len", [](Features& f) { f.releaseDrop = 18; }, 4 * 0.3},
        {"len", [](Features& f) { f.sustainLevel = 1.0; }, 4 * 0.3 * 1.2 * 0.5},
        {"aggr", [](Features& f) { f.attackTime = 0.005; }, 0.4},
        {"aggr", [](Features& f) { f.attackTime = 0.0001; }, 0.4 * 2},   // attack term clamped at 2 octaves
        {"aggr", [](Features& f) { f.transientDb = 6; }, 1.0},
        {"dirt", [](Features& f) { f.dirtScore = 0.39; }, 1.0},
        {"width", [](Features& f) { f.width = 0.35; }, 1.0},
        {"width", [](Features& f) { f.width = 0.35; f.lowSideRatio = 0.25; }, 0.0},   // 0.1 beyond the free 0.1
        {"width", [](Features& f) { f.width = 0.5; f.stereoValid = false; }, 0.0},
        {"bright", [](Features& f) { f.centroid = 1000 * 16; }, 3.0},                  // saturates
    };
    // Each row is checked three ways: the raw delta for +1, the +1 score (that delta clamped to
    // ±3), and the -1 score (its negation). Traced: centroid 1000 to 2000 is one octave, giving
    // 2.0. Centroid 10 is raised to 40, giving 2·log2(0.04) ≈ -9.3, so the scores clamp to ∓3.
    // moveScore 0.42 doubles moveScore + 0.02 from 0.22 to 0.44, giving 1/0.7.
    for (const Case& c : cases) {
        Features F = B;
        c.change(F);
        const double expected = c.expected;
        const double dMore = directionDelta(c.key, 1, F, B);
        // Saturated rows have no exact raw delta to compare, so only their clamped score is
        // checked.
        if (c.expected != 3.0)
            EXPECT_NEAR(dMore, expected, 1e-9) << c.key;
        // Score with the level and brightness unchanged carries no penalty, except for the bright rows.
        const double sMore = score(F, B, one(c.key, 1), 2.0);
        const double sLess = score(F, B, one(c.key, -1), 2.0);
        const double clamped = std::clamp(expected, -3.0, 3.0);
        EXPECT_NEAR(sMore, clamped, 1e-9) << c.key;
        if (std::string(c.key) != "width")
            EXPECT_NEAR(sLess, -clamped, 1e-9) << c.key;
    }
}

TEST(MutateScoring, Penalties)
{
    const Features B = usableRecord();
    // Identical: zero in every direction and no penalty.
    for (const char* key : directionOrder)
        EXPECT_EQ(score(B, B, one(key, 1), 2.0), 0.0) << key;
    EXPECT_EQ(score(B, B, {}, 2.0), 0.0);

    Features louder = B;
    louder.rms = B.rms * 4.0;   // 12 dB
    // Four times the rms is 12 dB, which is 6 dB beyond the free 6 dB, and costs 0.25 even under
    // an unrelated direction. Twice the rms stays within the free range and costs nothing.
    EXPECT_NEAR(score(louder, B, one("dirt", 1), 2.0), -0.25, 1e-4);
    louder.rms = B.rms * 2.0;   // 6 dB is free
    EXPECT_NEAR(score(louder, B, one("dirt", 1), 2.0), 0.0, 1e-4);

    Features brighter = B;
    brighter.centroid = 2000;   // one octave: min(2, 1.5) x 2 = 3 at chaos 0
    // With the last argument at 2.0, a one-octave brightening costs the full 3 under dirt, and at
    // 0.0 it costs nothing. Under bright itself the brightening is the goal, so it scores its
    // delta of 2 with no penalty.
    EXPECT_NEAR(score(brighter, B, one("dirt", 1), 2.0), -3.0, 1e-9);
    EXPECT_NEAR(score(brighter, B, one("dirt", 1), 0.0), 0.0, 1e-9);
    EXPECT_NEAR(score(brighter, B, one("bright", 1), 2.0), 2.0, 1e-9);
    // No direction: no penalties at all.
    EXPECT_EQ(score(brighter, B, {}, 2.0), 0.0);

    // A non-finite delta counts as zero.
    Features broken = B;
    broken.moveScore = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(score(broken, B, one("move", 1), 0.0), 0.0);
}

TEST(MutateScoring, Usability)
{
    const Features B = usableRecord();
    EXPECT_FALSE(isUsable(nullptr, &B));
    EXPECT_TRUE(isUsable(&B, &B));
    EXPECT_TRUE(isUsable(&B, nullptr));

    struct Case {
        void (*change)(Features&);
        bool usable;
    };
    const Case cases[] = {
        {[](Features& f) { f.silent = true; }, false},
        {[](Features& f) { f.peak = 0.01; }, false},
        {[](Features& f) { f.length = 0.039; }, false},
        {[](Features& f) { f.frameCount = 0; }, false},
        {[](Features& f) { f.rms = std::numeric_limits<double>::infinity(); }, false},
        {[](Features& f) { f.centroid = std::numeric_limits<double>::quiet_NaN(); }, false},
        {[](Features& f) { f.rms = 0.0079; }, false},   // below 8 % of the reference
        {[](Features& f) { f.rms = 0.0081; }, true},
        {[](Features& f) { f.clipFraction = 0.46; }, false},
        {[](Features& f) { f.sideDb = 3.1; }, false},
        {[](Features& f) { f.sideDb = 2.9; }, true},
    };
    // Thresholds traced from the baseline: the rms floor is 8 % of the reference's 0.1, so 0.0079
    // fails and 0.0081 passes. clipFraction 0.46 fails against a reference with no clipping, and
    // sideDb passes at 2.9 but fails at 3.1.
    for (size_t i = 0; i < std::size(cases); ++i) {
        Features F = B;
        cases[i].change(F);
        EXPECT_EQ(isUsable(&F, &B), cases[i].usable) << "case " << i;
    }

    // A clipping reference lets candidates clip up to 1.5 times as much plus 0.12.
    Features clippingRef = B;
    clippingRef.clipFraction = 0.5;
    Features F = B;
    F.clipFraction = 0.86;
    // The allowance is 1.5 × 0.5 + 0.12 = 0.87, so 0.86 passes and 0.88 fails.
    EXPECT_TRUE(isUsable(&F, &clippingRef));
    F.clipFraction = 0.88;
    EXPECT_FALSE(isUsable(&F, &clippingRef));
    // Without a reference the absolute floor applies.
    F = B;
    F.rms = 0.002;
    EXPECT_FALSE(isUsable(&F, nullptr));
}
