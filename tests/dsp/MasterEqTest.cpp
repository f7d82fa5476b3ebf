/*
 * Tests the master EQ both as a designer of filter sections and as a block processor. EqSettings
 * predicts a response in dB that must agree with sine tones rendered through MasterEq. Other tests
 * check that unused bands design to pass-through sections and that the matched high shelf follows
 * its analog prototype near the top of the band. They also check that settings read parameter
 * values, and that switching on or off glides over 28 blocks before the processor returns to
 * bit-exact bypass. The tests write target and snapNext directly and read working and running to
 * follow the glide.
 */
#include "MasterEq.h"
#include "Params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

using velmora::dsp::EqSettings;
using velmora::dsp::MasterEq;

namespace {

// Every process call here covers 32 samples.
constexpr int block = 32;

// The response of a sine pushed through the running EQ, in dB (window of whole periods after settling).
double measuredDb(const EqSettings& settings, double rate, double freqHz)
{
    MasterEq eq;
    eq.prepare(rate);
    eq.target = settings;
    eq.snapNext = true; // as after the engine's prepare: no glide
    // One second rounded down to whole blocks (44096 samples at 44.1 kHz) lets filter transients
    // die out before measuring.
    const int settle = int(rate) / block * block;
    const int window = int(rate); // 1 s: whole periods of every whole-Hz frequency
    // Rounds the total length up to whole blocks so the last process call stays inside the buffer.
    std::vector<float> x(size_t(settle + window + block - 1) / block * block);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 0.25f * float(std::sin(2.0 * std::numbers::pi * freqHz * double(i) / rate));
    std::vector<float> y = x;
    // The second channel gets silence and is never measured.
    std::vector<float> other(y.size(), 0.0f);
    for (size_t i = 0; i < y.size(); i += block)
        eq.process(y.data() + i, other.data() + i, block);
    // Correlates the window with a cosine and a sine at the test frequency. The hypotenuse is the
    // tone's amplitude times half the window length, whatever its phase, so the EQ's phase shift
    // drops out. Input and output share the window, so that scale cancels in the ratio.
    auto amplitude = [&](const std::vector<float>& v) {
        double c = 0, s = 0;
        for (int i = settle; i < settle + window; ++i) {
            const double ph = 2.0 * std::numbers::pi * freqHz * i / rate;
            c += v[size_t(i)] * std::cos(ph);
            s += v[size_t(i)] * std::sin(ph);
        }
        return std::hypot(c, s);
    };
    return 20.0 * std::log10(amplitude(y) / amplitude(x));
}

// Takes a plain function pointer, which the capture-free lambdas below convert to. Each case
// starts from default settings with the EQ on.
EqSettings onWith(void (*edit)(EqSettings&))
{
    EqSettings s;
    s.on = true;
    edit(s);
    return s;
}

} // namespace

TEST(MasterEqResponse, ResponseDbMatchesRenderedSines)
{
    const struct {
        const char* name;
        double rate;
        EqSettings settings;
    } cases[] = {
        {"steep low cut and 40 Hz boost", 48000.0, onWith([](EqSettings& s) {
             s.hpfHz = 80.0f; s.hpfSteep = true; s.db40 = 6.0f; })},
        {"bells, 2.5k shelf and output gain", 48000.0, onWith([](EqSettings& s) {
             s.db160 = -9.0f; s.db650 = 4.0f; s.db2k5 = 8.0f; s.outDb = -3.0f; })},
        {"boom cut and matched 20 kHz air", 48000.0, onWith([](EqSettings& s) {
             s.mudHz = 300.0f; s.mudQ = 2.0f; s.mudDb = -12.0f; s.airFreq = 4; s.airDb = 12.0f; })},
        {"sub, gentle low cut and 10 kHz air", 48000.0, onWith([](EqSettings& s) {
             s.subDb = 12.0f; s.hpfHz = 200.0f; s.airFreq = 3; s.airDb = 6.0f; })},
        {"everything at 44.1 kHz with 40 kHz air", 44100.0, onWith([](EqSettings& s) {
             s.hpfHz = 30.0f; s.db40 = -6.0f; s.db160 = 3.0f; s.db650 = -2.0f; s.db2k5 = -5.0f;
             s.mudHz = 900.0f; s.mudQ = 8.0f; s.mudDb = 5.0f; s.airFreq = 5; s.airDb = 15.0f; s.outDb = 2.0f; })},
    };
    for (const auto& c : cases) {
        // Frequencies with a whole number of periods per second at both rates.
        for (const double f : {30.0, 100.0, 300.0, 900.0, 3000.0, 9000.0, 14700.0}) {
            const double predicted = c.settings.responseDb(c.rate, f);
            // The formula and the rendered tone may differ by at most 0.1 dB.
            EXPECT_NEAR(measuredDb(c.settings, c.rate, f), predicted, 0.1) << c.name << " at " << f << " Hz";
        }
    }
}

TEST(MasterEqResponse, BandPresenceEdges)
{
    EqSettings flat;
    flat.on = true;
    velmora::dsp::Biquad chain[9];
    int count = 0;
    double gain = 0.0;
    // With every band at its default, design fills all nine sections with pass-through
    // coefficients and unity gain.
    flat.design(48000.0, chain, &count, &gain);
    EXPECT_EQ(count, 9);
    EXPECT_EQ(gain, 1.0);
    for (const auto& s : chain)
        EXPECT_TRUE(s.b0 == 1.0 && s.b1 == 0.0 && s.b2 == 0.0 && s.a1 == 0.0 && s.a2 == 0.0);

    EqSettings off;
    off.db40 = 12.0f;
    EXPECT_EQ(off.responseDb(48000.0, 40.0), 0.0); // off draws a flat curve

    EqSettings cut = flat;
    // At 10 Hz the low cut is absent, while 10.6 Hz already cuts a 5 Hz tone by more than 10 dB.
    cut.hpfHz = 10.0f;
    EXPECT_NEAR(cut.responseDb(48000.0, 5.0), 0.0, 1e-9);
    cut.hpfHz = 10.6f;
    EXPECT_LT(cut.responseDb(48000.0, 5.0), -10.0);

    EqSettings air = flat;
    air.airDb = 15.0f;
    // Air position 0 removes the shelf whatever its gain.
    air.airFreq = 0;
    EXPECT_NEAR(air.responseDb(48000.0, 20000.0), 0.0, 1e-9);
}

TEST(MasterEqResponse, MatchedShelfFollowsTheAnalogShelfAtTheReference)
{
    // A 20 kHz corner at 48 kHz: the digital shelf sits at 16.8 kHz and matches the analog one at 19.2 kHz.
    for (const double corner : {20000.0, 40000.0}) {
        const double gainDb = 12.0;
        // a is 10^(dB/40), so a² is the full shelf gain; 12 dB gives a ≈ 1.995. w is the reference
        // frequency over the corner, 0.96 for a 20 kHz corner.
        const double a = std::pow(10.0, gainDb / 40.0);
        const double w = 19200.0 / corner;
        const double k = 2.0 * std::sqrt(a) * w;
        // Magnitude of the analog high shelf at s = j·w: a(1 − a·w²) + j·a·k over (a − w²) + j·k.
        const double analog = 20.0 * std::log10(std::abs(
            std::complex<double>(a * (1.0 - a * w * w), a * k) / std::complex<double>(a - w * w, k)));
        const auto shelf = velmora::dsp::designMatchedShelf(48000.0, corner, gainDb);
        EXPECT_NEAR(shelf.magnitudeDb(48000.0, 19200.0), analog, 1e-6) << corner;
    }
    // At or below 0.35 x rate it is the plain shelf.
    const auto plain = velmora::dsp::designMatchedShelf(48000.0, 10000.0, 6.0);
    const auto ref = velmora::dsp::designHighShelf(48000.0, 10000.0, 0.5, 6.0);
    // Bitwise-equal coefficients show the plain designer is used unchanged below the limit.
    EXPECT_EQ(plain.b0, ref.b0);
    EXPECT_EQ(plain.a2, ref.a2);
}

TEST(MasterEqSettings, FromParameterValues)
{
    float p[velmora::numParams] = {};
    for (int i = 0; i < velmora::numParams; ++i)
        p[i] = velmora::paramTable[i].defaultValue;
    p[velmora::eqOn] = 1.0f;
    p[velmora::eqHpfSteep] = 0.5f; // on only above 0.5
    p[velmora::eqAirFreq] = 4.0f;
    p[velmora::eqMudDb] = -7.5f;
    // Values left at their defaults show through, so the mud band reads 250 Hz and 4.
    const EqSettings s(p);
    EXPECT_TRUE(s.on);
    EXPECT_FALSE(s.hpfSteep);
    EXPECT_EQ(s.airFreq, 4);
    EXPECT_EQ(s.mudDb, -7.5f);
    EXPECT_EQ(s.mudHz, 250.0f);
    EXPECT_EQ(s.mudQ, 4.0f);
}

TEST(MasterEqProcess, OffIsBitExactBypass)
{
    // The fixed seed gives the same noise on every run.
    std::mt19937 gen(11);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> left(3200), right(3200);
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = noise(gen);
        right[i] = noise(gen);
    }
    const auto inL = left, inR = right;

    MasterEq eq;
    eq.prepare(48000.0);
    eq.target.db40 = 12.0f; // off: nothing of this may show
    for (size_t i = 0; i < left.size(); i += block)
        eq.process(left.data() + i, right.data() + i, block);
    // Compared with exact equality, sample for sample.
    EXPECT_EQ(left, inL);
    EXPECT_EQ(right, inR);
}

TEST(MasterEqProcess, SwitchingGlidesOverTwentyEightBlocksThenBypasses)
{
    MasterEq eq;
    eq.prepare(48000.0);
    eq.target.on = true;
    eq.target.db40 = 12.0f;
    float l[block] = {}, r[block] = {};
    for (int b = 1; b <= 28; ++b) {
        eq.process(l, r, block);
        // The glide moves on the first block and is still short of the target on block 27,
        // arriving exactly on block 28.
        if (b == 1)
            EXPECT_GT(eq.working.db40, 0.0f);
        if (b == 27)
            EXPECT_NE(eq.working.db40, 12.0f);
    }
    EXPECT_EQ(eq.working.db40, 12.0f);

    // Off: glides back to flat, then the audio passes untouched.
    eq.target.on = false;
    int blocks = 0;
    // The 100-block cap ends the loop if running never clears.
    while (eq.running && blocks < 100) {
        eq.process(l, r, block);
        ++blocks;
    }
    EXPECT_EQ(blocks, 28);
    std::vector<float> x(320), before;
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = float(i % 17) * 0.05f - 0.4f;
    before = x;
    // Passes a null second channel; once running is false, the data comes back unchanged.
    for (size_t i = 0; i < x.size(); i += block)
        eq.process(x.data() + i, nullptr, block);
    EXPECT_EQ(x, before);
}

TEST(MasterEqProcess, SnapAfterPrepareSwitchesAtOnce)
{
    MasterEq eq;
    eq.prepare(48000.0);
    eq.target.on = true;
    eq.target.db40 = 12.0f;
    // snapNext skips the glide for one switch, so the first block lands on the target.
    eq.snapNext = true;
    float l[block] = {}, r[block] = {};
    eq.process(l, r, block);
    EXPECT_EQ(eq.working.db40, 12.0f);

    eq.target.on = false;
    // It is set again for the switch off, which then stops the processor within one block.
    eq.snapNext = true;
    eq.process(l, r, block);
    EXPECT_FALSE(eq.running);
}
