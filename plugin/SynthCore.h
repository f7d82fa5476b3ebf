#pragma once
// One instance of the instrument: the engine, the output stages, the on-screen keyboard's state and MIDI learn.
// The processor drives it from the audio thread; the editor works on its members from the message thread.
#include "Engine.h"
#include "MidiLearn.h"
#include "OutputStage.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

class SynthCore {
public:
    // The wave shaper's state joins as the first member once the shaper exists.
    explicit SynthCore(bool isPlugin);
    ~SynthCore();
    SynthCore(const SynthCore&) = delete;
    SynthCore& operator=(const SynthCore&) = delete;

    // Audio thread only: one MIDI event, after the engine has rendered up to its position.
    void handleMidi(const juce::MidiMessage& message);

    // Message thread: sustain off, all notes off, then fade the output out until the tails have died.
    void panic();

    std::unique_ptr<velmora::dsp::Engine> engine;
    OutputLimiter limiter;
    FadeGate fadeGate;
    juce::MidiKeyboardState keyboardState;
    bool isPlugin;
    MidiLearn learn;
};
