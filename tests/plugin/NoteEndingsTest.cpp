// A note ends as the last event for its key says, whatever the timing of its events inside the host's blocks: through
// the processor's real MIDI path, with events at sample positions in the order a host hands them over.
#include "VelmoraProcessor.h"

#include "support/JuceTestHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

const juce::File testHome = velmora::test::installJuceTestHome("notes");

constexpr double rate = 48000.0;
constexpr int block = 1024;
constexpr int key = 72;
const float silent = std::pow(10.0f, -90.0f / 20.0f);

// How the host hands the events over. As sent: at their own positions, in the order they were sent. Sorted: at their
// own positions, but events that share one are sorted controllers, note-offs, then note-ons (Ardour's rule).
// Collapsed: what a host does with live input written within one cycle: every event of a cycle at its last sample,
// sorted so.
enum class Delivery { asSent, sorted, collapsed };
const char* const deliveryNames[] = { "as sent", "sorted", "collapsed" };

struct Timed {
    long at;
    juce::MidiMessage message;
};

int rank(const juce::MidiMessage& m)
{
    if (m.isNoteOff())
        return 1;
    if (m.isNoteOn())
        return 2;
    return 0;
}

std::vector<Timed> deliver(std::vector<Timed> events, Delivery d)
{
    std::stable_sort(events.begin(), events.end(), [](const Timed& a, const Timed& b) { return a.at < b.at; });
    if (d == Delivery::asSent)
        return events;
    if (d == Delivery::collapsed)
        for (Timed& e : events)
            e.at = e.at / block * block + block - 1;
    std::stable_sort(events.begin(), events.end(), [](const Timed& a, const Timed& b) {
        return a.at != b.at ? a.at < b.at : rank(a.message) < rank(b.message);
    });
    return events;
}

struct Sound {
    const char* name;
    std::vector<std::pair<velmora::Param, float>> values;
};

struct Mode {
    const char* name;
    float keyMode, unison;
};

// One instance playing one sound in one key mode, started afresh for every render.
struct Player {
    VelmoraProcessor processor;
    juce::AudioBuffer<float> buffer{ 2, block };
    juce::MidiBuffer midi;

    Player(const Sound& sound, const Mode& mode)
    {
        auto& store = processor.core.engine->params;
        for (const auto& [p, v] : sound.values)
            store.set(p, v);
        store.set(velmora::keyMode, mode.keyMode);
        store.set(velmora::unisonVoices, mode.unison);
    }

    // The peak of every host block of a render of the events.
    std::vector<float> render(const std::vector<Timed>& events, long length)
    {
        // Whatever a render left behind (a hanging note's key in the mono stack), the next one starts from nothing.
        midi.clear();
        midi.addEvent(juce::MidiMessage::controllerEvent(1, 64, 0), 0);
        midi.addEvent(juce::MidiMessage::allNotesOff(1), 0);
        processor.processBlock(buffer, midi);
        processor.prepareToPlay(rate, block);
        std::vector<float> peaks;
        size_t next = 0;
        for (long start = 0; start < length; start += block) {
            midi.clear();
            for (; next < events.size() && events[next].at < start + block; ++next)
                midi.addEvent(events[next].message, (int) (events[next].at - start));
            processor.processBlock(buffer, midi);
            peaks.push_back(std::max(buffer.getMagnitude(0, 0, block), buffer.getMagnitude(1, 0, block)));
        }
        return peaks;
    }
};

// The first block from which the output stays below -90 dB to the end of the render.
size_t silentFrom(const std::vector<float>& peaks)
{
    size_t i = peaks.size();
    while (i > 0 && peaks[i - 1] < silent)
        --i;
    return i;
}

juce::MidiMessage on(int k) { return juce::MidiMessage::noteOn(1, k, (juce::uint8) 100); }
juce::MidiMessage off(int k) { return juce::MidiMessage::noteOff(1, k); }
juce::MidiMessage pedal(bool down) { return juce::MidiMessage::controllerEvent(1, 64, down ? 127 : 0); }

// What the key plays from sample `start`, and how the host hands it over; the events end with the key's last note-off.
struct Case {
    std::string name;
    Delivery delivery;
    std::function<std::vector<Timed>(long start)> events;
};

std::vector<Timed> repeated(long start, int count, int gap, int length)
{
    std::vector<Timed> e;
    for (int i = 0; i < count; ++i) {
        e.push_back({ start + (long) i * gap, on(key) });
        e.push_back({ start + (long) i * gap + length, off(key) });
    }
    return e;
}

Case strikes(int gap, Delivery d)
{
    return { "40 strikes " + std::to_string(gap) + " samples apart", d,
             [gap](long s) { return repeated(s, 40, gap, gap / 2); } };
}

Case zeroLength(Delivery d)
{
    return { "20 zero-length notes", d, [](long s) { return repeated(s + 300, 20, 4800, 0); } };
}

const std::vector<Case>& cases()
{
    static const std::vector<Case> all = {
        zeroLength(Delivery::asSent),
        zeroLength(Delivery::sorted),
        zeroLength(Delivery::collapsed),
        { "20 notes of one sample", Delivery::asSent, [](long s) { return repeated(s + 300, 20, 4800, 1); } },
        { "20 notes across a block edge", Delivery::asSent,
          [](long s) { return repeated((s / block + 1) * block - 1, 20, 5 * block, 1); } },
        strikes(1, Delivery::sorted),
        strikes(32, Delivery::asSent),
        strikes(240, Delivery::collapsed),  // 5 ms
        strikes(480, Delivery::collapsed),  // 10 ms
        strikes(960, Delivery::collapsed),  // 20 ms
        // A note that ends where the next one of its key starts: the next one sounds until its own note-off.
        { "a note ending where the next one starts", Delivery::sorted,
          [](long s) {
              return std::vector<Timed>{ { s, on(key) }, { s + 9600, off(key) }, { s + 9600, on(key) },
                                         { s + 48000, off(key) } };
          } },
    };
    return all;
}

struct Outcome {
    long lastRelease;
    std::vector<Timed> events;
};

// The key's events with what surrounds them: the pedal held through them, and 32 other keys held before and released
// after them (every voice busy: the key's notes steal). The last release is the key's last note-off, the others'
// release, or the pedal's.
Outcome surround(std::vector<Timed> keyEvents, bool pedalDown, bool allVoicesBusy)
{
    long last = 0;
    for (const Timed& e : keyEvents)
        last = std::max(last, e.at);
    Outcome o{ last, {} };
    if (pedalDown)
        o.events.push_back({ 100, pedal(true) });
    if (allVoicesBusy)
        for (int k = 0; k < 32; ++k)
            o.events.push_back({ 200, on(30 + k) });
    o.events.insert(o.events.end(), keyEvents.begin(), keyEvents.end());
    if (allVoicesBusy) {
        o.lastRelease += 2400;
        for (int k = 0; k < 32; ++k)
            o.events.push_back({ o.lastRelease, off(30 + k) });
    }
    if (pedalDown) {
        o.lastRelease += 2400;
        o.events.push_back({ o.lastRelease, pedal(false) });
    }
    return o;
}

const Mode poly{ "POLY", 0.0f, 1.0f }, mono{ "MONO", 1.0f, 1.0f }, legato{ "LEGATO", 2.0f, 1.0f },
    unison{ "POLY unison 4", 0.0f, 4.0f };

// Plays the cases in the mode with the pedal up and down (and, asked, with every voice busy), and checks that the
// output is below -90 dB no later after the last release than after an ordinary note's release in the same
// surroundings.
void checkEndings(const Sound& sound, const Mode& mode, const std::vector<Case>& which, bool busyToo)
{
    constexpr long start = 4 * block;
    Player player(sound, mode);
    for (const bool busy : { false, true }) {
        if (busy && !busyToo)
            continue;
        for (const bool pedalDown : { false, true }) {
            // An ordinary note held and released where the cases release: how long its release takes here.
            const Outcome plain = surround({ { start, on(key) }, { start + 48000, off(key) } }, pedalDown, busy);
            const auto plainPeaks = player.render(plain.events, plain.lastRelease + (long) (2.5 * rate));
            ASSERT_GT(*std::max_element(plainPeaks.begin(), plainPeaks.end()), 1e-2f) << sound.name << " sounds";
            ASSERT_LT(silentFrom(plainPeaks), plainPeaks.size() - 8)
                << sound.name << ", " << mode.name << ": an ordinary note ends within 2.5 s of its release";
            const long releaseBlocks = (long) silentFrom(plainPeaks) - plain.lastRelease / block;

            for (const Case& c : which) {
                SCOPED_TRACE(std::string(sound.name) + ", " + mode.name + ", " + c.name + ", "
                             + deliveryNames[(int) c.delivery] + (pedalDown ? ", pedal down" : "")
                             + (busy ? ", all voices busy" : ""));
                const Outcome o = surround(c.events(start), pedalDown, busy);
                // One block more: collapsed, the last release reaches the synth at the end of its cycle.
                const long endBlock = o.lastRelease / block + 1 + releaseBlocks;
                const auto peaks = player.render(deliver(o.events, c.delivery), (endBlock + 6) * block);
                EXPECT_LE((long) silentFrom(peaks), endBlock)
                    << "still sounding: " << 20.0f * std::log10(std::max(peaks.back(), 1e-10f)) << " dB at the end";
            }
        }
    }
}

const Sound defaultSound{ "the default sound", {} };

} // namespace

TEST(NoteEndings, TheLastEventForTheKeyDecides)
{
    // Stealing matters where voices are chosen per note; MONO and LEGATO keep their voices.
    for (const Mode& mode : { poly, unison })
        checkEndings(defaultSound, mode, cases(), true);
    for (const Mode& mode : { mono, legato })
        checkEndings(defaultSound, mode, cases(), false);
}

TEST(NoteEndings, ShortNotesEndWithPunchStringsAndTheLadder)
{
    const Sound sounds[] = { { "PUNCH", { { velmora::bassPunch, 1.0f } } },
                             { "the string machine", { { velmora::strMix, 1.0f } } },
                             { "CHARACTER", { { velmora::bassCharacter, 1.0f } } } };
    const std::vector<Case> which = { zeroLength(Delivery::sorted), strikes(480, Delivery::collapsed) };
    for (const Sound& s : sounds)
        for (const Mode& mode : { poly, mono })
            checkEndings(s, mode, which, false);
}

TEST(NoteEndings, TheLastNoteOnStillSounds)
{
    // Zero-length notes and fast strikes, then the key struck and held, ended and struck again at one position: it
    // sounds, however the host sorted its cycles.
    for (const Delivery d : { Delivery::asSent, Delivery::sorted, Delivery::collapsed }) {
        SCOPED_TRACE(deliveryNames[(int) d]);
        std::vector<Timed> events;
        for (int i = 0; i < 10; ++i) {
            events.push_back({ 300 + i * 100, on(key) });
            events.push_back({ 300 + i * 100, off(key) });
        }
        for (int i = 0; i < 10; ++i) {
            events.push_back({ 2000 + i * 240, on(key) });
            events.push_back({ 2000 + i * 240 + 120, off(key) });
        }
        events.push_back({ 5000, on(key) });
        // Then a note that ends where the next one of its key starts.
        events.push_back({ 24000, off(key) });
        events.push_back({ 24000, on(key) });
        Player player(defaultSound, poly);
        const auto peaks = player.render(deliver(events, d), 3 * 48000);
        EXPECT_GT(peaks.back(), 1e-2f) << "the held note sounds 3 s later";
    }
}
