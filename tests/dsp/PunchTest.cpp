/*
 * Tests for the punch envelope and the CharacterStage that drives it. The calibration-curve tests
 * check settingFor and valueAt on hand-made curves and on the punch* tables, including clamping,
 * interpolation and round trips. PunchRender writes the settings, then calls prepare, then
 * collects ENV1 and ENV2 block by block from processPunch so that times can be measured from the
 * samples. Other tests set PunchEnvelope's state and level fields directly, then call startAttack,
 * startRelease or advance. The PunchFade tests switch settings.punch after prepare and watch
 * punchFade, smoothVca and ampFollower move toward their targets.
 */
#include "character/CharacterStage.h"
#include "character/Punch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace velmora::dsp;

namespace {

// --- Calibration curves ---------------------------------------------------------------------------

TEST (CalibrationCurve, SettingForEdgeCases)
{
    // Curves sample settings 0, 0.5 and 1. Between samples the inverse is linear in value: rising
    // y = 3 lies between 2 and 4, giving 0.5 + 0.5 × (3 − 2)/(4 − 2) = 0.75.
    const CalibrationCurve rising { { 0.0, 0.5, 1.0 }, { 1.0, 2.0, 4.0 }, false };
    const CalibrationCurve falling { { 0.0, 0.5, 1.0 }, { 4.0, 2.0, 1.0 }, false };
    const CalibrationCurve flat { { 0.0, 0.25, 0.5, 1.0 }, { 1.0, 2.0, 2.0, 3.0 }, false };
    const CalibrationCurve single { { 0.3 }, { 7.0 }, false };

    // Each case pairs a curve and a target value with the setting expected back. Values beyond
    // either end clamp to the end setting, and the one-sample curve answers 0.3 for any y.
    struct Case { const CalibrationCurve* curve; double y; double setting; };
    const Case cases[] = {
        { &rising, 0.5, 0.0 },   { &rising, 1.0, 0.0 },  { &rising, 4.0, 1.0 },  { &rising, 9.0, 1.0 },
        { &rising, 3.0, 0.75 },  { &rising, 1.5, 0.25 },
        { &falling, 5.0, 0.0 },  { &falling, 4.0, 0.0 }, { &falling, 1.0, 1.0 }, { &falling, 0.5, 1.0 },
        { &falling, 3.0, 0.25 }, { &falling, 1.5, 0.75 },
        { &flat, 2.0, 0.0 + 0.25 },  // the first bracketing segment answers its end: y[1] = 2 reached at 0.25
        { &single, 1.0, 0.3 },   { &single, 99.0, 0.3 },
    };
    // The streamed y names the failing case, because EXPECT_DOUBLE_EQ alone would not show which
    // row broke.
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ (c.curve->settingFor (c.y), c.setting) << "y = " << c.y;

    // A flat segment met at its own level answers its left setting.
    const CalibrationCurve plateauFirst { { 0.0, 0.4, 0.8, 1.0 }, { 2.0, 2.0, 2.0, 3.0 }, false };
    // Every sample up to 0.8 sits at level 2, so the left end of the first segment, 0.0, is
    // chosen.
    EXPECT_DOUBLE_EQ (plateauFirst.settingFor (2.0), 0.0);
    const CalibrationCurve plateauInside { { 0.0, 0.4, 0.8, 1.0 }, { 1.0, 2.0, 2.0, 3.0 }, false };
    // The rising segment from 1 to 2 reaches 2 at its right end, 0.4, before the flat segment is
    // examined.
    EXPECT_DOUBLE_EQ (plateauInside.settingFor (2.0), 0.4);

    // Not-a-number finds no segment and answers the last setting.
    EXPECT_DOUBLE_EQ (rising.settingFor (std::nan ("")), 1.0);
}

// valueAt clamps settings below 0 and above 1 to the first and last values, and interpolates
// exponentially between samples.
TEST (CalibrationCurve, ValueAtInterpolatesInTheLogDomainAndClampsTheEnds)
{
    const CalibrationCurve& attack = punchAttackTimes();
    EXPECT_DOUBLE_EQ (attack.valueAt (-1.0), 0.00244);
    EXPECT_DOUBLE_EQ (attack.valueAt (2.0), 3.253);
    // 0.15 is itself an axis point, so its value comes back without interpolation.
    EXPECT_NEAR (attack.valueAt (0.15), 0.0606, 1e-15);
    // Half-way along a log segment is the geometric mean.
    EXPECT_NEAR (attack.valueAt (0.125), std::sqrt (0.0377 * 0.0606), 1e-12);
    // The attack shape is linear.
    EXPECT_NEAR (punchAttackShape().valueAt (0.05), 0.5 * (1.0 + 0.871), 1e-12);

    // Every curve's inverse returns the setting it was sampled at.
    const std::vector<double>& axis = punchSettingAxis();
    // The round-trip loop below depends on this 22-point axis being the shared sampling grid of
    // all six curves.
    ASSERT_EQ (axis.size(), 22u);
    // The attack, decay and release curves are included, with release at its 6, 20, 40 and 60 dB
    // levels.
    const CalibrationCurve* curves[] = { &punchAttackTimes(), &punchDecayTimes(), &punchReleaseTimes (6),
                                         &punchReleaseTimes (20), &punchReleaseTimes (40), &punchReleaseTimes (60) };
    for (const CalibrationCurve* c : curves)
        for (double s : axis)
            EXPECT_NEAR (c->settingFor (c->valueAt (s)), s, 1e-12);
    // The argument 61 still gives a curve, and its value at setting 1 is checked as 14.51 s.
    EXPECT_DOUBLE_EQ (punchReleaseTimes (61).valueAt (1.0), 14.51);
    EXPECT_DOUBLE_EQ (punchReleaseTimes (6).valueAt (1.0), 3.837);
    // The fine attack curve must meet the coarse one at 0.15, where the attack render test
    // switches from one to the other.
    EXPECT_DOUBLE_EQ (punchFineAttackTimes().valueAt (0.15), punchAttackTimes().valueAt (0.15));
}

// The inverse is linear in value inside a segment. The value 0.009 lies between 0.00852 at setting
// 0.02 and 0.0189 at 0.05. The value 0.1 lies between 0.062098 at setting 0.1 and 0.1024 at 0.15.
TEST (CalibrationCurve, EngineSettingsFromEnvelopeTimes)
{
    // A 10 ms ENV2 attack (0.9 x 10 ms) and a 300 ms decay (/ 3).
    EXPECT_NEAR (punchAttackTimes().settingFor (0.009), 0.02 + 0.03 * (0.009 - 0.00852) / (0.0189 - 0.00852), 1e-15);
    EXPECT_NEAR (punchDecayTimes().settingFor (0.1), 0.1 + 0.05 * (0.1 - 0.062098) / (0.1024 - 0.062098), 1e-15);
}

TEST (CalibrationCurve, PunchTableLookup)
{
    // The arguments after the table are a sustain row and a setting column, as the half-way case
    // below shows.
    EXPECT_DOUBLE_EQ (lookupPunchTable (punchDropDepthTable, 0.0, 0.0), 0.03);
    EXPECT_DOUBLE_EQ (lookupPunchTable (punchDropDepthTable, 1.0, 0.5), 0.14);
    // Arguments beyond the table clamp to its edge, so (5, 9) gives the same value as (1, 0.5).
    EXPECT_DOUBLE_EQ (lookupPunchTable (punchDropDepthTable, 5.0, 9.0), 0.14);   // clamped
    // Negative arguments clamp to the first row and the first column.
    EXPECT_DOUBLE_EQ (lookupPunchTable (punchDropTimeTable, -1.0, -1.0), 0.002246);
    // Half-way between sustain rows 0 and 0.25, and between columns 0.1 and 0.15.
    const double lo = 0.5 * (0.001663 + 0.00261);
    const double hi = 0.5 * (0.002421 + 0.003269);
    EXPECT_NEAR (lookupPunchTable (punchDropTimeTable, 0.125, 0.125), 0.5 * (lo + hi), 1e-15);
}

// --- Envelope renders ------------------------------------------------------------------------------

// Renders the punch through processPunch with PUNCH fully on; ENV1 with amount 1 shows the shape.
struct PunchRender
{
    // The stage under test; env1 and env2 hold every rendered sample in order.
    CharacterStage stage;
    std::vector<float> env1, env2;

    // The settings must be in place before prepare, which is given the sample rate. envAmount 1
    // makes ENV1 equal the punch's own shape.
    explicit PunchRender (double sampleRate, double attack, double decay, double sustain, double release)
    {
        stage.settings.punch = true;
        stage.settings.envAmount = 1.0f;
        stage.settings.vca = 1.0f;
        stage.settings.punchAttack = attack;
        stage.settings.punchDecay = decay;
        stage.settings.punchSustain = sustain;
        stage.settings.punchRelease = release;
        stage.prepare (sampleRate);
    }

    // Appends blocks × blockSize samples to each buffer.
    void run (int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            // The buffers start at zero, so any non-zero sample comes from processPunch.
            float e1[blockSize] = {}, e2[blockSize] = {};
            stage.processPunch (true, e1, e2);
            env1.insert (env1.end(), e1, e1 + blockSize);
            env2.insert (env2.end(), e2, e2 + blockSize);
        }
    }
};

// Checks the start and top of the attack ramp against the curves, for settings on both the fine
// and the coarse curve.
TEST (PunchEnvelope, AttackTimesMeasuredFromRenders)
{
    const double rate = 96000.0;
    for (double setting : { 0.0, 0.01, 0.05, 0.15, 0.3, 0.5 })
    {
        PunchRender r (rate, setting, 0.5, 1.0, 0.0);
        r.stage.punch.startAttack();
        // Settings below 0.15 read the fine attack curve, and higher settings read the coarse one.
        const double t = setting < 0.15 ? punchFineAttackTimes().valueAt (setting) : punchAttackTimes().valueAt (setting);
        // The tabulated time covers 0.8628 of the whole ramp, so t / 0.8628 is the full duration.
        // Four extra blocks are rendered as a margin.
        r.run (static_cast<int> (t / 0.8628 * rate / blockSize) + 4);

        std::size_t firstSound = 0, top = 0;
        // The first positive sample ends the silent delay, and the first sample at 1 is the top of
        // the ramp.
        while (firstSound < r.env1.size() && r.env1[firstSound] <= 0.0f)
            ++firstSound;
        while (top < r.env1.size() && r.env1[top] < 1.0f)
            ++top;
        ASSERT_LT (top, r.env1.size()) << setting;
        const double delay = setting > 0.0 ? 0.015 * t : 0.0;
        // The ramp spends (1 - 0.015 x 0.8628) of the duration after the silent delay.
        const double total = t / 0.8628;
        EXPECT_NEAR (firstSound / rate, delay, 1.5 / rate) << setting;
        // Index top is the (top + 1)th sample. Both checks allow 1.5 samples.
        EXPECT_NEAR ((top + 1) / rate, total, 1.5 / rate) << setting;
        // The level never falls during the attack.
        for (std::size_t i = 1; i <= top; ++i)
            ASSERT_GE (r.env1[i], r.env1[i - 1]) << setting << " at " << i;
    }
}

// Fits the decay's time constant from two points one time constant apart, after the settling time.
TEST (PunchEnvelope, DecayTimeConstantsMeasuredFromRenders)
{
    const double rate = 48000.0;
    const double sustain = 0.25;
    for (double setting : { 0.1, 0.2, 0.35, 0.5 })
    {
        PunchRender r (rate, 0.0, setting, sustain, 0.0);
        r.stage.punch.startAttack();
        const double td = punchDecayTimes().valueAt (setting);
        // Renders 0.2 s plus two time constants, which covers both measuring points.
        r.run (static_cast<int> ((0.2 + 2.0 * td) * rate / blockSize));
        // After the filter's 16 ms settle, its distance to sustain falls with the decay's time constant.
        const std::size_t i1 = static_cast<std::size_t> ((0.15 + 0.2 * td) * rate);
        const std::size_t i2 = static_cast<std::size_t> ((0.15 + 1.2 * td) * rate);
        const double d1 = r.env1[i1] - sustain, d2 = r.env1[i2] - sustain;
        ASSERT_GT (d2, 0.0);
        const double measured = (i2 - i1) / rate / std::log (d1 / d2);
        EXPECT_NEAR (measured / td, 1.0, 0.005) << setting;
    }
}

TEST (PunchEnvelope, SustainEnds)
{
    // Sustain 1 holds the level; sustain 0 reaches exactly 0 while staying in decay.
    PunchRender full (48000.0, 0.0, 0.1, 1.0, 0.0);
    full.stage.punch.startAttack();
    full.run (200);
    EXPECT_EQ (full.stage.punch.state, PunchEnvelope::stateDecay);
    EXPECT_NEAR (full.stage.punch.level, 1.0, 1e-12);

    PunchRender none (48000.0, 0.0, 0.05, 0.0, 0.0);
    none.stage.punch.startAttack();
    none.run (2000);
    EXPECT_EQ (none.stage.punch.state, PunchEnvelope::stateDecay);
    EXPECT_EQ (none.stage.punch.level, 0.0);
    EXPECT_EQ (none.stage.ampFollower, 0.0);
    EXPECT_EQ (none.env2.back(), 0.0f);
}

// Times the release from a full level to each of the four calibrated levels.
TEST (PunchEnvelope, ReleaseTimesMeasuredFromRenders)
{
    const double rate = 48000.0;
    for (double setting : { 0.05, 0.2, 0.45 })
    {
        // Decay 0 with sustain 1 puts the level at 1 within the 100 blocks, which the ASSERT_NEAR
        // checks.
        PunchRender r (rate, 0.0, 0.0, 1.0, setting);
        r.stage.punch.startAttack();
        r.run (100);
        ASSERT_NEAR (r.stage.punch.level, 1.0, 1e-12);
        r.stage.punch.startRelease();
        const std::size_t start = r.env1.size();
        // Renders 1.2 times the 60 dB release time plus four blocks, so the envelope has time to
        // reach idle.
        r.run (static_cast<int> (1.2 * punchReleaseTimes (60).valueAt (setting) * rate / blockSize) + 4);
        EXPECT_EQ (r.stage.punch.state, PunchEnvelope::stateIdle);

        // In release the filter output is (level + 0.0204) / 1.0204.
        auto crossing = [&] (double level) {
            for (std::size_t i = start; i < r.env1.size(); ++i)
                if (r.env1[i] * 1.0204 - 0.0204 <= level)
                    return (i - start + 1) / rate;
            return -1.0;
        };
        for (int dB : { 6, 20, 40, 60 })
        {
            // The 6 dB level is taken as exactly 0.5 rather than 10^(−6/20) ≈ 0.501.
            const double level = dB == 6 ? 0.5 : std::pow (10.0, -dB / 20.0);
            const double expected = punchReleaseTimes (dB).valueAt (setting);
            // float output: allow a sample and the rounding of the output near the crossing
            EXPECT_NEAR (crossing (level * (1.0 + 1e-4)), expected, 2.0 / rate + 0.002 * expected)
                << setting << " " << dB << " dB";
        }
    }
}

// Starting release at 0.1 (−20 dB) and running to 0.01 (−40 dB) must take the 40 dB time minus the
// 20 dB time. This shows that release joins its curve at the current level instead of restarting
// from 1.
TEST (PunchEnvelope, ReleaseEntersItsCurveAtTheCurrentLevel)
{
    PunchEnvelope e;
    const double setting = 0.3, step = 1.0 / 48000.0;
    e.state = PunchEnvelope::stateDecay;
    e.level = 0.1;
    e.startRelease();
    // The cap of 10 million steps keeps a stalled envelope from hanging the test.
    int samples = 0;
    do
    {
        // Only the last argument, the setting 0.3, is non-zero in this call.
        e.advance (step, 0.0, 0.0, 0.0, setting);
        ++samples;
    } while (e.level > 0.01 && samples < 10000000);
    const double expected = punchReleaseTimes (40).valueAt (setting) - punchReleaseTimes (20).valueAt (setting);
    EXPECT_NEAR (samples * step, expected, 1e-3 * expected);

    // From level 0 the release ends at once; an idle envelope ignores it.
    PunchEnvelope silent;
    silent.state = PunchEnvelope::stateDecay;
    silent.startRelease();
    silent.advance (step, 0.0, 0.0, 0.0, setting);
    EXPECT_EQ (silent.state, PunchEnvelope::stateIdle);
    PunchEnvelope idle;
    idle.startRelease();
    EXPECT_EQ (idle.state, PunchEnvelope::stateIdle);
}

// startAttack from release at level 0.5 picks the phase where 1 − shape = 0.5. The shape is linear
// between 0.611 at phase 0.3 and 0.497 at 0.4, which gives 0.3 + 0.1 × 0.111/0.114 ≈ 0.397.
TEST (PunchEnvelope, RetriggerResumesFromTheCurrentLevel)
{
    PunchEnvelope e;
    e.state = PunchEnvelope::stateRelease;
    e.level = 0.5;
    e.startAttack();
    EXPECT_EQ (e.state, PunchEnvelope::stateAttack);
    EXPECT_NEAR (e.phase, 0.3 + 0.1 * (0.5 - 0.611) / (0.497 - 0.611), 1e-12);
    // One step later the level is still about 0.5 and has not dipped below it.
    e.advance (1.0 / 48000.0, 0.2, 0.5, 0.0, 0.0);
    EXPECT_NEAR (e.level, 0.5, 0.01);
    EXPECT_GT (e.level, 0.5 - 1e-9);

    // The first tenth of the ramp meets the tabulated shape at phase 0.1.
    PunchEnvelope f;
    f.state = PunchEnvelope::stateAttack;
    f.cachedAttack = 0.3;
    f.attackDuration = 1.0;
    f.phase = 0.1 - 1.0 / 48000.0;
    f.advance (1.0 / 48000.0, 0.3, 0.5, 0.0, 0.0);
    EXPECT_NEAR (f.level, 1.0 - 0.871, 1e-9);
}

// Release is started at block 100, and 300 more blocks follow. During the attack ampFollower may
// never exceed the punch level. After the release with sustain 0, the state is idle and the
// follower is exactly zero.
TEST (PunchEnvelope, FollowerStaysBelowTheLevelAndDiesToZero)
{
    PunchRender r (48000.0, 0.05, 0.1, 0.0, 0.1);
    r.stage.punch.startAttack();
    double maxExcess = 0.0;
    for (int b = 0; b < 400; ++b)
    {
        if (b == 100)
            r.stage.punch.startRelease();
        r.run (1);
        if (r.stage.punch.state == PunchEnvelope::stateAttack)
            maxExcess = std::max (maxExcess, r.stage.ampFollower - r.stage.punch.level);
    }
    EXPECT_LE (maxExcess, 0.0);
    EXPECT_EQ (r.stage.punch.state, PunchEnvelope::stateIdle);
    EXPECT_EQ (r.stage.ampFollower, 0.0);
}

// --- PUNCH taking over ENV1 and ENV2 ---------------------------------------------------------------

TEST (PunchFade, SwitchingOnBlendsOverTenMilliseconds)
{
    // The punch is switched on after prepare, so punchFade rises from its start toward 1 while the
    // engine inputs 0.2 and 0.7 are blended out.
    CharacterStage stage;
    stage.settings.envAmount = 0.5f;
    stage.settings.punchSustain = 1.0;
    stage.prepare (48000.0);
    stage.punch.startAttack();
    stage.settings.punch = true;
    int blocks = 0;
    float e1[blockSize], e2[blockSize];
    while (stage.punchFade < 1.0)
    {
        std::fill (e1, e1 + blockSize, 0.2f);
        std::fill (e2, e2 + blockSize, 0.7f);
        stage.processPunch (true, e1, e2);
        ++blocks;
    }
    // 10 ms at 48 kHz is 480 samples; the last step may land one sample later by rounding.
    EXPECT_GE (blocks * blockSize, 480);
    EXPECT_LE (blocks * blockSize, 512);
    // Once faded in, the outputs are the punch's own.
    std::fill (e1, e1 + blockSize, 0.2f);
    stage.processPunch (true, e1, e2);
    // With sustain 1 the punch level is 1, so ENV1 equals envAmount × 1 = 0.5, whatever the 0.2
    // input.
    EXPECT_NEAR (e1[blockSize - 1], 0.5f, 1e-6);
}

// A finished engine envelope stops writing its buffer. Fading PUNCH out over it must arrive at the
// envelope's final value and stay there, not at a frozen copy of the punch's last output.
TEST (PunchFade, FadingOutOverAFinishedEnvelopeConvergesToItsFinalValue)
{
    // With rewrite false, each call sees processPunch's previous output in the buffers, as a
    // finished engine envelope would leave them. With rewrite true, the engine values are written
    // again before each block.
    for (bool rewrite : { false, true })
    {
        CharacterStage stage;
        stage.settings.punch = true;
        stage.settings.envAmount = 1.0f;
        stage.settings.punchSustain = 0.6;
        stage.prepare (48000.0);
        stage.punch.startAttack();

        const float finalEnv1 = 0.3f, finalEnv2 = 0.0f;
        float e1[blockSize], e2[blockSize];
        std::fill (e1, e1 + blockSize, finalEnv1);
        std::fill (e2, e2 + blockSize, finalEnv2);
        for (int b = 0; b < 100; ++b)
        {
            if (rewrite)
            {
                std::fill (e1, e1 + blockSize, finalEnv1);
                std::fill (e2, e2 + blockSize, finalEnv2);
            }
            stage.processPunch (true, e1, e2);
        }
        // ENV2 is above the engine's final 0.0, so the fade-out below has real distance to travel.
        ASSERT_GT (e2[0], 0.3f);  // the punch holds the amplifier open

        stage.settings.punch = false;
        // lastEnv2 carries across blocks, so the check covers block boundaries as well as samples
        // within a block.
        float lastEnv2 = e2[blockSize - 1];
        while (stage.punchFade > 0.0)
        {
            if (rewrite)
            {
                std::fill (e1, e1 + blockSize, finalEnv1);
                std::fill (e2, e2 + blockSize, finalEnv2);
            }
            stage.processPunch (true, e1, e2);
            for (float v : e2)
            {
                ASSERT_LE (v, lastEnv2 + 1e-6f);  // heads down every sample, no jump
                lastEnv2 = v;
            }
        }
        // Both variants must end exactly on the engine's values 0.3 and 0.0.
        for (int i = 0; i < blockSize; ++i)
        {
            EXPECT_FLOAT_EQ (e1[i], finalEnv1) << rewrite;
            EXPECT_FLOAT_EQ (e2[i], finalEnv2) << rewrite;
        }
    }
}

// After 100 blocks at vca 1, vca steps to 0.5. A one-pole glide keeps a factor (1 −
// smoothCoef)^blockSize of the 0.5 gap after one block, and ENV2 is the smoothed vca ×
// ampFollower.
TEST (PunchFade, EnvelopeAmountAndVcaAreSmoothed)
{
    CharacterStage stage;
    stage.settings.punch = true;
    stage.settings.punchSustain = 1.0;
    stage.settings.vca = 1.0f;
    stage.prepare (48000.0);
    stage.punch.startAttack();
    float e1[blockSize], e2[blockSize];
    for (int b = 0; b < 100; ++b)
        stage.processPunch (true, e1, e2);
    stage.settings.vca = 0.5f;
    stage.processPunch (true, e1, e2);
    // One block into a 10 ms glide from 1 to 0.5.
    const double expected = 0.5 + 0.5 * std::pow (1.0 - stage.smoothCoef, blockSize);
    EXPECT_NEAR (e2[blockSize - 1], expected * stage.ampFollower, 1e-6);
    for (int b = 0; b < 300; ++b)
        stage.processPunch (true, e1, e2);
    // After 300 more blocks the glide must land exactly on 0.5, not just close to it.
    EXPECT_EQ (stage.smoothVca, 0.5);
}

} // namespace
