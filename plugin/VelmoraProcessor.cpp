#include "VelmoraProcessor.h"

#include "HostState.h"
#include "SafeInput.h"
#include "VelmoraEditor.h"

#include <algorithm>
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
    for (int i = 0; i < velmora::numParams; ++i) {
        agreements[(size_t) i].agreeOn(store.get(i));
        // The master EQ is a global setting: it travels in the state only, never as a host parameter.
        if (velmora::isEqParam(i))
            continue;
        agreements[(size_t) i].hostIndex = (int) hostParams.size();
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

// What a record's rules act on: the host parameter at an index of hostParams, and its store value.
class VelmoraProcessor::EntrySides final : public ParamSides {
public:
    EntrySides(VelmoraProcessor& p, size_t i) : processor(p), index(i), entry(p.hostParams[i]) {}

    float hostValue() const override { return hostPlainValue(entry); }
    float storeValue() const override { return processor.core.engine->params.get(entry.second); }
    float setStore(float value) override
    {
        auto& store = processor.core.engine->params;
        store.set(entry.second, value);
        return store.get(entry.second);
    }
    float sendToHost(float value) override
    {
        processor.sendToHost(index, value);
        return hostPlainValue(entry);
    }
    float setHostQuietly(float value) override
    {
        // The parameter's own value, without the listeners: neither the host nor this processor hears of it.
        static_cast<juce::AudioProcessorParameter*>(entry.first)->setValue(entry.first->convertTo0to1(value));
        return hostPlainValue(entry);
    }
    void beginGesture() override { entry.first->beginChangeGesture(); }
    void endGesture() override { entry.first->endChangeGesture(); }

private:
    VelmoraProcessor& processor;
    const size_t index;
    const HostParam& entry;
};

void VelmoraProcessor::parameterValueChanged(int parameterIndex, float)
{
    if (parameterIndex < 0 || parameterIndex >= (int) hostParams.size())
        return;
    // Only the echo of our own push is ignored: a host change arriving on another thread meanwhile must land.
    if (pushingToHost.load() && pushingIndex.load() == parameterIndex
        && pushingThread.load() == std::this_thread::get_id())
        return;
    const auto& entry = hostParams[(size_t) parameterIndex];
    auto& store = core.engine->params;
    const float hostValue = hostPlainValue(entry);
    store.set(entry.second, hostValue);
    agreements[static_cast<size_t>(entry.second)].hostChanged(hostValue, store.get(entry.second));
}

void VelmoraProcessor::reportToHost()
{
    // A state the host is setting on another thread is the host's: none of it goes back as an edit.
    if (hostStateTaking.load() > 0)
        return;
    if (core.engine->params.version.load() != seenStoreVersion)
        endCutGestures();
    pushEntries(0, hostParams.size());
}

void VelmoraProcessor::pushEntries(size_t first, size_t end)
{
    const std::lock_guard<std::mutex> lock(pushLock);
    pushingThread.store(std::this_thread::get_id());
    pushingToHost.exchange(true);
    for (size_t i = first; i < end; ++i) {
        EntrySides sides(*this, i);
        agreements[static_cast<size_t>(hostParams[i].second)].push(sides);
    }
    pushingToHost.exchange(false);
}

void VelmoraProcessor::sendToHost(size_t i, float plainValue)
{
    pushingIndex.store((int) i);
    setHostPlainValue(hostParams[i], plainValue);
    pushingIndex.store(-1);
}

void VelmoraProcessor::hold(velmora::Param param)
{
    const auto p = static_cast<size_t>(param);
    if (p >= agreements.size() || agreements[p].hostIndex < 0 || !agreements[p].addHold())
        return;
    // A whole-set write since the last report is not the hand's: what other holds had open ends first.
    if (core.engine->params.version.load() != seenStoreVersion)
        endCutGestures();
    EntrySides sides(*this, (size_t) agreements[p].hostIndex);
    agreements[p].take(sides);
}

void VelmoraProcessor::wrote(velmora::Param param)
{
    const auto p = static_cast<size_t>(param);
    if (p >= agreements.size() || agreements[p].hostIndex < 0)
        return;
    EntrySides sides(*this, (size_t) agreements[p].hostIndex);
    agreements[p].wrote(sides);
}

void VelmoraProcessor::letGo(velmora::Param param)
{
    const auto p = static_cast<size_t>(param);
    if (p >= agreements.size() || agreements[p].hostIndex < 0 || !agreements[p].dropHold())
        return;
    // A whole-set write since the last report is not the hand's, even when the hand lets go before that report.
    if (core.engine->params.version.load() != seenStoreVersion)
        endCutGestures();
    // The last value goes out while the hand still holds it, so that the host records where the hand let go (and a
    // single click's value is inside its gesture).
    const auto i = (size_t) agreements[p].hostIndex;
    pushEntries(i, i + 1);
    EntrySides sides(*this, i);
    agreements[p].release(sides);
}

void VelmoraProcessor::endCutGestures()
{
    seenStoreVersion = core.engine->params.version.load();
    for (auto& agreement : agreements)
        if (agreement.hostIndex >= 0 && agreement.held()) {
            EntrySides sides(*this, (size_t) agreement.hostIndex);
            agreement.cutShort(sides);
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
    if (xml == nullptr)
        return;
    ++hostStateTaking;
    if (applyHostState(*xml, core, uiScale))
        takeHostState();
    --hostStateTaking;
}

void VelmoraProcessor::takeHostState()
{
    const std::lock_guard<std::mutex> lock(pushLock);
    for (size_t i = 0; i < hostParams.size(); ++i) {
        EntrySides sides(*this, i);
        agreements[static_cast<size_t>(hostParams[i].second)].takeHostState(sides);
    }
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VelmoraProcessor();
}
