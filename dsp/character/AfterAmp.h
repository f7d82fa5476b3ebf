#pragma once
// After the amplifier: growl level compensation and DIST, a hard clip run at 4x the sample rate.
#include <cstdint>

namespace velmora::dsp {

// The 21-tap oversampling low-pass, symmetric; its four phases sum to about 0.25 each.
inline constexpr double distFirTaps[21] = {
    0.00261530901, 0.00252459504, -0.00333421823, -0.0153444562, -0.0263660325, -0.0225179463,
    0.00939923074, 0.0714795821,  0.148742982,    0.213445174,   0.238711562,   0.213445174,
    0.148742982,   0.0714795821,  0.00939923074,  -0.0225179463, -0.0263660325, -0.0153444562,
    -0.00333421823, 0.00252459504, 0.00261530901 };

// DIST works on the post buffer times this scale (the ladder's scale) and clips at distClipLevel on it.
inline constexpr double distSignalScale = 0.236;
inline constexpr double distClipLevel = 0.15133795227097765;

double distGain (double amount);

// Loudness offset for growl: 1 / ((3 r^2 (1 - g) + 1) 2g + 1); 1 without growl.
double growlLevelCompensation (double resonance, double growl);

struct DistStage
{
    static constexpr int maxBlock = 64;

    double history[5] = {};   // last five gained inputs, newest first
    double ring[64] = {};     // last 32 clipped 4x samples, mirrored at +32 so any 32-window reads without wrap
    std::int32_t ringIndex = 0;
    double cachedAmount = -1.0;
    double mix = 0.0;
    double gain = 1.0;

    // n in 1..64; input and output on the distSignalScale scale.
    void processBlock (const double* in, double* out, int n, double amount);
    double processSample (double x, double amount);
    // Clears history and ring; keeps the cached amount, mix and gain.
    void reset();
};

// Building blocks of DistStage::processBlock, 16 input samples each.
// gained: the chunk's gained inputs, with the five before it readable at gained[-5..-1].
// phases[j]: phase j's 4x sequence at the chunk start; interpolate4x writes [0..15], decimate4x reads [-5..15].
void interpolate4x (const double* gained, double* const* phases);
void decimate4x (const double* const* phases, const double* dry, double* out, double mix);

} // namespace velmora::dsp
