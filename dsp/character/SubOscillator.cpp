#include "character/SubOscillator.h"

#include <cmath>

#include "character/CharacterStage.h"

namespace velmora::dsp {

double polyBlepResidual (double t, double dt)
{
    if (t < dt)
    {
        const double u = t / dt;
        return 2.0 * u - u * u - 1.0;
    }
    if (t > 1.0 - dt)
    {
        const double u = (t - 1.0) / dt;
        return u * u + 2.0 * u + 1.0;
    }
    return 0.0;
}

namespace {

// The pattern's value at phase t of counter step k, its steps smoothed across the wraps.
inline double bandLimitedStep (const std::int32_t* pattern, int k, double t, double dt)
{
    const double here = pattern[k];
    if (t > 1.0 - dt)
    {
        // The next wrap is close: approach the midpoint of this and the next step.
        double r;
        if (dt > t)
        {
            const double u = t / dt;
            r = 2.0 * u - u * u - 1.0;
        }
        else
        {
            const double u = (t - 1.0) / dt;
            r = u * u + 2.0 * u + 1.0;
        }
        return here + (pattern[(k + 1) & 3] - here) * 0.5 * r;
    }
    if (t < dt)
        return here + (here - pattern[(k + 3) & 3]) * 0.5 * polyBlepResidual (t, dt);
    return here;
}

} // namespace

void CharacterStage::addSubOscillator (float* filterInput, float osc1Hz)
{
    double dt = static_cast<double> (osc1Hz) * invSampleRate;
    // At or above the sample rate one wrap per sample no longer keeps the phase in 0..1 and the
    // residuals would grow without bound; the one-octave sub would sit above Nyquist anyway, so the
    // sub falls silent there while its phase and counter keep counting OSC 1's periods.
    const bool silent = ! (dt < 1.0);
    if (! (dt > 0.0))
        dt = 0.0;
    const double target = settings.sub;
    const int mode = settings.subOctave;

    for (int i = 0; i < blockSize; ++i)
    {
        smoothSub += (target - smoothSub) * smoothCoef;
        if (target <= 0.0 && smoothSub < 1e-6)
            smoothSub = 0.0;

        if (silent)
        {
            if (std::isfinite (dt))
            {
                subPhase += dt;
                const double wraps = std::floor (subPhase);
                subCounter = static_cast<std::int32_t> ((subCounter + static_cast<long long> (std::fmod (wraps, 4.0))) & 3);
                subPhase -= wraps;
            }
            continue;
        }

        subPhase += dt;
        if (subPhase >= 1.0)
        {
            subCounter = (subCounter + 1) & 3;
            subPhase -= 1.0;
        }

        double s;
        if (mode == 0)
            s = bandLimitedStep (subPatternOneOctave, subCounter, subPhase, dt);
        else if (mode == 1)
            s = bandLimitedStep (subPatternTwoOctaves, subCounter, subPhase, dt);
        else
            s = -0.72 * (0.902 * bandLimitedStep (subPatternOneOctave, subCounter, subPhase, dt)
                         + bandLimitedStep (subPatternTwoOctaves, subCounter, subPhase, dt));
        filterInput[i] += static_cast<float> (smoothSub * 0.75 * s);
    }
}

} // namespace velmora::dsp
