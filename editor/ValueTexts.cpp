#include "ValueTexts.h"

#include "Chorus.h"
#include "Delay.h"
#include "Engine.h"
#include "Envelope.h"
#include "Reverb.h"
#include "VectorSection.h"
#include "WaveBank.h"
#include "filter/VoiceFilter.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int noiseValue = 95;
constexpr int firstWaveNumber = 32;

// Nearest integer, halves to even (the framework's rounding).
juce::String nearest(double x)
{
    return juce::String(juce::roundToInt(x));
}

} // namespace

juce::String formatVolumeDb(double v)
{
    const float g = velmora::dsp::volumeGain(static_cast<float>(v));
    if (g > 0.0f)
        return juce::String(20.0 * std::log10(static_cast<double>(g)), 1) + " dB";
    return "-inf dB";
}

juce::String formatWave(double v)
{
    const int n = static_cast<int>(v);
    if (n == noiseValue)
        return "127 NOISE";
    return juce::String(n + firstWaveNumber) + " " + velmora::dsp::waveName(n) + " "
           + juce::String(velmora::dsp::waveNumber(n));
}

juce::String formatSemitones(double v)
{
    return juce::String(static_cast<int>(v) - 24) + " st";
}

juce::String formatCents(double v)
{
    // The semitone's ratio minus one, as the engine's fine tune uses it.
    constexpr float semitoneStep = 0.059463095f;
    const float c = std::clamp(static_cast<float>(v), 0.0f, 1.0f);
    const float ratio = 1.0f + semitoneStep * c;
    return "+" + juce::String(1200.0 * std::log2(static_cast<double>(ratio)), 1) + " c";
}

juce::String formatVectorLoopMode(double v)
{
    static const char* const names[7] = {"OFF (hold P3)", "P0-P3", "P1-P3", "P2-P3",
                                         "PING P3-P0",    "PING P3-P1", "PING P3-P2"};
    return names[std::clamp(static_cast<int>(v), 0, 6)];
}

juce::String formatRepeat(double v)
{
    static constexpr int counts[8] = {-1, 1, 2, 3, 4, 5, 6, 7};
    const int n = counts[static_cast<int>(v) & 7];
    return n < 0 ? juce::String("inf") : juce::String(n);
}

juce::String formatVectorTime(double v)
{
    return nearest(velmora::dsp::vectorTimeMs(static_cast<float>(v))) + " ms";
}

juce::String formatMotionShape(double v)
{
    return velmora::dsp::motionShapeName(static_cast<int>(v));
}

juce::String formatMotionRate(double v)
{
    const float r = std::pow(500.0f, static_cast<float>(v)) * 0.02f;
    if (r < 1.0f)
        return juce::String(1.0f / r, 1) + " s/cycle";
    return juce::String(r, 2) + " Hz";
}

juce::String formatPercent(double v)
{
    return nearest(v * 100.0) + " %";
}

juce::String formatCutoffHz(double v)
{
    return nearest(velmora::dsp::filterCutoffHz(static_cast<float>(v))) + " Hz";
}

juce::String formatResonance(double v)
{
    return juce::String(velmora::dsp::filterResonance(static_cast<float>(v)), 2);
}

juce::String formatFilterType(double v)
{
    static const char* const names[4] = {"LADDER", "HP", "BP", "NOTCH"};
    return names[static_cast<int>(v) & 3];
}

juce::String formatEnvelopeLoopMode(double v)
{
    static const char* const names[7] = {"OFF (sustain L3)", "L0-L3", "L1-L3", "L2-L3",
                                         "PING L3-L0",       "PING L3-L1", "PING L3-L2"};
    return names[std::clamp(static_cast<int>(v), 0, 6)];
}

juce::String formatEnvelopeTime(double v)
{
    return nearest(velmora::dsp::envelopeTimeMs(static_cast<float>(v))) + " ms";
}

juce::String formatOnOff(double v)
{
    return v > 0.5 ? "ON" : "off";
}

juce::String formatChorusType(double v)
{
    return juce::String(velmora::dsp::chorusTypeIndex(static_cast<float>(v)) + 1) + " tap pair(s)";
}

juce::String formatChorusRate(double v)
{
    return juce::String(velmora::dsp::chorusRateHz(static_cast<float>(v)), 3) + " Hz";
}

juce::String formatChorusDepth(double v)
{
    return juce::String(velmora::dsp::chorusDepthAmount(static_cast<float>(v)), 3);
}

juce::String formatDelayTime(double v, bool synced)
{
    constexpr double shownTempoBpm = 120.0;
    return nearest(velmora::dsp::delayTimeMs(static_cast<float>(v), synced, shownTempoBpm)) + " ms";
}

juce::String formatReverbDecay(double v)
{
    return juce::String(velmora::dsp::reverbDecaySeconds(static_cast<float>(v)), 1) + " s";
}

juce::String formatPreDelay(double v)
{
    constexpr float maxPreDelayMs = 200.0f;
    return nearest(static_cast<float>(v) * maxPreDelayMs) + " ms";
}
