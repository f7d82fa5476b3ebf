/*
 * Times the per-voice modulation pieces at 48 kHz: a looping envelope, an envelope that was never
 * set up, and the vector envelope feeding the mixer, each counted per 32-sample voice block. The
 * two LFOs and MOTION are global, so their benchmarks report only time per update, without the
 * per-voice-sample counter.
 */
#include "Envelope.h"
#include "Lfo.h"
#include "Params.h"
#include "VectorSection.h"

#include <benchmark/benchmark.h>

using namespace velmora::dsp;

namespace {

// One iteration is one voice's 32-sample block.
void perVoiceSample(benchmark::State& state)
{
    // Each iteration is 32 voice-samples; the inverted rate gives the time per voice-sample.
    state.counters["ns_per_voice_sample"] = benchmark::Counter(
        double(state.iterations()) * 32.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A looping envelope keeps running segments, the costliest steady state.
void BM_EnvelopeLooping(benchmark::State& state)
{
    Envelope env;
    env.prepare(48000.0);
    // Five levels with four equal segment times; loop mode 4 keeps the envelope cycling through
    // its segments.
    const float levels[5] = {0.0f, 1.0f, 0.3f, 0.7f, 0.0f};
    for (int m = 0; m < 5; ++m) env.setLevel(m, levels[m]);
    for (int m = 1; m <= 4; ++m) env.setTime(m, 3.0f);
    env.loopMode = 4;
    // All four gates stay high, so the envelope never sees a release.
    const float gates[4] = {1, 1, 1, 1};
    float out[32];
    for (auto _ : state) {
        env.process(gates, out);
        benchmark::DoNotOptimize(out);
    }
    perVoiceSample(state);
}
BENCHMARK(BM_EnvelopeLooping);

void BM_EnvelopeFinished(benchmark::State& state)
{
    Envelope env;
    env.prepare(48000.0);
    float out[32];
    for (auto _ : state) {
        // A default envelope with no levels or times set and null gates, the state a finished
        // voice is left in.
        env.process(nullptr, out);
        benchmark::DoNotOptimize(out);
    }
    perVoiceSample(state);
}
BENCHMARK(BM_EnvelopeFinished);

// Vector envelope, modulation and mixer: the whole per-voice vector step.
void BM_VectorSection(benchmark::State& state)
{
    VectorEnvelope env;
    env.enabled = true;
    env.loopMode = 4;
    for (int k = 0; k < 5; ++k) {
        // Points run diagonally from (0, 1) to (0.8, 0.2).
        env.pointX[k] = 0.2f * k;
        env.pointY[k] = 1.0f - 0.2f * k;
        env.timesMs[k] = 20.0f;
    }
    VectorMixer mixer;
    float osc[4][32] = {};
    const float* in[4] = {osc[0], osc[1], osc[2], osc[3]};
    const float gates[4] = {1, 1, 1, 1};
    float out[32];
    for (auto _ : state) {
        env.process(gates);
        env.addModulation(0.01f, -0.01f);
        mixer.setPosition(env.x, env.y);
        mixer.process(in, out);
        benchmark::DoNotOptimize(out);
    }
    perVoiceSample(state);
}
BENCHMARK(BM_VectorSection);

// Per sub-block: the two LFOs and MOTION are global, not per voice.
void BM_LfoSubBlock(benchmark::State& state)
{
    Lfo lfo;
    lfo.prepare(48000.0);
    lfo.setRate(0.6f);
    lfo.setWave(0.0f);
    lfo.amplitude = 1.0f;
    for (auto _ : state) {
        lfo.process(0.0f, 0.0f);
        benchmark::DoNotOptimize(lfo.output);
    }
}
BENCHMARK(BM_LfoSubBlock);

void BM_MotionSubBlock(benchmark::State& state)
{
    MotionState motion;
    // Every parameter is zero except the four MOTION ones set below.
    float params[velmora::numParams] = {};
    params[velmora::vectorMotionOn] = 1.0f;
    params[velmora::vectorMotionShape] = 8.0f;   // SPIRAL: the most trigonometry
    params[velmora::vectorMotionRate] = 0.5f;
    params[velmora::vectorMotionDepth] = 0.5f;
    for (auto _ : state)
        benchmark::DoNotOptimize(motion.update(params, 48000.0));
}
BENCHMARK(BM_MotionSubBlock);

}  // namespace
