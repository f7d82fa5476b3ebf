// The synth core's MIDI handling and the processor's parameters, rendering and host sync, in-process.
#include "SynthCore.h"
#include "VelmoraProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

// Counts the allocations made by this thread while a render is being watched.
namespace {
thread_local bool watchingAllocations = false;
thread_local int allocationsSeen = 0;
} // namespace

void* operator new(std::size_t size)
{
    if (watchingAllocations)
        ++allocationsSeen;
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

struct JuceEnvironment : ::testing::Environment {
    void SetUp() override { init = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { init.reset(); }
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> init;
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new JuceEnvironment);

using velmora::dsp::EngineEvent;

std::vector<EngineEvent> drain(SynthCore& core)
{
    std::vector<EngineEvent> out;
    EngineEvent e;
    while (core.engine->events.pop(e))
        out.push_back(e);
    return out;
}

juce::MidiMessage cc(int number, int value, int channel = 1) { return juce::MidiMessage::controllerEvent(channel, number, value); }

TEST(SynthCore, NotesReachTheRingAndNoteOnsCancelAFade)
{
    SynthCore core(true);
    core.handleMidi(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 127));
    EXPECT_TRUE(core.fadeGate.cancel.exchange(false));
    core.handleMidi(juce::MidiMessage::noteOn(1, 62, (juce::uint8) 0));
    EXPECT_FALSE(core.fadeGate.cancel.load()) << "velocity 0 is a note-off";
    core.handleMidi(juce::MidiMessage::noteOff(1, 60, (juce::uint8) 99));
    const auto events = drain(core);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].type, EngineEvent::noteOn);
    EXPECT_EQ(events[0].key, 60);
    EXPECT_EQ(events[0].velocity, 1.0f);
    EXPECT_EQ(events[1].type, EngineEvent::noteOff);
    EXPECT_EQ(events[1].key, 62);
    EXPECT_EQ(events[2].type, EngineEvent::noteOff);
    EXPECT_EQ(events[2].key, 60);
}

TEST(SynthCore, ChannelFilter)
{
    SynthCore core(true);
    core.learn.channel = 3;
    core.handleMidi(juce::MidiMessage::noteOn(4, 60, (juce::uint8) 100));
    EXPECT_TRUE(drain(core).empty());
    core.handleMidi(juce::MidiMessage::noteOn(3, 60, (juce::uint8) 100));
    EXPECT_EQ(drain(core).size(), 1u);
    core.learn.channel = 0;
    core.handleMidi(juce::MidiMessage::noteOn(16, 61, (juce::uint8) 100));
    EXPECT_EQ(drain(core).size(), 1u);
}

TEST(SynthCore, ControllersSustainAndAllNotesOff)
{
    SynthCore core(true);
    core.handleMidi(cc(64, 64));
    core.handleMidi(cc(64, 63));
    core.handleMidi(cc(123, 0));
    core.handleMidi(cc(120, 0));
    core.handleMidi(cc(121, 0));
    const auto events = drain(core);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].type, EngineEvent::sustainOn);
    EXPECT_EQ(events[1].type, EngineEvent::sustainOff);
    EXPECT_EQ(events[2].type, EngineEvent::allNotesOff);
    EXPECT_EQ(events[3].type, EngineEvent::allNotesOff);
    EXPECT_EQ(core.learn.numQueued(), 0) << "the pedal and the mode messages never reach MIDI learn";
}

TEST(SynthCore, ModWheelUnlessLearnedAndAlwaysQueued)
{
    SynthCore core(true);
    core.handleMidi(cc(1, 127));
    EXPECT_EQ(core.engine->modWheel.load(), 1.0f);
    core.learn.learned[1] = true;
    core.handleMidi(cc(1, 0));
    EXPECT_EQ(core.engine->modWheel.load(), 1.0f);
    MidiLearn::ControllerEvent e;
    ASSERT_TRUE(core.learn.popController(e));
    EXPECT_EQ(e.controller, 1);
    EXPECT_EQ(e.value, 127);
    ASSERT_TRUE(core.learn.popController(e));
    EXPECT_EQ(e.value, 0);
}

TEST(SynthCore, FullControllerQueueStillMovesTheWheel)
{
    SynthCore core(true);
    for (int i = 0; i < 1023; ++i)
        core.handleMidi(cc(7, i & 127));
    EXPECT_EQ(core.learn.numQueued(), 1023);
    core.handleMidi(cc(1, 64));
    EXPECT_EQ(core.learn.numQueued(), 1023);
    EXPECT_EQ(core.engine->modWheel.load(), 64.0f / 127.0f);
}

TEST(SynthCore, PitchBendAndPressure)
{
    SynthCore core(true);
    const struct {
        int range, wheel;
        float expected;
    } cases[] = { { 2, 16383, 8191.0f / 8192.0f }, { 2, 0, -1.0f }, { 2, 8192, 0.0f }, { 12, 16383, 6.0f * 8191.0f / 8192.0f },
                  { 12, 0, -6.0f } };
    for (const auto& c : cases) {
        core.learn.bendRange = c.range;
        core.handleMidi(juce::MidiMessage::pitchWheel(1, c.wheel));
        EXPECT_FLOAT_EQ(core.engine->pitchBend.load(), c.expected) << c.range << " " << c.wheel;
    }
    core.handleMidi(juce::MidiMessage::channelPressureChange(1, 127));
    EXPECT_EQ(core.engine->pressure.load(), 1.0f);
    EXPECT_TRUE(drain(core).empty());
}

TEST(SynthCore, PanicReleasesSustainedNotesAndStartsTheFade)
{
    SynthCore core(true);
    core.handleMidi(cc(64, 127));
    core.handleMidi(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100));
    drain(core);
    core.panic();
    const auto events = drain(core);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, EngineEvent::sustainOff);
    EXPECT_EQ(events[1].type, EngineEvent::allNotesOff);
    EXPECT_TRUE(core.fadeGate.request.load());
}

TEST(SynthCore, NotesSharingAPositionEndAsTheyStart)
{
    // The events of one position in a host's order (note-offs before note-ons), and what reaches the engine.
    using M = juce::MidiMessage;
    const auto on = [](int channel, int key) { return M::noteOn(channel, key, (juce::uint8) 100); };
    const auto off = [](int channel, int key) { return M::noteOff(channel, key); };
    const struct {
        const char* name;
        std::vector<std::vector<M>> positions;
        std::vector<std::pair<int, int>> expected;  // (type, key)
    } cases[] = {
        { "zero-length note: its note-off ends it right after it starts", { { off(1, 60), on(1, 60) } },
          { { EngineEvent::noteOn, 60 }, { EngineEvent::noteOff, 60 } } },
        { "a note ending where the next one starts keeps the next", { { on(1, 60) }, { off(1, 60), on(1, 60) } },
          { { EngineEvent::noteOn, 60 }, { EngineEvent::noteOff, 60 }, { EngineEvent::noteOn, 60 } } },
        { "two strikes within one cycle, the last one held", { { off(1, 60), on(1, 60), on(1, 60) } },
          { { EngineEvent::noteOn, 60 }, { EngineEvent::noteOff, 60 }, { EngineEvent::noteOn, 60 } } },
        { "a note-off that meets no note-on goes on at the end of its position", { { off(1, 60), on(1, 61) }, {} },
          { { EngineEvent::noteOn, 61 }, { EngineEvent::noteOff, 60 } } },
        { "channels pair apart", { { on(1, 60) }, { off(2, 60), on(2, 60) } },
          { { EngineEvent::noteOn, 60 }, { EngineEvent::noteOn, 60 }, { EngineEvent::noteOff, 60 } } },
        { "a note-off on another channel keeps its place before the note-on", { { off(2, 60), on(1, 60) } },
          { { EngineEvent::noteOff, 60 }, { EngineEvent::noteOn, 60 } } },
        { "all notes off lets the keys up", { { on(1, 60) }, { M::allNotesOff(1) }, { off(1, 60), on(1, 60) } },
          { { EngineEvent::noteOn, 60 }, { EngineEvent::allNotesOff, 0 }, { EngineEvent::noteOn, 60 },
            { EngineEvent::noteOff, 60 } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SynthCore core(true);
        for (const auto& position : c.positions) {
            for (const auto& m : position)
                core.handleHostMidi(m);
            core.endOfPosition();
        }
        std::vector<std::pair<int, int>> got;
        for (const auto& e : drain(core))
            got.emplace_back(e.type, e.key);
        EXPECT_EQ(got, c.expected);
    }
}

struct ProcessorTest : ::testing::Test {
    VelmoraProcessor processor;
    velmora::ParamStore& store() { return processor.core.engine->params; }

    const VelmoraProcessor::HostParam& entry(velmora::Param p)
    {
        for (const auto& e : processor.hostParams)
            if (e.second == p)
                return e;
        throw std::logic_error("no host parameter");
    }
};

TEST_F(ProcessorTest, HostParametersFollowTheTable)
{
    ASSERT_EQ(processor.getParameters().size(), 177);
    ASSERT_EQ(processor.hostParams.size(), 177u);
    int stepped = 0;
    for (size_t k = 0; k < processor.hostParams.size(); ++k) {
        const auto& [param, index] = processor.hostParams[k];
        const auto& row = velmora::paramTable[index];
        EXPECT_FALSE(velmora::isEqParam(index));
        EXPECT_EQ(param->getParameterIndex(), (int) k);
        EXPECT_EQ(param->getParameterID(), juce::String(row.identifier));
        EXPECT_EQ(param->getName(64), juce::String(row.identifier));
        EXPECT_EQ(param->getVersionHint(), 1);
        EXPECT_FLOAT_EQ(VelmoraProcessor::hostPlainValue(processor.hostParams[k]), row.defaultValue);
        if (dynamic_cast<StepParam*>(param) != nullptr) {
            ++stepped;
            EXPECT_TRUE(row.stepped);
            EXPECT_TRUE(param->isDiscrete());
            EXPECT_EQ(param->getNumSteps(), (int) (row.maximum - row.minimum) + 1);
        } else {
            EXPECT_FALSE(row.stepped) << row.identifier;
        }
    }
    EXPECT_EQ(stepped, 39);
    const auto& unison = entry(velmora::unisonVoices);
    EXPECT_EQ(unison.first->getNormalisableRange().start, 1.0f);
    EXPECT_EQ(unison.first->getNormalisableRange().end, 4.0f);
}

TEST_F(ProcessorTest, UnusableSampleRateFallsBack)
{
    processor.prepareToPlay(0.0, 512);
    EXPECT_EQ(processor.core.fadeGate.sampleRate, 44100.0);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 0);
    for (int i = 0; i < 20; ++i) {
        processor.processBlock(buffer, midi);
        midi.clear();
        for (int ch = 0; ch < 2; ++ch)
            for (int s = 0; s < 512; ++s)
                ASSERT_TRUE(std::isfinite(buffer.getSample(ch, s)));
    }
}

TEST_F(ProcessorTest, ChannelsBeyondStereoAreCleared)
{
    processor.prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> buffer(4, 256);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 0);
    juce::Random random(3);
    for (int block = 0; block < 8; ++block) {
        for (int ch = 0; ch < 4; ++ch)
            for (int s = 0; s < 256; ++s)
                buffer.setSample(ch, s, random.nextFloat());
        processor.processBlock(buffer, midi);
        midi.clear();
        EXPECT_EQ(buffer.getMagnitude(2, 0, 256), 0.0f);
        EXPECT_EQ(buffer.getMagnitude(3, 0, 256), 0.0f);
    }
}

TEST_F(ProcessorTest, RenderingDoesNotAllocate)
{
    processor.prepareToPlay(48000.0, 333);
    juce::AudioBuffer<float> buffer(2, 333);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);
    const auto fill = [&](int block) {
        midi.clear();
        for (int k = 0; k < 8; ++k)
            midi.addEvent(juce::MidiMessage::noteOn(1, 40 + (block * 8 + k) % 60, (juce::uint8) 100), k * 40);
        midi.addEvent(juce::MidiMessage::noteOff(1, 40 + (block * 8) % 60), 300);
        midi.addEvent(cc(1, block & 127), 7);
        midi.addEvent(cc(64, (block & 1) * 127), 9);
        midi.addEvent(juce::MidiMessage::pitchWheel(1, (block * 331) & 16383), 11);
        midi.addEvent(juce::MidiMessage::channelPressureChange(1, block & 127), 13);
        if (block % 5 == 0)
            midi.addEvent(cc(123, 0), 200);
    };
    for (int block = 0; block < 8; ++block) {
        fill(block);
        processor.processBlock(buffer, midi);
    }
    // The probe itself sees an allocation.
    allocationsSeen = 0;
    watchingAllocations = true;
    delete new std::vector<int>(3);
    watchingAllocations = false;
    ASSERT_GE(allocationsSeen, 1);
    int allocations = 0;
    for (int block = 8; block < 200; ++block) {
        fill(block);
        processor.core.keyboardState.noteOn(1, 72, 0.5f);
        allocationsSeen = 0;
        watchingAllocations = true;
        processor.processBlock(buffer, midi);
        processor.processBlockBypassed(buffer, midi);
        watchingAllocations = false;
        allocations += allocationsSeen;
        processor.core.keyboardState.noteOff(1, 72, 0.0f);
    }
    EXPECT_EQ(allocations, 0);
}

TEST(ProcessorTiming, EventsTakeEffectAtTheNextSubBlock)
{
    // Position 17 of a 64-sample block: the engine has handed out 17 samples of its first sub-block, so the note
    // starts with the second one. Position 100 lies beyond the block: applied after it, heard from the next.
    const struct {
        int position;
        int silentUntil;
    } cases[] = { { 17, 32 }, { 100, 64 } };
    for (const auto& c : cases) {
        VelmoraProcessor processor;
        processor.prepareToPlay(48000.0, 64);
        juce::AudioBuffer<float> buffer(2, 64);
        juce::MidiBuffer midi;
        std::vector<float> out;
        for (int block = 0; block < 4; ++block) {
            midi.clear();
            if (block == 0)
                midi.addEvent(juce::MidiMessage::noteOn(1, 69, (juce::uint8) 127), c.position);
            processor.processBlock(buffer, midi);
            for (int i = 0; i < 64; ++i)
                out.push_back(buffer.getSample(0, i));
        }
        float before = 0.0f, after = 0.0f;
        for (int i = 0; i < c.silentUntil; ++i)
            before = std::max(before, std::fabs(out[(size_t) i]));
        for (int i = c.silentUntil; i < c.silentUntil + 32; ++i)
            after = std::max(after, std::fabs(out[(size_t) i]));
        EXPECT_EQ(before, 0.0f) << c.position;
        EXPECT_GT(after, 0.0f) << c.position;
    }
}

TEST(ProcessorTiming, NoteOffFloodAtOnePositionLeavesNothingHanging)
{
    // A host's stop or panic: 40 held notes, then all 128 keys on all 16 channels at one position, four times
    // what the engine's ring holds; then a note played after the flood, which the flood must not release.
    const struct {
        const char* name;
        bool noteOnsBetween;   // each key struck and released again inside the flood, ending up
    } cases[] = { { "note-offs", false }, { "note-ons between", true } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VelmoraProcessor processor;
        ASSERT_EQ(processor.core.learn.getChannel(), 0) << "the flood needs the MIDI channel setting at all channels";
        constexpr int block = 256;
        processor.prepareToPlay(48000.0, block);
        juce::AudioBuffer<float> buffer(2, block);
        juce::MidiBuffer midi;
        const auto peakOfBlock = [&] {
            return std::max(buffer.getMagnitude(0, 0, block), buffer.getMagnitude(1, 0, block));
        };
        for (int k = 0; k < 40; ++k)
            midi.addEvent(juce::MidiMessage::noteOn(1 + k % 16, 40 + k, (juce::uint8) 127), 0);
        float held = 0.0f;
        for (int b = 0; b < 40; ++b) {
            processor.processBlock(buffer, midi);
            midi.clear();
            held = peakOfBlock();
        }
        ASSERT_GT(held, 1e-2f);
        for (int key = 0; key < 128; ++key)
            for (int channel = 1; channel <= 16; ++channel) {
                if (c.noteOnsBetween)
                    midi.addEvent(juce::MidiMessage::noteOn(channel, key, (juce::uint8) 100), 0);
                midi.addEvent(juce::MidiMessage::noteOff(channel, key), 0);
            }
        processor.processBlock(buffer, midi);
        midi.clear();
        float tail = 0.0f;
        for (int b = 1; b < 48000 * 2 / block + 8; ++b) {
            processor.processBlock(buffer, midi);
            if (b >= 48000 * 2 / block)
                tail = std::max(tail, peakOfBlock());
        }
        EXPECT_LT(tail, 1e-4f);

        midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 127), 0);
        float again = 0.0f;
        for (int b = 0; b < 40; ++b) {
            processor.processBlock(buffer, midi);
            midi.clear();
            again = peakOfBlock();
        }
        EXPECT_GT(again, 1e-2f) << "a note after the flood sounds and keeps sounding";
    }
}

struct PushCounter : juce::AudioProcessorListener {
    int pushes = 0;
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override { ++pushes; }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
};

TEST_F(ProcessorTest, PushToleranceIsRelative)
{
    const auto& cut = entry(velmora::filterCut);
    cut.first->setValueNotifyingHost(0.3f);
    ASSERT_EQ(store().get(velmora::filterCut), 0.3f);
    PushCounter counter;
    processor.addListener(&counter);
    store().set(velmora::filterCut, 0.3f + 0.5e-6f);
    processor.reportToHost();
    EXPECT_EQ(counter.pushes, 0);
    store().set(velmora::filterCut, 0.3f + 2e-6f);
    processor.reportToHost();
    EXPECT_EQ(counter.pushes, 1);
    EXPECT_NEAR(VelmoraProcessor::hostPlainValue(cut), 0.3f + 2e-6f, 1e-7f);
    processor.removeListener(&counter);
}

TEST_F(ProcessorTest, StoreChangesReachTheHostAndTheEchoIsIgnored)
{
    const auto& wave = entry(velmora::osc2Wave);
    const auto& fine = entry(velmora::osc3Fine);
    store().set(velmora::osc2Wave, 42.0f);
    store().set(velmora::osc3Fine, 0.123456789f);
    const float exact = store().get(velmora::osc3Fine);
    processor.reportToHost();
    EXPECT_EQ(VelmoraProcessor::hostPlainValue(wave), 42.0f);
    EXPECT_NEAR(VelmoraProcessor::hostPlainValue(fine), exact, 1e-7f);
    EXPECT_EQ(store().get(velmora::osc3Fine), exact) << "the host's copy never overwrites the store during a push";
}

TEST_F(ProcessorTest, HostAutomationOnItsWayIsNeverReverted)
{
    const auto& cut = entry(velmora::filterCut);
    juce::AudioProcessorParameter* base = cut.first;
    // The framework sets the parameter first and calls the listener afterwards; a push may fall in between.
    base->setValue(0.7f);
    processor.reportToHost();
    EXPECT_EQ(base->getValue(), 0.7f);
    base->sendValueChangedMessageToListeners(0.7f);
    EXPECT_EQ(store().get(velmora::filterCut), 0.7f);
    PushCounter counter;
    processor.addListener(&counter);
    processor.reportToHost();
    EXPECT_EQ(counter.pushes, 0);
    processor.removeListener(&counter);
    // Even when the store was also moved meanwhile, the pending host value wins.
    base->setValue(0.2f);
    store().set(velmora::filterCut, 0.9f);
    processor.reportToHost();
    EXPECT_EQ(base->getValue(), 0.2f);
    base->sendValueChangedMessageToListeners(0.2f);
    processor.reportToHost();
    EXPECT_EQ(base->getValue(), 0.2f);
    EXPECT_EQ(store().get(velmora::filterCut), 0.2f);
}

TEST_F(ProcessorTest, AutomationFromAnotherThreadDuringPushesLands)
{
    auto* cut = entry(velmora::filterCut).first;
    std::atomic<bool> done { false };
    std::thread automation([&] {
        for (int i = 0; i <= 2000; ++i)
            cut->setValueNotifyingHost((float) (i % 100) / 100.0f);
        cut->setValueNotifyingHost(0.77f);
        done = true;
    });
    int pushes = 0;
    while (!done.load() || pushes < 3) {
        store().set(velmora::osc1Fine, (float) (pushes % 10) / 10.0f);
        processor.reportToHost();
        ++pushes;
    }
    automation.join();
    processor.reportToHost();
    EXPECT_EQ(cut->getValue(), 0.77f);
    EXPECT_EQ(store().get(velmora::filterCut), 0.77f);
}

TEST_F(ProcessorTest, RestoredStateReachesTheHostAtOnce)
{
    store().set(velmora::unisonVoices, 3.0f);
    store().set(velmora::eqOn, 1.0f);
    processor.reportToHost();
    juce::MemoryBlock state;
    processor.getStateInformation(state);
    VelmoraProcessor other;
    other.setStateInformation(state.getData(), (int) state.getSize());
    EXPECT_EQ(other.core.engine->params.get(velmora::eqOn), 1.0f);
    for (size_t k = 0; k < other.hostParams.size(); ++k)
        EXPECT_EQ(other.hostParams[k].first->getValue(), processor.hostParams[k].first->getValue());
}

TEST_F(ProcessorTest, OnlyStereoLayouts)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.outputBuses.add(juce::AudioChannelSet::stereo());
    EXPECT_TRUE(processor.checkBusesLayoutSupported(layout));
    layout.outputBuses.getReference(0) = juce::AudioChannelSet::mono();
    EXPECT_FALSE(processor.checkBusesLayoutSupported(layout));
    layout.outputBuses.clear();
    EXPECT_FALSE(processor.checkBusesLayoutSupported(layout));
}

} // namespace

// What the host hears of the editor's hand: values, and the gestures around them, in order.
struct EditLog : juce::AudioProcessorListener {
    std::vector<std::string> events;
    VelmoraProcessor& processor;
    explicit EditLog(VelmoraProcessor& p) : processor(p) { processor.addListener(this); }
    ~EditLog() override { processor.removeListener(this); }
    std::string name(int index) const { return processor.hostParams[(size_t) index].first->getName(64).toStdString(); }
    void audioProcessorParameterChanged(juce::AudioProcessor*, int i, float) override { events.push_back(name(i)); }
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int i) override
    {
        events.push_back("begin " + name(i));
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int i) override
    {
        events.push_back("end " + name(i));
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    std::vector<std::string> take() { return std::exchange(events, {}); }
};

using Events = std::vector<std::string>;

TEST_F(ProcessorTest, TheHandsValuesReachTheHostInsideGestures)
{
    EditLog log(processor);
    // A drag: begin at the press, before any value; the last value before the end.
    processor.hold(velmora::filterCut);
    EXPECT_EQ(log.take(), (Events{"begin filterCut"}));
    store().set(velmora::filterCut, 0.4f);
    processor.reportToHost();
    store().set(velmora::filterCut, 0.45f);
    processor.reportToHost();
    store().set(velmora::filterCut, 0.5f);
    processor.letGo(velmora::filterCut);
    EXPECT_EQ(log.take(), (Events{"filterCut", "filterCut", "filterCut", "end filterCut"}));
    EXPECT_EQ(VelmoraProcessor::hostPlainValue(entry(velmora::filterCut)), 0.5f);

    // A press that moves nothing is a touch all the same: one begin, the value it holds, one end. A click that
    // moves is one value inside its gesture.
    processor.hold(velmora::keyMode);
    processor.letGo(velmora::keyMode);
    EXPECT_EQ(log.take(), (Events{"begin keyMode", "keyMode", "end keyMode"}));
    EXPECT_EQ(VelmoraProcessor::hostPlainValue(entry(velmora::keyMode)), store().get(velmora::keyMode));
    processor.hold(velmora::keyMode);
    store().set(velmora::keyMode, 1.0f);
    processor.letGo(velmora::keyMode);
    EXPECT_EQ(log.take(), (Events{"begin keyMode", "keyMode", "end keyMode"}));

    // Two holds on one parameter (a knob and a pad moving it) make one gesture, ended by the last release.
    processor.hold(velmora::drive);
    processor.hold(velmora::drive);
    store().set(velmora::drive, 0.3f);
    processor.reportToHost();
    processor.letGo(velmora::drive);
    store().set(velmora::drive, 0.35f);
    processor.reportToHost();
    processor.letGo(velmora::drive);
    EXPECT_EQ(log.take(), (Events{"begin drive", "drive", "drive", "end drive"}));

    // The master EQ has no host parameter, and the hand on it is nothing for the host.
    processor.hold(velmora::eq40);
    store().set(velmora::eq40, 3.0f);
    processor.reportToHost();
    processor.letGo(velmora::eq40);
    EXPECT_TRUE(log.take().empty());
}

TEST_F(ProcessorTest, WhatIsNotTheHandSendsNoGestureAndEndsWhatItCutShort)
{
    EditLog log(processor);
    // MIDI learn, a preset: values only.
    store().set(velmora::reverbMix, 0.6f);
    velmora::ParamValues preset = velmora::snapshotParams(store());
    preset[velmora::filterCut] = 0.2f;
    velmora::restoreParams(preset.data(), store());
    processor.reportToHost();
    EXPECT_EQ(log.take(), (Events{"filterCut", "reverbMix"}));

    // A preset loaded while the hand holds CUTOFF: the gesture ends before the preset's value, which is not the
    // hand's; the hand's next move is a gesture again.
    processor.hold(velmora::filterCut);
    store().set(velmora::filterCut, 0.3f);
    processor.reportToHost();
    preset[velmora::filterCut] = 0.7f;
    velmora::restoreParams(preset.data(), store());
    processor.reportToHost();
    store().set(velmora::filterCut, 0.35f);
    processor.reportToHost();
    processor.letGo(velmora::filterCut);
    EXPECT_EQ(log.take(), (Events{"begin filterCut", "filterCut", "end filterCut", "filterCut", "begin filterCut",
                                  "filterCut", "end filterCut"}));

    // The host moves the parameter under the hand, as a DAW does while it switches the lane to recording: the
    // gesture goes on, and the host's value plays while it may still send more. Once the host has been quiet for
    // a few reports (it records), the hand's value is back, in the store and at the host.
    processor.hold(velmora::filterCut);
    store().set(velmora::filterCut, 0.4f);
    processor.reportToHost();
    entry(velmora::filterCut).first->setValueNotifyingHost(0.9f);
    log.take();
    processor.reportToHost();
    EXPECT_TRUE(log.take().empty());
    EXPECT_EQ(store().get(velmora::filterCut), 0.9f);
    for (int i = 0; i < 3; ++i)
        processor.reportToHost();
    EXPECT_EQ(store().get(velmora::filterCut), 0.4f);
    processor.letGo(velmora::filterCut);
    EXPECT_EQ(log.take(), (Events{"filterCut", "end filterCut"}));
    EXPECT_EQ(VelmoraProcessor::hostPlainValue(entry(velmora::filterCut)), 0.4f);

    // A host in Play goes on sending: its value plays, none of it comes back, and the gesture ends at the release.
    processor.hold(velmora::filterCut);
    processor.reportToHost();
    EXPECT_EQ(log.take(), (Events{"begin filterCut", "filterCut"}));
    for (int i = 0; i < 6; ++i) {
        entry(velmora::filterCut).first->setValueNotifyingHost(0.5f + 0.05f * (float) i);
        processor.reportToHost();
        EXPECT_EQ(store().get(velmora::filterCut), 0.5f + 0.05f * (float) i);
        EXPECT_EQ(log.take(), (Events{"filterCut"}));  // the host's own, and nothing sent back
    }
    processor.letGo(velmora::filterCut);
    EXPECT_EQ(log.take(), (Events{"end filterCut"}));
    EXPECT_EQ(store().get(velmora::filterCut), 0.75f);
}

TEST_F(ProcessorTest, AStateTheHostSetsIsTheHostsAndNoEdit)
{
    // The DAW's preset of the instance, saved with values of its own; the musician turns on from there.
    VelmoraProcessor saved;
    auto& savedStore = saved.core.engine->params;
    savedStore.set(velmora::reverbMix, 0.0f);
    savedStore.set(velmora::filterCut, 0.3f);
    savedStore.set(velmora::unisonVoices, 3.0f);
    saved.reportToHost();
    juce::MemoryBlock preset;
    saved.getStateInformation(preset);
    store().set(velmora::reverbMix, 0.7f);
    processor.reportToHost();
    ASSERT_EQ(VelmoraProcessor::hostPlainValue(entry(velmora::reverbMix)), 0.7f);

    // The DAW loads it: the parameters read the loaded values when the call returns, and no edit reaches the DAW,
    // neither then nor at the next reports.
    EditLog log(processor);
    processor.setStateInformation(preset.getData(), (int) preset.getSize());
    for (size_t k = 0; k < processor.hostParams.size(); ++k)
        EXPECT_EQ(processor.hostParams[k].first->getValue(), saved.hostParams[k].first->getValue())
            << processor.hostParams[k].first->getName(64);
    for (int i = 0; i < 3; ++i)
        processor.reportToHost();
    EXPECT_EQ(log.take(), Events{});
    EXPECT_EQ(store().get(velmora::reverbMix), 0.0f);

    // What the musician does next reaches the DAW as before: a knob, a preset from Velmora's own menu, an undo.
    processor.hold(velmora::reverbMix);
    store().set(velmora::reverbMix, 0.2f);
    processor.letGo(velmora::reverbMix);
    EXPECT_EQ(log.take(), (Events{"begin reverbMix", "reverbMix", "end reverbMix"}));
    velmora::ParamValues menuPreset = velmora::snapshotParams(store());
    menuPreset[velmora::filterCut] = 0.8f;
    menuPreset[velmora::unisonVoices] = 2.0f;
    velmora::restoreParams(menuPreset.data(), store());
    processor.reportToHost();
    auto edits = log.take();
    std::sort(edits.begin(), edits.end());
    EXPECT_EQ(edits, (Events{"filterCut", "unisonVoices"}));
}

TEST_F(ProcessorTest, AStateTheHostSetsUnderAHeldKnobEndsItsGestureAndSendsNothingElse)
{
    VelmoraProcessor saved;
    saved.core.engine->params.set(velmora::filterCut, 0.25f);
    saved.reportToHost();
    juce::MemoryBlock state;
    saved.getStateInformation(state);

    EditLog log(processor);
    processor.hold(velmora::filterCut);
    store().set(velmora::filterCut, 0.6f);
    processor.wrote(velmora::filterCut);
    processor.reportToHost();
    EXPECT_EQ(log.take(), (Events{"begin filterCut", "filterCut"}));
    processor.setStateInformation(state.getData(), (int) state.getSize());
    processor.reportToHost();
    processor.reportToHost();
    EXPECT_EQ(log.take(), (Events{"end filterCut"})) << "the state's value is the host's, and the hand's gesture ends";
    EXPECT_EQ(VelmoraProcessor::hostPlainValue(entry(velmora::filterCut)), 0.25f);
    // The hand, still on the knob, moves again: its own gesture, from the loaded value on.
    store().set(velmora::filterCut, 0.3f);
    processor.wrote(velmora::filterCut);
    processor.letGo(velmora::filterCut);
    EXPECT_EQ(log.take(), (Events{"begin filterCut", "filterCut", "end filterCut"}));
    EXPECT_EQ(VelmoraProcessor::hostPlainValue(entry(velmora::filterCut)), 0.3f);
}

// What the host hears of the processor's own values while a test plays the host: each value sent, by parameter.
struct SentValues : juce::AudioProcessorListener {
    VelmoraProcessor& processor;
    std::vector<std::pair<std::string, float>> sent;
    int begins = 0, ends = 0;
    explicit SentValues(VelmoraProcessor& p) : processor(p) { processor.addListener(this); }
    ~SentValues() override { processor.removeListener(this); }
    void audioProcessorParameterChanged(juce::AudioProcessor*, int i, float v) override
    {
        // The host's own changes come in through the same parameters; only what the processor pushes is its.
        if (processor.pushingToHost.load())
            sent.emplace_back(processor.hostParams[(size_t) i].first->getName(64).toStdString(),
                              processor.hostParams[(size_t) i].first->convertFrom0to1(v));
    }
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int) override { ++begins; }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int) override { ++ends; }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
};

// A DAW playing a lane answers every value the plug-in sends with the lane's own, in its next block (Ardour does,
// in Play and Read); a lane that holds still sends nothing else. The hand presses REVERB over such a lane, moves it
// once and holds still for 2 s (60 reports). The hand's value may go out with the move and be repeated once, in case
// the DAW records; answered, it stays with the lane.
TEST_F(ProcessorTest, AStillHandDoesNotFightALaneThatPlays)
{
    constexpr float lane = 0.2f, moved = 0.35f;
    auto* reverb = entry(velmora::reverbMix).first;
    reverb->setValueNotifyingHost(reverb->convertTo0to1(lane));
    processor.reportToHost();
    SentValues host(processor);
    size_t answered = 0;
    const auto answerWithTheLane = [&] {
        if (host.sent.size() == answered)
            return;
        answered = host.sent.size();
        if (host.sent.back().second == lane)
            return;
        // The framework sets the parameter, then calls its listeners.
        juce::AudioProcessorParameter* base = reverb;
        base->setValue(reverb->convertTo0to1(lane));
        base->sendValueChangedMessageToListeners(reverb->convertTo0to1(lane));
    };

    processor.hold(velmora::reverbMix);
    processor.reportToHost();
    answerWithTheLane();
    store().set(velmora::reverbMix, moved);
    processor.wrote(velmora::reverbMix);
    int handsValues = 0, reportsOffTheLane = 0;
    for (int report = 0; report < 60; ++report) {
        const size_t before = host.sent.size();
        processor.reportToHost();
        for (size_t k = before; k < host.sent.size(); ++k)
            handsValues += host.sent[k].second == moved ? 1 : 0;
        reportsOffTheLane += VelmoraProcessor::hostPlainValue(entry(velmora::reverbMix)) != lane ? 1 : 0;
        answerWithTheLane();
    }
    EXPECT_GE(handsValues, 1) << "the move reaches the DAW";
    EXPECT_LE(handsValues, 2) << "the move, and at most one repeat";
    EXPECT_LE(reportsOffTheLane, 2);
    EXPECT_EQ(store().get(velmora::reverbMix), lane) << "the lane plays";

    // The hand moves again: the DAW hears it at once.
    store().set(velmora::reverbMix, 0.5f);
    processor.wrote(velmora::reverbMix);
    processor.reportToHost();
    ASSERT_FALSE(host.sent.empty());
    EXPECT_EQ(host.sent.back().second, 0.5f);
    answerWithTheLane();
    processor.letGo(velmora::reverbMix);
    EXPECT_EQ(host.begins, 1);
    EXPECT_EQ(host.ends, 1);
}

// The same hand over a DAW that answers the move with its lane while it switches to recording, and then records:
// the repeated value is heard and not answered, and the hand's value is what sounds.
TEST_F(ProcessorTest, AStillHandIsRepeatedToADawThatHasSwitchedToRecording)
{
    constexpr float lane = 0.2f, moved = 0.35f;
    auto* reverb = entry(velmora::reverbMix).first;
    reverb->setValueNotifyingHost(reverb->convertTo0to1(lane));
    processor.reportToHost();
    SentValues host(processor);
    processor.hold(velmora::reverbMix);
    store().set(velmora::reverbMix, moved);
    processor.wrote(velmora::reverbMix);
    processor.reportToHost();
    juce::AudioProcessorParameter* base = reverb;
    base->setValue(reverb->convertTo0to1(lane));  // still playing: answered once
    base->sendValueChangedMessageToListeners(reverb->convertTo0to1(lane));
    for (int report = 0; report < 60; ++report)
        processor.reportToHost();  // recording: no answer any more
    EXPECT_EQ(store().get(velmora::reverbMix), moved);
    EXPECT_EQ(VelmoraProcessor::hostPlainValue(entry(velmora::reverbMix)), moved);
    processor.letGo(velmora::reverbMix);
}
