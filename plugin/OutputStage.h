#pragma once
// The two stages that run in place on the stereo output after the engine: a smoothed peak limiter with a soft clip,
// and the panic fade gate. Plain structures without the framework: they never allocate.
#include <atomic>

struct OutputLimiter {
    double attack = 0.05;     // one-pole coefficient while the gain falls
    double release = 0.0001;  // one-pole coefficient while the gain rises
    double gain = 1.0;        // 1 = no reduction

    // 0.5 ms attack, 200 ms release at the given rate; resets the gain.
    void prepare(double sampleRate);
    void process(float* left, float* right, int numSamples);
};

struct FadeGate {
    std::atomic<bool> request{false};  // a panic asked for a fade (message thread)
    std::atomic<bool> cancel{false};   // a note-on asked to end the fade (audio thread)
    double sampleRate = 44100.0;
    bool muting = false;               // fading out or holding silence
    float gain = 1.0f;
    int silentSamples = 0;             // samples of consecutive quiet blocks counted while fully muted
    int mutedSamples = 0;              // samples processed since the request

    // Only the rate: a fade in progress carries on across a prepare.
    void prepare(double newSampleRate) { sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0; }
    void process(float* left, float* right, int numSamples);
};

