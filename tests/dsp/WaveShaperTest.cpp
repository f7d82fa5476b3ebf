/*
 * Tests the wave shaper: its settings table and clamping, each shaping stage measured by harmonic
 * analysis of the result, the rotation of its output banks, and the handoff of a shaped bank to
 * the engine through an atomic pending pointer. Helpers build a test wave, run shapeWave into a
 * fresh array, take its spectrum with analyzeHarmonics and compare banks byte for byte. The engine
 * tests publish, play a note and check that every oscillator of every voice points at the
 * published bank, also after prepare and with the shaper off. The last test edits and rebuilds
 * from two threads while a third renders.
 */
#include "Engine.h"
#include "WaveShaper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

using velmora::dsp::analyzeHarmonics;
using velmora::dsp::Engine;
using velmora::dsp::shapeWave;
using velmora::dsp::WaveBank;
using velmora::dsp::WaveShaper;

namespace {

// The wave length that every helper and array here is built on.
constexpr int N = WaveBank::waveLength;
using Wave = std::array<float, N>;
using Spectrum = std::array<double, 64>;

// Starts from the neutral settings and overwrites only the listed indices; if an index is listed
// twice, the later value wins.
WaveShaper::Settings neutralWith(std::initializer_list<std::pair<int, float>> edits)
{
    auto s = WaveShaper::Settings::neutral();
    for (const auto& [index, value] : edits)
        s.values[index] = value;
    return s;
}

// Copies into doubles because analyzeHarmonics reads a double buffer; the phases are dropped and
// only the amplitude array is returned, of which the tests read indices 1..63.
Spectrum spectrumOf(const Wave& w)
{
    double x[N];
    for (int n = 0; n < N; ++n)
        x[n] = w[size_t(n)];
    Spectrum amp{}, ph{};
    analyzeHarmonics(x, amp.data(), ph.data());
    return amp;
}

// Every harmonic 1..63 present, amplitude 1/k, scattered phases.
Wave richWave()
{
    // The 0.5 scale does not matter to the spectral tests, which match the output spectrum only up
    // to a common factor.
    Wave w{};
    for (int n = 0; n < N; ++n) {
        double v = 0.0;
        for (int k = 1; k <= 63; ++k)
            v += std::sin(2.0 * std::numbers::pi * k * n / N + 0.7 * k) / k;
        w[size_t(n)] = float(0.5 * v);
    }
    return w;
}

// The wave index is passed on because the random stages give different results per wave, as
// RandomStagesRepeatPerWaveAndDifferBetweenWaves shows.
Wave shaped(const Wave& in, const WaveShaper::Settings& s, int waveIndex = 0)
{
    Wave out{};
    shapeWave(in.data(), waveIndex, s, out.data());
    return out;
}

// Compares every wave of both banks bit for bit, so even a difference in the last bit of a float
// makes them differ.
bool sameBank(const WaveBank& a, const WaveBank& b)
{
    return std::memcmp(a.waves, b.waves, sizeof a.waves) == 0;
}

// Always plays key 60 at full velocity and never releases it, so repeated calls on one engine add
// notes; only the left channel is returned.
std::vector<float> playNote(Engine& e, int samples = 9600)
{
    e.noteOn(60, 1.0f);
    std::vector<float> left(static_cast<size_t>(samples)), right(static_cast<size_t>(samples));
    e.render(left.data(), right.data(), samples);
    return left;
}

// Square root of the error energy over the energy of a: b equal to a gives 0, an all-zero b gives
// 1. Reads b at every index of a.
double relativeDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    double diff = 0.0, energy = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        diff += double(a[i] - b[i]) * (a[i] - b[i]);
        energy += double(a[i]) * a[i];
    }
    return std::sqrt(diff / energy);
}

// An ASSERT in a void helper ends only the helper on failure, so callers carry on after it.
void expectEveryOscillatorOn(const Engine& e, const WaveBank* bank)
{
    for (const auto& v : e.voices)
        for (const auto& o : v.oscillators)
            ASSERT_EQ(o.bank, bank);
}

} // namespace

// Default-constructed settings match the table defaults except for TILT (1.5) and EXTEND (1.0),
// while neutral() matches the table defaults at every index; each default also lies within its
// row's range.
TEST(WaveShaperSettings, TableDefaultsAndTheBCharacter)
{
    const WaveShaper::Settings b;
    const auto neutral = WaveShaper::Settings::neutral();
    for (int i = 0; i < WaveShaper::settingCount; ++i) {
        const auto& row = WaveShaper::settingTable[i];
        EXPECT_EQ(neutral.values[i], row.defaultValue) << row.name;
        EXPECT_GE(row.defaultValue, row.minimum) << row.name;
        EXPECT_LE(row.defaultValue, row.maximum) << row.name;
        if (i != WaveShaper::tilt && i != WaveShaper::extend)
            EXPECT_EQ(b.values[i], row.defaultValue) << row.name;
    }
    EXPECT_EQ(b.values[WaveShaper::tilt], 1.5f);
    EXPECT_EQ(b.values[WaveShaper::extend], 1.0f);
    EXPECT_STREQ(WaveShaper::settingTable[WaveShaper::level].name, "LEVEL");
    EXPECT_STREQ(WaveShaper::settingTable[WaveShaper::decimate].group, "LO-FI");

    WaveShaper s;
    EXPECT_TRUE(s.on);
    EXPECT_TRUE(s.persistToFile);
    EXPECT_EQ(s.lastOutput, -1);
    EXPECT_EQ(s.lastShaped, nullptr);
    s.save(); // writes nothing, fails nothing
}

// setValue ignores NaN and clamps to the row's range: DRIVE 7 becomes 1 and LEVEL -100 becomes
// -24.
TEST(WaveShaperSettings, NaNKeepsThePreviousValueAndRangesClamp)
{
    WaveShaper s;
    s.setValue(WaveShaper::fold, 0.25f);
    s.setValue(WaveShaper::fold, std::nanf(""));
    EXPECT_EQ(s.settings.values[WaveShaper::fold], 0.25f);
    s.setValue(WaveShaper::drive, 7.0f);
    EXPECT_EQ(s.settings.values[WaveShaper::drive], 1.0f);
    s.setValue(WaveShaper::level, -100.0f);
    EXPECT_EQ(s.settings.values[WaveShaper::level], -24.0f);

    // A NaN written around the setters falls back to the value of the last rebuild.
    WaveBank expected = *s.rebuild();
    // Writing the array directly bypasses setValue; rebuild then puts back 1.5, the TILT used by
    // the previous rebuild, and produces the same bank again.
    s.settings.values[WaveShaper::tilt] = std::nanf("");
    const WaveBank* bank = s.rebuild();
    EXPECT_EQ(s.settings.values[WaveShaper::tilt], 1.5f);
    EXPECT_TRUE(sameBank(*bank, expected));
}

TEST(WaveShaperStages, NeutralIsIdentityAndMinusZeroIsNot)
{
    const WaveBank bank;
    const auto neutral = WaveShaper::Settings::neutral();
    // -0.0 compares equal to 0.0 but is not treated as neutral: it routes the wave through
    // analysis and resynthesis, which the loop checks by the zero mean and a peak of 1.
    const auto minusZero = neutralWith({{WaveShaper::fold, -0.0f}});
    for (int w = 0; w < WaveBank::waveCount; ++w) {
        float out[N];
        shapeWave(bank.waves[w], w, neutral, out);
        ASSERT_EQ(std::memcmp(out, bank.waves[w], sizeof out), 0) << "wave " << w;

        // Through analysis and resynthesis: no DC, peak 1.
        shapeWave(bank.waves[w], w, minusZero, out);
        double mean = 0.0, peak = 0.0;
        for (float v : out) {
            mean += v;
            peak = std::max(peak, double(std::fabs(v)));
        }
        EXPECT_NEAR(mean / N, 0.0, 1e-6) << "wave " << w;
        EXPECT_NEAR(peak, 1.0, 1e-6) << "wave " << w;
    }
}

// With TILT at 1.5 and EXTEND at 1, wave 0 stays within 1e-6 of the source, while more than 80 of
// the other waves move by more than 0.01 somewhere.
TEST(WaveShaperStages, DefaultSettingsKeepTheSineAndChangeTheBank)
{
    WaveShaper s;
    const WaveBank* out = s.rebuild();
    for (int n = 0; n < N; ++n)
        EXPECT_NEAR(out->waves[0][n], s.source.waves[0][n], 1e-6) << n;
    int changed = 0;
    for (int w = 1; w < WaveBank::waveCount; ++w) {
        double diff = 0.0;
        for (int n = 0; n < N; ++n)
            diff = std::max(diff, double(std::fabs(out->waves[w][n] - s.source.waves[w][n])));
        changed += diff > 0.01 ? 1 : 0;
    }
    EXPECT_GT(changed, 80);
}

TEST(WaveShaperStages, SpectralStagesMeasuredOnTheResult)
{
    const Wave in = richWave();
    const Spectrum inAmp = spectrumOf(in);
    // Each case gives the gain it expects per harmonic. In the soft case, harmonics above 10 fall
    // as (10/j)^2, so harmonic 20 keeps 0.25. A tilt of +6.0206 dB per octave doubles the
    // amplitude per octave, which gives a gain of j: harmonic 4 comes out four times as strong
    // relative to the fundamental.
    const struct {
        const char* name;
        WaveShaper::Settings settings;
        std::function<double(int)> gain; // expected gain of harmonic j relative to harmonic `reference`
        // A harmonic whose expected gain is not zero: the odd-removed and fundamental cases use 2
        // because harmonic 1 is removed or altered there.
        int reference;
    } cases[] = {
        {"hard limit at 10", neutralWith({{WaveShaper::harmLimit, 10.0f}}),
         [](int j) { return j <= 10 ? 1.0 : 0.0; }, 1},
        {"soft limit at 10", neutralWith({{WaveShaper::harmLimit, 10.0f}, {WaveShaper::limitSoft, 1.0f}}),
         [](int j) { return j <= 10 ? 1.0 : (10.0 / j) * (10.0 / j); }, 1},
        {"odd removed", neutralWith({{WaveShaper::evenOdd, 1.0f}}),
         [](int j) { return j % 2 == 1 ? 0.0 : 1.0; }, 2},
        {"even removed", neutralWith({{WaveShaper::evenOdd, -1.0f}}),
         [](int j) { return j % 2 == 0 ? 0.0 : 1.0; }, 1},
        {"comb every 3", neutralWith({{WaveShaper::combEvery, 3.0f}, {WaveShaper::combDepth, 1.0f}}),
         [](int j) { return j % 3 == 0 ? 0.0 : 1.0; }, 1},
        {"tilt +6.0206 dB/oct", neutralWith({{WaveShaper::tilt, 6.0206f}}),
         [](int j) { return std::pow(double(j), 6.0206f / 6.0206); }, 1},
        {"fundamental -12 dB", neutralWith({{WaveShaper::fundamental, -12.0f}}),
         [](int j) { return j == 1 ? std::pow(10.0, -12.0 / 20.0) : 1.0; }, 2},
        {"post limit 1", neutralWith({{WaveShaper::postLimit, 1.0f}}),
         [](int j) { return j == 1 ? 1.0 : 0.0; }, 1},
    };
    for (const auto& c : cases) {
        const Spectrum out = spectrumOf(shaped(in, c.settings));
        // The output level may be rescaled by the shaper, so one common factor is fixed at the
        // reference harmonic and every other harmonic is checked against input times gain times
        // that factor.
        const double scale = out[size_t(c.reference)] / (inAmp[size_t(c.reference)] * c.gain(c.reference));
        for (int j = 1; j <= 63; ++j) {
            const double expected = inAmp[size_t(j)] * c.gain(j) * scale;
            // The tolerance is 2e-6 absolute plus 1e-4 relative, so removed harmonics must come
            // out at close to zero.
            EXPECT_NEAR(out[size_t(j)], expected, 2e-6 + 1e-4 * expected) << c.name << ", harmonic " << j;
        }
    }
}

// After the even harmonics are removed, ADD EVEN fills each even harmonic k with the mean of the
// input amplitudes at k-1 and k+1. With the 1/k wave, harmonic 2 gets a value in proportion to (1
// + 1/3) / 2 = 2/3.
TEST(WaveShaperStages, AddEvenFillsFromOddNeighbours)
{
    const Wave in = richWave();
    const Spectrum inAmp = spectrumOf(in);
    const Spectrum out = spectrumOf(shaped(in, neutralWith({{WaveShaper::evenOdd, -1.0f}, {WaveShaper::addEven, 1.0f}})));
    // Scaled by the fundamental, which neither stage changes.
    const double scale = out[1] / inAmp[1];
    for (int k = 2; k <= 62; k += 2)
        EXPECT_NEAR(out[size_t(k)], 0.5 * (inAmp[size_t(k - 1)] + inAmp[size_t(k + 1)]) * scale, 1e-4) << k;
}

TEST(WaveShaperStages, TimeDomainStagesAndOutputScaling)
{
    const WaveBank bank;
    Wave sine{};
    std::copy(bank.waves[0], bank.waves[0] + N, sine.begin());
    const Wave rich = richWave();

    // DECIMATE 3 holds the first sample of each group of three, counting from 0.
    const Wave dec = shaped(rich, neutralWith({{WaveShaper::decimate, 3.0f}}));
    // n - n % 3 is the first index of n's group: for n = 7 it is 6.
    for (int n = 0; n < N; ++n)
        EXPECT_EQ(dec[size_t(n)], dec[size_t(n - n % 3)]) << n;

    // BITS 3: every value a multiple of 1/3.
    for (float v : shaped(rich, neutralWith({{WaveShaper::bits, 3.0f}})))
        EXPECT_NEAR(v * 3.0, std::round(v * 3.0), 1e-5);

    // RMS NORM 1 on the sine: rms 0.5, so peak 1/sqrt(2).
    double peak = 0.0;
    for (float v : shaped(sine, neutralWith({{WaveShaper::rmsNorm, 1.0f}})))
        peak = std::max(peak, double(std::fabs(v)));
    EXPECT_NEAR(peak, 1.0 / std::sqrt(2.0), 1e-6);

    // LEVEL -6 dB puts the peak at 10^(-6/20).
    peak = 0.0;
    for (float v : shaped(rich, neutralWith({{WaveShaper::level, -6.0f}})))
        peak = std::max(peak, double(std::fabs(v)));
    EXPECT_NEAR(peak, std::pow(10.0, -6.0 / 20.0), 1e-6);

    // WARP +0.95 stretches the sine's first half over 97.5 % of the cycle (crest at 48.75 %, trough at 98.75 %);
    // -0.95 squeezes it into the first 2.5 % (crest at 1.25 %, trough at 51.25 %).
    const struct { float warp; int crest; int trough; } warps[] = {{0.95f, 62, 126}, {-0.95f, 2, 66}};
    for (const auto& w : warps) {
        const Wave out = shaped(sine, neutralWith({{WaveShaper::warp, w.warp}}));
        const auto crest = std::max_element(out.begin(), out.end()) - out.begin();
        const auto trough = std::min_element(out.begin(), out.end()) - out.begin();
        EXPECT_NEAR(double(crest), w.crest, 1.0) << w.warp;
        EXPECT_NEAR(double(trough), w.trough, 1.0) << w.warp;
    }
}

TEST(WaveShaperStages, RandomStagesRepeatPerWaveAndDifferBetweenWaves)
{
    const Wave rich = richWave();
    // Both seeds are fixed, so the same wave index must repeat exactly. The neighbouring index
    // must differ, and the result must also differ from plain resynthesis (FOLD -0.0), which shows
    // that the random stages act.
    const auto s = neutralWith({{WaveShaper::ripple, 12.0f}, {WaveShaper::phRandom, 1.0f},
                                {WaveShaper::rippleSeed, 0.0f}, {WaveShaper::phSeed, 0.0f}});
    EXPECT_EQ(shaped(rich, s, 5), shaped(rich, s, 5));
    EXPECT_NE(shaped(rich, s, 5), shaped(rich, s, 6));
    EXPECT_NE(shaped(rich, s, 5), shaped(rich, neutralWith({{WaveShaper::fold, -0.0f}}), 5));
}

// Four rebuilds write to outputs 0, 1, 2 and then 0 again, and each one returns the bank it wrote
// and records it as lastShaped.
TEST(WaveShaperBanks, RebuildsRotateThroughThreeBanks)
{
    WaveShaper s;
    std::vector<WaveBank*> got;
    std::vector<int> indices;
    for (int i = 0; i < 4; ++i) {
        got.push_back(s.rebuild());
        indices.push_back(s.lastOutput);
        EXPECT_EQ(s.lastShaped, got.back());
    }
    EXPECT_EQ(indices, (std::vector<int>{0, 1, 2, 0}));
    EXPECT_EQ(got[0], s.outputs[0].get());
    EXPECT_EQ(got[2], s.outputs[2].get());
    EXPECT_EQ(got[3], got[0]);
}

TEST(WaveShaperBanks, PublicationsNeverRewriteTheBankTheEngineReads)
{
    // A stand-in for the engine's side of the pending pointer, driven in random order against publications,
    // re-publications after a prepare and switches of the on flag.
    std::atomic<WaveBank*> pending{nullptr};
    WaveBank builtIn;
    WaveShaper s;
    // The bank the simulated engine reads, and a copy taken when it started reading. The check
    // after each step fails if a later publish or rebuild wrote into that bank.
    const WaveBank* playing = &builtIn;
    auto snapshot = std::make_unique<WaveBank>(builtIn);
    // A fixed seed makes the random order the same on every run.
    std::mt19937 rng(5);
    for (int step = 0; step < 150; ++step) {
        switch (rng() % 4) {
        case 0: // the engine's sub-block start
            // exchange takes the pending bank and clears it in one step, as the engine does at a
            // sub-block start.
            if (WaveBank* b = pending.exchange(nullptr)) {
                playing = b;
                *snapshot = *b;
            }
            break;
        case 1: // the engine's prepare, then the owner re-publishes
            playing = &builtIn;
            *snapshot = builtIn;
            s.publish(pending, builtIn);
            break;
        default:
            // Off about one time in five; TILT is a random whole number from -12 to 12.
            s.on = rng() % 5 != 0;
            s.setValue(WaveShaper::tilt, float(int(rng() % 25) - 12));
            s.rebuildAndPublish(pending, builtIn);
            break;
        }
        ASSERT_TRUE(sameBank(*playing, *snapshot)) << "step " << step;
    }
}

TEST(WaveShaperEngine, ShapedBankSoundsFromTheFirstNoteAfterPrepareAndAfterReload)
{
    // Engines are large: they live on the heap. Reference: the built-in bank.
    auto plainPtr = std::make_unique<Engine>();
    Engine& plain = *plainPtr;
    const auto unshaped = playNote(plain);

    // A new instance: the owner publishes once after creating the engine.
    auto freshPtr = std::make_unique<Engine>();
    Engine& fresh = *freshPtr;
    WaveShaper shaper;
    // publish takes the engine's pending pointer and its built-in bank; the first note then
    // already differs from the unshaped one by more than 1 % RMS.
    shaper.publish(fresh.pendingBank, fresh.ownBank);
    const auto first = playNote(fresh);
    expectEveryOscillatorOn(fresh, shaper.lastShaped);
    EXPECT_GT(relativeDifference(first, unshaped), 0.01);

    // The state of another instance restored: the same settings give the same sound.
    auto reloadedPtr = std::make_unique<Engine>();
    Engine& reloaded = *reloadedPtr;
    WaveShaper restored;
    // Copying the settings and the on flag and then rebuilding must give bit-identical samples.
    restored.setSettings(shaper.getSettings());
    restored.on = shaper.on.load();
    restored.rebuildAndPublish(reloaded.pendingBank, reloaded.ownBank);
    EXPECT_EQ(playNote(reloaded), first);

    // prepare at another rate points the oscillators back at the built-in bank; re-publishing restores it.
    auto againPtr = std::make_unique<Engine>();
    Engine& again = *againPtr;
    WaveShaper second;
    second.publish(again.pendingBank, again.ownBank);
    playNote(again);
    again.prepare(44100.0);
    // prepare returned the oscillators to ownBank, so the bank is published again before the note.
    second.publish(again.pendingBank, again.ownBank);
    const auto at44 = playNote(again);
    expectEveryOscillatorOn(again, second.lastShaped);
    // The shaped bank does not depend on the sample rate: it is byte-identical to the one made for
    // the 48 kHz engine.
    EXPECT_TRUE(sameBank(*second.lastShaped, *shaper.lastShaped));

    auto plain44Ptr = std::make_unique<Engine>();
    Engine& plain44 = *plain44Ptr;
    plain44.prepare(44100.0);
    EXPECT_GT(relativeDifference(at44, playNote(plain44)), 0.01);

    // Switched off, the engine gets its own bank back.
    second.on = false;
    second.rebuildAndPublish(again.pendingBank, again.ownBank);
    std::vector<float> l(64), r(64);
    again.render(l.data(), r.data(), 64);
    expectEveryOscillatorOn(again, &again.ownBank);
}

TEST(WaveShaperEngine, RebuildsFromTwoThreadsWhileTheEngineRenders)
{
    auto enginePtr = std::make_unique<Engine>();
    Engine& engine = *enginePtr;
    WaveShaper shaper;
    shaper.publish(engine.pendingBank, engine.ownBank);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::vector<float> l(256), r(256);
        int key = 48;
        while (!stop.load()) {
            engine.noteOn(key, 0.8f);
            engine.render(l.data(), r.data(), 256);
            engine.noteOff(key);
            // Cycles the key through 48..71.
            key = 48 + (key + 7) % 24;
        }
    });
    auto editor = [&](int seed) {
        std::mt19937 rng{static_cast<unsigned>(seed)};
        for (int i = 0; i < 6; ++i) {
            shaper.setValue(WaveShaper::tilt, float(int(rng() % 25) - 12));
            shaper.setValue(WaveShaper::fold, float(rng() % 5) * 0.25f);
            // Every third edit switches the shaper off, so both the shaped and the built-in bank
            // are published while audio runs.
            shaper.on = i % 3 != 2;
            shaper.rebuildAndPublish(engine.pendingBank, engine.ownBank);
            (void)shaper.getSettings();
        }
    };
    std::thread message(editor, 1);
    std::thread state(editor, 2);
    message.join();
    state.join();
    // The audio thread stops only after both editors finish, so it renders through all twelve
    // rebuilds.
    stop = true;
    audio.join();

    // Afterwards the engine plays what was published last.
    shaper.on = true;
    shaper.rebuildAndPublish(engine.pendingBank, engine.ownBank);
    std::vector<float> l(64), r(64);
    engine.render(l.data(), r.data(), 64);
    expectEveryOscillatorOn(engine, shaper.lastShaped);
}
