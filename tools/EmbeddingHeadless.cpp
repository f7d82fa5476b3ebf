// The plug-in in a host without a screen, as a render script or a DAW run over ssh holds it: no X on the host's
// side at all. It plays, saves and restores its state and is asked for its editor; then it waits for a line on its
// standard input (while the script beside it looks at what the process is connected to, or ends an X server), and
// plays and saves once more. The last line reads "carried on" when everything met what it must.
#include "EmbeddingHost.h"

#include "pluginterfaces/vst/ivstevents.h"

#include <iostream>

namespace embedding {

namespace {

class EventList final : public HostObject<Vst::IEventList> {
public:
    std::vector<Vst::Event> events;

    int32 PLUGIN_API getEventCount() override { return static_cast<int32>(events.size()); }
    tresult PLUGIN_API getEvent(int32 index, Vst::Event& e) override
    {
        if (index < 0 || index >= getEventCount())
            return kResultFalse;
        e = events[static_cast<size_t>(index)];
        return kResultOk;
    }
    tresult PLUGIN_API addEvent(Vst::Event& e) override
    {
        events.push_back(e);
        return kResultOk;
    }
};

// One note held for a quarter of a second at 48 kHz; answers the loudest sample heard.
float playANote(Plugin& plugin)
{
    Vst::IAudioProcessor* processor = nullptr;
    if (plugin.component->queryInterface(Vst::IAudioProcessor::iid, reinterpret_cast<void**>(&processor)) != kResultOk
        || processor == nullptr)
        return -1.0f;

    constexpr int32 blockSize = 512;
    Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, blockSize, 48000.0};
    processor->setupProcessing(setup);
    plugin.component->activateBus(Vst::kAudio, Vst::kOutput, 0, true);
    plugin.component->setActive(true);
    processor->setProcessing(true);

    std::vector<float> left(blockSize), right(blockSize);
    float* channels[2] = {left.data(), right.data()};
    Vst::AudioBusBuffers output{};
    output.numChannels = 2;
    output.channelBuffers32 = channels;

    float peak = 0.0f;
    for (int block = 0; block < 24; ++block) {
        EventList events;
        if (block == 0) {
            Vst::Event on{};
            on.type = Vst::Event::kNoteOnEvent;
            on.noteOn.pitch = 60;
            on.noteOn.velocity = 0.8f;
            on.noteOn.noteId = -1;
            events.events.push_back(on);
        }
        Vst::ProcessData data{};
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = blockSize;
        data.numOutputs = 1;
        data.outputs = &output;
        data.inputEvents = &events;
        processor->process(data);
        for (int i = 0; i < blockSize; ++i)
            peak = std::max({peak, std::abs(left[static_cast<size_t>(i)]), std::abs(right[static_cast<size_t>(i)])});
    }

    processor->setProcessing(false);
    plugin.component->setActive(false);
    processor->release();
    return peak;
}

// The state the host saves, put back as a project loads it, and asked for again: the same bytes.
bool stateRoundTrips(Plugin& plugin)
{
    MemoryStream saved;
    if (plugin.component->getState(&saved) != kResultOk || saved.bytes.empty())
        return false;
    MemoryStream load;
    load.bytes = saved.bytes;
    if (plugin.component->setState(&load) != kResultOk)
        return false;
    load.seek(0, IBStream::kIBSeekSet, nullptr);
    plugin.controller->setComponentState(&load);
    MemoryStream again;
    return plugin.component->getState(&again) == kResultOk && again.bytes == saved.bytes;
}

} // namespace

int runHeadless(const char* bundle)
{
    const char* display = std::getenv("DISPLAY");
    const bool displayNamed = display != nullptr && *display != 0;

    Plugin plugin;
    if (!plugin.load(bundle)) {
        std::printf("the plug-in did not load\n");
        return 1;
    }

    const float firstPeak = playANote(plugin);
    const bool firstState = stateRoundTrips(plugin);
    // Without a display the editor has nowhere to show: the host must be told so, not handed a view.
    bool viewRefused = true;
    if (!displayNamed) {
        IPlugView* view = plugin.controller->createView(Vst::ViewType::kEditor);
        viewRefused = view == nullptr;
        if (view != nullptr)
            view->release();
    }
    std::printf("played (peak %.3f), state %s, editor %s\nready\n", firstPeak,
                firstState ? "round trip" : "lost", displayNamed ? "not asked for" : viewRefused ? "refused" : "given");
    std::fflush(stdout);

    std::string line;
    std::getline(std::cin, line);

    const float secondPeak = playANote(plugin);
    const bool secondState = stateRoundTrips(plugin);
    const bool ok = firstPeak > 0.01f && secondPeak > 0.01f && firstState && secondState && viewRefused;
    std::printf("played again (peak %.3f), state %s\n%s\n", secondPeak, secondState ? "round trip" : "lost",
                ok ? "carried on" : "failed");
    plugin.unload();
    std::fflush(stdout);
    return ok ? 0 : 1;
}

} // namespace embedding
