#pragma once
// Harmonic recipes of the named waves (SOFT, BRIGHT, METAL, EXPERIMENT).
#include <array>

namespace velmora::dsp {

// Entry h (1..63) is the sine amplitude of harmonic h, entry 64 + h its cosine amplitude; 0 and 64 stay 0.
using HarmonicSpectrum = std::array<double, 128>;

// One cycle of a waveform, t in [0, 1).
using WaveShapeFunction = double (*)(double t);

// Fourier analysis of a shape over 8192 midpoints up to harmonic `count`, with a sixth-order roll-off around 48.
HarmonicSpectrum shapeSpectrum(WaveShapeFunction shape, int count);

// Recipe index = the named wave's number - 1; any index out of range selects the category's last recipe.
HarmonicSpectrum softWaveSpectrum(int recipe);
HarmonicSpectrum brightWaveSpectrum(int recipe);
HarmonicSpectrum metalWaveSpectrum(int recipe);
HarmonicSpectrum experimentWaveSpectrum(int recipe);

// The analysed shapes.
double steppedSine(double t);
double phaseMod7(double t);
double phaseMod3(double t);
double phaseMod5(double t);
double syncSaw(double t);
double phaseDistortedCosine(double t);
double foldedSine(double t);
double grayCodeSteps(double t);
double tanhSine(double t);
double decayingSine(double t);

} // namespace velmora::dsp
