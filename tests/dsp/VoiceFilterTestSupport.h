#pragma once
// Small helpers shared by the voice filter tests: a prepared filter, a block driver that follows the
// voice's calling order, and a single-bin tone measurement.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "Block.h"
#include "filter/VoiceFilter.h"

namespace velmora::dsp::testing {

inline VoiceFilter makeFilter(double sampleRate, std::int32_t type, float cutoffHz, float resonance)
{
    VoiceFilter f;
    f.prepare(sampleRate);
    f.setType(type, true);
    f.setCutoff(cutoffHz);
    f.setResonance(resonance);
    return f;
}

// One block in the voice's order: beginBlock, then the single-voice path (which also crossfades).
inline void runBlock(VoiceFilter& f, const float* in, float* out, float offsetSemitones = 0.0f)
{
    float offsets[blockSize] = {};
    f.beginBlock(in, offsets, offsetSemitones);
    f.processSingle(out);
}

// Runs a whole signal through the filter block by block (length rounded down to whole blocks).
inline std::vector<float> runSignal(VoiceFilter& f, const std::vector<float>& in)
{
    std::vector<float> out(in.size());
    for (std::size_t b = 0; b + blockSize <= in.size(); b += blockSize)
        runBlock(f, in.data() + b, out.data() + b);
    return out;
}

inline std::vector<float> sine(double hz, double sampleRate, double seconds, float amplitude)
{
    const auto n = static_cast<std::size_t>(seconds * sampleRate) / blockSize * blockSize;
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / sampleRate));
    return s;
}

inline std::vector<float> noise(double sampleRate, double seconds, float amplitude, unsigned seed)
{
    const auto n = static_cast<std::size_t>(seconds * sampleRate) / blockSize * blockSize;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> s(n);
    for (float& x : s)
        x = dist(rng);
    return s;
}

// Amplitude of the component at hz in y[from..], by correlation over whole periods where possible.
inline double toneAmplitude(const std::vector<float>& y, double hz, double sampleRate, std::size_t from)
{
    double re = 0.0, im = 0.0;
    const std::size_t n = y.size() - from;
    for (std::size_t i = from; i < y.size(); ++i) {
        const double ph = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / sampleRate;
        re += y[i] * std::cos(ph);
        im += y[i] * std::sin(ph);
    }
    return 2.0 * std::sqrt(re * re + im * im) / static_cast<double>(n);
}

// Steady-state gain of a fresh filter at hz, in dB (0.5 s of settling, 0.5 s measured).
inline double gainDb(double sampleRate, std::int32_t type, float cutoffHz, float resonance, double hz,
                     float amplitude = 0.05f)
{
    VoiceFilter f = makeFilter(sampleRate, type, cutoffHz, resonance);
    const auto in = sine(hz, sampleRate, 1.0, amplitude);
    const auto out = runSignal(f, in);
    return 20.0 * std::log10(toneAmplitude(out, hz, sampleRate, in.size() / 2) / amplitude);
}

} // namespace velmora::dsp::testing
