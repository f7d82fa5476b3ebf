#pragma once
// The host's bypass, heard: the output fades out when the host bypasses the instrument and fades back in when the
// bypass ends, while the synth keeps playing the MIDI underneath. Runs last on the block, after the limiter and the
// fade gate. Plain C++ without the framework: it never allocates.
#include <cstdint>

class BypassFade {
public:
    // 20 ms from full level to silence and back. Musicians bypass an instrument while it plays, to compare; a cut
    // clicks, and a fade much shorter than a low note's period (25 ms at 40 Hz) still thumps on a bass. Much longer
    // and the switch no longer sounds at once: 20 ms is heard as instant, and half the level is gone after 10 ms.
    static constexpr double fadeSeconds = 0.02;

    // The fade's length at this rate. The next block starts where the host's bypass stands, without a fade.
    void prepare(double sampleRate);

    // In place on the block the engine has just rendered (left, and right unless null; neither when the host gave
    // no channels, and then only the time moves on). bypassed: which of its two process calls the host made.
    // soundLoads: the synth core's count of sounds loaded; after a load (the host's state among them), a bypassed
    // block starts silent at once, since a state that holds the bypass must not let the loaded sound through.
    void process(float* left, float* right, int numSamples, bool bypassed, uint32_t soundLoads);

    // The gain the next sample gets, 0..1.
    float gain() const;

private:
    float position = 1.0f;    // 0 silent .. 1 full; moves by step per sample, the gain is a smooth curve of it
    float step = 1.0f / 960.0f;
    bool settle = true;       // the next block takes the bypass as it stands
    uint32_t loadsSeen = 0;
};
