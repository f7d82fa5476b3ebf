/*
 * Connects MIDI controllers to synth parameters and keeps the channel, bend-range and takeover
 * settings beside them. The audio thread checks the channel, reads the learned flags and pushes
 * controller events into a lock-free queue. A 60 Hz timer on the message thread drains that queue
 * into handleController, which either captures the controller for an armed learn or moves the
 * mapped parameter in the store. Every structural change goes through notifyChanged, which
 * rebuilds the learned flags, rewrites the settings file and broadcasts a change. The guard is
 * recursive, so locked methods may call other locking methods.
 */
#include "MidiLearn.h"

#include "SafeInput.h"
#include "SafeOutput.h"

#include <algorithm>
#include <cmath>

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

bool validParam(int p)
{
    return p >= 0 && p < velmora::numParams;
}

bool learnable(int controller)
{
    return controller >= 0 && controller < MidiLearn::learnableControllers;
}

} // namespace

MidiLearn::MidiLearn(velmora::ParamStore& s, LinkedSetter setter, const juce::File& file)
    : store(s),
      linkedSetter(std::move(setter)),
      settingsFile(file == juce::File() ? defaultSettingsFile() : file)
{
    // A file that is not one we could have written (too big, too deep, a pipe) leaves the defaults, and stays.
    if (const auto text = readSmallTextFile(settingsFile, maxSettingsFileBytes))
        if (const auto xml = parseSmallXml(*text))
            fromXml(*xml, false);
    startTimerHz(60);
}

MidiLearn::~MidiLearn()
{
    stopTimer();
}

juce::File MidiLearn::defaultSettingsFile()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("Application Support/KESTOVAR/Velmora/Settings.xml");
}

bool MidiLearn::acceptsChannel(const juce::MidiMessage& message) const
{
    const int c = getChannel();
    // Channel 0 accepts every message. A message whose channel is 0 or less (one with no channel)
    // also passes. Otherwise the channels must match; for example, filter 3 with a message on
    // channel 5 is refused.
    return !(c != 0 && message.getChannel() > 0 && message.getChannel() != c);
}

void MidiLearn::pushController(int controller, int value)
{
    // When the queue is full, both block sizes are zero and the event is dropped without notice.
    const auto scope = fifo.write(1);
    if (scope.blockSize1 > 0)
        events[(size_t) scope.startIndex1] = { controller, value };
    else if (scope.blockSize2 > 0)
        events[(size_t) scope.startIndex2] = { controller, value };
}

bool MidiLearn::popController(ControllerEvent& out)
{
    // Only one thread may pop at a time. It answers false when the queue is empty.
    const auto scope = fifo.read(1);
    if (scope.blockSize1 > 0) {
        out = events[(size_t) scope.startIndex1];
        return true;
    }
    if (scope.blockSize2 > 0) {
        out = events[(size_t) scope.startIndex2];
        return true;
    }
    return false;
}

void MidiLearn::setChannel(int newChannel)
{
    const Lock lock(guard);
    channel.store(std::clamp(newChannel, 0, 16));
    notifyChanged();
}

void MidiLearn::setBendRange(int semitones)
{
    const Lock lock(guard);
    bendRange.store(semitones);
    notifyChanged();
}

void MidiLearn::setTakeover(int mode)
{
    const Lock lock(guard);
    // Any mode other than 1 becomes 0, which toXml writes as "jump".
    takeover.store(mode == 1 ? 1 : 0);
    notifyChanged();
}

void MidiLearn::startLearning(velmora::Param param, const juce::String& displayName, bool linked)
{
    {
        const Lock lock(guard);
        learningParam = param;
        learningName = displayName;
        learningLinked = linked;
        learning = true;
    }
    // Arming a learn only broadcasts; it is never saved, because it does not go through
    // notifyChanged.
    sendChangeMessage();
}

void MidiLearn::cancelLearning()
{
    {
        const Lock lock(guard);
        learning = false;
    }
    sendChangeMessage();
}

bool MidiLearn::isLearning() const
{
    const Lock lock(guard);
    return learning;
}

bool MidiLearn::isLearningParam(velmora::Param param) const
{
    const Lock lock(guard);
    return learning && learningParam == param;
}

juce::String MidiLearn::getLearningName() const
{
    const Lock lock(guard);
    return learning ? learningName : juce::String();
}

int MidiLearn::getControllerForParam(velmora::Param param) const
{
    const Lock lock(guard);
    for (const auto& [controller, assignment] : assignments)
        if (assignment.param == param)
            return controller;
    return -1;
}

// Caller holds the guard. It erases every controller mapped to the parameter, so an assignment
// that follows leaves at most one controller on it.
void MidiLearn::forgetParamLocked(velmora::Param param)
{
    for (auto it = assignments.begin(); it != assignments.end();)
        it = it->second.param == param ? assignments.erase(it) : std::next(it);
}

void MidiLearn::forgetParam(velmora::Param param)
{
    const Lock lock(guard);
    forgetParamLocked(param);
    notifyChanged();
}

void MidiLearn::forgetController(int controller)
{
    const Lock lock(guard);
    assignments.erase(controller);
    notifyChanged();
}

void MidiLearn::clearAll()
{
    const Lock lock(guard);
    assignments.clear();
    notifyChanged();
}

std::map<int, MidiLearn::Assignment> MidiLearn::getAssignments() const
{
    const Lock lock(guard);
    return assignments;
}

void MidiLearn::assign(int controller, const Assignment& assignment)
{
    // The pickup arrays have 128 slots and only 0..119 may ever be keys of the map.
    if (!learnable(controller) || !validParam(assignment.param))
        return;
    const Lock lock(guard);
    // Drops any earlier controller for this parameter. The recursive guard lets this public,
    // locking call run while the lock is already held.
    forgetParam(assignment.param);
    assignments[controller] = assignment;
    // A fresh mapping starts disengaged, so in pickup mode the knob must first meet the
    // parameter's value.
    engaged[(size_t) controller] = false;
    notifyChanged();
}

void MidiLearn::rebuildLearnedFlags()
{
    // Called with the guard held. These atomics are the only view of the map the audio thread
    // gets.
    for (int c = 0; c < 128; ++c)
        learned[(size_t) c].store(assignments.count(c) != 0);
}

// Every call rewrites the settings file, so it runs on each structural change made here.
void MidiLearn::notifyChanged()
{
    rebuildLearnedFlags();
    saveSettings();
    sendChangeMessage();
}

std::unique_ptr<juce::XmlElement> MidiLearn::toXml() const
{
    const Lock lock(guard);
    auto xml = std::make_unique<juce::XmlElement>("MIDI_SETTINGS");
    xml->setAttribute("channel", getChannel());
    xml->setAttribute("bend", getBendRange());
    xml->setAttribute("takeover", getTakeover() == 1 ? "pickup" : "jump");
    for (const auto& [controller, assignment] : assignments) {
        auto* cc = xml->createNewChildElement("CC");
        cc->setAttribute("cc", controller);
        cc->setAttribute("param", velmora::paramTable[assignment.param].identifier);
        cc->setAttribute("name", assignment.name);
        cc->setAttribute("linked", assignment.linked ? 1 : 0);
    }
    return xml;
}

void MidiLearn::fromXml(const juce::XmlElement& element, bool save)
{
    if (!element.hasTagName("MIDI_SETTINGS"))
        return;
    {
        const Lock lock(guard);
        channel.store(std::clamp(element.getIntAttribute("channel", 0), 0, 16));
        const int bend = element.getIntAttribute("bend", 2);
        // The bend range must be one of 2, 5, 7, 12 or 24. Anything else, including a missing
        // attribute, becomes 2.
        const auto* const allowed = std::find(std::begin(pitchBendRanges), std::end(pitchBendRanges), bend);
        bendRange.store(allowed != std::end(pitchBendRanges) ? bend : 2);
        takeover.store(element.getStringAttribute("takeover") == "pickup" ? 1 : 0);

        assignments.clear();
        for (const auto* cc : element.getChildIterator()) {
            if (!cc->hasTagName("CC"))
                continue;
            const int controller = cc->getIntAttribute("cc", -1);
            const juce::String id = cc->getStringAttribute("param");
            const int row = velmora::findParam(id.toRawUTF8());
            // Rows naming an unknown parameter, or a controller outside 0..119, are skipped. A
            // controller that appears twice keeps its later row.
            if (row < 0 || !learnable(controller))
                continue;
            Assignment a;
            a.param = static_cast<velmora::Param>(row);
            a.name = cc->getStringAttribute("name", id);
            a.linked = cc->getIntAttribute("linked", 0) != 0;
            assignments[controller] = a;
        }
        // Loaded mappings start disengaged, so pickup mode waits for each knob to meet its
        // parameter.
        engaged.fill(false);
        rebuildLearnedFlags();
        if (save)
            saveSettings();
    }
    // Broadcast after the guard is released.
    sendChangeMessage();
}

void MidiLearn::saveSettings()
{
    juce::MemoryOutputStream text;
    toXml()->writeTo(text);
    settingsFile.getParentDirectory().createDirectory();
    (void)replaceFileWithData(settingsFile, text.getData(), text.getDataSize());
}

float MidiLearn::getNormalisedValue(velmora::Param param) const
{
    const auto& row = velmora::paramTable[param];
    // A zero-width or NaN range gives 0. Otherwise, for example, a range of -12..12 holding 0
    // gives 0.5.
    if (!(row.maximum > row.minimum))
        return 0.0f;
    return (store.get(param) - row.minimum) / (row.maximum - row.minimum);
}

void MidiLearn::timerCallback()
{
    const Lock lock(guard);
    const auto scope = fifo.read(fifo.getNumReady());
    for (int i = 0; i < scope.blockSize1; ++i)
        handleController(events[(size_t) (scope.startIndex1 + i)]);
    for (int i = 0; i < scope.blockSize2; ++i)
        handleController(events[(size_t) (scope.startIndex2 + i)]);
    // The flag stays set until takeChanged clears it, so a change message goes out on every tick
    // until then.
    if (changed.load())
        sendChangeMessage();
}

void MidiLearn::handleController(const ControllerEvent& event)
{
    const int c = event.controller;
    const int n = event.value;
    if (!learnable(c))
        return;
    const auto slot = (size_t) c;
    const Lock lock(guard);

    // The first learnable controller that arrives while a learn is armed takes the mapping and
    // ends the learn.
    if (learning) {
        learning = false;
        if (validParam(learningParam)) {
            forgetParam(static_cast<velmora::Param>(learningParam));
            assignments[c] = { static_cast<velmora::Param>(learningParam), learningName, learningLinked };
            engaged[slot] = false;
            notifyChanged();
            // Marked engaged so the capturing move can act at once. The drift check below can
            // still release it when expected for this slot no longer matches the parameter.
            engaged[slot] = true;
        }
    }

    const auto found = assignments.find(c);
    if (found == assignments.end())
        return;
    const Assignment assignment = found->second;
    const velmora::Param p = assignment.param;

    const float v = static_cast<float>(n) / 127.0f;
    const float cur = getNormalisedValue(p);
    // Something else (the mouse, a preset, the host) moved the parameter since this controller last set it.
    if (std::fabs(cur - expected[slot]) > 0.01f) {
        engaged[slot] = false;
        hasLastValue[slot] = false;
        expected[slot] = cur;
    }
    if (getTakeover() == 1 && !engaged[slot]) {
        // Crossed means the previous and new knob positions lie on opposite sides of the
        // parameter, or one of them touches it. For example, with cur at 0.5, a move from 40
        // (0.315) to 80 (0.63) gives a negative product and engages.
        const bool crossed = hasLastValue[slot]
                             && (static_cast<float>(lastValue[slot]) / 127.0f - cur) * (v - cur) <= 0.0f;
        lastValue[slot] = n;
        hasLastValue[slot] = true;
        // Without a crossing, the knob must come within 0.02 of the parameter before it takes
        // over.
        if (!crossed && std::fabs(v - cur) > 0.02f)
            return;
    }
    engaged[slot] = true;
    lastValue[slot] = n;
    hasLastValue[slot] = true;

    const auto& row = velmora::paramTable[p];
    // Maps 0..127 linearly onto the row's range. For example, on 0..1000, 127 gives 1000 and 0
    // gives 0.
    const float x = row.minimum + (row.maximum - row.minimum) * v;
    store.set(p, x);  // the store's rule: NaN ignored, clamped, stepped rows whole
    if (assignment.linked && linkedSetter)
        linkedSetter(p, store.get(p));
    // Records what the store actually holds, so the next drift check compares against the stepped
    // or clamped value.
    expected[slot] = getNormalisedValue(p);
    changed.store(true);
}
