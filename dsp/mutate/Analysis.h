#pragma once
// Measures of one rendered MUTATE test note: level, clipping, envelope shape, spectrum, movement,
// roughness, peak density and stereo width.
#include <vector>

namespace velmora::dsp::mutate {

struct Features {
    double peak = 0.0;
    double rms = 0.0;
    double clipFraction = 0.0;
    double frameCount = 0.0;
    double attackTime = 1.0;      // s
    double length = 0.0;          // s
    double releaseDrop = 99.0;    // dB
    double sustainLevel = 0.0;
    double centroid = 0.0;        // Hz
    double flatness = 0.0;
    double flux = 0.0;
    double levelWobble = 0.0;
    double roughness = 0.0;
    double punchScore = 0.0;
    double dirtScore = 0.0;
    double moveScore = 0.0;
    double transientDb = 0.0;
    double width = 0.0;
    double sideDb = 0.0;
    double lowSideRatio = 0.0;
    bool stereoValid = false;
    bool silent = true;
};

// Analysis of the mid signal of a render whose note starts at 0.05 s and is released at 0.75 s.
Features analyse(const std::vector<float>& mid, double sampleRate);

// Adds width, sideDb and lowSideRatio from the mid and side signals.
void analyseStereo(Features& features, const std::vector<float>& mid, const std::vector<float>& side,
                   double sampleRate);

// In-place forward complex FFT, unscaled; both vectors of the same power-of-two length.
void fft(std::vector<double>& re, std::vector<double>& im);

// Periodic Hann window of length n, cached for the life of the process.
const std::vector<float>& hannWindow(int length);

} // namespace velmora::dsp::mutate
