/*
 * Tests for the strings section. The StringsVoice tests cover register pitch, bend, attack and
 * release times, release during attack, and extreme pitch. The StringMachine tests cover mix
 * gains, fade timing, the snapping switch-off, stereo from the ensemble and the main ensemble's
 * level compensation. StringsBody's tone limit is also tested, and Ensemble is checked against
 * SineEnsemble, a per-tap sine form of the same ensemble. Helpers render whole blocks, measure
 * pitch from zero crossings, and build voices and machines with fixed parameters. Machines are set
 * up by calling prepare and then setParameters.
 */
#include "StringMachine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace velmora::dsp;

namespace {

// Middle C, 440 × 2^(−9/12) Hz, at float precision. voiceAt multiplies it by a key ratio.
constexpr double middleC = 261.6255798339844;

std::vector<float> render(StringsVoice& v, int samples, float glide = 1.0f)
{
    // The sample count is rounded up to whole blocks: 1024 stays 1024, and 48000 rounds up to a
    // whole number of blocks.
    std::vector<float> out(static_cast<size_t>((samples + blockSize - 1) / blockSize * blockSize));
    for (size_t i = 0; i < out.size(); i += blockSize)
        v.process(out.data() + i, glide);
    return out;
}

// Pitch from upward zero crossings, interpolated between samples.
double measuredHz(const std::vector<float>& x, double sampleRate, size_t skip)
{
    // Each upward crossing is placed by linear interpolation. For −0.2 followed by 0.6 the
    // crossing is at (i − 1) + 0.25. The result is (count − 1) periods over the span between the
    // first and last crossings, or 0 with fewer than two crossings.
    double first = -1.0, last = -1.0;
    int count = 0;
    for (size_t i = skip + 1; i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            const double t = (i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0.0)
                first = t;
            last = t;
            ++count;
        }
    return count > 1 ? (count - 1) * sampleRate / (last - first) : 0.0;
}

double cents(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }

// A voice already in attack with a zero attack knob, whose frequency starts at the target so no
// glide is heard.
StringsVoice voiceAt(double sampleRate, double keyRatio, float registerMix)
{
    StringsVoice v;
    v.prepare(sampleRate);
    v.registerMix = registerMix;
    v.attackKnob = 0.0f;
    v.targetFrequency = middleC * keyRatio;
    v.frequency = v.targetFrequency;
    v.state = StringsVoice::attack;
    return v;
}

} // namespace

// The 8' register plays the note, the 4' register an octave above; the bend ratio scales both.
TEST(StringsVoice, RegisterPitch)
{
    // keyRatio is 2^((key − 60)/12), and the bend scales it further. Key 48 bent by 2 gives middle
    // C, key 84 bent by 0.5 gives 523.25 Hz, and registerMix 1 doubles the pitch.
    struct Case { double sampleRate; int key; float registerMix; double bend; double expectedHz; };
    const Case cases[] = {
        { 48000.0, 60, 0.0f, 1.0, 261.6255798 },
        { 48000.0, 60, 1.0f, 1.0, 523.2511596 },
        { 48000.0, 69, 0.0f, 1.0, 440.0 },
        { 44100.0, 69, 1.0f, 1.0, 880.0 },
        { 48000.0, 48, 0.0f, 2.0, 261.6255798 },
        { 96000.0, 84, 0.0f, 0.5, 523.2511596 },
    };
    for (const Case& c : cases) {
        StringsVoice v = voiceAt(c.sampleRate, std::exp2((c.key - 60) / 12.0), c.registerMix);
        v.bendRatio = c.bend;
        const std::vector<float> out = render(v, static_cast<int>(c.sampleRate));
        // The first 1000 samples are skipped, and each case must land within 1 cent.
        EXPECT_NEAR(cents(measuredHz(out, c.sampleRate, 1000), c.expectedHz), 0.0, 1.0)
            << "key " << c.key << " register " << c.registerMix << " at " << c.sampleRate;
    }
}

// With no pitch the saw sits at -1, so the output is the envelope itself (negated): a full ramp
// takes the attack or release time of the knob.
TEST(StringsVoice, AttackAndReleaseTimes)
{
    struct Case { bool attack; float knob; double seconds; };
    const Case cases[] = {
        { true, 0.0f, 0.004 }, { true, 0.15f, 0.031 }, { true, 1.0f, 8.004 },
        { false, 0.0f, 0.05 }, { false, 0.4f, 12.0 * std::pow(0.4, 2.5) + 0.05 }, { false, 1.0f, 12.05 },
    };
    constexpr double sampleRate = 48000.0;
    // Each case counts samples until the output lands exactly on its end level.
    for (const Case& c : cases) {
        StringsVoice v;
        v.prepare(sampleRate);
        v.registerMix = 0.0f;            // 8' alone at unit gain
        v.attackKnob = c.attack ? c.knob : 0.0f;
        v.releaseKnob = c.knob;
        v.state = StringsVoice::attack;
        // A release case first renders 1024 samples, which is enough to reach sustain with attack
        // knob 0, and only then starts the release.
        if (!c.attack) {
            render(v, 1024);
            ASSERT_EQ(v.state, StringsVoice::sustain);
            v.startRelease();
        }
        // The attack ends at −1, the full envelope negated, and the release ends at 0.
        const float endLevel = c.attack ? -1.0f : 0.0f;
        int samples = 0;
        float out[blockSize];
        bool reached = false;
        const int limit = static_cast<int>(c.seconds * sampleRate * 2) + 64;
        while (!reached && samples < limit) {
            v.process(out, 1.0f);
            for (int n = 0; n < blockSize && !reached; ++n) {
                ++samples;
                if (!c.attack) {
                    // During release the negated envelope must never cross above zero.
                    ASSERT_LE(out[n], 0.0f);
                }
                reached = out[n] == endLevel;
            }
        }
        // The sample count must be within one sample of the expected time. One more block then has
        // to move the state on.
        EXPECT_NEAR(samples, c.seconds * sampleRate, 1.0) << (c.attack ? "attack " : "release ") << c.knob;
        v.process(out, 1.0f);
        EXPECT_EQ(v.state, c.attack ? StringsVoice::sustain : StringsVoice::idle);
    }
}

// Checks that a release started during the attack begins from the level already reached.
TEST(StringsVoice, ReleaseDuringAttackStartsFromTheLevelReached)
{
    StringsVoice v;
    v.prepare(48000.0);
    v.registerMix = 0.0f;
    v.attackKnob = 0.15f;               // 31 ms full ramp
    v.releaseKnob = 0.0f;               // 50 ms full ramp
    v.state = StringsVoice::attack;
    float out[blockSize];
    for (int b = 0; b < 15; ++b)        // 480 samples: about a third of the ramp
        v.process(out, 1.0f);
    const double level = v.envelope;
    // 480 samples of a 0.031 × 48000 = 1488-sample ramp reach 480/1488 ≈ 0.3226.
    EXPECT_NEAR(level, 480.0 / (0.031 * 48000.0), 1e-6);
    v.startRelease();
    v.process(out, 1.0f);
    // The first released sample is that level minus one release step of 1/(0.05 × 48000) = 1/2400.
    EXPECT_NEAR(-out[0], level - 1.0 / (0.05 * 48000.0), 1e-6);
}

// Key 127 with +24 semitones lies far above Nyquist: the phase stays in range, the output stays
// bounded, and when the bend returns the voice plays its own pitch again.
TEST(StringsVoice, ExtremePitchAndBendStayBounded)
{
    // Key 127 is key 60 + 67, and bend 4 adds 24 semitones, putting the pitch far above both
    // Nyquist limits. Output must stay finite and within 1.5, and both phases must stay within [0,
    // 1).
    for (double sampleRate : { 22050.0, 48000.0 }) {
        for (float registerMix : { 0.0f, 0.5f, 1.0f }) {
            StringsVoice v = voiceAt(sampleRate, std::exp2(67.0 / 12.0), registerMix);
            v.bendRatio = 4.0;
            const std::vector<float> bent = render(v, static_cast<int>(sampleRate));
            float peak = 0.0f;
            for (float s : bent) {
                ASSERT_TRUE(std::isfinite(s));
                peak = std::max(peak, std::fabs(s));
            }
            EXPECT_LE(peak, 1.5f) << sampleRate << " register " << registerMix;
            EXPECT_GE(v.phase8, 0.0);
            EXPECT_LT(v.phase8, 1.0);
            EXPECT_GE(v.phase4, 0.0);
            EXPECT_LT(v.phase4, 1.0);

            // bend released and a new note: the voice plays it, with nothing left of the bend
            v.bendRatio = 1.0;
            v.registerMix = 0.0f;
            v.targetFrequency = v.frequency = middleC;
            const std::vector<float> after = render(v, static_cast<int>(sampleRate));
            for (float s : after)
                ASSERT_LE(std::fabs(s), 1.5f);
            EXPECT_NEAR(cents(measuredHz(after, sampleRate, 100), middleC), 0.0, 1.0);
        }
    }
}

namespace {

// A machine switched on by a snapping application at 48 kHz, with the main ensemble idle.
StringMachine machineWith(float strMix, float strEnsemble = 0.0f)
{
    // The final true argument makes this the snapping application, and the return value is
    // ignored.
    StringMachine m;
    m.prepare(48000.0);
    (void)m.setParameters(strMix, 0.7f, 0.45f, strEnsemble, 0.15f, 0.4f, 0.0f, true);
    return m;
}

// Both channels are filled with 1 and the bus is cleared for every sub-block, so the last sample
// equals the main-layer gain. L and R must agree.
float mainGainAfter(StringMachine& m, float strMix, int blocks, bool rendered)
{
    float l[blockSize], r[blockSize];
    for (int b = 0; b < blocks; ++b) {
        std::fill(l, l + blockSize, 1.0f);
        std::fill(r, r + blockSize, 1.0f);
        m.clearBus();
        (void)m.mixStrings(l, r, strMix, 0.5f, rendered);
    }
    EXPECT_EQ(l[blockSize - 1], r[blockSize - 1]);
    return l[blockSize - 1];
}

} // namespace

// The main gain stays 1 up to strMix 0.5, then falls linearly to 0 at 1, so 0.75 gives 0.5. The
// strings layer gain is min(1, 2 × strMix) × 0.6 × 0.5, so strMix 0.25 gives 0.15.
TEST(StringMachine, MixGains)
{
    struct Case { float strMix; float mainGain; };
    for (const Case& c : { Case{ 0.25f, 1.0f }, Case{ 0.5f, 1.0f }, Case{ 0.75f, 0.5f }, Case{ 1.0f, 0.0f } }) {
        StringMachine m = machineWith(c.strMix);
        EXPECT_FLOAT_EQ(mainGainAfter(m, c.strMix, 2, false), c.mainGain) << c.strMix;
        EXPECT_FLOAT_EQ(m.stringsLayerGain, std::min(1.0f, 2.0f * c.strMix) * 0.6f * 0.5f) << c.strMix;
    }
}

// From off, strMix 1 fades the main layer out over 30 sub-blocks (20 ms at 48 kHz); back to 0 it
// fades in again at the same rate and the sub-block that reaches 0 switches the machine off.
TEST(StringMachine, MixFadesInAndOutInTwentyMs)
{
    // A snapping application with strMix 0 leaves the machine off. A non-snapping change to 1
    // returns true.
    StringMachine m;
    m.prepare(48000.0);
    (void)m.setParameters(0.0f, 0.7f, 0.45f, 0.0f, 0.15f, 0.4f, 0.0f, true);
    EXPECT_FALSE(m.stringsActive);
    EXPECT_TRUE(m.setParameters(1.0f, 0.7f, 0.45f, 0.0f, 0.15f, 0.4f, 0.0f, false));
    int blocks = 0;
    // Counts sub-blocks until the main gain reaches 0. The 30th sub-block must be the one that
    // reaches it.
    while (mainGainAfter(m, 1.0f, 1, true) > 0.0f && blocks < 100)
        ++blocks;
    EXPECT_EQ(blocks + 1, 30);

    (void)m.setParameters(0.0f, 0.7f, 0.45f, 0.0f, 0.15f, 0.4f, 0.0f, false);
    EXPECT_TRUE(m.stringsActive);
    float l[blockSize], r[blockSize];
    int offAfter = 0;
    for (int b = 1; b <= 100 && offAfter == 0; ++b) {
        std::fill(l, l + blockSize, 1.0f);
        std::fill(r, r + blockSize, 1.0f);
        m.clearBus();
        // mixStrings returns true on the sub-block that switches the machine off. That should be
        // about the 30th, and after it the main layer is back at 1.
        if (m.mixStrings(l, r, 0.0f, 0.5f, true))
            offAfter = b;
    }
    EXPECT_NEAR(offAfter, 30, 1);
    EXPECT_FLOAT_EQ(l[blockSize - 1], 1.0f);
    EXPECT_FALSE(m.stringsActive);
}

TEST(StringMachine, SnappingApplicationWithNoMixSwitchesOffAtOnce)
{
    // A snapping application with strMix 0 switches the machine off at once and returns false.
    StringMachine m = machineWith(0.6f);
    EXPECT_TRUE(m.stringsActive);
    EXPECT_FALSE(m.setParameters(0.0f, 0.7f, 0.45f, 0.0f, 0.15f, 0.4f, 0.0f, true));
    EXPECT_FALSE(m.stringsActive);
}

// Without its ensemble the string layer is mono; with it the two sides differ.
TEST(StringMachine, StringBusIsMonoUntilTheEnsemble)
{
    // Middle C with registerMix 0.7 is played through the bus for 200 blocks. The summed level
    // must exceed 100. With no ensemble the channels must match exactly, and with 0.7 they must
    // differ by more than 5 % of the level.
    for (float ensemble : { 0.0f, 0.7f }) {
        StringMachine m = machineWith(1.0f, ensemble);
        StringsVoice v = voiceAt(48000.0, 1.0, 0.7f);
        float out[blockSize], l[blockSize], r[blockSize];
        double difference = 0.0, level = 0.0;
        for (int b = 0; b < 200; ++b) {
            v.process(out, 1.0f);
            m.clearBus();
            m.addVoice(out);
            std::fill(l, l + blockSize, 0.0f);
            std::fill(r, r + blockSize, 0.0f);
            (void)m.mixStrings(l, r, 1.0f, 0.5f, true);
            for (int n = 0; n < blockSize; ++n) {
                difference += std::fabs(l[n] - r[n]);
                level += std::fabs(l[n]);
            }
        }
        EXPECT_GT(level, 100.0);
        if (ensemble == 0.0f)
            EXPECT_EQ(difference, 0.0);
        else
            EXPECT_GT(difference, 0.05 * level);
    }
}

// The main-layer ensemble at 1: a constant main layer comes out at dry 0.3 plus three
// taps of 1/1.7 each, times the level compensation of 1.45.
TEST(StringMachine, MainEnsembleLevelCompensation)
{
    // The seventh argument puts the main ensemble at 1, and 200 blocks let the smoothing and delay
    // lines settle.
    StringMachine m;
    m.prepare(48000.0);
    (void)m.setParameters(0.0f, 0.7f, 0.45f, 0.0f, 0.15f, 0.4f, 1.0f, true);
    EXPECT_FLOAT_EQ(m.levelCompensation, 1.45f);
    float l[blockSize], r[blockSize];
    for (int b = 0; b < 200; ++b) {
        std::fill(l, l + blockSize, 0.5f);
        std::fill(r, r + blockSize, 0.5f);
        (void)m.mixStrings(l, r, 0.0f, 0.5f, true);
    }
    // 0.5 × (0.3 + 3/1.7) × 1.45 ≈ 1.497. The dry gain 0.3 is 1 − 0.7 × 1, as in SineEnsemble.
    const float expected = 0.5f * (0.3f + 3.0f / 1.7f) * 1.45f;
    EXPECT_NEAR(l[0], expected, 1e-4f);
    EXPECT_NEAR(r[31], expected, 1e-4f);
}

TEST(StringsBody, ToneCutoffLimitedBelowNyquist)
{
    // Tone 1 at 44.1 kHz puts the low-pass at its limit, 0.45 × 44100 = 19845 Hz.
    StringsBody body;
    body.sampleRate = 44100.0;
    body.tone = 1.0;
    body.design();
    // the tone low-pass alone: measure its gain at the limit frequency, where a Q of 0.57 gives 0.57
    StringsBody::Biquad lp = body.channels[0].lowPass;
    const double hz = 0.45 * 44100.0;
    double power = 0.0;
    int count = 0;
    // Only the second half second is measured, after the start-up transient. √(2 × mean power) is
    // the amplitude of the output sine.
    for (int n = 0; n < 44100; ++n) {
        const double y = lp.process(std::sin(2.0 * M_PI * hz * n / 44100.0));
        if (n >= 22050) {
            power += y * y;
            ++count;
        }
    }
    EXPECT_NEAR(std::sqrt(2.0 * power / count), 0.57, 0.01);
}

namespace {

// The ensemble as first written, with a library sine per tap and sample: the yardstick for the
// angle-addition form, whose tap positions differ from it only in the last bits.
struct SineEnsemble {
    // Tap reads use a 50 ms line plus 8 samples. amount and sweep glide toward their targets with
    // a 20 ms one-pole coefficient, but the targets equal the start values here.
    double sampleRate;
    double amount, sweep, targetAmount, targetSweep, smoothing;
    double slowPhase = 0.0, fastPhase = 0.0;
    std::vector<double> line;
    int writePos = 0;

    // amount is the knob clamped at 1, and sweep is 0.8 × knob + 0.6.
    SineEnsemble(double rate, double knob)
        : sampleRate(rate), amount(std::min(1.0, knob)), sweep(0.8 * knob + 0.6), targetAmount(amount),
          targetSweep(sweep), smoothing(1.0 - std::exp(-1.0 / (rate * 0.02))),
          line(static_cast<size_t>(static_cast<long>(0.05 * rate)) + 8, 0.0)
    {
    }

    // Reads d samples behind writePos with four-point cubic Hermite interpolation. The read
    // position is wrapped into the line first, and the neighbouring indices are taken modulo N.
    double readAt(double d) const
    {
        const int N = static_cast<int>(line.size());
        double position = writePos - d;
        while (position < 0.0)
            position += N;
        int i = static_cast<int>(position);
        const double f = position - i;
        i %= N;
        const double xm1 = line[(i + N - 1) % N], x0 = line[i], x1 = line[(i + 1) % N], x2 = line[(i + 2) % N];
        const double c1 = 0.5 * (x1 - xm1);
        const double c2 = xm1 - 2.5 * x0 + 2.0 * x1 - 0.5 * x2;
        const double c3 = 1.5 * (x0 - x1) + 0.5 * (x2 - xm1);
        return ((c3 * f + c2) * f + c1) * f + x0;
    }

    void process(float* left, float* right, int count)
    {
        const double pi = 3.141592653589793, twoPi = 2.0 * pi;
        for (int n = 0; n < count; ++n) {
            amount += (targetAmount - amount) * smoothing;
            sweep += (targetSweep - sweep) * smoothing;
            // The mono sum is written before the taps read, so a delay of 0 would return the
            // current input.
            line[static_cast<size_t>(writePos)] = (left[n] + right[n]) * 0.5f;
            // Modulation depths in samples: 0.06 ms × sweep for the fast LFO and 0.8 ms × sweep
            // for the slow one, on top of a fixed 4 ms delay.
            const double fastDepth = sampleRate * 6e-5 * sweep, slowDepth = sampleRate * 8e-4 * sweep;
            double sumL = 0.0, sumR = 0.0;
            // The three taps are spread 120° apart in phase. The right side adds 60° and inverts
            // the fast term, which decorrelates it from the left.
            for (int j = 0; j < 3; ++j) {
                const double ps = slowPhase + twoPi * j / 3.0, pf = fastPhase + twoPi * j / 3.0;
                sumL += readAt((1.0 + std::sin(ps)) * slowDepth + 0.004 * sampleRate + (1.0 + std::sin(pf)) * fastDepth);
                sumR += readAt((1.0 - std::sin(pf + pi / 3.0)) * fastDepth + (1.0 + std::sin(ps + pi / 3.0)) * slowDepth +
                               0.004 * sampleRate);
            }
            // The dry gain falls to 0.3 at full amount, while the wet sum of three taps is divided
            // by 1.7.
            const double dry = 1.0 - 0.7 * amount;
            left[n] = static_cast<float>(left[n] * dry + sumL * amount / 1.7);
            right[n] = static_cast<float>(right[n] * dry + sumR * amount / 1.7);
            // Each phase advances by a fixed number of radians per second and is wrapped back
            // below 2π.
            slowPhase += 3.958406743523139 / sampleRate;
            fastPhase += 43.35397861953915 / sampleRate;
            if (slowPhase > twoPi)
                slowPhase -= twoPi;
            if (fastPhase > twoPi)
                fastPhase -= twoPi;
            if (++writePos >= static_cast<int>(line.size()))
                writePos = 0;
        }
    }
};

} // namespace

// Two full periods of the slow LFO over a full-scale input with sharp edges: the ensemble stays
// within 1e-6 of the per-tap sine form at every sample.
TEST(Ensemble, MatchesThePerTapSineFormWithinAMillionth)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (double knob : { 0.25, 1.0 }) {
            Ensemble e;
            e.setKnob(knob);
            e.prepare(rate);
            e.setKnob(knob);
            SineEnsemble reference(rate, knob);
            double worst = 0.0, level = 0.0;
            float l[blockSize], r[blockSize], rl[blockSize], rr[blockSize];
            // 3.2 s in whole blocks.
            const int blocks = static_cast<int>(3.2 * rate) / blockSize;
            for (int b = 0; b < blocks; ++b) {
                for (int n = 0; n < blockSize; ++n) {
                    const double t = static_cast<double>(b * blockSize + n) / rate;
                    // The left input is a 437 Hz sine. The right input is a full-scale square wave
                    // that flips every 37 samples.
                    l[n] = rl[n] = static_cast<float>(std::sin(2.0 * 3.141592653589793 * 437.0 * t));
                    r[n] = rr[n] = ((b * blockSize + n) / 37) % 2 == 0 ? 1.0f : -1.0f;
                }
                e.process(l, r, blockSize);
                reference.process(rl, rr, blockSize);
                for (int n = 0; n < blockSize; ++n) {
                    worst = std::max({ worst, std::fabs(static_cast<double>(l[n] - rl[n])),
                                       std::fabs(static_cast<double>(r[n] - rr[n])) });
                    // The level check on the right channel confirms the output is not near
                    // silence, so the small worst-case error is meaningful.
                    level = std::max(level, std::fabs(static_cast<double>(r[n])));
                }
            }
            EXPECT_GT(level, 0.5) << rate << " " << knob;
            EXPECT_LT(worst, 1e-6) << rate << " " << knob;
        }
}
