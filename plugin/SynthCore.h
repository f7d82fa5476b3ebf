#pragma once
// One instance of the instrument: the engine, the output stages, the on-screen keyboard's state and MIDI learn.
// The processor drives it from the audio thread; the editor works on its members from the message thread.
#include "Engine.h"
#include "MidiLearn.h"
#include "NotePairing.h"
#include "OutputStage.h"
#include "WaveShaper.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class SynthCore {
public:
    explicit SynthCore(bool isPlugin);
    ~SynthCore();
    SynthCore(const SynthCore&) = delete;
    SynthCore& operator=(const SynthCore&) = delete;

    // Audio thread only: one MIDI event, after the engine has rendered up to its position.
    void handleMidi(const juce::MidiMessage& message);
    // Audio thread only: one event of the host's block, in the host's order, after the engine has rendered up to its
    // position. A note-off whose key is not down waits for a note-on of its key at the same position (NotePairing),
    // so endOfPosition must come before the engine renders past that position.
    void handleHostMidi(const juce::MidiMessage& message);
    // Audio thread only: the note-offs that waited at the position just handled and met no note-on of their key.
    void endOfPosition();
    // Processing (re)starts with every key up: the engine's prepare has silenced every note.
    void resetKeys() { notePairing.reset(); }

    // Message thread: sustain off, all notes off, then fade the output out until the tails have died.
    void panic();

    // Message thread or a host thread, never the audio thread: hands the engine the shaped bank when the shaper
    // is on, else the engine's own bank.
    void publishWaves();
    // After Engine::prepare, which points the oscillators back at the built-in bank: hands over again what was
    // published last (the shaped bank whenever the shaper is on).
    void republishWaves();

    // Loading another sound as a whole (a host state, a factory or user preset): load writes the store and answers
    // whether it did. Knob moves, automation, MIDI learn, UNDO, RESET and MUTATE results edit the sound in place
    // and do not count as loads.
    bool loadSound(const std::function<bool()>& load);
    // How many sounds have been loaded so far.
    uint32_t soundLoads() const { return loads.load(); }
    // The values as one whole-set write (master EQ left alone), unless a sound was loaded since soundLoads()
    // answered loadsBefore: a result worked out from an older sound must not replace a newer one. Answers whether
    // it wrote.
    bool restoreUnlessLoadedSince(uint32_t loadsBefore, const velmora::ParamValues& values);

    velmora::dsp::WaveShaper shaper;
    std::unique_ptr<velmora::dsp::Engine> engine;
    OutputLimiter limiter;
    FadeGate fadeGate;
    juce::MidiKeyboardState keyboardState;
    bool isPlugin;
    MidiLearn learn;

private:
    NotePairing notePairing;
    // A host may load its state on a thread of its own; the check and the write of a result must not straddle it.
    std::mutex loadLock;
    std::atomic<uint32_t> loads{0};
};
