#pragma once
// One instance of the instrument: the engine, the output stages, the on-screen keyboard's state and MIDI learn.
// The processor drives it from the audio thread; the editor works on its members from the message thread.
#include "Engine.h"
#include "MidiLearn.h"
#include "OutputStage.h"
#include "WaveShaper.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

class SynthCore {
public:
    explicit SynthCore(bool isPlugin);
    ~SynthCore();
    SynthCore(const SynthCore&) = delete;
    SynthCore& operator=(const SynthCore&) = delete;

    // Audio thread only: one MIDI event, after the engine has rendered up to its position.
    void handleMidi(const juce::MidiMessage& message);

    // Message thread: sustain off, all notes off, then fade the output out until the tails have died.
    void panic();

    // Message thread or a host thread, never the audio thread: hands the engine the shaped bank when the shaper
    // is on, else the engine's own bank.
    void publishWaves();
    // After Engine::prepare, which points the oscillators back at the built-in bank: hands over again what was
    // published last (the shaped bank whenever the shaper is on).
    void republishWaves();

    velmora::dsp::WaveShaper shaper;
    std::unique_ptr<velmora::dsp::Engine> engine;
    OutputLimiter limiter;
    FadeGate fadeGate;
    juce::MidiKeyboardState keyboardState;
    bool isPlugin;
    MidiLearn learn;
};
