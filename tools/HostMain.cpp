// Headless VST3 host: loads Velmora.vst3 by path through JUCE's VST3 hosting and checks it as a DAW meets it.
//   velmora_host <Velmora.vst3>           the checks; the last line reads "N passed, N failed, N skipped"
//   velmora_host <Velmora.vst3> --bench [heaviest|default] [block] [runs] [seconds] [--unpaced]
//                                         block times of the whole plug-in as a host drives it, a chord of 32 keys struck
// Checks that need the voices to sound are skipped, with the reason, while the engine renders silence.
#include <juce_audio_processors/juce_audio_processors.h>

#include "HostChecks.h"

#include "Params.h"
#include "support/HeaviestSound.h"

// The host's own process calls, for what the framework's hosting cannot send: a bypass change at a sample offset.
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <cmath>
#include <functional>
#include <iomanip>
#include <thread>
#include <sys/resource.h>
#include <time.h>
#include <iostream>
#include <vector>

namespace {

// A MIDI message with its position counted from the start of the whole render, not from a block;
// render turns it into an offset within the block that contains it.
struct Event {
    int sample;
    juce::MidiMessage message;
};

// Each channel's samples joined across every block, in play order; left and right are always
// filled, right with zeros when only one channel is rendered.
struct Render {
    std::vector<float> left, right;
    std::vector<std::vector<float>> extra;  // channels from index 2 upward
};

// Per-render settings: beforeBlock is called with each block's first sample just before the block
// is processed, and bypassed picks, block by block, whether the bypassed process call is used.
struct RenderOptions {
    int channels = 2;
    bool noiseInExtraChannels = false;
    std::function<void(int startSample)> beforeBlock;
    std::function<bool(int startSample)> bypassed;
};

// Plays the plug-in through the framework's hosting in blocks of blockSize, with a shorter last
// block when totalSamples is not a multiple: 24000 samples at 256 give 93 full blocks and one of
// 192.
Render render(juce::AudioPluginInstance& plugin, int totalSamples, int blockSize, std::vector<Event> events,
              const RenderOptions& options = {})
{
    // A stable sort keeps events at the same sample in the order given, so a note-on placed before
    // a note-off for the same key still reaches the plug-in first.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.sample < b.sample; });
    Render out;
    // Only channels from index 2 up go into extra, so for one or two channels it stays empty.
    out.extra.resize((size_t) std::max(0, options.channels - 2));
    juce::AudioBuffer<float> buffer(options.channels, blockSize);
    juce::MidiBuffer midi;
    // A fixed seed makes the noise the same on every run, so renders can be compared sample for
    // sample.
    juce::Random random(7);
    size_t next = 0;
    for (int start = 0; start < totalSamples; start += blockSize) {
        const int n = std::min(blockSize, totalSamples - start);
        // Shrinks the buffer for a short last block without reallocating; the clear that follows
        // zeroes whatever the previous block left.
        buffer.setSize(options.channels, n, false, false, true);
        buffer.clear();
        // Noise is written into every channel, 0 and 1 included, so a channel the plug-in leaves
        // untouched shows up as noise rather than as silence.
        if (options.noiseInExtraChannels)
            for (int ch = 0; ch < options.channels; ++ch)
                for (int i = 0; i < n; ++i)
                    buffer.setSample(ch, i, random.nextFloat() * 2.0f - 1.0f);
        // Each event goes into the first block whose end lies past it; a negative position is
        // clamped to offset 0 of the first block.
        midi.clear();
        while (next < events.size() && events[next].sample < start + n) {
            midi.addEvent(events[next].message, std::max(0, events[next].sample - start));
            ++next;
        }
        if (options.beforeBlock)
            options.beforeBlock(start);
        // Bypass is decided per block from its first sample, so through this path it can change
        // only at block boundaries.
        if (options.bypassed && options.bypassed(start))
            plugin.processBlockBypassed(buffer, midi);
        else
            plugin.processBlock(buffer, midi);
        // Appends this block's n samples; with a single channel, right gets zeros to keep both
        // vectors the same length.
        for (int i = 0; i < n; ++i) {
            out.left.push_back(buffer.getSample(0, i));
            out.right.push_back(options.channels > 1 ? buffer.getSample(1, i) : 0.0f);
            for (int ch = 2; ch < options.channels; ++ch)
                out.extra[(size_t) ch - 2].push_back(buffer.getSample(ch, i));
        }
    }
    return out;
}

// Largest absolute sample in [from, to), with to clipped to the vector's size; 0 for an empty
// range, and SIZE_MAX as default means up to the end.
float peak(const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX)
{
    float p = 0.0f;
    for (size_t i = from; i < std::min(to, x.size()); ++i)
        p = std::max(p, std::fabs(x[i]));
    return p;
}

// Peak across left and right only; extra channels are not included.
float peakOf(const Render& r, size_t from = 0, size_t to = SIZE_MAX)
{
    return std::max(peak(r.left, from, to), peak(r.right, from, to));
}

// Root mean square over [from, to) summed in double; an empty or inverted range gives 0 rather
// than dividing by zero.
double rms(const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    to = std::min(to, x.size());
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return to > from ? std::sqrt(sum / (double) (to - from)) : 0.0;
}

// Non-finite and subnormal samples anywhere in the render.
int badSamples(const Render& r)
{
    // 1.17549435e-38 is the smallest normal float, so any nonzero value below it in magnitude is
    // subnormal; only left and right are scanned.
    int bad = 0;
    auto scan = [&](const std::vector<float>& x) {
        for (float v : x)
            if (!std::isfinite(v) || (v != 0.0f && std::fabs(v) < 1.17549435e-38f))
                ++bad;
    };
    scan(r.left);
    scan(r.right);
    return bad;
}

// Fundamental from the normalised autocorrelation: the shortest lag that reaches 90 % of the best peak.
double pitchHz(const std::vector<float>& x, size_t from, size_t length, double sampleRate)
{
    // Lags from sampleRate/4000 to sampleRate/40 cover 4000 Hz down to 40 Hz: 12 to 1200 samples
    // at 48 kHz. The caller must provide from + length + maxLag + 1 samples, since each lag reads
    // x[i + lag].
    const int minLag = (int) (sampleRate / 4000.0);
    const int maxLag = (int) (sampleRate / 40.0);
    // Sized maxLag + 2 so that lag maxLag + 1 exists as the right neighbour used when
    // interpolating a peak at maxLag.
    std::vector<double> r((size_t) maxLag + 2, 0.0);
    for (int lag = minLag; lag <= maxLag + 1; ++lag) {
        double num = 0.0, ea = 0.0, eb = 0.0;
        for (size_t i = from; i < from + length; ++i) {
            num += (double) x[i] * x[i + (size_t) lag];
            ea += (double) x[i] * x[i];
            eb += (double) x[i + (size_t) lag] * x[i + (size_t) lag];
        }
        // Normalised correlation, 1 for a lag at which the signal repeats exactly; a window with
        // no energy scores 0 instead of dividing by zero.
        r[(size_t) lag] = ea > 0.0 && eb > 0.0 ? num / std::sqrt(ea * eb) : 0.0;
    }
    double best = 0.0;
    // Both ends are left out of the search because the interpolation below needs a neighbour on
    // each side of a peak.
    for (int lag = minLag + 1; lag <= maxLag; ++lag)
        best = std::max(best, r[(size_t) lag]);
    // Taking the first local maximum that reaches 90 % of the best, rather than the best itself,
    // keeps twice the period from winning when its peak is about as high, which would read an
    // octave low.
    for (int lag = minLag + 1; lag <= maxLag; ++lag) {
        const double y0 = r[(size_t) lag - 1], y1 = r[(size_t) lag], y2 = r[(size_t) lag + 1];
        if (y1 >= 0.9 * best && y1 >= y0 && y1 >= y2) {
            // A parabola through three neighbours places the peak between whole lags: a 440 Hz
            // tone at 48 kHz has a period of 109.09 samples, found as lag 109 with a shift near
            // 0.09, giving 48000 / 109.09 = 440 Hz.
            const double denom = y0 - 2.0 * y1 + y2;
            const double shift = denom != 0.0 ? 0.5 * (y0 - y2) / denom : 0.0;
            return sampleRate / ((double) lag + shift);
        }
    }
    // 0 when no lag qualifies, as with silence; cents of 0 Hz is then not finite, so a pitch check
    // against it fails.
    return 0.0;
}

// Interval in cents, 1200 to the octave: 441 Hz against 440 Hz is about 3.9 cents.
double cents(double hz, double referenceHz) { return 1200.0 * std::log2(hz / referenceHz); }

// The hosted parameter list holds the plug-in's own parameters first, then the framework's bypass and MIDI-CC ones.
std::vector<juce::AudioProcessorParameter*> ownParameters(juce::AudioPluginInstance& plugin)
{
    // Keeps the plug-in's own parameters in their hosted order by dropping the framework's MIDI CC
    // and Bypass entries and anything not automatable.
    std::vector<juce::AudioProcessorParameter*> own;
    for (auto* p : plugin.getParameters()) {
        const auto name = p->getName(256);
        if (name.startsWith("MIDI CC") || name == "Bypass" || !p->isAutomatable())
            continue;
        own.push_back(p);
    }
    return own;
}

// Looks a parameter up by its displayed name, which this plug-in sets to the table identifier;
// returns the first match or nullptr.
juce::AudioProcessorParameter* findParameter(juce::AudioPluginInstance& plugin, const char* identifier)
{
    for (auto* p : plugin.getParameters())
        if (p->getName(256) == identifier)
            return p;
    return nullptr;
}

// Converts a plain value to 0..1 over the table row's range, so 3 on a 1..4 row becomes (3 − 1) /
// 3 ≈ 0.667; a row without a host parameter is silently left alone.
void setPlain(juce::AudioPluginInstance& plugin, velmora::Param param, float plainValue)
{
    const auto& row = velmora::paramTable[param];
    if (auto* p = findParameter(plugin, row.identifier))
        p->setValue((plainValue - row.minimum) / (row.maximum - row.minimum));
}

// The store as the plug-in's state reports it (the state holds every parameter by its identifier); NaN when absent.
float storedValue(juce::AudioPluginInstance& plugin, const char* identifier)
{
    // Reads back the plug-in's own store by unwrapping the hosted state; every step that fails
    // returns NaN, which fails any comparison a check makes with it.
    juce::MemoryBlock state;
    plugin.getStateInformation(state);
    // The VST3 hosting keeps the component's state as base64 text inside its own XML.
    const auto hostXml = juce::AudioProcessor::getXmlFromBinary(state.getData(), (int) state.getSize());
    if (hostXml == nullptr)
        return std::nanf("");
    const auto* component = hostXml->getChildByName("IComponent");
    if (component == nullptr)
        return std::nanf("");
    juce::MemoryBlock componentState;
    // The component state arrives as base64 text inside the hosting XML and must be decoded to
    // bytes before the plug-in's XML can be found.
    componentState.fromBase64Encoding(component->getAllSubText());
    // Our XML sits behind the framework's binary header: parse from its root tag to the terminating zero.
    const std::string bytes(static_cast<const char*>(componentState.getData()), componentState.getSize());
    // The binary header before the XML is skipped by searching for the plug-in's root tag instead
    // of parsing the header.
    const auto begin = bytes.find("<VELMORA");
    if (begin == std::string::npos)
        return std::nanf("");
    // Building a juce::String from the C string stops at the first zero byte, which is the
    // terminator written after the XML.
    const auto xml = juce::parseXML(juce::String(bytes.c_str() + begin));
    if (xml == nullptr || !xml->hasAttribute(identifier))
        return std::nanf("");
    // A parameter that is present but holds text that is not a number reads as 0 here rather than
    // NaN.
    return (float) xml->getDoubleAttribute(identifier);
}

// All helper messages go out on MIDI channel 1; note-ons default to velocity 100.
juce::MidiMessage noteOn(int key, int velocity = 100) { return juce::MidiMessage::noteOn(1, key, (juce::uint8) velocity); }
juce::MidiMessage noteOff(int key) { return juce::MidiMessage::noteOff(1, key); }
juce::MidiMessage controller(int number, int value) { return juce::MidiMessage::controllerEvent(1, number, value); }

// Counts the change reports the plug-in sends to the host for each parameter index; indices of 512
// or more are ignored. The counters are atomic because reports may arrive on another thread than
// the one that reads them.
struct ChangeWatcher : juce::AudioProcessorListener {
    std::atomic<int> changes[512] {};
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override
    {
        if (index >= 0 && index < 512)
            changes[index]++;
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
};

// Wraps the framework's VST3 format for one bundle path: scan has to succeed before create, since
// create builds instances from the description that scan fills in.
class Host {
public:
    explicit Host(juce::String bundlePath) : path(std::move(bundlePath)) {}

    // A bundle with no plug-in class or with several is recorded as a failed check and stops the
    // run, since every later check needs one description.
    bool scan(HostChecks& checks)
    {
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile(types, path);
        if (!checks.expect(types.size() == 1, "the bundle holds one plug-in class", juce::String(types.size())))
            return false;
        description = *types[0];
        return true;
    }

    // Each instance comes back with all buses enabled, prepared at the given rate and block size,
    // and with the plug-in's reply to the initial state sync already received, so later listeners
    // see only what the checks cause.
    std::unique_ptr<juce::AudioPluginInstance> create(double sampleRate, int blockSize)
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription(description, sampleRate, blockSize, error);
        if (instance == nullptr) {
            std::cout << "cannot create an instance: " << error << std::endl;
            return nullptr;
        }
        instance->enableAllBuses();
        instance->prepareToPlay(sampleRate, blockSize);
        awaitAnswerToStateSync(*instance);
        return instance;
    }

    juce::PluginDescription description;

private:
    // The hosting layer hands the controller the component's state while it makes the instance, and the plug-in
    // answers with a restart once that call has returned, from its message loop; the host then re-reads every
    // parameter, which a listener would take for the plug-in's own reports. A host serves its loop after making an
    // instance: so does this one, until the answer has come.
    static void awaitAnswerToStateSync(juce::AudioPluginInstance& instance)
    {
        // Any processor-level change report counts as the reply; parameter reports are ignored
        // here.
        struct Answer : juce::AudioProcessorListener {
            std::atomic<bool> heard { false };
            void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
            void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override { heard = true; }
        } answer;
        instance.addListener(&answer);
        // Waits at most about 500 ms, in 10 ms turns of the message loop, and goes on even if no
        // reply came.
        for (int waited = 0; waited < 500 && !answer.heard; waited += 10)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
        // The listener is removed before it leaves scope so the instance never calls a destroyed
        // object.
        instance.removeListener(&answer);
    }

    // The bundle path as given, resolved by main against the working directory.
    juce::String path;
    juce::VST3PluginFormat format;
};

// Compares what the scan reports about the plug-in with fixed expected strings and channel counts;
// each field is its own check, so one mismatch does not hide the others.
void checkIdentity(Host& host, HostChecks& checks)
{
    const auto& d = host.description;
    checks.expect(d.name == "Velmora", "name", d.name);
    checks.expect(d.manufacturerName == "KESTOVAR", "vendor", d.manufacturerName);
    checks.expect(d.category == "Instrument|Synth", "category", d.category);
    checks.expect(d.version == "0.1.0", "version", d.version);
    checks.expect(d.isInstrument, "is an instrument");
    checks.expect(d.numInputChannels == 0 && d.numOutputChannels == 2, "0 inputs, 2 outputs",
                  juce::String(d.numInputChannels) + "/" + juce::String(d.numOutputChannels));
}

// The output bus has to report the stereo layout after create's enableAllBuses.
void checkBuses(juce::AudioPluginInstance& p, HostChecks& checks)
{
    checks.expect(p.getBusCount(true) == 0, "no input bus");
    checks.expect(p.getBusCount(false) == 1, "one output bus");
    if (auto* bus = p.getBus(false, 0)) {
        checks.expect(bus->getName() == "Output", "output bus name", bus->getName());
        checks.expect(bus->getCurrentLayout() == juce::AudioChannelSet::stereo(), "output bus is stereo");
    }
    checks.expect(p.acceptsMidi(), "accepts MIDI");
    checks.expect(p.getName() == "Velmora", "instance name", p.getName());
}

void checkParameters(juce::AudioPluginInstance& p, HostChecks& checks)
{
    // The count has to match the parameter table without its master EQ rows, which have no host
    // parameter.
    const auto own = ownParameters(p);
    checks.expect(own.size() == 177, "177 parameters of our own", juce::String((int) own.size()));

    // The table rows expected as host parameters, in table order, which is the order the hosted
    // list has to follow position by position.
    std::vector<int> expectedRows;
    for (int i = 0; i < velmora::numParams; ++i)
        if (!velmora::isEqParam(i))
            expectedRows.push_back(i);

    int badName = 0, badId = 0, badSteps = 0, badDefault = 0, stepped = 0;
    juce::String firstProblem;
    // Walks only as far as the shorter list so a wrong count cannot read out of range; the count
    // mismatch itself is reported above.
    for (size_t k = 0; k < std::min(own.size(), expectedRows.size()); ++k) {
        const auto& row = velmora::paramTable[expectedRows[k]];
        auto* param = own[k];
        // Counts the problem under its kind and keeps only the very first problem of any kind, so
        // the four checks below all show that same first detail.
        const auto problem = [&](int& counter, const juce::String& what) {
            ++counter;
            if (firstProblem.isEmpty())
                firstProblem = juce::String(row.identifier) + ": " + what;
        };
        if (param->getName(256) != row.identifier)
            problem(badName, "name " + param->getName(256));
        // The VST3 id is the hash of the identifier, as the framework derives it from our ParameterID.
        const auto expectedId = (juce::uint32) juce::String(row.identifier).hashCode() & 0x7fffffffu;
        // Parameters that are not hosted parameters have no VST3 id to compare and are skipped for
        // this check.
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(param))
            if (hosted->getParameterID() != juce::String(expectedId))
                problem(badId, "id " + hosted->getParameterID());
        const float range = row.maximum - row.minimum;
        if (row.stepped) {
            ++stepped;
            // A stepped row from minimum to maximum has range + 1 integer values: 1..4 gives 4
            // steps, 0..32767 gives 32768.
            const int steps = (int) range + 1;
            if (!param->isDiscrete() || param->getNumSteps() != steps)
                problem(badSteps, "steps " + juce::String(param->getNumSteps()));
        } else if (param->isDiscrete()) {
            problem(badSteps, "continuous row reported as discrete");
        }
        // The table default mapped into 0..1 over the row's range, the form in which the host
        // reports defaults.
        const float expectedDefault = (row.defaultValue - row.minimum) / range;
        if (std::fabs(param->getDefaultValue() - expectedDefault) > 1e-6f)
            problem(badDefault, "default " + juce::String(param->getDefaultValue()));
    }
    checks.expect(badName == 0, "names are the table identifiers, in table order", firstProblem);
    checks.expect(badId == 0, "ids are the table identifiers", firstProblem);
    checks.expect(stepped == 39 && badSteps == 0, "39 stepped parameters with integer steps, the rest continuous", firstProblem);
    checks.expect(badDefault == 0, "defaults are the table defaults", firstProblem);

    int eqFound = 0;
    // Searches every hosted parameter, the framework's included, so no EQ identifier may appear
    // anywhere.
    for (auto* param : p.getParameters())
        for (int i = velmora::firstEqParam; i <= velmora::lastEqParam; ++i)
            if (param->getName(256) == velmora::paramTable[i].identifier)
                ++eqFound;
    checks.expect(eqFound == 0, "no master-EQ identifiers among the host parameters");

    // Normalised 0 and 1 must print as 1 and 4, and the default has to sit at 0, the lowest value.
    if (auto* unison = findParameter(p, "unisonVoices"))
        checks.expect(unison->isDiscrete() && unison->getNumSteps() == 4 && unison->getDefaultValue() == 0.0f
                          && unison->getText(0.0f, 16).getIntValue() == 1 && unison->getText(1.0f, 16).getIntValue() == 4,
                      "unisonVoices: stepped 1..4, default 1",
                      unison->getText(0.0f, 16) + ".." + unison->getText(1.0f, 16));
    if (auto* mask = findParameter(p, "matrixMask1"))
        checks.expect(mask->isDiscrete() && mask->getNumSteps() == 32768 && mask->getText(1.0f, 16).getIntValue() == 32767,
                      "matrixMask1: stepped 0..32767", mask->getText(1.0f, 16));
}

// Drives filterCut as host automation and checks three things: the plug-in's store follows, the
// host keeps its own value, and the plug-in never reports filterCut back to the host.
void checkAutomation(Host& host, HostChecks& checks)
{
    auto p = host.create(48000.0, 256);
    if (p == nullptr)
        return;
    ChangeWatcher watcher;
    p->addListener(&watcher);
    auto* cut = findParameter(*p, "filterCut");
    if (!checks.expect(cut != nullptr, "filterCut is a host parameter"))
        return;
    const int index = cut->getParameterIndex();

    // Several automation moves, each delivered with a processed block, with the 30 Hz push running meanwhile.
    const float moves[] = { 0.123f, 0.8765f, 0.31f };
    bool storeFollows = true;
    juce::String detail;
    for (float value : moves) {
        // The new value is followed by one processed block, so the plug-in receives it the way
        // automation arrives with audio.
        cut->setValue(value);
        render(*p, 256, 256, {});
        // 150 ms of message loop gives the 30 Hz push about four turns in which an echo back to
        // the host could appear.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(150);
        const float stored = storedValue(*p, "filterCut");
        // Written as a negated less-or-equal so that a NaN from storedValue also counts as a
        // mismatch.
        if (!(std::fabs(stored - value) <= 1e-6f)) {
            storeFollows = false;
            detail << value << " -> " << stored << " ";
        }
    }
    // A further 200 ms so that a late report still reaches the watcher before it is read.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
    checks.expect(storeFollows, "automating filterCut moves the store", detail);
    checks.expect(std::fabs(cut->getValue() - moves[2]) < 1e-6f, "the host keeps its automated filterCut value",
                  juce::String(cut->getValue()));
    // Any report at filterCut's index would be the plug-in pushing a value the host itself set
    // back to it.
    checks.expect(watcher.changes[index].load() == 0, "filterCut is never pushed back to the host",
                  juce::String(watcher.changes[index].load()) + " reports");
    // The watcher is destroyed before the instance, so it is taken off the listener list first.
    p->removeListener(&watcher);
}

// Saves one instance's state after changing a continuous and two stepped parameters, loads it into
// a second instance and compares every host parameter and the restored store.
void checkState(Host& host, HostChecks& checks)
{
    auto a = host.create(48000.0, 256);
    auto b = host.create(48000.0, 256);
    if (a == nullptr || b == nullptr)
        return;
    setPlain(*a, velmora::filterCut, 0.25f);
    setPlain(*a, velmora::unisonVoices, 3.0f);
    setPlain(*a, velmora::osc2Wave, 42.0f);
    // One processed block lets the plug-in take in the three changes before its state is read.
    render(*a, 256, 256, {});
    juce::MemoryBlock state;
    a->getStateInformation(state);
    b->setStateInformation(state.getData(), (int) state.getSize());
    // The message loop runs so the loaded instance's reply to the new state, and the host's
    // re-reading of its parameters, happen before values are compared.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    int mismatches = 0;
    const auto ownA = ownParameters(*a), ownB = ownParameters(*b);
    for (size_t k = 0; k < std::min(ownA.size(), ownB.size()); ++k)
        if (std::fabs(ownA[k]->getValue() - ownB[k]->getValue()) > 1e-6f)
            ++mismatches;
    checks.expect(mismatches == 0, "a saved state restores every host parameter in another instance",
                  juce::String(mismatches) + " differ");
    // Exact equality is fine here because the stepped values 3 and 42 are whole numbers a float
    // holds exactly.
    checks.expect(storedValue(*b, "unisonVoices") == 3.0f && storedValue(*b, "osc2Wave") == 42.0f,
                  "the restored store holds the stepped values");
}

void checkChannelsAndRates(Host& host, HostChecks& checks, bool sounds)
{
    {
        // A four-channel bus filled with noise: the plug-in writes two channels and must clear the
        // other two itself, since the noise would otherwise remain there.
        auto p = host.create(48000.0, 256);
        RenderOptions four;
        four.channels = 4;
        four.noiseInExtraChannels = true;
        // Half a second at 48 kHz is 24000 samples, with a second note 100 samples after the
        // first.
        const auto r = render(*p, 48000 / 2, 256, { { 0, noteOn(60) }, { 100, noteOn(64) } }, four);
        checks.expect(r.extra.size() == 2 && peak(r.extra[0]) == 0.0f && peak(r.extra[1]) == 0.0f,
                      "four output channels: channels 2 and 3 are silent");
        if (sounds)
            checks.expect(peakOf(r) > 1e-3f, "four output channels: the synth plays in channels 0 and 1");
    }
    // 16 combinations of rate and block size, including blocks of 1 and of 333, which do not
    // divide into 32-sample sub-blocks.
    const double rates[] = { 44100.0, 48000.0, 96000.0, 192000.0 };
    const int sizes[] = { 1, 32, 333, 4096 };
    for (double rate : rates) {
        for (int size : sizes) {
            auto p = host.create(rate, size);
            if (p == nullptr)
                continue;
            // 0.4 s of audio: 17640 samples at 44.1 kHz, 76800 at 192 kHz.
            const int total = (int) (rate * 0.4);
            // Three notes struck at different velocities a few samples apart and released at the
            // middle, so both attack and release are rendered at every size.
            std::vector<Event> events = { { 3, noteOn(48, 127) }, { 5, noteOn(55, 90) }, { 11, noteOn(67, 60) },
                                          { total / 2, noteOff(48) }, { total / 2, noteOff(55) },
                                          { total / 2 + 1, noteOff(67) } };
            const auto r = render(*p, total, size, events);
            // Besides non-finite and subnormal samples, the output peak must stay at or below
            // 0.989.
            checks.expect(badSamples(r) == 0 && peakOf(r) <= 0.989f,
                          "no NaN, Inf or subnormal at " + juce::String(rate, 0) + " Hz, block " + juce::String(size),
                          "peak " + juce::String(peakOf(r)));
        }
    }
}

// Checks timing, pitch, level, release and MIDI controllers on fresh instances at 48 kHz, each
// case in its own scope so its instance is destroyed before the next.
void checkSound(Host& host, HostChecks& checks)
{
    constexpr double rate = 48000.0;
    // A note at sample 17 of a 64-sample block is taken up at the engine's next 32-sample boundary.
    {
        auto p = host.create(rate, 64);
        // The note lands at sample 4 × 64 + 17 = 273; the next 32-sample boundary is 288.
        const auto r = render(*p, 64 * 8, 64, { { 64 * 4 + 17, noteOn(69) } });
        const size_t noteBlock = 64 * 4;
        // Everything up to sample 288 must be exactly zero, and 288 to 320 must not be.
        checks.expect(peakOf(r, 0, noteBlock + 32) == 0.0f, "silent up to the sub-block boundary after the note",
                      "peak " + juce::String(peakOf(r, 0, noteBlock + 32)));
        checks.expect(peakOf(r, noteBlock + 32, noteBlock + 64) > 0.0f, "the note sounds from that boundary on");
    }
    // A held A4: pitch and level, then silence after release.
    {
        auto p = host.create(rate, 512);
        const int held = (int) rate;
        // One second held (48000 samples) then three seconds after release, 192000 samples in all.
        const auto r = render(*p, held + (int) (rate * 3.0), 512, { { 0, noteOn(69, 127) }, { held, noteOff(69) } });
        // Measured from 0.5 s on, past the attack; the window of 8192 samples plus the longest lag
        // stays well inside the held second.
        const double hz = pitchHz(r.left, (size_t) (rate * 0.5), 8192, rate);
        checks.expect(std::fabs(cents(hz, 440.0)) < 5.0, "a held A4 sounds at 440 Hz", juce::String(hz, 2) + " Hz");
        const double level = rms(r.left, (size_t) (rate * 0.5), (size_t) held);
        checks.expect(level > 0.02 && level < 0.85, "a held note has a plausible level", "RMS " + juce::String(level, 4));
        // The tail is measured from 2.5 s after the release, sample 168000, to the end.
        const float tail = peakOf(r, (size_t) (held + rate * 2.5));
        checks.expect(tail < 1e-4f, "silent after the release", "peak " + juce::String(tail));
    }
    // MIDI that VST3 carries as controller parameters: each must arrive and act.
    {
        auto p = host.create(rate, 256);
        const int held = (int) (rate * 0.5);
        // Pedal down at sample 100, note released at 24000 while the pedal holds it, pedal up at
        // 72000.
        const auto r = render(*p, held * 6, 256,
                              { { 0, noteOn(60) }, { 100, controller(64, 127) }, { held, noteOff(60) },
                                { held * 3, controller(64, 0) } });
        // 60000 to 72000 lies after the note-off but before the pedal lifts; the released window
        // starts at 132000, 60000 samples after it lifts.
        const float sustained = peakOf(r, (size_t) (held * 2.5), (size_t) (held * 3));
        const float released = peakOf(r, (size_t) (held * 5.5));
        checks.expect(sustained > 1e-3f && released < 1e-4f, "CC64 holds a released note until the pedal lifts",
                      juce::String(sustained) + " then " + juce::String(released));
    }
    {
        auto p = host.create(rate, 256);
        const int held = (int) (rate * 0.5);
        // Two notes, then CC123 at 24000: the first 24000 samples must sound and everything from
        // 108000 must be quiet.
        const auto r = render(*p, held * 5, 256, { { 0, noteOn(60) }, { 0, noteOn(64) }, { held, controller(123, 0) } });
        checks.expect(peakOf(r, (size_t) (held * 4.5)) < 1e-4f && peakOf(r, 0, (size_t) held) > 1e-3f,
                      "CC123 releases every held note");
    }
    {
        auto p = host.create(rate, 512);
        // 16383 is the top of the 14-bit pitch wheel, whose centre is 8192.
        const auto r = render(*p, (int) rate, 512, { { 0, juce::MidiMessage::pitchWheel(1, 16383) }, { 0, noteOn(69, 127) } });
        const double hz = pitchHz(r.left, (size_t) (rate * 0.5), 8192, rate);
        // The top reaches 8191 of 8192 steps above centre, just short of two full semitones: about
        // 493.9 Hz rather than 493.88.
        const double expected = 440.0 * std::pow(2.0, 2.0 * 8191.0 / 8192.0 / 12.0);
        checks.expect(std::fabs(cents(hz, expected)) < 5.0, "full pitch bend up raises A4 by two semitones",
                      juce::String(hz, 2) + " Hz");
    }
    // Mod wheel and pressure act through the matrix (line 8: MOD WHEEL, line 3: AFTERTOUCH) onto the cutoff.
    const auto differsWith = [&](velmora::Param mask, velmora::Param amount, const juce::MidiMessage& message) {
        float difference = 0.0f;
        std::vector<float> previous;
        for (int pass = 0; pass < 2; ++pass) {
            auto p = host.create(rate, 256);
            // The same mask and amount settings on both passes, so only the message can make the
            // renders differ.
            setPlain(*p, mask, 64.0f);
            setPlain(*p, amount, 1.0f);
            setPlain(*p, velmora::filterCut, 0.3f);
            std::vector<Event> events = { { 0, noteOn(48, 127) } };
            if (pass == 1)
                events.push_back({ 0, message });
            const auto r = render(*p, (int) (rate * 0.5), 256, events);
            if (pass == 1)
                for (size_t i = 0; i < r.left.size(); ++i)
                    difference = std::max(difference, std::fabs(r.left[i] - previous[i]));
            previous = r.left;
        }
        return difference;
    };
    // A controller that is expected to change nothing here: the result has to be exactly 0, or the
    // two instances differ on their own and the differences below would mean nothing.
    const float control = differsWith(velmora::matrixMask8, velmora::matrixAmount8, juce::MidiMessage::controllerEvent(1, 14, 0));
    checks.expect(control == 0.0f, "two instances render the same notes identically (the controller checks' baseline)",
                  juce::String(control));
    const float wheel = differsWith(velmora::matrixMask8, velmora::matrixAmount8, controller(1, 127));
    checks.expect(wheel > 1e-3f, "CC1 moves the mod wheel", "largest difference " + juce::String(wheel));
    const float press = differsWith(velmora::matrixMask3, velmora::matrixAmount3, juce::MidiMessage::channelPressureChange(1, 127));
    checks.expect(press > 1e-3f, "channel pressure arrives", "largest difference " + juce::String(press));

    // Host bypass: the note-off sent while bypassed still releases the note.
    {
        auto p = host.create(rate, 256);
        // Bypass is on for blocks starting from 24000 up to but not including 48000; the note-off
        // falls at 24300, inside it.
        const int third = (int) rate;
        RenderOptions options;
        options.bypassed = [&](int start) { return start >= third / 2 && start < third; };
        const auto r = render(*p, third * 4, 256, { { 0, noteOn(60) }, { third / 2 + 300, noteOff(60) } }, options);
        // Silent once the bypass's fade (20 ms) is over.
        checks.expect(peakOf(r, (size_t) (third / 2 + 256 + 962), (size_t) third) == 0.0f, "bypassed output is silent");
        // From 3 s on, the note released during bypass must have died out.
        checks.expect(peakOf(r, (size_t) (third * 3)) < 1e-4f, "a note released during bypass does not hang after it");
    }
}

// ---- The host's bypass on a held chord.

float largestStep(const Render& r, size_t from, size_t to)
{
    // Largest jump between neighbouring samples on either channel; starting at index 1 at the
    // earliest keeps i − 1 valid.
    float step = 0.0f;
    for (size_t i = std::max<size_t>(from, 1); i < std::min(to, r.left.size()); ++i)
        step = std::max({ step, std::fabs(r.left[i] - r.left[i - 1]), std::fabs(r.right[i] - r.right[i - 1]) });
    return step;
}

// True for an empty or out-of-range span, since no sample is examined.
bool exactZeros(const Render& r, size_t from, size_t to)
{
    for (size_t i = from; i < std::min(to, r.left.size()); ++i)
        if (r.left[i] != 0.0f || r.right[i] != 0.0f)
            return false;
    return true;
}

// Where two renders first differ (the end when they never do).
size_t firstDifference(const Render& a, const Render& b, size_t from, size_t to)
{
    // Clipped to both renders' lengths, so returning to means equal as far as both reach.
    to = std::min({ to, a.left.size(), b.left.size() });
    for (size_t i = from; i < to; ++i)
        if (a.left[i] != b.left[i] || a.right[i] != b.right[i])
            return i;
    return to;
}

// The host's changes of one parameter in one block: its points, each at its offset.
class OneParameterChanges final : public Steinberg::Vst::IParameterChanges, public Steinberg::Vst::IParamValueQueue {
public:
    // The hosted bypass parameter's VST3 id, which the plug-in reads as the parameter these points
    // belong to.
    Steinberg::Vst::ParamID id = 0;
    // Sample offset within the block and normalised value, in the order the plug-in will read
    // them.
    std::vector<std::pair<Steinberg::int32, double>> points;

    // A block without points reports no changed parameter, so the plug-in sees no bypass change in
    // it.
    Steinberg::int32 PLUGIN_API getParameterCount() override { return points.empty() ? 0 : 1; }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32 index) override
    {
        return !points.empty() && index == 0 ? this : nullptr;
    }
    // Holds changes for the plug-in to read only; adding is refused.
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const Steinberg::Vst::ParamID&, Steinberg::int32&) override
    {
        return nullptr;
    }
    Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    Steinberg::int32 PLUGIN_API getPointCount() override { return (Steinberg::int32) points.size(); }
    Steinberg::tresult PLUGIN_API getPoint(Steinberg::int32 index, Steinberg::int32& sampleOffset,
                                           Steinberg::Vst::ParamValue& pointValue) override
    {
        // An index outside the points returns kResultFalse and leaves the outputs unset.
        if (index < 0 || index >= (Steinberg::int32) points.size())
            return Steinberg::kResultFalse;
        sampleOffset = points[(size_t) index].first;
        pointValue = points[(size_t) index].second;
        return Steinberg::kResultTrue;
    }
    Steinberg::tresult PLUGIN_API addPoint(Steinberg::int32, Steinberg::Vst::ParamValue, Steinberg::int32&) override
    {
        return Steinberg::kResultFalse;
    }
    // No other interface is offered, and obj is cleared so the caller cannot use a stale pointer.
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override
    {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    // Fixed counts: the object lives on the caller's stack for the whole process loop and is never
    // freed through release.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
};

// A held C major chord: the framework's hosting strikes it and plays the first blocks, then this host calls the
// plug-in's process itself, block by block, as a DAW does, sending the host's bypass at the points given (block
// index, offset in the block, on or off).
struct BypassPoint {
    // The index of the block counted from the start of the render, the lead-in blocks included.
    int block;
    int offset;
    bool on;
};

Render holdChordWithBypass(Host& host, double rate, int blockSize, int blocks, bool offline,
                           const std::vector<BypassPoint>& points)
{
    auto p = host.create(rate, blockSize);
    // Lead-in of 0.1 s rounded up to whole blocks: 4800 / 64 + 1 = 76 blocks at block 64, 2 blocks
    // (8192 samples) at block 4096.
    const int lead = (int) (rate * 0.1) / blockSize + 1;
    Render out = render(*p, lead * blockSize, blockSize, { { 0, noteOn(60) }, { 0, noteOn(64) }, { 0, noteOn(67) } });
    // The bypass parameter is needed as a hosted one to learn its VST3 id for the parameter
    // changes.
    auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(p->getBypassParameter());
    // The framework's instance data is taken as the plug-in's VST3 component, from which its audio
    // processor is queried.
    auto* component = static_cast<Steinberg::Vst::IComponent*>(p->getPlatformSpecificData());
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    // Any failure returns an empty render, which checkBypass takes as the process calls not
    // reaching the plug-in.
    if (hosted == nullptr || component == nullptr
        || component->queryInterface(Steinberg::Vst::IAudioProcessor::iid, reinterpret_cast<void**>(&processor))
               != Steinberg::kResultOk
        || processor == nullptr)
        return {};

    // One block of left and right, reused for every call; the bus points at them as 32-bit channel
    // buffers.
    std::vector<float> left((size_t) blockSize), right((size_t) blockSize);
    float* channels[2] = { left.data(), right.data() };
    Steinberg::Vst::AudioBusBuffers bus {};
    bus.numChannels = 2;
    bus.channelBuffers32 = channels;
    OneParameterChanges changes;
    // The hosted id is decimal text of the VST3 parameter id.
    changes.id = (Steinberg::Vst::ParamID) hosted->getParameterID().getLargeIntValue();
    // Zero-initialised: no inputs, no event list and no process context; only the output bus and
    // the parameter changes are passed.
    Steinberg::Vst::ProcessData data {};
    data.processMode = offline ? Steinberg::Vst::kOffline : Steinberg::Vst::kRealtime;
    data.symbolicSampleSize = Steinberg::Vst::kSample32;
    data.numSamples = blockSize;
    data.numOutputs = 1;
    data.outputs = &bus;
    data.inputParameterChanges = &changes;
    // Continues from where the lead-in stopped, so the render ends up blocks × blockSize samples
    // long and the sample positions line up across renders.
    for (int b = lead; b < blocks; ++b) {
        changes.points.clear();
        // Points for this block are passed in the order listed, so a bypass on and off in one
        // block arrive as two points, on first.
        for (const auto& point : points)
            if (point.block == b)
                changes.points.emplace_back(point.offset, point.on ? 1.0 : 0.0);
        // The buffers are zeroed before each call so nothing from the previous block remains in
        // them.
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        processor->process(data);
        out.left.insert(out.left.end(), left.begin(), left.end());
        out.right.insert(out.right.end(), right.begin(), right.end());
    }
    // Releases the reference that queryInterface added.
    processor->release();
    return out;
}

// The host's bypass, switched while a chord is held, at an offset inside a block (where the host puts it), at a
// block's start, and on and off again inside one block, in real time and offline: the plug-in fades its output out from that very sample and back in, with
// no step larger than the chord's own, to exact silence and back to the chord exactly as it plays unbypassed.
void checkBypass(HostChecks& checks, Host& host)
{
    constexpr double rate = 48000.0;
    // 20 ms at 48 kHz.
    constexpr int fade = 960;  // 20 ms
    // The five cases: an offset inside a 64-sample block, offline 512, a 4096 block with the off
    // point before the on point's offset, on and off in one 4096 block offline, and single-sample
    // blocks.
    const struct {
        int block;
        int onOffset, offOffset;
        bool offline;
        bool oneBlock;  // on and off in the same block
    } cases[] = { { 64, 37, 0, false, false },     { 512, 200, 311, true, false }, { 4096, 3000, 1234, false, false },
                  { 4096, 1000, 3500, true, true }, { 1, 0, 0, false, false } };
    for (const auto& c : cases) {
        // One second of blocks: 750 at 64, 93 at 512, 11 at 4096, 48000 at 1.
        const int blocks = (int) (rate * 1.0) / c.block;
        // On at 0.4 s and off at 0.7 s, both rounded down to whole blocks: at 64 the on block is
        // 300 and the off block 525; on and off in one block both use block 4 of 4096.
        const int onBlock = (int) (rate * 0.4) / c.block;
        const int offBlock = c.oneBlock ? onBlock : (int) (rate * 0.7) / c.block;
        const auto name = juce::String(c.block) + "-sample blocks" + (c.offline ? ", offline" : "") + ", at offsets "
                          + juce::String(c.onOffset) + " and " + juce::String(c.offOffset)
                          + (c.oneBlock ? " of one block" : "");
        // The same chord without bypass: the reference each sample of the bypassed take is
        // compared with.
        const auto held = holdChordWithBypass(host, rate, c.block, blocks, c.offline, {});
        const auto take = holdChordWithBypass(host, rate, c.block, blocks, c.offline,
                                              { { onBlock, c.onOffset, true }, { offBlock, c.offOffset, false } });
        if (!checks.expect(!held.left.empty() && !take.left.empty(), "the host's own process calls reach the plug-in"))
            return;
        // Absolute sample of each toggle: at 64 they are 300 × 64 + 37 = 19237 and 525 × 64 =
        // 33600; within one 4096 block they are 17384 and 19884.
        const size_t on = (size_t) (onBlock * c.block + c.onOffset);
        const size_t off = (size_t) (offBlock * c.block + c.offOffset);
        // The chord's own largest sample-to-sample step from 0.2 s on, after its attack, is the
        // limit for any step the toggles cause.
        const float ownStep = largestStep(held, (size_t) (rate * 0.2), held.left.size());
        // The first sample at which the bypassed take leaves the reference.
        const size_t changed = firstDifference(take, held, 0, take.left.size());
        // From where the output changed, also where that is before the host's sample (at the block's start).
        size_t sounds = std::min(on + fade, take.left.size());
        // Skips forward from where the fade-out ends to the first sample that sounds again, which
        // marks the fade-in when the output restarts before the off point.
        while (sounds < take.left.size() && take.left[sounds] == 0.0f && take.right[sounds] == 0.0f)
            ++sounds;
        // Each span starts at the earlier of the toggle sample and where the output really
        // changed, so a change that starts early in the block is still measured.
        const float stepOn = largestStep(take, std::min(on, changed), off);
        const float stepOff = largestStep(take, std::min(off, sounds), take.left.size());
        // The fade has to begin exactly at the sample the host asked for, neither at the block
        // start nor later.
        checks.expect(changed == on, "bypass on: the fade starts at the host's sample (" + name + ")",
                      "first change at " + juce::String((juce::int64) changed) + ", bypass at " + juce::String((juce::int64) on));
        checks.expect(stepOn <= ownStep && stepOff <= ownStep,
                      "no step across the toggles larger than the chord's own (" + name + ")",
                      "largest steps " + juce::String(stepOn, 4) + " (on), " + juce::String(stepOff, 4)
                          + " (off), the chord's own " + juce::String(ownStep, 4));
        // Two samples of margin past the fade, then exact zeros until the off point.
        checks.expect(exactZeros(take, on + fade + 2, off), "silent once faded out (" + name + ")");
        // From two samples past the fade-in the take must equal the reference exactly, and its
        // first 48 samples (1 ms) after the off point must stay under 5 % of the reference's peak
        // there, showing it rises rather than jumps.
        checks.expect(firstDifference(take, held, off + fade + 2, take.left.size()) == take.left.size()
                          && peakOf(take, off, off + 48) < 0.05f * peakOf(held, off, off + 48),
                      "bypass off: faded in from the host's sample, then the chord as it plays (" + name + ")");
    }

    // A state that holds the bypass, loaded into a fresh instance: silent from its first block, not faded from
    // full level.
    {
        auto a = host.create(rate, 512);
        // Bypass is set through the host parameter and saved in the state; the second instance is
        // then created fresh and loaded.
        a->getBypassParameter()->setValue(1.0f);
        juce::MemoryBlock state;
        a->getStateInformation(state);
        auto b = host.create(rate, 512);
        b->setStateInformation(state.getData(), (int) state.getSize());
        const auto r = render(*b, 512 * 8, 512, { { 0, noteOn(60) }, { 0, noteOn(64) }, { 0, noteOn(67) } });
        // The loaded instance has to report bypass on, and its output has to be exactly zero from
        // the first block, without a fade down from full level.
        checks.expect(b->getBypassParameter()->getValue() >= 0.5f && peakOf(r) == 0.0f,
                      "a state loaded with the bypass on starts silent", "peak " + juce::String(peakOf(r)));
    }
}

// A host's stop or panic: every key on every channel released at one position, four times what the engine's
// event ring holds; and the same with each key struck again just before its release. Nothing may keep sounding, and a note played afterwards must not be released by the flood.
void checkNoteFlood(Host& host, HostChecks& checks)
{
    // 0.5 s in, 24000 samples, every key on the chosen channels is released at one position.
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    const int flood = (int) (rate * 0.5);
    for (const bool noteOnsBetween : { false, true }) {
        auto p = host.create(rate, block);
        std::vector<Event> events;
        // 40 notes held from the start, keys 40 to 79 spread over channels 1 to 16.
        for (int k = 0; k < 40; ++k)
            events.push_back({ 0, juce::MidiMessage::noteOn(1 + k % 16, 40 + k, (juce::uint8) 127) });
        // A VST3 block carries at most 2,048 events: with a note-on before each note-off, eight channels fill it.
        const int channels = noteOnsBetween ? 8 : 16;
        // 128 keys × 16 channels gives 2048 note-offs, or × 8 channels with a note-on before each
        // release, 1024 pairs and again 2048 events.
        for (int key = 0; key < 128; ++key)
            for (int channel = 1; channel <= channels; ++channel) {
                if (noteOnsBetween)
                    events.push_back({ flood, juce::MidiMessage::noteOn(channel, key, (juce::uint8) 100) });
                events.push_back({ flood, juce::MidiMessage::noteOff(channel, key) });
            }
        // A fresh note 2.2 s after the flood, at sample 129600; it shares key 60 and channel 1
        // with notes in the flood.
        const int later = flood + (int) (rate * 2.2);
        events.push_back({ later, noteOn(60, 127) });
        const auto r = render(*p, later + (int) (rate * 0.5), block, events);
        // The last block before the flood has to sound, from 23488 to 24000.
        const float held = peakOf(r, (size_t) flood - block, (size_t) flood);
        // From 2 s after the flood up to the fresh note, samples 120000 to 129600, everything has
        // to be quiet.
        const float tail = peakOf(r, (size_t) (flood + rate * 2.0), (size_t) later);
        // From a quarter second after the fresh note on, it must still sound, so nothing left from
        // the flood releases it.
        const float after = peakOf(r, (size_t) (later + rate * 0.25));
        const juce::String what = noteOnsBetween ? "1,024 note-ons and note-offs, key by key," : "2,048 note-offs";
        checks.expect(held > 1e-2f && tail < 1e-4f, "a flood of " + what + " at one position silences 40 held notes",
                      "peak " + juce::String(held) + " before, " + juce::String(tail) + " 2 s after");
        checks.expect(after > 1e-2f, "a note after that flood sounds and keeps sounding", "peak " + juce::String(after));
    }
}

// A quarter second of a loud A4: any peak above 1e-3 counts as the voices sounding and turns the
// sound-dependent checks on.
bool engineSounds(Host& host)
{
    auto p = host.create(48000.0, 256);
    if (p == nullptr)
        return false;
    const auto r = render(*p, 48000 / 4, 256, { { 0, noteOn(69, 127) } });
    return peakOf(r) > 1e-3f;
}

// The bench plays as a host does: the audio on a thread of its own, one block per block period, while the message
// thread keeps running (the plug-in's 30 Hz push to the host and the framework's parameter sync live there).
// Each block's CPU time on the audio thread is recorded, and the worst block is reported with what happened in it.
struct BenchScenario {
    // Selects whether the bench loads the heaviest settings through the state or plays the
    // instance's defaults.
    const char* sound;   // "heaviest" or "default"
    int blockSize;
    // Number of fresh instances timed one after another; their blocks are compared block by block.
    int runs;
};

struct BlockRecord {
    // Per-thread CPU time, so time while the thread is preempted is not counted, unlike
    // wallMicros.
    double cpuMicros = 0.0;    // CPU time of the audio thread in processBlock: what the plug-in costs
    double wallMicros = 0.0;   // wall time of the same call: also what the operating system took away
    int noteOns = 0;
    // Counts the multiples of 32 that fall inside the block's samples, as worked out in benchRun.
    int subBlocks = 0;         // engine sub-blocks of 32 samples begun inside the block
    int hostReports = 0;       // parameter changes the plug-in reported to the host since the previous block
    long pageFaults = 0;       // page faults the audio thread took inside the block
};

// Minor plus major faults of the calling thread only; RUSAGE_THREAD is Linux-specific.
long threadPageFaults()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// CPU time the calling thread has used, in microseconds.
double threadCpuMicros()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1e6 + (double) t.tv_nsec * 1e-3;
}

// Counts every parameter report to the host; the audio thread reads the counter between blocks
// while reports arrive elsewhere, hence the atomic.
struct ReportCounter : juce::AudioProcessorListener {
    std::atomic<int> reports { 0 };
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override { reports.fetch_add(1); }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
};

// Writes plain values into the plug-in's store through its state, the one road that also reaches the master EQ
// (which has no host parameter): the hosted state wraps the component's state, our XML, as base64.
bool setStoreValues(juce::AudioPluginInstance& plugin, const std::vector<std::pair<int, float>>& values)
{
    // Same unwrapping as storedValue: hosting XML, base64 component state, then the plug-in's XML
    // found by its root tag.
    juce::MemoryBlock state;
    plugin.getStateInformation(state);
    auto hostXml = juce::AudioProcessor::getXmlFromBinary(state.getData(), (int) state.getSize());
    auto* component = hostXml != nullptr ? hostXml->getChildByName("IComponent") : nullptr;
    if (component == nullptr)
        return false;
    juce::MemoryBlock componentState;
    componentState.fromBase64Encoding(component->getAllSubText());
    const std::string bytes(static_cast<const char*>(componentState.getData()), componentState.getSize());
    const auto begin = bytes.find("<VELMORA");
    if (begin == std::string::npos)
        return false;
    auto xml = juce::parseXML(juce::String(bytes.c_str() + begin));
    if (xml == nullptr)
        return false;
    // Attributes are written as doubles by table identifier, added when absent, including master
    // EQ rows that no host parameter reaches.
    for (const auto& [param, value] : values)
        xml->setAttribute(velmora::paramTable[param].identifier, (double) value);
    juce::MemoryBlock newComponentState;
    // The changed XML is packed with the framework's binary form, base64-encoded, and put back as
    // the only text of the component element.
    juce::AudioProcessor::copyXmlToBinary(*xml, newComponentState);
    component->deleteAllTextElements();
    component->addTextElement(newComponentState.toBase64Encoding());
    juce::MemoryBlock newState;
    juce::AudioProcessor::copyXmlToBinary(*hostXml, newState);
    // Loading the rebuilt hosted state hands the new component state to the plug-in.
    plugin.setStateInformation(newState.getData(), (int) newState.getSize());
    return true;
}

struct RunSummary {
    double medianCpu = 0.0, p99Cpu = 0.0, worstCpu = 0.0, worstWall = 0.0;
    int worstIndex = -1;
    BlockRecord worst;
};

// Takes the vector by value so sorting leaves the caller's order alone; the index rounds fraction
// × (n − 1), so for 750 blocks the median is element 375 and p99 element 742.
double percentile(std::vector<double> v, double fraction)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, (size_t) std::floor(fraction * (double) (v.size() - 1) + 0.5));
    return v[i];
}

// The worst block is the first with the highest CPU time, since a tie does not replace it;
// worstIndex stays −1 when every block took 0. worstWall is the highest wall time of any block,
// not of the worst CPU block.
RunSummary summarise(const std::vector<BlockRecord>& blocks)
{
    RunSummary s;
    std::vector<double> cpu;
    cpu.reserve(blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
        cpu.push_back(blocks[i].cpuMicros);
        if (blocks[i].cpuMicros > s.worstCpu) {
            s.worstCpu = blocks[i].cpuMicros;
            s.worstIndex = (int) i;
            s.worst = blocks[i];
        }
        s.worstWall = std::max(s.worstWall, blocks[i].wallMicros);
    }
    s.medianCpu = percentile(cpu, 0.5);
    s.p99Cpu = percentile(cpu, 0.99);
    return s;
}

// One run: a fresh instance, the sound set, silence until the chord strikes at 0.5 s, then the chord held.
bool benchRun(Host& host, const BenchScenario& scenario, bool paced, double seconds, RunSummary& summary,
              std::vector<BlockRecord>& blocks)
{
    constexpr double rate = 48000.0;
    const int blockSize = scenario.blockSize;
    auto p = host.create(rate, blockSize);
    if (p == nullptr)
        return false;
    // The heaviest settings go in through the state because the master EQ has no host parameter to
    // set.
    if (juce::String(scenario.sound) == "heaviest") {
        std::vector<std::pair<int, float>> values;
        velmora::test::forEachHeaviestSetting([&](int param, float value) { values.emplace_back(param, value); });
        if (!setStoreValues(*p, values)) {
            std::cout << "cannot set the heaviest sound through the state" << std::endl;
            return false;
        }
    }
    // Let the state restore's push to the host and the framework's sync settle before timing.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    ReportCounter counter;
    p->addListener(&counter);

    // 10 s at block 64 is 7500 blocks, and the strike falls in block 24000 / 64 = 375.
    const int totalBlocks = (int) (rate * seconds) / blockSize;
    const int strikeBlock = (int) (rate * 0.5) / blockSize;
    blocks.assign((size_t) totalBlocks, {});
    std::atomic<bool> done { false };
    double outputRms = 0.0;

    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        // Reserves space for the 32 note-ons once, before the timed loop.
        midi.ensureSize(4096);
        const auto period = std::chrono::duration<double>((double) blockSize / rate);
        const auto start = std::chrono::steady_clock::now();
        int lastReports = 0;
        double sumSquares = 0.0;
        for (int b = 0; b < totalBlocks; ++b) {
            // Sleeps until the block's start time counted from the first block, so one late block
            // does not push back every later one; at block 64 the period is 1.333 ms.
            if (paced)
                std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(period * b));
            midi.clear();
            // 32 keys, 36 up to 67, all at offset 0 of the strike block.
            if (b == strikeBlock)
                for (int k = 0; k < 32; ++k)
                    midi.addEvent(noteOn(36 + k, 100), 0);
            buffer.clear();
            auto& record = blocks[(size_t) b];
            record.noteOns = b == strikeBlock ? 32 : 0;
            const long first = (long) b * blockSize;
            // Counts the multiples of 32 in [first, first + blockSize): block 1 of size 64 holds
            // samples 64 to 127 and gives 4 − 2 = 2; with blocks of 1, sample 32 gives 1 and
            // sample 33 gives 0.
            record.subBlocks = (int) ((first + blockSize + 31) / 32 - (first + 31) / 32);
            // Reports since the previous block are attributed to this one, before it is processed.
            const int reports = counter.reports.load();
            record.hostReports = reports - lastReports;
            lastReports = reports;
            // Faults, wall time and CPU time are sampled right around processBlock alone, so the
            // bookkeeping above is not counted.
            const long faults0 = threadPageFaults();
            const auto wall0 = std::chrono::steady_clock::now();
            const double cpu0 = threadCpuMicros();
            p->processBlock(buffer, midi);
            record.cpuMicros = threadCpuMicros() - cpu0;
            record.pageFaults = threadPageFaults() - faults0;
            record.wallMicros = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - wall0).count();
            // Only the left channel goes into the output RMS.
            for (int i = 0; i < blockSize; ++i)
                sumSquares += (double) buffer.getSample(0, i) * buffer.getSample(0, i);
        }
        outputRms = std::sqrt(sumSquares / ((double) totalBlocks * blockSize));
        // Set after the last block, so the message loop below keeps turning for the whole run.
        done = true;
    });
    // The message thread is served in 5 ms turns while the audio runs, as a host's would be, so
    // the plug-in's push and the framework's sync compete with the audio thread.
    while (!done)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    audio.join();
    p->removeListener(&counter);

    summary = summarise(blocks);
    // Real-time budget of one block: 64 samples at 48 kHz is 1333.3 µs.
    const double budget = 1e6 * blockSize / rate;
    const auto& w = summary.worst;
    // One line per run: median, p99 and worst CPU, the worst block's share of the budget and its
    // records, the worst wall time, the strike block and the one after it, and the output RMS.
    std::cout << std::fixed << std::setprecision(1) << "  median " << summary.medianCpu << " us, p99 " << summary.p99Cpu
              << " us, worst " << summary.worstCpu << " us (" << std::setprecision(2) << summary.worstCpu / summary.medianCpu
              << "x median, " << std::setprecision(0) << 100.0 * summary.worstCpu / budget << " % of " << budget
              << " us) in block " << summary.worstIndex << " at " << std::setprecision(3)
              << summary.worstIndex * blockSize / rate << " s: " << w.noteOns << " note-ons, " << w.subBlocks
              << " sub-blocks, " << w.hostReports << " host reports, " << w.pageFaults << " page faults, wall " << std::setprecision(1) << w.wallMicros
              << " us; worst wall " << summary.worstWall << " us; strike block " << blocks[(size_t) strikeBlock].cpuMicros
              << " us (" << blocks[(size_t) strikeBlock].pageFaults << " page faults), next " << blocks[(size_t) strikeBlock + 1].cpuMicros << " us; output RMS " << std::setprecision(4)
              << outputRms << std::endl;
    return true;
}

// The same timing of a fixed workload that touches no plug-in: how much a block's time varies on this machine
// by itself (preemption, other processes' cache traffic, frequency changes), to read the plug-in's worst blocks by.
void benchMachineNoise(int blockSize, bool paced, double seconds)
{
    // Times a fixed workload of 4 passes over 16384 floats per block, paced the same way, so its
    // spread shows this machine's noise apart from the plug-in.
    constexpr double rate = 48000.0;
    const int totalBlocks = (int) (rate * seconds) / blockSize;
    std::vector<BlockRecord> blocks((size_t) totalBlocks);
    std::thread worker([&] {
        std::vector<float> work(16384, 1.0f);
        const auto period = std::chrono::duration<double>((double) blockSize / rate);
        const auto start = std::chrono::steady_clock::now();
        float sink = 0.0f;
        for (int b = 0; b < totalBlocks; ++b) {
            if (paced)
                std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(period * b));
            const double cpu0 = threadCpuMicros();
            for (int pass = 0; pass < 4; ++pass)
                for (auto& x : work) {
                    // Each element feeds the running sum and is rewritten from it, so every pass
                    // depends on the one before.
                    sink += x * 1.0001f;
                    x = sink * 1e-9f + 1.0f;
                }
            blocks[(size_t) b].cpuMicros = threadCpuMicros() - cpu0;
        }
        // Uses sink after the loop so the work has a result that is read.
        if (sink == 0.0f)
            std::cout << "";
    });
    worker.join();
    const auto s = summarise(blocks);
    std::cout << std::fixed << std::setprecision(1) << "machine noise, a fixed workload timed the same way: median "
              << s.medianCpu << " us, p99 " << s.p99Cpu << " us, worst " << s.worstCpu << " us (" << std::setprecision(2)
              << s.worstCpu / s.medianCpu << "x median)" << std::endl;
}

// velmora_host <bundle> --bench [heaviest|default] [block] [runs] [seconds] [--unpaced]
// Without a sound named: the heaviest sound at block 64 (ten runs) and 32, and the default sound at block 32.
int runBench(Host& host, const juce::StringArray& args)
{
    std::vector<BenchScenario> scenarios;
    // Pacing is on unless --unpaced appears anywhere in the arguments.
    bool paced = !args.contains("--unpaced");
    double seconds = 10.0;
    juce::StringArray plain;
    // Options starting with "--" are taken out, so the positional values keep their places
    // whatever the flags' position.
    for (const auto& a : args)
        if (!a.startsWith("--"))
            plain.add(a);
    if (plain.size() >= 1) {
        // Defaults of block 64 and 10 runs apply only when a sound is named.
        const int block = plain.size() >= 2 ? plain[1].getIntValue() : 64;
        const int runs = plain.size() >= 3 ? plain[2].getIntValue() : 10;
        if (plain.size() >= 4)
            seconds = plain[3].getDoubleValue();
        // A sound other than the two names, a block or run count below 1, or under one second
        // prints the usage and returns 2.
        if ((plain[0] != "heaviest" && plain[0] != "default") || block < 1 || runs < 1 || seconds < 1.0) {
            std::cout << "usage: velmora_host <Velmora.vst3> --bench [heaviest|default] [block] [runs] [seconds] [--unpaced]"
                      << std::endl;
            return 2;
        }
        scenarios.push_back({ plain[0] == "heaviest" ? "heaviest" : "default", block, runs });
    } else {
        // Without a sound named: heaviest at block 64 for 10 runs, then heaviest and default at
        // block 32 for 3 runs each.
        scenarios = { { "heaviest", 64, 10 }, { "heaviest", 32, 3 }, { "default", 32, 3 } };
    }
    for (const auto& scenario : scenarios) {
        std::cout << scenario.sound << " sound, 32 keys struck at 0.5 s, 48000 Hz, block " << scenario.blockSize << ", "
                  << seconds << " s, " << (paced ? "paced in real time" : "unpaced") << ", block times in CPU us:"
                  << std::endl;
        std::vector<RunSummary> summaries;
        // Each block's cheapest time over the runs: what the plug-in costs there, with the noise of a shared
        // machine (preemption, other processes' cache traffic) mostly filtered out.
        std::vector<BlockRecord> cheapest;
        for (int run = 0; run < scenario.runs; ++run) {
            RunSummary s;
            std::vector<BlockRecord> blocks;
            std::cout << "run " << run + 1 << ":";
            if (!benchRun(host, scenario, paced, seconds, s, blocks))
                return 1;
            summaries.push_back(s);
            // The first run's blocks start the per-block minimum; each later run replaces a block
            // only where it was cheaper.
            if (cheapest.empty())
                cheapest = blocks;
            for (size_t i = 0; i < std::min(cheapest.size(), blocks.size()); ++i)
                if (blocks[i].cpuMicros < cheapest[i].cpuMicros)
                    cheapest[i] = blocks[i];
        }
        // With one run the cheapest-per-block summary would just repeat that run, so it is printed
        // only for several.
        if (scenario.runs > 1) {
            const auto c = summarise(cheapest);
            std::cout << std::fixed << std::setprecision(1) << "each block's cheapest run: median " << c.medianCpu
                      << " us, p99 " << c.p99Cpu << " us, worst " << c.worstCpu << " us (" << std::setprecision(2)
                      << c.worstCpu / c.medianCpu << "x median) in block " << c.worstIndex << " (" << c.worst.noteOns
                      << " note-ons)" << std::endl;
        }
        // Worst block over every run, and the largest worst-to-median ratio of any single run.
        double worst = 0.0, worstRatio = 0.0;
        for (const auto& s : summaries) {
            worst = std::max(worst, s.worstCpu);
            worstRatio = std::max(worstRatio, s.worstCpu / s.medianCpu);
        }
        // Budget of one block at the fixed 48 kHz the bench runs at.
        const double budget = 1e6 * scenario.blockSize / 48000.0;
        std::cout << std::fixed << std::setprecision(1) << "worst of all runs " << worst << " us (" << std::setprecision(0)
                  << 100.0 * worst / budget << " % of the budget), largest worst/median " << std::setprecision(2)
                  << worstRatio << std::endl;
    }
    // The machine-noise run uses the first scenario's block size only.
    benchMachineNoise(scenarios.front().blockSize, paced, seconds);
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    // Without a bundle path the usage is printed and the exit code is 2.
    if (argc < 2) {
        std::cout << "usage: velmora_host <Velmora.vst3> [--bench ...]" << std::endl;
        return 2;
    }
    // Sets up the message manager whose dispatch loop the host and the checks turn.
    juce::ScopedJuceInitialiser_GUI juce;
    // A relative bundle path is resolved against the working directory.
    Host host(juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]).getFullPathName());
    HostChecks checks;
    // With no usable plug-in class the run ends at once with exit code 1 and no summary line.
    if (!host.scan(checks))
        return 1;
    // --bench has to come directly after the bundle; it runs the timing instead of the checks, and
    // everything after it goes to runBench.
    if (argc > 2 && juce::String(argv[2]) == "--bench") {
        juce::StringArray args;
        for (int i = 3; i < argc; ++i)
            args.add(argv[i]);
        return runBench(host, args);
    }

    checkIdentity(host, checks);
    // The instance made here is used only for the bus and parameter checks; the later checks each
    // create their own.
    if (auto p = host.create(48000.0, 512)) {
        checks.expect(true, "an instance is created");
        checkBuses(*p, checks);
        checkParameters(*p, checks);
    } else {
        checks.expect(false, "an instance is created");
    }
    checkAutomation(host, checks);
    checkState(host, checks);
    // Whether the engine sounds decides if the checks that listen to notes run or are reported as
    // skipped.
    const bool sounds = engineSounds(host);
    checkChannelsAndRates(host, checks, sounds);
    if (sounds) {
        checkSound(host, checks);
        checkBypass(checks, host);
        checkNoteFlood(host, checks);
    } else
        checks.skip("timing, pitch, level, release, controllers, bypass, note-off flood", "the engine renders silence: its voices do not sound yet");

    checks.printSummary();
    // Exit 0 only when no check failed; skipped checks do not count against it.
    return checks.failed == 0 ? 0 : 1;
}
