/*
 * Routes MIDI into the engine and MIDI learn, pairs the host's note-ons and note-offs through
 * NotePairing, hands wave banks to the engine under the shaper's lock, and keeps whole-sound loads
 * apart from late restores. Host events pass through handleHostMidi, which sends any note-offs it
 * decides on through handleMidi, and endOfPosition flushes the note-offs still waiting at a
 * position. loadSound and restoreUnlessLoadedSince share loadLock and the loads counter, so a
 * restore worked out before a load is dropped.
 */
#include "SynthCore.h"

#include "ParamLinks.h"

SynthCore::SynthCore(bool plugin)
    : engine(std::make_unique<velmora::dsp::Engine>()),
      isPlugin(plugin),
      learn(engine->params,
            // Assignments learned on a simple-page knob move that knob's partners too.
            [this](velmora::Param p, float v) { applyParamLinks(engine->params, p, v); }, juce::File())
{
    shaper.persistToFile = !isPlugin;
    // A new instance says its shaper is on: it must sound shaped from its first note.
    publishWaves();
}

SynthCore::~SynthCore() = default;

void SynthCore::handleMidi(const juce::MidiMessage& m)
{
    const int channel = learn.getChannel();
    // A learn channel of 0 takes every channel, and a message that reports channel 0 passes
    // whatever the learn channel is.
    if (channel != 0 && m.getChannel() > 0 && m.getChannel() != channel)
        return;

    if (m.isNoteOn()) {
        // A note-on sets the fade gate's cancel flag before the note starts.
        fadeGate.cancel.exchange(true);
        engine->noteOn(m.getNoteNumber(), m.getFloatVelocity());
    } else if (m.isNoteOff()) {
        engine->noteOff(m.getNoteNumber());
    } else if (m.isController() && m.getControllerNumber() < 120 && !m.isSustainPedalOn() && !m.isSustainPedalOff()) {
        const int number = m.getControllerNumber();
        const int value = m.getControllerValue();
        learn.pushController(number, value);
        // A learned controller 1 drives only its assigned parameter.
        if (number == 1 && !learn.isLearnedController(1))
            engine->modWheel.exchange(static_cast<float>(value) / 127.0f);
    } else if (m.isPitchWheel()) {
        // Half the bend range each way: wheel 0 with a range of 2 gives -1.0, and wheel 16383
        // gives about +1.0.
        const float bend = static_cast<float>(m.getPitchWheelValue() - 8192) * (1.0f / 8192.0f)
                           * (static_cast<float>(learn.getBendRange()) * 0.5f);
        engine->pitchBend.exchange(bend);
    } else if (m.isSustainPedalOn()) {
        engine->setSustain(true);
    } else if (m.isSustainPedalOff()) {
        engine->setSustain(false);
    } else if (m.isChannelPressure()) {
        engine->pressure.exchange(static_cast<float>(m.getChannelPressureValue()) / 127.0f);
    } else if (m.isAllNotesOff() || m.isAllSoundOff()) {
        engine->allNotesOff();
    }
}

void SynthCore::handleHostMidi(const juce::MidiMessage& m)
{
    const auto sendNoteOff = [this](int channel, int key) { handleMidi(juce::MidiMessage::noteOff(channel, key)); };
    if (m.isNoteOff()) {
        if (notePairing.noteOff(m.getChannel(), m.getNoteNumber()))
            handleMidi(m);
    } else if (m.isNoteOn()) {
        // The note-on is played first, so when noteOn answers true the note-off sent after it
        // still follows it, as in the host's order.
        const bool endsAtOnce = notePairing.noteOn(m.getChannel(), m.getNoteNumber(), sendNoteOff);
        handleMidi(m);
        if (endsAtOnce)
            sendNoteOff(m.getChannel(), m.getNoteNumber());
    } else {
        handleMidi(m);
        // Pairing for the channel is cleared only after the engine has silenced its notes.
        if (m.isAllNotesOff() || m.isAllSoundOff())
            notePairing.allNotesOff(m.getChannel());
    }
}

void SynthCore::endOfPosition()
{
    notePairing.endPosition([this](int channel, int key) { handleMidi(juce::MidiMessage::noteOff(channel, key)); });
}

void SynthCore::publishWaves()
{
    const std::lock_guard<std::recursive_mutex> lock(shaper.mutex);
    shaper.rebuildAndPublish(engine->pendingBank, engine->ownBank);
}

void SynthCore::republishWaves()
{
    const std::lock_guard<std::recursive_mutex> lock(shaper.mutex);
    shaper.publish(engine->pendingBank, engine->ownBank);
}

void SynthCore::panic()
{
    engine->setSustain(false);
    engine->allNotesOff();
    fadeGate.request.exchange(true);
}

bool SynthCore::loadSound(const std::function<bool()>& load)
{
    // The lock is held through load, so a restore's check cannot fall between the load's write and
    // the count.
    const std::lock_guard<std::mutex> lock(loadLock);
    if (!load())
        return false;
    // Only a load that answered true is counted.
    loads.fetch_add(1);
    return true;
}

bool SynthCore::restoreUnlessLoadedSince(uint32_t loadsBefore, const velmora::ParamValues& values)
{
    const std::lock_guard<std::mutex> lock(loadLock);
    if (loads.load() != loadsBefore)
        return false;
    velmora::restoreParams(values.data(), engine->params);
    return true;
}
