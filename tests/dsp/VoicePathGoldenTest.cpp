// Bit-exact fingerprints of the voice path: whole-engine renders of several sounds and note patterns,
// and per-component renders of the oscillator, envelope, main filter, amplifier and vector mixer.
// Speed work on these components must leave every output bit as it is; each case hashes the float
// bits of everything it rendered (64-bit FNV-1a) and compares with the hash recorded before.
// Every case runs on each vector path the machine has (baseline, AVX2, AVX-512).
//
// A deliberate change of the sound changes these hashes: run with VELMORA_PRINT_GOLDENS=1 to print
// the new values.
#include "Amplifier.h"
#include "Engine.h"
#include "support/Fingerprint.h"
#include "support/Rng.h"
#include "Envelope.h"
#include "Oscillator.h"
#include "VectorPath.h"
#include "VectorSection.h"
#include "WaveBank.h"
#include "filter/VoiceFilter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <xmmintrin.h>

using namespace velmora;
using namespace velmora::dsp;

using velmora::test::Fnv;
using velmora::test::renderInto;

using velmora::test::Rng;

namespace {

// Only whether the variable exists matters; any value, even an empty one, turns printing on.
bool printGoldens() { return std::getenv("VELMORA_PRINT_GOLDENS") != nullptr; }

// Runs body on every vector path this machine has and checks each result against the golden.
template <typename Body>
void expectGolden(const char* name, std::uint64_t golden, Body body)
{
    const VectorPath widest = widestVectorPath();
    const VectorPath saved = vectorPath();
    const char* pathNames[] = {"baseline", "avx2", "avx512"};
    // Paths are walked from 0 up to the widest one, so pathNames must follow the enum's order;
    // every path must produce the same hash as the single golden value.
    for (int path = 0; path <= static_cast<int>(widest); ++path) {
        setVectorPath(static_cast<VectorPath>(path));
        ASSERT_EQ(static_cast<int>(vectorPath()), path);
        // The body builds everything it renders afresh, so no state carries from one path to the
        // next.
        const std::uint64_t h = body();
        if (printGoldens())
            std::printf("GOLDEN %s %s 0x%016llxull\n", name, pathNames[path], static_cast<unsigned long long>(h));
        EXPECT_EQ(h, golden) << name << " (" << pathNames[path] << " path): got 0x" << std::hex << h;
    }
    // The previously selected path is restored, so later tests run on the path they expect.
    setVectorPath(saved);
}

// Sets the MXCSR flush-to-zero (0x8000) and denormals-are-zero (0x0040) bits for its lifetime and
// restores the saved register on destruction; flushing changes which tiny values survive, so the
// hashes depend on this mode.
class FlushDenormals {
public:
    FlushDenormals() : saved(_mm_getcsr()) { _mm_setcsr(saved | 0x8040); }
    ~FlushDenormals() { _mm_setcsr(saved); }

private:
    unsigned saved;
};

// ---- Whole engine ---------------------------------------------------------------------------------

struct EngineScript {
    // Each script pairs a setup that sets parameters on a fresh engine with a play routine that
    // sends notes and feeds every rendered sample to the hash.
    const char* name;
    std::uint64_t golden;
    void (*setup)(Engine&);
    void (*play)(Engine&, Fnv&);
};

// 32 notes spread over the keyboard: every interpolation kernel of the oscillator plays.
void heldChord(Engine& e, Fnv& h)
{
    // Because 7 and 96 share no factor, n × 7 mod 96 gives 32 different keys from 12 to 107;
    // velocities rise from 0.3 to 0.92.
    for (int n = 0; n < 32; ++n)
        e.noteOn(12 + (n * 7) % 96, 0.3f + 0.02f * static_cast<float>(n));
    renderInto(e, h, 24000);
    // Only the even-numbered notes are released, so 16 notes fade while 16 are still held.
    for (int n = 0; n < 32; n += 2)
        e.noteOff(12 + (n * 7) % 96);
    renderInto(e, h, 24000);
    e.allNotesOff();
    renderInto(e, h, 12000, 100);
}

// Short overlapping notes, more than there are voices, in odd host block sizes.
void staccato(Engine& e, Fnv& h)
{
    // A fixed seed keeps the draws the same on every run; adding, removing or reordering any draw
    // changes the golden.
    Rng r(99);
    for (int step = 0; step < 90; ++step) {
        const int key = 24 + r.below(80);
        e.noteOn(key, r.range(0.05f, 1.0f));
        renderInto(e, h, 300 + r.below(700), 1 + r.below(300));
        // The released key is drawn afresh, so it often names a key that is not sounding.
        if (r.below(3) == 0)
            e.noteOff(24 + r.below(80));
    }
    e.allNotesOff();
    renderInto(e, h, 20000);
}

// Leaves every parameter at the engine's default.
void defaultSound(Engine&) {}

void loopingEnvelopes(Engine& e)
{
    e.params.set(env1LoopMode, 3.0f);
    e.params.set(env1Repeat, 2.0f);
    e.params.set(env1T1, 0.05f);
    e.params.set(env1T2, 0.1f);
    e.params.set(env1T3, 0.08f);
    e.params.set(env1L0, 0.2f);
    e.params.set(env1L1, 1.0f);
    e.params.set(env1L2, 0.1f);
    e.params.set(env1L3, 0.7f);
    e.params.set(env2LoopMode, 6.0f);
    e.params.set(env2Repeat, 0.0f);
    e.params.set(env2T1, 0.02f);
    e.params.set(env2T2, 0.04f);
    e.params.set(env2T3, 0.06f);
    e.params.set(filterEnvAmount, 0.9f);
    e.params.set(filterRez, 0.85f);
    e.params.set(filterCut, 0.35f);
    e.params.set(vectorEnvOn, 1.0f);
    e.params.set(vectorLoopMode, 4.0f);
    e.params.set(vectorT1, 0.1f);
    e.params.set(vectorT2, 0.2f);
    e.params.set(vectorPX1, 1.0f);
    e.params.set(vectorPY2, 1.0f);
    // The four oscillators get waves 3, 26, 49 and 72.
    for (int k = 0; k < 4; ++k)
        e.params.set(osc1Wave + k, static_cast<float>(k * 23 + 3));
}

void filterTypes(Engine& e)
{
    e.params.set(filterRez, 1.0f);
    e.params.set(filterCut, 0.7f);
    e.params.set(osc1Wave, 95.0f);   // noise
    e.params.set(osc2Coarse, 12.0f);
    e.params.set(osc3Fine, 0.8f);
    e.params.set(osc4Coarse, 48.0f);
}

void filterTypesPlay(Engine& e, Fnv& h)
{
    for (int n = 0; n < 12; ++n)
        e.noteOn(30 + n * 5, 0.9f);
    for (int t = 0; t < 8; ++t) {
        // (t × 3) mod 4 steps through 0, 3, 2, 1 twice, so each type is reached twice while notes
        // are sounding, with the cutoff rising from 0.1 to 0.87.
        e.params.set(filterType, static_cast<float>((t * 3) % 4));
        e.params.set(filterCut, 0.1f + 0.11f * static_cast<float>(t));
        renderInto(e, h, 3000 + 97 * t);
    }
    e.allNotesOff();
    renderInto(e, h, 8000);
}

void glideMono(Engine& e)
{
    e.params.set(keyMode, 1.0f);
    e.params.set(glide, 0.6f);
    e.params.set(unisonVoices, 3.0f);
    e.params.set(unisonDetune, 0.4f);
    e.params.set(lfo1Rate, 0.7f);
    e.params.set(matrixMask1, 5.0f);
    e.params.set(matrixAmount1, 0.8f);
    e.params.set(filterCut, 0.95f);
}

void glidePlay(Engine& e, Fnv& h)
{
    // The list includes extreme keys, a repeated key and two adjacent keys.
    const int keys[] = {20, 96, 40, 41, 110, 5, 64, 64, 30};
    for (int k : keys) {
        e.noteOn(k, 0.7f);
        // The bend steps from -0.8 to 0.8 in 0.4 steps with k mod 5, and the mod wheel takes 0,
        // 0.5 or 1.
        e.pitchBend.store(static_cast<float>(k % 5) * 0.4f - 0.8f);
        e.modWheel.store(static_cast<float>(k % 3) * 0.5f);
        renderInto(e, h, 5000, 128);
    }
    e.allNotesOff();
    renderInto(e, h, 10000);
}

void lowCutoffHighResonance(Engine& e)
{
    e.params.set(filterCut, 0.05f);
    e.params.set(filterRez, 0.95f);
    e.params.set(filterEnvAmount, 1.0f);
    e.params.set(env1L4, 0.3f);
    e.params.set(env1T4, 0.9f);
}

// Setups and play routines are mixed: the same staccato pattern runs on the default sound and on
// the resonant sweep.
const EngineScript engineScripts[] = {
    {"engine default chord", 0xe5457f3c22110179ull, defaultSound, heldChord},
    {"engine default staccato", 0x566c7bc2a4c764e9ull, defaultSound, staccato},
    {"engine looping envelopes", 0x16836354983c8575ull, loopingEnvelopes, heldChord},
    {"engine filter types", 0xf658905c2e31a119ull, filterTypes, filterTypesPlay},
    {"engine glide mono", 0xe96b277fdf988664ull, glideMono, glidePlay},
    {"engine resonant sweep", 0x0cac6d37398aacb9ull, lowCutoffHighResonance, staccato},
};

// ---- Oscillator -----------------------------------------------------------------------------------

const WaveBank& bank()
{
    // The bank is built once, on first use, and shared by every oscillator case that follows.
    static const auto b = std::make_unique<WaveBank>();
    return *b;
}

std::uint64_t oscillatorRenders(int waveSet)
{
    Fnv h;
    // Pairs such as 127.99/128 and 687.99/688 probe both sides of each of those values; the zero,
    // negative, huge, infinite and NaN rates cover inputs outside the usual range.
    const float fixedHz[] = {0.0f, 1.0f, 20.0f, 100.0f, 127.99f, 128.0f, 200.0f, 257.99f, 258.0f, 300.0f,
                             343.99f, 344.0f, 500.0f, 687.99f, 688.0f, 1500.0f, 8000.0f, 23999.0f, 30000.0f,
                             48000.0f, 96001.0f, 1.0e6f, 3.0e9f, -100.0f, -2000.0f,
                             std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    const int waves[] = {0, 1, 2, 5, 11, 17, 23, 31, 40, 47, 55, 62, 70, 77, 84, 90, 94, 95, -1, 96};
    float out[blockSize];
    Rng r(1234u + static_cast<std::uint32_t>(waveSet));
    // Each set takes every fourth wave from its starting index, so four sets cover the 20 entries,
    // five waves each.
    for (int wi = waveSet; wi < static_cast<int>(std::size(waves)); wi += 4) {
        for (float hz : fixedHz) {
            Oscillator o;
            o.prepare(48000.0, &bank());
            o.wave = waves[wi];
            o.targetHz = hz;
            o.glidedHz = hz;
            o.phase = r.range(0.0f, 128.0f);
            for (int b = 0; b < 12; ++b) {
                o.render(out);
                h.floats(out, blockSize);
                // The phase is hashed after each block, so a change in how phase accumulates is
                // caught even when the samples round to the same values.
                h.f(o.phase);
            }
        }
        // Moving pitch: glide, pitch modulation in and out of range, bend.
        Oscillator o;
        o.prepare(44100.0, &bank());
        o.wave = waves[wi];
        o.glideCoefficient = 0.05f;
        // A new log-uniform target between 15 Hz and 12 kHz comes every 40 blocks; modulation is
        // off when b mod 7 is 0, wide at ±200 semitones when it is 5, and ±30 otherwise.
        for (int b = 0; b < 600; ++b) {
            if (b % 40 == 0)
                o.targetHz = std::exp(r.range(std::log(15.0f), std::log(12000.0f)));
            const int m = b % 7;
            o.pitchModSemitones = m == 0 ? 0.0f : m == 5 ? r.range(-200.0f, 200.0f) : r.range(-30.0f, 30.0f);
            o.bendRatio = r.range(0.8f, 1.25f);
            o.render(out);
            h.floats(out, blockSize);
            h.f(o.phase);
            h.f(o.outputHz);
        }
    }
    return h.h;
}

// Each interpolation kernel called directly at increments on and beyond its usual range.
std::uint64_t oscillatorKernels()
{
    Fnv h;
    float out[blockSize];
    Rng r(77);
    using Kernel = void (Oscillator::*)(const float*, float, float*);
    const Kernel kernels[] = {&Oscillator::renderSinSquaredKeepEdges, &Oscillator::renderSinSquared,
                              &Oscillator::renderSpline, &Oscillator::renderSplineHalf,
                              &Oscillator::renderSplineQuarter};
    // 16777216 is 2^24, where consecutive floats are 2 apart, so phase steps of that size lose
    // their fractional part.
    const float increments[] = {0.0f, 1e-7f, 0.001f, 0.3f, 1.0f, 1.4999f, 2.0f, 3.7f, 127.9f, 128.0f, 128.5f,
                                1000.0f, 16777216.0f, 3e9f, -0.7f, -300.0f,
                                std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                std::numeric_limits<float>::quiet_NaN()};
    for (const Kernel k : kernels) {
        for (float inc : increments) {
            for (int w : {0, 3, 29, 63, 94}) {
                Oscillator o;
                // The start values include one just under 128 and exactly 128; the last is random.
                const float starts[] = {0.0f, 127.99999f, 128.0f, 64.0f, r.range(0.0f, 128.0f)};
                for (float start : starts) {
                    o.phase = start;
                    for (int b = 0; b < 3; ++b) {
                        (o.*k)(bank().waves[w], inc, out);
                        h.floats(out, blockSize);
                        h.f(o.phase);
                    }
                }
            }
        }
        // Random increments, many blocks.
        Oscillator o;
        for (int b = 0; b < 400; ++b) {
            // One block in ten draws a large increment, up to 400.
            const float inc = r.uniform() < 0.1f ? r.range(0.0f, 400.0f) : r.range(0.0f, 12.0f);
            (o.*k)(bank().waves[r.below(95)], inc, out);
            h.floats(out, blockSize);
            h.f(o.phase);
        }
    }
    return h.h;
}

// ---- Envelope -------------------------------------------------------------------------------------

std::uint64_t envelopeRenders(int modeSet)
{
    Fnv h;
    Rng r(4242u + static_cast<std::uint32_t>(modeSet));
    float out[blockSize];
    // Set 0 runs the even loop modes 0, 2, 4, 6 and set 1 the odd ones 1, 3, 5.
    for (int mode = modeSet; mode < 7; mode += 2) {
        for (int repeat : {0, 1, 3, 7}) {
            for (int variant = 0; variant < 4; ++variant) {
                Envelope env;
                // Variant 3 runs at 96 kHz, variant 2 alternates levels between 0 and 1, and
                // variant 1 uses only short segment times of 1 to 3.
                env.prepare(variant == 3 ? 96000.0 : 48000.0);
                env.loopMode = mode;
                env.repeat = repeat;
                for (int i = 0; i < 5; ++i)
                    env.setLevel(i, variant == 2 ? (i % 2 == 0 ? 0.0f : 1.0f) : r.uniform());
                for (int i = 1; i <= 5; ++i)
                    env.setTime(i, variant == 1 ? r.range(1.0f, 3.0f) : r.range(1.0f, 60.0f));
                env.depthTarget = r.range(-1.5f, 2.5f);
                env.depthScale = r.range(0.5f, 1.5f);
                float gates[4] = {0.0f, 0.0f, 0.0f, 0.0f};
                bool on = false;
                for (int b = 0; b < 500; ++b) {
                    // Gate changes at block starts and inside blocks, with values in the hysteresis band.
                    if (r.below(40) == 0)
                        on = !on;
                    for (float& g : gates)
                        g = r.below(12) == 0 ? r.range(0.0f, 0.6f) : (on ? 0.9f : 0.0f);
                    if (r.below(30) == 0)
                        env.depthTarget = r.range(-2.5f, 2.5f);
                    if (r.below(50) == 0)
                        env.setLevel(r.below(5), r.uniform());
                    if (r.below(70) == 0)
                        env.setTime(1 + r.below(5), r.range(1.0f, 40.0f));
                    env.depthOffset = b % 3 == 0 ? r.range(-0.5f, 0.5f) : env.depthOffset;
                    // Blocks where b mod 11 is 5 pass no gate array at all.
                    env.process(b % 11 == 5 ? nullptr : gates, out);
                    h.floats(out, blockSize);
                    // The level, smoothed level, depth and counters are hashed alongside the
                    // output, so an internal change is caught even when the output is unchanged.
                    h.f(env.level);
                    h.f(env.smoothedLevel);
                    h.f(env.depth);
                    h.u32(static_cast<std::uint32_t>(env.state));
                    h.u32(static_cast<std::uint32_t>(env.repeatCount));
                    h.u32(static_cast<std::uint32_t>(env.sampleCount));
                }
            }
        }
    }
    return h.h;
}

// Long holds: sustained, finished and released envelopes over many blocks.
std::uint64_t envelopeHolds()
{
    Fnv h;
    float out[blockSize];
    const float gateOn[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    const float gateOff[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int mode = 0; mode < 7; ++mode) {
        for (int variant = 0; variant < 3; ++variant) {
            Envelope env;
            env.prepare(48000.0);
            env.loopMode = mode;
            env.repeat = variant;
            env.setLevel(0, 0.0f);
            env.setLevel(1, 1.0f);
            env.setLevel(2, 0.5f);
            env.setLevel(3, variant == 2 ? 0.0f : 0.6f);
            env.setLevel(4, variant == 1 ? 0.4f : 0.0f);
            env.setTime(1, 5.0f);
            env.setTime(2, 8.0f);
            env.setTime(3, 3.0f);
            env.setTime(4, 20.0f);
            for (int b = 0; b < 3000; ++b) {
                if (b == 700)
                    env.depthTarget = 0.5f;
                if (b == 1400)
                    env.depthOffset = -0.25f;
                // The gate is held on for 2000 blocks, off for 800, then on again, after the depth
                // target and offset have changed at blocks 700 and 1400.
                env.process(b < 2000 || b >= 2800 ? gateOn : gateOff, out);
                h.floats(out, blockSize);
                h.f(env.level);
                h.f(env.smoothedLevel);
                h.u32(static_cast<std::uint32_t>(env.state));
            }
        }
    }
    return h.h;
}

// ---- Main filter ----------------------------------------------------------------------------------

void randomFilter(VoiceFilter& f, Rng& r, double rate)
{
    f.prepare(rate);
    f.setCutoff(filterCutoffHz(r.uniform()));
    // The resonance knob reaches 1.1, past the top of the table, where it reads as the maximum.
    f.setResonance(filterResonance(r.uniform() * 1.1f));
    f.cutoffScale = r.range(0.25f, 4.0f);
    // One voice in three gets a random type; the rest start as low pass.
    f.setType(r.below(3) == 0 ? r.below(4) : VoiceFilter::lowPass, true);
    f.chaosScale = r.range(0.9, 1.0);
    // Ending with a note reset makes the first block take the cutoff at once.
    f.resetForNote();
}

// Batches of every size against the same voices run alone: inputs from quiet to loud, type changes
// with their crossfades, cutoff sweeps through every offset range.
std::uint64_t voiceFilterRenders(bool batched, int sizeSet)
{
    Fnv h;
    Rng r(555u + static_cast<std::uint32_t>(sizeSet));
    const int sizes[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32};
    float source[blockSize], offsets[blockSize];
    for (int si = sizeSet; si < static_cast<int>(std::size(sizes)); si += 2) {
        const int count = sizes[si];
        std::vector<VoiceFilter> filters(static_cast<size_t>(count));
        for (auto& f : filters)
            randomFilter(f, r, r.below(4) == 0 ? 96000.0 : 48000.0);
        std::vector<std::vector<float>> outs(static_cast<size_t>(count), std::vector<float>(blockSize));
        std::vector<float> amplitude(static_cast<size_t>(count));
        for (int b = 0; b < 160; ++b) {
            std::vector<VoiceFilter*> needed;
            std::vector<float*> neededOut;
            for (int v = 0; v < count; ++v) {
                VoiceFilter& f = filters[static_cast<size_t>(v)];
                if (b % 16 == 0)
                    amplitude[static_cast<size_t>(v)] = r.below(4) == 0 ? r.range(2.0f, 40.0f) : r.range(0.0f, 1.5f);
                if (r.below(60) == 0)
                    f.setType(r.below(4), false);
                if (r.below(25) == 0)
                    f.setCutoff(filterCutoffHz(r.uniform()));
                if (r.below(40) == 0)
                    f.setResonance(filterResonance(r.uniform()));
                const float a = amplitude[static_cast<size_t>(v)];
                for (int i = 0; i < blockSize; ++i) {
                    source[i] = r.range(-a, a);
                    offsets[i] = b % 8 == 3 ? r.range(-60.0f, 80.0f) : 0.0f;
                }
                // Every voice calls beginBlock first; only those that then report kernelNeeded
                // join the batch.
                f.beginBlock(source, offsets, b % 20 < 10 ? 0.0f : r.range(-24.0f, 36.0f));
                if (f.kernelNeeded) {
                    needed.push_back(&f);
                    neededOut.push_back(outs[static_cast<size_t>(v)].data());
                }
            }
            if (batched && !needed.empty())
                runVoiceFilterBatch(needed.data(), neededOut.data(), static_cast<int>(needed.size()));
            for (int v = 0; v < count; ++v) {
                VoiceFilter& f = filters[static_cast<size_t>(v)];
                float* out = outs[static_cast<size_t>(v)].data();
                // In the batched run the batch has already filtered these voices, so only the type
                // crossfade is left to apply; the unbatched run filters every voice itself.
                if (f.batchDone)
                    f.applyTypeCrossfade(out);
                else
                    f.processSingle(out);
                h.floats(out, blockSize);
                // The ladder feedback and effective cutoff are hashed too, so state that the
                // output does not yet show is still compared.
                h.d(f.ladderFeedback);
                h.d(f.effectiveCutoff);
            }
        }
    }
    return h.h;
}

// ---- Amplifier and vector mixer --------------------------------------------------------------------

std::uint64_t ampAndMixer()
{
    Fnv h;
    Rng r(31337);
    float sources[4][blockSize], input[blockSize], out[blockSize];
    for (int trial = 0; trial < 40; ++trial) {
        AmpStage amp;
        amp.prepare(trial % 3 == 0 ? 44100.0 : 48000.0);
        VectorMixer mixer;
        mixer.smoothing = r.range(0.05f, 1.0f);
        for (int k = 0; k < 4; ++k) {
            mixer.oscLevels[k] = r.range(0.0f, 1.2f);
            mixer.oscEnabled[k] = r.below(5) != 0;
        }
        mixer.gain = r.range(0.2f, 2.0f);
        for (int b = 0; b < 120; ++b) {
            for (auto& s : sources)
                for (float& x : s)
                    x = r.range(-1.0f, 1.0f);
            for (float& x : input)
                x = r.range(-2.0f, 2.0f) + (b < 60 ? 0.3f : -0.1f);
            AmpRouting routes[4];
            // The routing count cycles from 0 to 4.
            const int count = b % 5;
            for (int k = 0; k < count; ++k)
                routes[k] = AmpRouting{sources[k], r.range(-1.0f, 1.0f)};
            amp.setRoutings(routes, count);
            amp.process(input, out);
            h.floats(out, blockSize);
            h.f(amp.hpState);

            if (b % 10 == 0)
                mixer.setPosition(r.uniform(), r.uniform());
            // The third source is missing every 7th block, and every 13th block the mixer gets no
            // inputs at all.
            const float* inputs[4] = {sources[0], sources[1], b % 7 == 0 ? nullptr : sources[2], sources[3]};
            mixer.process(b % 13 == 0 ? nullptr : inputs, out);
            h.floats(out, blockSize);
            h.f(mixer.currentX);
            h.f(mixer.currentY);
        }
    }
    return h.h;
}

} // namespace

TEST(VoicePathGolden, EngineRenders)
{
    // Active for every engine render and every vector path below.
    FlushDenormals ftz;
    for (const EngineScript& s : engineScripts) {
        expectGolden(s.name, s.golden, [&] {
            auto e = std::make_unique<Engine>();
            s.setup(*e);
            Fnv h;
            s.play(*e, h);
            return h.h;
        });
    }
}

TEST(VoicePathGolden, Oscillator)
{
    const std::uint64_t golden[4] = {0x0548ecd3f2f47e4cull, 0x7a2cb39b065802bcull,
                                     0xa994e804abdafc3bull, 0x391527e34a76c6e1ull};
    for (int set = 0; set < 4; ++set)
        expectGolden(("oscillator waves " + std::to_string(set)).c_str(), golden[set],
                     [&] { return oscillatorRenders(set); });
    expectGolden("oscillator kernels", 0xc6c06c425ac2ffddull, [] { return oscillatorKernels(); });
}

TEST(VoicePathGolden, Envelope)
{
    expectGolden("envelope modes even", 0x0c8754a9fc59aca3ull, [] { return envelopeRenders(0); });
    expectGolden("envelope modes odd", 0x226848fe70973ce5ull, [] { return envelopeRenders(1); });
    expectGolden("envelope holds", 0xc82521cd8a535dfbull, [] { return envelopeHolds(); });
}

TEST(VoicePathGolden, VoiceFilter)
{
    // Batched and single runs share the same golden for each set, so batching must not change a
    // single bit.
    expectGolden("filter batched even", 0xb6a10444b56d9f8dull, [] { return voiceFilterRenders(true, 0); });
    expectGolden("filter batched odd", 0x4f5e37d0aac0b7dcull, [] { return voiceFilterRenders(true, 1); });
    expectGolden("filter single even", 0xb6a10444b56d9f8dull, [] { return voiceFilterRenders(false, 0); });
    expectGolden("filter single odd", 0x4f5e37d0aac0b7dcull, [] { return voiceFilterRenders(false, 1); });
}

TEST(VoicePathGolden, AmplifierAndMixer)
{
    expectGolden("amplifier and mixer", 0x5bfaca942126646aull, [] { return ampAndMixer(); });
}
