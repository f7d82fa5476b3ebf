// Headless VST3 host that meets the built Velmora.vst3 with what a damaged project or a careless user hands it.
//   velmora_hostile_host <Velmora.vst3> --states   damaged component states: every bit of the last 64 bytes
//                                                  flipped, the trailer's size field forged, every truncation of
//                                                  the last 64 bytes, hostile trailers and hostile documents
//   velmora_hostile_host <Velmora.vst3> --files    pipes, device links, huge and deep files at Settings.xml's path
//                                                  while the host scans and creates the plug-in
// Each case must leave the instance rendering finite audio with a state that is wholly the one applied or wholly
// the one before; a whole state must still restore exactly. The files live under a temporary HOME. A case that
// takes longer than a minute ends the run as hung. The last line reads "N passed, N failed, N skipped".
#include <juce_audio_processors/juce_audio_processors.h>

#include "HostChecks.h"

#include "support/PathEntry.h"
#include "support/Watchdog.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class Host {
public:
    explicit Host(juce::String bundlePath) : path(std::move(bundlePath)) {}

    bool scan()
    {
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile(types, path);
        if (types.size() != 1)
            return false;
        description = *types[0];
        return true;
    }

    std::unique_ptr<juce::AudioPluginInstance> create()
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription(description, 48000.0, 512, error);
        if (instance != nullptr) {
            instance->enableAllBuses();
            instance->prepareToPlay(48000.0, 512);
        }
        return instance;
    }

private:
    juce::String path;
    juce::VST3PluginFormat format;
    juce::PluginDescription description;
};

bool isBypassed(juce::AudioPluginInstance& p)
{
    const auto* bypass = p.getBypassParameter();
    return bypass != nullptr && bypass->getValue() >= 0.5f;
}

// A quarter second with a chord held: true when every sample is finite and the output sounds (unless the host's
// bypass is on, which a state may carry).
bool playsFinite(juce::AudioPluginInstance& p)
{
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    for (int key : { 48, 55, 64 })
        midi.addEvent(juce::MidiMessage::noteOn(1, key, (juce::uint8) 100), 0);
    float peak = 0.0f;
    for (int block = 0; block < 24; ++block) {
        buffer.clear();
        p.processBlock(buffer, midi);
        midi.clear();
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i) {
                const float v = buffer.getSample(ch, i);
                if (!std::isfinite(v))
                    return false;
                peak = std::max(peak, std::fabs(v));
            }
    }
    // Silence the chord again, for the next case.
    midi.addEvent(juce::MidiMessage::allNotesOff(1), 0);
    p.processBlock(buffer, midi);
    return peak > 1e-4f || isBypassed(p);
}

// The component's own state, as the plug-in's VST3 wrapper wrote it, from inside the hosting layer's state.
juce::MemoryBlock componentStateOf(juce::AudioPluginInstance& p)
{
    juce::MemoryBlock hostState, component;
    p.getStateInformation(hostState);
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), (int) hostState.getSize()))
        if (const auto* child = xml->getChildByName("IComponent"))
            component.fromBase64Encoding(child->getAllSubText());
    return component;
}

// Hands the component exactly these bytes through the host's own state path (IComponent::setState).
void setComponentState(juce::AudioPluginInstance& p, const juce::MemoryBlock& component)
{
    juce::XmlElement xml("VST3PluginState");
    xml.createNewChildElement("IComponent")->addTextElement(component.toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary(xml, hostState);
    p.setStateInformation(hostState.getData(), (int) hostState.getSize());
}

// Velmora's own part at the front of a component state: the framework's XML container (magic, length, text,
// zero). Its text is what the comparisons use: two states with the same text hold the same sound and settings.
constexpr juce::uint32 xmlMagic = 0x21324356;

std::string ownText(const juce::MemoryBlock& state)
{
    if (state.getSize() < 8 || juce::ByteOrder::littleEndianInt(state.getData()) != xmlMagic)
        return {};
    const auto length = (size_t) juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(state.getData(), 4));
    if (8 + length > state.getSize())
        return {};
    return std::string(static_cast<const char*>(state.getData()) + 8, length);
}

juce::MemoryBlock ownPart(const juce::String& xmlText)
{
    juce::MemoryOutputStream out;
    out.writeInt((int) xmlMagic);
    out.writeInt((int) xmlText.getNumBytesAsUTF8());
    out << xmlText;
    out.writeByte(0);
    return out.getMemoryBlock();
}

// The trailer the wrapper writes after the plug-in's part: a zero int64, the private data, its size, the mark.
juce::MemoryBlock withTrailer(const juce::MemoryBlock& own, const juce::MemoryBlock& privateData)
{
    juce::MemoryOutputStream out;
    out.write(own.getData(), own.getSize());
    out.writeInt64(0);
    out.write(privateData.getData(), privateData.getSize());
    out.writeInt64((juce::int64) privateData.getSize());
    out << "JUCEPrivateData";
    return out.getMemoryBlock();
}

constexpr size_t trailerMarkBytes = 15;  // "JUCEPrivateData"

enum class Expect { applied, unchanged, either };

struct Case {
    juce::String name;
    juce::MemoryBlock data;
    Expect expect;
};

struct Group {
    juce::String name;
    std::vector<Case> cases;
};

// Parts of the ValueTree binary form, written by hand so that they can lie.
void writeCount(juce::MemoryOutputStream& out, juce::uint32 n)
{
    out.writeByte(4);
    out.writeInt((int) n);
}

std::vector<Group> damagedStates(const juce::MemoryBlock& whole)
{
    const auto size = whole.getSize();
    const size_t ownBytes = 8 + ownText(whole).size();  // the text's end: the zero after it is not needed
    const auto* bytes = static_cast<const char*>(whole.getData());
    std::vector<Group> groups;

    Group flips { "every bit of the last 64 bytes flipped", {} };
    for (size_t at = size - 64; at < size; ++at)
        for (int bit = 0; bit < 8; ++bit) {
            juce::MemoryBlock d = whole;
            static_cast<char*>(d.getData())[at] ^= (char) (1 << bit);
            flips.cases.push_back({ "byte " + juce::String((int) (at - size)) + " bit " + juce::String(bit), d,
                                    at >= ownBytes ? Expect::applied : Expect::either });
        }
    groups.push_back(std::move(flips));

    Group sizes { "the trailer's size field forged", {} };
    const juce::int64 forged[] = { 0, 1, (juce::int64) size, 0x7fffffff, -1 };
    for (auto value : forged) {
        juce::MemoryBlock d = whole;
        const auto field = size - trailerMarkBytes - 8;
        const auto little = juce::ByteOrder::swapIfBigEndian((juce::uint64) value);
        std::memcpy(static_cast<char*>(d.getData()) + field, &little, 8);
        sizes.cases.push_back({ "size " + juce::String(value), d, Expect::applied });
    }
    groups.push_back(std::move(sizes));

    Group cuts { "every truncation of the last 64 bytes", {} };
    for (size_t cut = 1; cut <= 64; ++cut)
        cuts.cases.push_back({ "cut " + juce::String((int) cut), juce::MemoryBlock(bytes, size - cut),
                               size - cut >= ownBytes ? Expect::applied : Expect::either });
    groups.push_back(std::move(cuts));

    // Private data that holds together as a trailer but lies inside: each count is believed by the framework's
    // reader, which allocates, loops or recurses by it.
    const juce::MemoryBlock own(bytes, ownBytes + 1);
    Group trailers { "hostile private data behind a whole state", {} };
    {
        juce::MemoryOutputStream deep;
        for (int level = 0; level < 100000; ++level) {
            deep << "T";
            deep.writeByte(0);
            deep.writeByte(0);                                   // no properties
            deep.writeCompressedInt(level + 1 < 100000 ? 1 : 0); // one child
        }
        trailers.cases.push_back({ "trees nested 100,000 deep", withTrailer(own, deep.getMemoryBlock()), Expect::applied });
    }
    {
        juce::MemoryOutputStream children;
        children << "JUCEPrivateData";
        children.writeByte(0);
        children.writeByte(0);
        writeCount(children, 0x7fffffff);
        trailers.cases.push_back({ "2^31 children claimed", withTrailer(own, children.getMemoryBlock()), Expect::applied });
    }
    {
        juce::MemoryOutputStream properties;
        properties << "JUCEPrivateData";
        properties.writeByte(0);
        writeCount(properties, 0x7fffffff);
        trailers.cases.push_back({ "2^31 properties claimed", withTrailer(own, properties.getMemoryBlock()), Expect::applied });
    }
    for (int marker : { 5, 7, 8 }) {  // string, array, binary
        juce::MemoryOutputStream value;
        value << "JUCEPrivateData";
        value.writeByte(0);
        value.writeCompressedInt(1);
        value << "Bypass";
        value.writeByte(0);
        writeCount(value, 0x7fffffff);
        value.writeByte((char) marker);
        writeCount(value, 0x7fffffff);  // the array's element count
        value.writeCompressedInt(0);
        trailers.cases.push_back({ "a value of type " + juce::String(marker) + " claiming 2 GB",
                                   withTrailer(own, value.getMemoryBlock()), Expect::applied });
    }
    {
        juce::MemoryOutputStream other;
        juce::ValueTree tree("SomethingElse");
        tree.setProperty("Bypass", true, nullptr);
        tree.writeToStream(other);
        trailers.cases.push_back({ "a well-formed tree of another type", withTrailer(own, other.getMemoryBlock()),
                                   Expect::applied });
    }
    groups.push_back(std::move(trailers));

    // Velmora's own part hostile, behind a trailer that is whole.
    juce::MemoryOutputStream bypassTree;
    {
        juce::ValueTree tree("JUCEPrivateData");
        tree.setProperty("Bypass", false, nullptr);
        tree.writeToStream(bypassTree);
    }
    Group documents { "hostile documents in Velmora's part", {} };
    {
        juce::MemoryOutputStream text;
        text << "<VELMORA filterCut=\"0.5\">";
        for (int level = 0; level < 100000; ++level)
            text << "<a>";
        for (int level = 0; level < 100000; ++level)
            text << "</a>";
        text << "</VELMORA>";
        documents.cases.push_back({ "elements nested 100,000 deep",
                                    withTrailer(ownPart(text.toString()), bypassTree.getMemoryBlock()), Expect::unchanged });
    }
    {
        juce::MemoryOutputStream text;
        text << "<VELMORA filterCut=\"0.5\">";
        const int children = (2 << 20) / 8;
        for (int i = 0; i < children; ++i)
            text << "<a b=\"\"/>";
        text << "</VELMORA>";
        documents.cases.push_back({ "a document of 2 MB",
                                    withTrailer(ownPart(text.toString()), bypassTree.getMemoryBlock()), Expect::unchanged });
    }
    {
        const juce::String bomb = "<?xml version=\"1.0\"?><!DOCTYPE VELMORA [<!ENTITY a \"&a;&a;\">]>"
                                  "<VELMORA filterCut=\"&a;\"/>";
        documents.cases.push_back({ "a self-referencing entity",
                                    withTrailer(ownPart(bomb), bypassTree.getMemoryBlock()), Expect::unchanged });
    }
    groups.push_back(std::move(documents));
    return groups;
}

int runStates(Host& host, HostChecks& checks)
{
    auto a = host.create();
    auto p = host.create();
    if (!checks.expect(a != nullptr && p != nullptr, "two instances are created"))
        return 1;

    // A: away from the defaults; B: a fresh instance's.
    const std::pair<const char*, float> values[] = { { "filterCut", 0.25f }, { "osc2Wave", 42.0f / 94.0f },
                                                     { "unisonVoices", 1.0f }, { "delayMix", 0.7f } };
    for (auto* param : a->getParameters())
        for (const auto& [name, value] : values)
            if (param->getName(64) == name)
                param->setValue(value);
    playsFinite(*a);
    const auto stateA = componentStateOf(*a);
    const auto stateB = componentStateOf(*p);
    const auto textA = ownText(stateA), textB = ownText(stateB);
    if (!checks.expect(!textA.empty() && !textB.empty() && textA != textB, "two different states to tell apart",
                       juce::String((int) stateA.getSize()) + " bytes"))
        return 1;
    checks.expect(stateA.getSize() > trailerMarkBytes
                      && std::memcmp(static_cast<const char*>(stateA.getData()) + stateA.getSize() - trailerMarkBytes,
                                     "JUCEPrivateData", trailerMarkBytes) == 0,
                  "the framework's trailer ends the state");

    for (const auto& group : damagedStates(stateA)) {
        int bad = 0, applied = 0;
        juce::String firstBad;
        for (const auto& c : group.cases) {
            const velmora::test::Watchdog watchdog((group.name + ": " + c.name).toStdString(), 60);
            setComponentState(*p, stateB);
            setComponentState(*p, c.data);
            const bool finite = playsFinite(*p);
            const auto now = ownText(componentStateOf(*p));
            const bool isA = now == textA, isB = now == textB;
            const bool ok = finite && (c.expect == Expect::applied ? isA : c.expect == Expect::unchanged ? isB : isA || isB);
            applied += isA ? 1 : 0;
            if (!ok && bad++ == 0)
                firstBad = c.name + (finite ? "" : ": no finite sound") + (isA || isB ? "" : ": a state of neither");
        }
        checks.expect(bad == 0, group.name + ": no crash, finite sound, the state whole or untouched",
                      juce::String((int) group.cases.size()) + " cases, " + juce::String(applied) + " applied"
                          + (bad > 0 ? ", " + juce::String(bad) + " wrong, the first " + firstBad : juce::String()));
    }

    // Whole states still restore exactly, into this instance and into a fresh one, and the trailer still carries
    // the host's bypass.
    setComponentState(*p, stateB);
    setComponentState(*p, stateA);
    checks.expect(playsFinite(*p) && ownText(componentStateOf(*p)) == textA,
                  "a whole state restores exactly after all that");
    auto* bypass = a->getBypassParameter();
    if (!checks.expect(bypass != nullptr, "the host sees a bypass parameter"))
        return 1;
    bypass->setValue(1.0f);
    playsFinite(*a);
    const auto bypassed = componentStateOf(*a);
    auto fresh = host.create();
    setComponentState(*fresh, bypassed);
    checks.expect(ownText(componentStateOf(*fresh)) == textA && isBypassed(*fresh),
                  "a whole state with the bypass on restores exactly in a fresh instance, bypass included");
    return 0;
}

int runFiles(const juce::String& bundle, const juce::File& home, HostChecks& checks)
{
    const auto folder = home.getChildFile(".config/Application Support/KESTOVAR/Velmora");
    const auto settings = folder.getChildFile("Settings.xml");
    const auto path = settings.getFullPathName();

    const auto deepText = [] {
        juce::MemoryOutputStream text;
        text << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<MIDI_SETTINGS channel=\"3\">";
        for (int level = 0; level < 40000; ++level)
            text << "<CC>";
        for (int level = 0; level < 40000; ++level)
            text << "</CC>";
        text << "</MIDI_SETTINGS>\r\n";
        return text.toString();
    }();
    const struct {
        const char* name;
        std::function<bool()> make;
    } kinds[] = {
        { "a pipe", [&] { return ::mkfifo(path.toRawUTF8(), 0600) == 0; } },
        { "a link to /dev/zero", [&] { return ::symlink("/dev/zero", path.toRawUTF8()) == 0; } },
        { "a link to a pipe", [&] {
              const auto pipe = folder.getChildFile("pipe").getFullPathName();
              return ::mkfifo(pipe.toRawUTF8(), 0600) == 0 && ::symlink(pipe.toRawUTF8(), path.toRawUTF8()) == 0;
          } },
        { "a folder", [&] { return settings.createDirectory().wasOk(); } },
        { "a file of 64 MB", [&] { return settings.create().wasOk() && ::truncate(path.toRawUTF8(), 64 << 20) == 0; } },
        { "elements nested 40,000 deep", [&] { return settings.replaceWithText(deepText); } },
        { "good settings", [&] {
              return settings.replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
                                              "<MIDI_SETTINGS channel=\"0\" bend=\"12\" takeover=\"pickup\">\r\n"
                                              "  <CC cc=\"74\" param=\"filterCut\" name=\"Cutoff\" linked=\"0\"/>\r\n"
                                              "</MIDI_SETTINGS>\r\n");
          } },
    };
    for (const auto& kind : kinds) {
        folder.deleteRecursively();
        folder.createDirectory();
        if (!checks.expect(kind.make(), juce::String("Settings.xml is ") + kind.name + ": made"))
            continue;
        const auto before = velmora::test::entryAt(settings);
        bool scanned = false, created = false, finite = false, restored = false;
        {
            const velmora::test::Watchdog watchdog((juce::String("Settings.xml is ") + kind.name).toStdString(), 60);
            Host host(bundle);
            scanned = host.scan();
            if (auto p = scanned ? host.create() : nullptr) {
                created = true;
                finite = playsFinite(*p);
                const auto state = componentStateOf(*p);
                setComponentState(*p, state);
                restored = ownText(componentStateOf(*p)) == ownText(state) && playsFinite(*p);
            }
        }
        checks.expect(scanned && created && finite && restored,
                      juce::String("Settings.xml is ") + kind.name + ": scanned, created, plays, state round trip");
        checks.expect(velmora::test::entryAt(settings) == before, juce::String("Settings.xml is ") + kind.name + ": left as it was");
    }
    folder.deleteRecursively();
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    const juce::String mode = argc > 2 ? juce::String(argv[2]) : juce::String();
    if (argc < 3 || (mode != "--states" && mode != "--files")) {
        std::cout << "usage: velmora_hostile_host <Velmora.vst3> --states|--files" << std::endl;
        return 2;
    }
    // Never the user's own folder: every file the plug-in reads or writes lands in a fresh HOME.
    const std::string homePath = "/tmp/velmora-hostile-host-" + std::to_string(::getpid());
    ::setenv("HOME", homePath.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    const juce::File home { juce::String(homePath) };
    home.createDirectory();

    int result = 0;
    HostChecks checks;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]).getFullPathName();
        if (mode == "--states") {
            Host host(bundle);
            result = checks.expect(host.scan(), "the bundle holds one plug-in class") ? runStates(host, checks) : 1;
        } else {
            result = runFiles(bundle, home, checks);
        }
    }
    home.deleteRecursively();
    checks.printSummary();
    return result != 0 || checks.failed != 0 ? 1 : 0;
}
