// Factory presets: every loaded sound against a table written independently from the sounds' description, the
// setters against the knob laws they invert, and every sound played as a held chord through the engine and the
// output limiter.
#include "FactoryPresets.h"
#include "OutputStage.h"

#include "Engine.h"
#include "Envelope.h"
#include "VectorSection.h"
#include "filter/VoiceFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

using namespace velmora;
using velmora::dsp::envelopeTimeMs;
using velmora::dsp::filterCutoffHz;
using velmora::dsp::vectorTimeMs;

namespace {

struct GoldenRow {
    std::string name;
    std::vector<float> values;
};

// tests/fixtures/factory_presets.csv: a header of identifiers, then one quoted name and 191 values per preset.
std::vector<std::string> goldenHeader;

std::vector<GoldenRow> readGolden()
{
    std::ifstream in(VELMORA_FIXTURE_DIR "/factory_presets.csv");
    std::vector<GoldenRow> rows;
    std::string line;
    if (!std::getline(in, line))
        return rows;
    goldenHeader.clear();
    std::stringstream header(line);
    for (std::string cell; std::getline(header, cell, ',');)
        goldenHeader.push_back(cell);
    while (std::getline(in, line)) {
        const size_t close = line.find('"', 1);
        if (line.empty() || line[0] != '"' || close == std::string::npos)
            continue;
        GoldenRow row;
        row.name = line.substr(1, close - 1);
        const char* p = line.c_str() + close + 1;
        while (*p == ',') {
            char* end = nullptr;
            row.values.push_back(std::strtof(p + 1, &end));
            p = end;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// The table is made in double and rounded once to float; the setters may round an intermediate differently.
bool closeEnough(float actual, float expected)
{
    return std::fabs(actual - expected) <= 2e-6f + 1e-6f * std::fabs(expected);
}

ParamValues loaded(int index)
{
    ParamStore store;
    loadFactoryPreset(store, index);
    return snapshotParams(store);
}

} // namespace

TEST(FactoryPresets, TablesHoldEveryPresetOnceInMenuOrder)
{
    const char* names[numFactoryPresets] = {
        "BASS  Analog Mono",      "BASS  Acid Bite",       "BASS  Digital FM",       "BASS  Sequencer Pulse",
        "BASS  Ladder Punch",     "BASS  Growl Reese",     "BASS  Vector Sub",       "BASS  Acid Ladder",
        "PAD   Evolving Vector",  "PAD   Digital Spectra", "PAD   Ensemble Strings", "PAD   Dark Abyss",
        "PAD   Vector Strings",   "PAD   String Machine",  "PAD   Ensemble Drift",   "LEAD  Piercing",
        "LEAD  Dynamic Vector",   "LEAD  Gritty Edge",     "LEAD  Expressive Solo",  "PLUCK Metallic",
        "BELL  Glass",            "BELL  FM Tine",         "PLUCK Percussive",       "TEXT  Ambient Drift",
        "TEXT  Rising Tide",      "TEXT  Unstable Machine", "TEXT  Experimental Grain", "HYBR  Morph Keys",
        "HYBR  Wave Sequence",    "HYBR  Cinematic Layer", "HYBR  Shimmer Motion",
    };
    for (int k = 0; k < numFactoryPresets; ++k) {
        EXPECT_STREQ(factoryPresets[k].name, names[k]) << k;
        EXPECT_NE(factoryPresets[k].build, nullptr) << k;
        EXPECT_STREQ(factoryLevels[k].name, names[k]) << k;
    }
    // Every effects row belongs to exactly one preset, and no preset has two.
    const char* withoutEffects[] = { "BASS  Ladder Punch", "BASS  Growl Reese", "BASS  Vector Sub",
                                     "BASS  Acid Ladder", "PAD   Vector Strings", "PAD   String Machine",
                                     "PAD   Ensemble Drift" };
    for (const char* name : names) {
        int rows = 0;
        for (const FactoryEffects& row : factoryEffects)
            rows += std::strcmp(row.name, name) == 0;
        const bool none = std::any_of(std::begin(withoutEffects), std::end(withoutEffects),
                                      [&](const char* n) { return std::strcmp(n, name) == 0; });
        EXPECT_EQ(rows, none ? 0 : 1) << name;
    }
}

TEST(FactoryPresets, EveryLoadedSoundMatchesTheIndependentTable)
{
    const std::vector<GoldenRow> golden = readGolden();
    ASSERT_EQ(golden.size(), static_cast<size_t>(numFactoryPresets)) << "fixture missing or short";
    ASSERT_EQ(goldenHeader.size(), static_cast<size_t>(numParams + 1));
    for (int i = 0; i < numParams; ++i)
        ASSERT_EQ(goldenHeader[static_cast<size_t>(i) + 1], paramTable[i].identifier) << i;

    float worst = 0.0f;
    for (int k = 0; k < numFactoryPresets; ++k) {
        const GoldenRow& row = golden[static_cast<size_t>(k)];
        ASSERT_EQ(row.values.size(), static_cast<size_t>(numParams)) << row.name;
        EXPECT_EQ(row.name, factoryPresets[k].name);
        const ParamValues values = loaded(k);
        for (int i = 0; i < numParams; ++i) {
            const float expected = row.values[static_cast<size_t>(i)];
            const float actual = values[static_cast<size_t>(i)];
            worst = std::max(worst, std::fabs(actual - expected));
            EXPECT_TRUE(closeEnough(actual, expected))
                << row.name << ": " << paramTable[i].identifier << " = " << actual << ", expected " << expected;
        }
    }
    std::printf("largest difference from the independent table: %g\n", static_cast<double>(worst));
}

TEST(FactoryPresets, LoadIsOneWholeSetWriteThatKeepsTheMasterEq)
{
    ParamStore store;
    // Everything away from its default first: the load must reset what the sound does not set.
    for (int i = 0; i < numParams; ++i) {
        const ParamInfo& row = paramTable[i];
        store.set(i, row.minimum + 0.37f * (row.maximum - row.minimum));
    }
    const ParamValues before = snapshotParams(store);
    const int versionBefore = store.version.load();

    loadFactoryPreset(store, 1); // "BASS  Acid Bite"

    EXPECT_EQ(store.writers.load(), 0);
    EXPECT_EQ(store.version.load(), versionBefore + 1);
    const ParamValues after = snapshotParams(store);
    const ParamValues fresh = loaded(1);
    for (int i = 0; i < numParams; ++i) {
        const float expected = isEqParam(i) ? before[static_cast<size_t>(i)] : fresh[static_cast<size_t>(i)];
        EXPECT_EQ(after[static_cast<size_t>(i)], expected) << paramTable[i].identifier;
    }
    EXPECT_EQ(store.get(volumeGeneral), 0.826f);
    // Its effects row: delay on with the right side 0.05 later, chorus stays off, one unison voice applies nothing.
    EXPECT_EQ(store.get(delayOn), 1.0f);
    EXPECT_EQ(store.get(delayDryWet), 0.18f);
    EXPECT_EQ(store.get(delayTimeL), 0.45f);
    EXPECT_FLOAT_EQ(store.get(delayTimeR), 0.5f);
    EXPECT_EQ(store.get(delayFeedbackL), 0.3f);
    EXPECT_EQ(store.get(delayFeedbackR), 0.3f);
    EXPECT_EQ(store.get(chorusOn), 0.0f);
    EXPECT_EQ(store.get(unisonVoices), 1.0f);
    EXPECT_EQ(store.get(drive), 0.6f);
}

TEST(FactoryPresets, EffectsRowsOnlySwitchOnAndLeaveMissingValues)
{
    const ParamValues ladder = loaded(4); // "BASS  Ladder Punch": no effects row
    for (Param p : { reverbMix, reverbSize, reverbDecay, reverbShimmer, chorusOn, chorusDryWet, delayOn, delayDryWet,
                     unisonVoices, unisonDetune, unisonSpread, vectorMotionOn, vectorMotionShape, vectorMotionRate,
                     vectorMotionDepth, drive })
        EXPECT_EQ(ladder[p], paramTable[p].defaultValue) << paramTable[p].identifier;

    const ParamValues evolving = loaded(8); // "PAD   Evolving Vector"
    EXPECT_EQ(evolving[vectorMotionOn], 1.0f);
    EXPECT_EQ(evolving[vectorMotionShape], 0.0f);
    EXPECT_EQ(evolving[vectorMotionRate], 0.25f);
    EXPECT_EQ(evolving[vectorMotionDepth], 0.35f);
    EXPECT_EQ(evolving[unisonVoices], 3.0f);
    EXPECT_EQ(evolving[unisonDetune], 0.25f);
    EXPECT_EQ(evolving[unisonSpread], 0.8f);

    // The build function's own reverb survives a row that does not mention it; delay on its own stays default.
    ParamStore store;
    store.set(reverbSize, 0.11f);
    store.set(chorusOn, 1.0f);
    applyFactoryEffects(store, "BASS  Sequencer Pulse");
    EXPECT_EQ(store.get(reverbMix), 0.12f);
    EXPECT_EQ(store.get(reverbSize), 0.11f);
    EXPECT_EQ(store.get(chorusOn), 1.0f);
    applyFactoryEffects(store, "no such preset");
    applyFactoryEffects(store, nullptr);
    EXPECT_EQ(store.get(reverbSize), 0.11f);
}

TEST(FactoryPresets, OscillatorPitchSplitsIntoCoarseAndUpwardFine)
{
    struct Case {
        int semitones;
        float cents;
        float coarse;
        double fineCents; // what the fine knob must add above the coarse step
    };
    const Case cases[] = { { -12, 0, 12, 0 },   { 0, 5, 24, 5 },    { 0, -4, 23, 96 },  { -24, 40, 0, 40 },
                           { 23, -35, 46, 65 }, { 30, 0, 48, 0 },   { -30, 0, 0, 0 },   { 12, 99.5f, 36, 99.5 } };
    for (const Case& c : cases) {
        ParamStore store;
        setOscillator(store, 2, 95, c.semitones, c.cents);
        EXPECT_EQ(store.get(osc3Wave), 95.0f);
        EXPECT_EQ(store.get(osc3Coarse), c.coarse) << c.semitones << " " << c.cents;
        const double expectedFine = (std::exp2(c.fineCents / 1200.0) - 1.0) / 0.059463095;
        EXPECT_NEAR(store.get(osc3Fine), expectedFine, 1e-6) << c.semitones << " " << c.cents;
        EXPECT_EQ(store.get(osc1Coarse), 24.0f); // other oscillators untouched
    }
    ParamStore store;
    setOscillator(store, 0, 15, 0, 5);
    EXPECT_NEAR(store.get(osc1Fine), 0.0486, 1e-4);
}

TEST(FactoryPresets, CutoffSetterLandsOnTheNearestStepOfTheLaw)
{
    const double ratio = std::log(1.084);
    int sweeps = 0;
    for (double hz = 15.38; hz < 20000.0; hz *= 1.0037) {
        ParamStore store;
        setFilter(store, 0, static_cast<float>(hz), 0.5f, 54.0f);
        const float knob = store.get(filterCut);
        const double exactStep = std::log(static_cast<double>(static_cast<float>(hz)) / 15.38) / ratio;
        const double landedStep = std::log(filterCutoffHz(knob) / 15.38) / ratio;
        if (exactStep <= 99.5)
            EXPECT_LE(std::fabs(landedStep - exactStep), 0.5 + 1e-4) << hz << " Hz landed on " << filterCutoffHz(knob);
        ++sweeps;
    }
    EXPECT_GT(sweeps, 1900);
    ParamStore store;
    setFilter(store, 0, 3200.0f, 0.32f, 30.0f);
    EXPECT_FLOAT_EQ(filterCutoffHz(store.get(filterCut)), static_cast<float>(15.38 * std::pow(1.084, 66)));
    EXPECT_FLOAT_EQ(store.get(filterEnvAmount), 30.0f / 108.0f);
    setFilter(store, 7, 1.0f, 3.0f, 500.0f);
    EXPECT_EQ(store.get(filterType), 3.0f);
    EXPECT_EQ(store.get(filterCut), 0.0f);
    EXPECT_EQ(store.get(filterRez), 1.0f);
    EXPECT_EQ(store.get(filterEnvAmount), 1.0f);
    setFilter(store, 1, 1.0e6f, 0.2f, 0.0f);
    EXPECT_EQ(store.get(filterCut), 1.0f);
}

TEST(FactoryPresets, TimeSettersRoundTripThroughTheirLaws)
{
    // The laws interpolate in float: a knob position is good to about 6e-8, i.e. 0.02 ms on the steepest segment.
    for (double ms = 11.0; ms <= 40000.0; ms *= 1.003) {
        const float knob = envelopeTimeToNormalised(static_cast<float>(ms));
        EXPECT_NEAR(envelopeTimeMs(knob), ms, 0.03 + 2e-6 * ms) << ms;
    }
    for (double ms = 0.5; ms <= 40525.0; ms *= 1.003) {
        const float knob = vectorTimeToNormalised(static_cast<float>(ms));
        EXPECT_NEAR(vectorTimeMs(knob), ms, 0.03 + 2e-6 * ms) << ms;
    }
    EXPECT_EQ(envelopeTimeToNormalised(2.0f), 0.0f);
    EXPECT_NEAR(envelopeTimeToNormalised(240.0f), (5.0 + 9.0 / 103.0) / 20.0, 1e-7);
    EXPECT_EQ(envelopeTimeToNormalised(40000.0f), 1.0f);
    EXPECT_EQ(envelopeTimeToNormalised(50000.0f), 1.0f);
    EXPECT_EQ(vectorTimeToNormalised(-5.0f), 0.0f);
    EXPECT_EQ(vectorTimeToNormalised(0.0f), 0.0f);
    EXPECT_EQ(vectorTimeToNormalised(1.0e6f), 1.0f);
    EXPECT_TRUE(std::isnan(envelopeTimeToNormalised(NAN)));

    // Both envelopes and the vector envelope take the release time twice, and NaN levels keep their value.
    ParamStore store;
    const float levels[5] = { 0.1f, NAN, 0.3f, 0.4f, 0.5f };
    const float times[4] = { 5.0f, 240.0f, 1000.0f, 3000.0f };
    setEnvelope(store, 2, levels, times, 9, 3);
    EXPECT_EQ(store.get(env2L0), 0.1f);
    EXPECT_EQ(store.get(env2L1), paramTable[env2L1].defaultValue);
    EXPECT_EQ(store.get(env2T4A), store.get(env2T4));
    EXPECT_EQ(store.get(env2LoopMode), 6.0f);
    EXPECT_EQ(store.get(env2Repeat), 3.0f);
    EXPECT_EQ(store.get(env1L4), paramTable[env1L4].defaultValue);
    const float points[10] = { 0, 0, 1, 0, 1, 1, 0, 1, 0.5f, 0.5f };
    setVectorEnvelope(store, points, times, 1, 3);
    EXPECT_EQ(store.get(vectorEnvOn), 1.0f);
    EXPECT_EQ(store.get(vectorPX2), 1.0f);
    EXPECT_EQ(store.get(vectorPY3), 1.0f);
    EXPECT_EQ(store.get(vectorT4A), store.get(vectorT4));
    EXPECT_NEAR(vectorTimeMs(store.get(vectorT4)), 3000.0, 0.01);
}

TEST(FactoryPresets, PansAndVibratoLines)
{
    ParamStore store;
    spreadVoicePans(store, 0.45f);
    EXPECT_EQ(store.get(voicePan1), 0.5f);
    float lo = 1.0f, hi = 0.0f;
    for (int i = 0; i < 32; ++i) {
        lo = std::min(lo, store.get(voicePan1 + i));
        hi = std::max(hi, store.get(voicePan1 + i));
    }
    EXPECT_GT(hi, 0.94f); // the golden angle reaches both sides
    EXPECT_LT(lo, 0.06f);

    store.set(lfo2Wave, 0.5f);
    store.set(lfo2Sync, 1.0f);
    setModWheelVibrato(store, 0.66f, 0.25f);
    EXPECT_EQ(store.get(lfo2Rate), 0.66f);
    EXPECT_EQ(store.get(lfo2Wave), 0.0f);
    EXPECT_EQ(store.get(lfo2Sync), 0.0f);
    EXPECT_EQ(store.get(matrixMask2), 15.0f);
    EXPECT_EQ(store.get(matrixAmount2), 0.0f);
    EXPECT_EQ(store.get(matrixMask8), 2048.0f);
    EXPECT_EQ(store.get(matrixAmount8), 0.25f);
}

namespace {

struct PlayMeasure {
    double loudestDb = -200.0; // RMS of the loudest 400 ms window (100 ms hop), both channels
    double holdDb = -200.0;    // RMS from 0.5 s to the end of the 3 s hold
    double enginePeak = 0.0;   // before the limiter
    double outputPeak = 0.0;   // after the limiter
    bool finite = true;
};

double toDb(double meanSquare) { return 10.0 * std::log10(std::max(meanSquare, 1e-30)); }

// Holds the keys for 3 s at velocity 100, the way the processor plays it: engine, then the output limiter.
PlayMeasure play(int preset, std::initializer_list<int> keys)
{
    constexpr double rate = 48000.0;
    constexpr int block = 240; // 5 ms
    constexpr int holdBlocks = 600;
    constexpr int windowBlocks = 80;
    constexpr int hopBlocks = 20;
    constexpr int skipBlocks = 100;
    auto engine = std::make_unique<dsp::Engine>();
    loadFactoryPreset(engine->params, preset);
    engine->prepare(rate);
    OutputLimiter limiter;
    limiter.prepare(rate);
    for (int key : keys)
        engine->noteOn(key, 100.0f / 127.0f);

    PlayMeasure m;
    std::vector<double> blockEnergy;
    float left[block], right[block];
    for (int b = 0; b < holdBlocks; ++b) {
        engine->render(left, right, block);
        double energy = 0.0;
        for (int i = 0; i < block; ++i) {
            m.finite = m.finite && std::isfinite(left[i]) && std::isfinite(right[i]);
            m.enginePeak = std::max({ m.enginePeak, std::fabs(static_cast<double>(left[i])),
                                      std::fabs(static_cast<double>(right[i])) });
            energy += static_cast<double>(left[i]) * left[i] + static_cast<double>(right[i]) * right[i];
        }
        blockEnergy.push_back(energy);
        limiter.process(left, right, block);
        for (int i = 0; i < block; ++i)
            m.outputPeak = std::max({ m.outputPeak, std::fabs(static_cast<double>(left[i])),
                                      std::fabs(static_cast<double>(right[i])) });
    }
    double hold = 0.0;
    for (int b = skipBlocks; b < holdBlocks; ++b)
        hold += blockEnergy[static_cast<size_t>(b)];
    m.holdDb = toDb(hold / (2.0 * block * (holdBlocks - skipBlocks)));
    for (int start = 0; start + windowBlocks <= holdBlocks; start += hopBlocks) {
        double window = 0.0;
        for (int b = start; b < start + windowBlocks; ++b)
            window += blockEnergy[static_cast<size_t>(b)];
        m.loudestDb = std::max(m.loudestDb, toDb(window / (2.0 * block * windowBlocks)));
    }
    return m;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

TEST(FactoryPresets, EverySoundPlaysCleanlyAtItsLevel)
{
    std::vector<double> chordDb, noteDb;
    std::printf("%-26s %28s | %s\n", "", "held chord C3 G3 C4 E4", "single note C3");
    std::printf("%-26s %8s %8s %6s %6s | %8s %6s %6s\n", "preset", "loudest", "hold", "engine", "output", "loudest",
                "engine", "output");
    for (int k = 0; k < numFactoryPresets; ++k) {
        const char* name = factoryPresets[k].name;
        const PlayMeasure chord = play(k, { 48, 55, 60, 64 });
        const PlayMeasure note = play(k, { 48 });
        std::printf("%-26s %8.1f %8.1f %6.3f %6.3f | %8.1f %6.3f %6.3f\n", name, chord.loudestDb, chord.holdDb,
                    chord.enginePeak, chord.outputPeak, note.loudestDb, note.enginePeak, note.outputPeak);
        EXPECT_TRUE(chord.finite && note.finite) << name;
        EXPECT_GT(chord.loudestDb, -40.0) << name;
        EXPECT_GT(chord.holdDb, -60.0) << name;   // still sounding while held, plucks included
        EXPECT_LT(chord.outputPeak, 0.989) << name;
        EXPECT_LT(note.outputPeak, 0.989) << name;
        chordDb.push_back(chord.loudestDb);
        noteDb.push_back(note.loudestDb);
    }
    // The level table evens the sounds out: held chords land within a few dB of each other (the loud outliers are
    // bass and lead sounds made for single lines, whose chords the limiter then holds back).
    const double chordMedian = median(chordDb), noteMedian = median(noteDb);
    std::printf("median loudest window: chord %.1f dBFS, single note %.1f dBFS\n", chordMedian, noteMedian);
    for (int k = 0; k < numFactoryPresets; ++k) {
        EXPECT_NEAR(chordDb[static_cast<size_t>(k)], chordMedian, 7.0) << factoryPresets[k].name;
        EXPECT_NEAR(noteDb[static_cast<size_t>(k)], noteMedian, 9.0) << factoryPresets[k].name;
    }
}

// ---- The release of the vector sounds ------------------------------------------------------------------------------
// Sounds whose VEC A / VEC B modulation is not zero when the key goes up ("BELL  Glass": VELOCITY -> VEC A) must release
// from where they were: the vector mix may not jump at the note-off, which would click and change the timbre at once.

namespace {

constexpr double releaseRate = 48000.0;
constexpr int releaseAt = 48000; // the keys are held 1 s

int presetIndex(const char* name)
{
    for (int k = 0; k < numFactoryPresets; ++k)
        if (std::strcmp(factoryPresets[k].name, name) == 0)
            return k;
    return -1;
}

// The voices of a sound (no limiter): the keys held 1 s at velocity 100, released, then 250 ms of the release. The
// sound's chorus, delay and reverb are switched off: their tails would blur what the voices do at the note-off.
struct Rendered {
    std::vector<float> left, right;
};

Rendered renderRelease(int preset, const std::vector<int>& keys)
{
    constexpr int block = 240;
    auto engine = std::make_unique<dsp::Engine>();
    loadFactoryPreset(engine->params, preset);
    engine->params.set(chorusOn, 0.0f);
    engine->params.set(delayOn, 0.0f);
    engine->params.set(reverbMix, 0.0f);
    engine->prepare(releaseRate);
    for (int key : keys)
        engine->noteOn(key, 100.0f / 127.0f);
    Rendered r;
    float left[block], right[block];
    for (int done = 0; done < releaseAt + 12000; done += block) {
        if (done == releaseAt)
            for (int key : keys)
                engine->noteOff(key);
        engine->render(left, right, block);
        r.left.insert(r.left.end(), left, left + block);
        r.right.insert(r.right.end(), right, right + block);
    }
    return r;
}

// The largest step beyond the local slope among the samples in [from, to), in either channel: how much the step
// into a sample differs from the step into the one before it (the second difference). A smooth signal keeps it small
// however steep it is; a jump in the signal shows in full.
double largestJump(const Rendered& r, int from, int to)
{
    double jump = 0.0;
    for (const auto* ch : { &r.left, &r.right }) {
        const std::vector<float>& x = *ch;
        for (int i = from; i < to; ++i) {
            const size_t n = static_cast<size_t>(i);
            const double slopeIn = static_cast<double>(x[n]) - x[n - 1];
            const double slopeBefore = static_cast<double>(x[n - 1]) - x[n - 2];
            jump = std::max(jump, std::fabs(slopeIn - slopeBefore));
        }
    }
    return jump;
}

// Amplitude of the sine at hz in the n samples from `from` (Hann window), the louder of the two channels.
double partialLevel(const Rendered& r, int from, int n, double hz)
{
    double level = 0.0;
    for (const auto* ch : { &r.left, &r.right }) {
        double re = 0.0, im = 0.0, windowSum = 0.0;
        for (int i = 0; i < n; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / n);
            const double phase = 2.0 * std::numbers::pi * hz * (from + i) / releaseRate;
            const double v = w * (*ch)[static_cast<size_t>(from + i)];
            re += v * std::cos(phase);
            im -= v * std::sin(phase);
            windowSum += w;
        }
        level = std::max(level, 2.0 * std::sqrt(re * re + im * im) / windowSum);
    }
    return level;
}

struct ReleaseCase {
    const char* preset;
    std::vector<int> keys;
    std::vector<double> oscillatorSemitones; // where each oscillator's fundamental sits above the key
};

} // namespace

TEST(FactoryPresets, VectorSoundsReleaseWithoutAJumpInTheMix)
{
    const ReleaseCase cases[] = {
        { "BELL  Glass", { 60 }, { 0.0, 12.0, 19.02, 24.48 } },
        { "BELL  Glass", { 36 }, { 0.0, 12.0, 19.02, 24.48 } },
        { "BELL  Glass", { 60, 64, 67 }, { 0.0, 12.0, 19.02, 24.48 } },
        { "BELL  FM Tine", { 60 }, { -12.0, 0.0, 12.03 } },
    };
    constexpr int window = 2400;  // 50 ms
    constexpr int settle = 480;   // the mixer's glide to a new position is over within 10 ms
    for (const ReleaseCase& c : cases) {
        const int preset = presetIndex(c.preset);
        ASSERT_GE(preset, 0) << c.preset;
        SCOPED_TRACE(testing::Message() << c.preset << " key " << c.keys.front() << " (" << c.keys.size() << " keys)");
        const Rendered r = renderRelease(preset, c.keys);

        // No step at the note-off beyond what the sound does on its own in the 50 ms before it.
        const double before = largestJump(r, releaseAt - window, releaseAt);
        const double after = largestJump(r, releaseAt, releaseAt + window);
        std::printf("%-14s key %d x%zu: largest step beyond the slope %.5f before, %.5f after the release (%.2fx)\n",
                    c.preset, c.keys.front(), c.keys.size(), before, after, after / before);
        EXPECT_LT(after, 1.5 * before);

        // The strongest partials go on across the release: the level in the 50 ms before it against the 50 ms
        // after the mixer has settled.
        struct Partial {
            double hz, before, after;
        };
        std::vector<Partial> partials;
        double strongest = 0.0;
        for (int key : c.keys)
            for (double semitones : c.oscillatorSemitones) {
                const double hz = 440.0 * std::pow(2.0, (key - 69 + semitones) / 12.0);
                const Partial p { hz, partialLevel(r, releaseAt - window, window, hz),
                                  partialLevel(r, releaseAt + settle, window, hz) };
                strongest = std::max({ strongest, p.before, p.after });
                partials.push_back(p);
            }
        // The release itself may make the whole sound softer; the balance of its partials must stay.
        double energyBefore = 0.0, energyAfter = 0.0;
        std::erase_if(partials, [&](const Partial& p) { return std::max(p.before, p.after) < 0.1 * strongest; });
        for (const Partial& p : partials) {
            energyBefore += p.before * p.before;
            energyAfter += p.after * p.after;
        }
        const double overallDb = 10.0 * std::log10(energyAfter / energyBefore);
        std::printf("  partials within 20 dB of the strongest, together %+.1f dB:\n", overallDb);
        for (const Partial& p : partials) {
            const double changeDb = 20.0 * std::log10(p.after / p.before);
            std::printf("  %7.1f Hz: %.4f -> %.4f (%+.1f dB)\n", p.hz, p.before, p.after, changeDb);
            EXPECT_LT(std::fabs(changeDb - overallDb), 2.0) << p.hz << " Hz";
        }
        EXPECT_GT(overallDb, -6.0);
    }
}
