#include "VelmoraProcessor.h"

#include "HostState.h"
#include "SafeInput.h"
#include "VelmoraEditor.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#if defined(__linux__)
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>
#include <sys/mman.h>
#endif

namespace {

double usableRate(double sampleRate)
{
    return sampleRate > 0.0 && std::isfinite(sampleRate) ? sampleRate : 44100.0;
}

// Bitwise, so that a NaN the host may have sent compares equal to itself.
bool sameValue(float a, float b)
{
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

// The module's code is mapped page by page as it first runs. Much of the audio path first runs at the first
// chord (note starts, the attack stages, the kernels for a full batch of voices), and taking those page faults
// on the audio thread cost that block a good part of its budget. Mapping the module's code in advance at
// prepare takes them off the audio thread; it changes nothing else, and where the system cannot do it the
// code is mapped on first use as before.
void mapOwnCode()
{
#if defined(__linux__)
#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif
    Dl_info self {};
    if (dladdr(reinterpret_cast<const void*>(&usableRate), &self) == 0 || self.dli_fbase == nullptr)
        return;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* base) {
            if (reinterpret_cast<void*>(info->dlpi_addr) != base) {
                // dlpi_addr is the load bias; for a shared object that is where its first segment starts.
                bool holdsBase = false;
                for (int i = 0; i < info->dlpi_phnum && !holdsBase; ++i) {
                    const auto& ph = info->dlpi_phdr[i];
                    holdsBase = ph.p_type == PT_LOAD && info->dlpi_addr + ph.p_vaddr <= reinterpret_cast<uintptr_t>(base)
                                && reinterpret_cast<uintptr_t>(base) < info->dlpi_addr + ph.p_vaddr + ph.p_memsz;
                }
                if (!holdsBase)
                    return 0;
            }
            const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const auto& ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_LOAD || (ph.p_flags & PF_X) == 0)
                    continue;
                const uintptr_t start = (info->dlpi_addr + ph.p_vaddr) & ~(page - 1);
                const uintptr_t end = info->dlpi_addr + ph.p_vaddr + ph.p_memsz;
                madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_READ);
            }
            return 1;
        },
        self.dli_fbase);
#endif
}

// A chord of many voices takes the engine's deepest frames (full batches through the ladder and filter kernels)
// tens of kilobytes below what a quiet block uses. Stack pages never reached before fault on first touch, and a
// page fault can cost a good part of a block's budget: the first chord on a fresh audio thread paid for nine of
// them. The audio thread's first blocks reach one page further down each, so those pages are in place before a
// chord needs them, one fault per block at most; 64 kB is well within any audio thread's stack.
constexpr int stackReservePages = 16;
constexpr size_t stackPage = 4096;

[[gnu::noinline]] void touchStack(int pages)
{
    [[maybe_unused]] volatile char reserve[stackReservePages * stackPage];
    for (size_t i = 0; i < (size_t) pages * stackPage; i += stackPage)
        reserve[sizeof reserve - 1 - i] = 0;
}

} // namespace

VelmoraProcessor::VelmoraProcessor()
    : juce::AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      core(true)
{
    auto& store = core.engine->params;
    hostParams.reserve(velmora::numParams);
    hostIndex.fill(-1);
    for (int i = 0; i < velmora::numParams; ++i) {
        agreedValue[(size_t) i].store(store.get(i));
        knownHostValue[(size_t) i].store(store.get(i));
        // The master EQ is a global setting: it travels in the state only, never as a host parameter.
        if (velmora::isEqParam(i))
            continue;
        hostIndex[(size_t) i] = (int) hostParams.size();
        const auto& row = velmora::paramTable[i];
        const juce::String id(row.identifier);
        const float current = store.get(i);
        juce::RangedAudioParameter* param = nullptr;
        if (row.stepped)
            param = new StepParam(juce::ParameterID { id, 1 }, id, (int) row.minimum, (int) row.maximum, (int) current);
        else
            param = new juce::AudioParameterFloat(juce::ParameterID { id, 1 }, id,
                                                  juce::NormalisableRange<float>(row.minimum, row.maximum, 0.0f, 1.0f, false),
                                                  current);
        param->addListener(this);
        hostParams.emplace_back(param, static_cast<velmora::Param>(i));
        addParameter(param);
    }
    seenStoreVersion = store.version.load();
    HandEdits::serve(store, this);
    startTimerHz(30);
}

VelmoraProcessor::~VelmoraProcessor()
{
    HandEdits::withdraw(core.engine->params);
    stopTimer();
    for (auto& entry : hostParams)
        entry.first->removeListener(this);
    hostParams.clear();
}

void VelmoraProcessor::prepareToPlay(double sampleRate, int)
{
    // A host that reports no usable rate must not poison the engine or the output stages.
    const double rate = usableRate(sampleRate);
    mapOwnCode();
    core.engine->prepare(rate);
    core.resetKeys();
    core.republishWaves();
    core.limiter.prepare(rate);
    core.fadeGate.prepare(rate);
    bypassFade.prepare(rate);
}

void VelmoraProcessor::renderEngine(float* left, float* right, int numSamples)
{
    if (left != nullptr) {
        core.engine->render(left, right, numSamples);
        return;
    }
    while (numSamples > 0) {
        const int chunk = std::min(numSamples, velmora::dsp::blockSize);
        core.engine->render(scratch[0], scratch[1], chunk);
        numSamples -= chunk;
    }
}

void VelmoraProcessor::renderBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    if (const auto thread = std::this_thread::get_id(); stackReadyFor.load(std::memory_order_relaxed) != thread) {
        stackPagesReady = 0;
        stackReadyFor.store(thread, std::memory_order_relaxed);
    }
    if (stackPagesReady < stackReservePages)
        touchStack(++stackPagesReady);
    const int n = buffer.getNumSamples();
    core.keyboardState.processNextMidiBuffer(midi, 0, n, true);

    const int channels = buffer.getNumChannels();
    float* left = channels > 0 ? buffer.getWritePointer(0) : nullptr;
    float* right = channels > 1 ? buffer.getWritePointer(1) : nullptr;
    const auto at = [](float* p, int offset) { return p != nullptr ? p + offset : nullptr; };

    int rendered = 0;
    for (const auto event : midi) {
        const int position = juce::jlimit(0, n, event.samplePosition);
        if (rendered < position) {
            core.endOfPosition();
            renderEngine(at(left, rendered), at(right, rendered), position - rendered);
            rendered = position;
        }
        // Everything the core acts on fits in three bytes; longer messages (system exclusive) are ignored anyway,
        // and skipping them keeps the message on the stack.
        if (event.numBytes > 0 && event.numBytes <= 3)
            core.handleHostMidi(juce::MidiMessage(event.data, event.numBytes, (double) event.samplePosition));
    }
    core.endOfPosition();
    if (rendered < n)
        renderEngine(at(left, rendered), at(right, rendered), n - rendered);

    if (left != nullptr) {
        core.limiter.process(left, right, n);
        core.fadeGate.process(left, right, n);
    }
    for (int ch = 2; ch < channels; ++ch)
        buffer.clear(ch, 0, n);
}

void VelmoraProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    renderBlock(buffer, midi);
    fadeForBypass(buffer, false);
}

void VelmoraProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // The framework's default drops the MIDI, so note-offs sent while bypassed would be lost and notes would hang
    // after the bypass ends. The synth keeps playing the MIDI; only its output fades out, and back in afterwards.
    renderBlock(buffer, midi);
    fadeForBypass(buffer, true);
}

void VelmoraProcessor::fadeForBypass(juce::AudioBuffer<float>& buffer, bool bypassed)
{
    const int channels = buffer.getNumChannels();
    bypassFade.process(channels > 0 ? buffer.getWritePointer(0) : nullptr,
                       channels > 1 ? buffer.getWritePointer(1) : nullptr, buffer.getNumSamples(), bypassed,
                       core.soundLoads());
}

juce::AudioProcessorEditor* VelmoraProcessor::createEditor()
{
    return new VelmoraEditor(*this, core, &uiScale);
}

bool VelmoraProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

float VelmoraProcessor::hostPlainValue(const HostParam& entry)
{
    return entry.first->convertFrom0to1(entry.first->getValue());
}

void VelmoraProcessor::setHostPlainValue(const HostParam& entry, float plainValue)
{
    entry.first->setValueNotifyingHost(entry.first->convertTo0to1(plainValue));
}

void VelmoraProcessor::parameterValueChanged(int parameterIndex, float)
{
    if (parameterIndex < 0 || parameterIndex >= (int) hostParams.size())
        return;
    // Only the echo of our own push is ignored: a host change arriving on another thread meanwhile must land.
    if (pushingToHost.load() && pushingIndex.load() == parameterIndex
        && pushingThread.load() == std::this_thread::get_id())
        return;
    const auto& entry = hostParams[(size_t) parameterIndex];
    const auto p = static_cast<size_t>(entry.second);
    auto& store = core.engine->params;
    const float hostValue = hostPlainValue(entry);
    store.set(entry.second, hostValue);
    agreedValue[p].store(store.get(entry.second));
    knownHostValue[p].store(hostValue);
}

void VelmoraProcessor::reportToHost()
{
    if (core.engine->params.version.load() != seenStoreVersion)
        endCutGestures();
    pushEntries(0, hostParams.size(), true);
}

void VelmoraProcessor::pushParamsToHost()
{
    pushEntries(0, hostParams.size(), false);
}

void VelmoraProcessor::pushEntries(size_t first, size_t end, bool handGestures)
{
    const std::lock_guard<std::mutex> lock(pushLock);
    pushingThread.store(std::this_thread::get_id());
    pushingToHost.exchange(true);
    for (size_t i = first; i < end; ++i)
        pushEntry(i, handGestures);
    pushingToHost.exchange(false);
}

void VelmoraProcessor::sendToHost(size_t i, float plainValue)
{
    const auto& entry = hostParams[i];
    pushingIndex.store((int) i);
    setHostPlainValue(entry, plainValue);
    pushingIndex.store(-1);
    knownHostValue[static_cast<size_t>(entry.second)].store(hostPlainValue(entry));
}

void VelmoraProcessor::pushEntry(size_t i, bool handGestures)
{
    const auto& store = core.engine->params;
    const auto& entry = hostParams[i];
    const auto p = static_cast<size_t>(entry.second);
    if (handGestures && gestureOpen[p]) {
        reportGesture(i);
        return;
    }
    // The host moved and its listener call has not finished: the store is about to follow the host.
    const float h = hostPlainValue(entry);
    if (!sameValue(h, knownHostValue[p].load()))
        return;
    const float agreed = agreedValue[p].load();
    const float s = store.get(entry.second);
    if (sameValue(s, agreed))
        return;
    agreedValue[p].store(s);
    if (std::fabs(h - s) > std::max(1.0f, std::fabs(s)) * 1e-6f) {
        // A held parameter whose gesture a whole-set write cut short: the hand takes over again once it writes a
        // value of its own, also where its control did not say so.
        if (handGestures && handHolds[p] > 0 && !(handSuperseded[p] && sameValue(s, supersededValue[p]))) {
            handSuperseded[p] = false;
            openGesture(p);
            reportGesture(i);
            return;
        }
        sendToHost(i, s);
    }
}

// While the hand holds a parameter, its value and the host's meet in the store. A DAW that plays automation on the
// parameter writes it every block; one told begin-edit in Touch or Latch stops playing the lane and records what it
// hears from the plug-in instead, but only after a moment (Ardour switches within a few blocks). So the processor
// asks only this: has the host sent a value of its own in the last three reports (100 ms, longer than a block of
// 4096 samples at 44.1 kHz)? If it has, the host is still playing (switching, or in Play or Read, where the lane wins
// as those modes intend), and the store keeps the host's value. If it has not, the host records or has nothing to
// play, and the store gets the hand's value back, so that what the knob shows under the hand is what sounds; the
// host hears it again where its own last value differs. The hand's values go to the host either way, and the gesture
// stays open until the hand lets go. A lane in Play that holds still sends nothing, so there the hand's value sounds
// until the lane moves again, as the hand's writes did before gestures began at the press.
void VelmoraProcessor::reportGesture(size_t i)
{
    auto& store = core.engine->params;
    const auto& entry = hostParams[i];
    const auto p = static_cast<size_t>(entry.second);
    if (!sameValue(hostPlainValue(entry), knownHostValue[p].load()))
        return;  // a host value is on its way into the store: the next report looks again
    if (!sameValue(knownHostValue[p].load(), hostValueSeen[p]))
        hostQuietReports[p] = 0;
    else if (hostQuietReports[p] < hostQuietEnough)
        ++hostQuietReports[p];
    const bool hostSending = hostQuietReports[p] < hostQuietEnough;
    if (!hostSending) {
        // Moved since the host's last value, and not by a whole-set write (those cut the gesture before this): the
        // hand, where its control did not say so itself.
        const float s = store.get(entry.second);
        if (!sameValue(s, agreedValue[p].load()) && !sameValue(s, handValue[p])) {
            handValue[p] = s;
            handValueSent[p] = false;
        }
        if (!sameValue(s, handValue[p]))
            store.set(entry.second, handValue[p]);
        agreedValue[p].store(store.get(entry.second));
        // The host's last value of its own is not the hand's: it hears the hand's again.
        const float h = knownHostValue[p].load();
        if (std::fabs(h - handValue[p]) > std::max(1.0f, std::fabs(handValue[p])) * 1e-6f)
            handValueSent[p] = false;
    }
    if (!handValueSent[p]) {
        sendToHost(i, handValue[p]);
        handValueSent[p] = true;
    }
    hostValueSeen[p] = knownHostValue[p].load();
}

void VelmoraProcessor::hold(velmora::Param param)
{
    const auto p = static_cast<size_t>(param);
    if (p >= hostIndex.size() || hostIndex[p] < 0 || handHolds[p]++ > 0)
        return;
    // A whole-set write since the last report is not the hand's: what other holds had open ends first.
    if (core.engine->params.version.load() != seenStoreVersion)
        endCutGestures();
    handSuperseded[p] = false;
    openGesture(p);
}

void VelmoraProcessor::wrote(velmora::Param param)
{
    const auto p = static_cast<size_t>(param);
    if (p >= hostIndex.size() || hostIndex[p] < 0 || handHolds[p] == 0)
        return;
    const float s = core.engine->params.get(param);
    if (gestureOpen[p]) {
        if (!sameValue(s, handValue[p])) {
            handValue[p] = s;
            handValueSent[p] = false;
        }
        return;
    }
    // Cut short by a whole-set write: the hand takes over again with a value of its own.
    if (handSuperseded[p] && sameValue(s, supersededValue[p]))
        return;
    handSuperseded[p] = false;
    openGesture(p);
}

void VelmoraProcessor::letGo(velmora::Param param)
{
    const auto p = static_cast<size_t>(param);
    if (p >= hostIndex.size() || hostIndex[p] < 0 || handHolds[p] <= 0)
        return;
    if (handHolds[p] > 1) {
        --handHolds[p];
        return;
    }
    // A whole-set write since the last report is not the hand's, even when the hand lets go before that report.
    if (core.engine->params.version.load() != seenStoreVersion)
        endCutGestures();
    // The last value goes out while the hand still holds it, so that the host records where the hand let go (and a
    // single click's value is inside its gesture).
    pushEntries((size_t) hostIndex[p], (size_t) hostIndex[p] + 1, true);
    handHolds[p] = 0;
    handSuperseded[p] = false;
    if (gestureOpen[p])
        endGesture(p);
}

void VelmoraProcessor::openGesture(size_t p)
{
    gestureOpen[p] = true;
    handValue[p] = core.engine->params.get((int) p);
    handValueSent[p] = false;
    hostValueSeen[p] = knownHostValue[p].load();
    hostQuietReports[p] = hostQuietEnough;  // until the host is seen sending
    hostParams[(size_t) hostIndex[p]].first->beginChangeGesture();
}

void VelmoraProcessor::endGesture(size_t p)
{
    gestureOpen[p] = false;
    hostParams[(size_t) hostIndex[p]].first->endChangeGesture();
}

void VelmoraProcessor::endCutGestures()
{
    const auto& store = core.engine->params;
    seenStoreVersion = store.version.load();
    for (size_t p = 0; p < hostIndex.size(); ++p) {
        if (hostIndex[p] < 0 || handHolds[p] == 0)
            continue;
        handSuperseded[p] = true;
        supersededValue[p] = store.get((int) p);
        if (gestureOpen[p])
            endGesture(p);
    }
}

void VelmoraProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    copyXmlToBinary(*buildHostState(core, uiScale), destData);
}

void VelmoraProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;
    const auto xml = parseStateXml(data, sizeInBytes);
    if (xml != nullptr && applyHostState(*xml, core, uiScale))
        pushParamsToHost();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VelmoraProcessor();
}
