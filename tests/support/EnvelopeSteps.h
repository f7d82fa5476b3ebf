#pragma once
// ENV2's level in every sounding voice, read from its output after each 32-sample sub-block: the largest change
// from one sample to the next, across sub-blocks too. The level is the output divided by the envelope's depth
// factor, so that a matrix line on ENV2 AMT (which sets the depth block by block) does not count.
#include "Engine.h"

#include <algorithm>
#include <cmath>

namespace velmora::test {

// The envelope's own fastest move: the first sample of its 0.3125 ms glide (loop jumps, restarts) over a
// full-scale change, 1 - exp(-1 / (0.3125 ms * 48 kHz)).
inline constexpr float fastestEnvelopeStep = 0.0645f;

struct EnvelopeSteps {
    float last[dsp::maxVoices] = {};
    bool sounding[dsp::maxVoices] = {};
    float largest = 0.0f;

    // Call after every sub-block the engine renders (render 32 samples at a time).
    void take(const dsp::Engine& e)
    {
        for (int v = 0; v < dsp::maxVoices; ++v) {
            const dsp::Voice& voice = e.voices[v];
            const dsp::Envelope& env = voice.env2;
            const float depth = std::clamp((env.depth + env.depthOffset) * env.depthScale, -2.0f, 2.0f);
            if (!voice.active || std::fabs(depth) < 1e-3f || env.depth != env.depthTarget) {
                sounding[v] = false;
                continue;
            }
            float previous = sounding[v] ? last[v] : voice.env2Out[0] / depth;
            for (float out : voice.env2Out) {
                largest = std::max(largest, std::fabs(out / depth - previous));
                previous = out / depth;
            }
            last[v] = previous;
            sounding[v] = true;
        }
    }
};

} // namespace velmora::test
