// Hostile input where the plug-in reads it: documents nested deep enough to overflow the XML reader's stack (in
// Settings.xml and in the host state), pipes, device links, folders and huge files at the path of every file the
// plug-in reads, and editor scales no float holds. No case may crash or hang (each runs under a watchdog); each
// leaves the defaults or the state as it was, the sound finite, and the files as they were.
#include "HostState.h"
#include "MidiLearn.h"
#include "MutateSettings.h"
#include "SafeInput.h"
#include "Theme.h"
#include "UserPresets.h"
#include "VelmoraProcessor.h"

#include "support/JuceTestHome.h"
#include "support/PathEntry.h"
#include "support/StateContainer.h"
#include "support/Watchdog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const juce::File testHome = velmora::test::installJuceTestHome("hostile");

using velmora::test::entryAt;
using velmora::test::Watchdog;

// A held chord through the processor: every sample finite, and sound.
bool playsFinite(VelmoraProcessor& p)
{
    p.prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    for (int key : { 48, 55, 64 })
        midi.addEvent(juce::MidiMessage::noteOn(1, key, (juce::uint8) 100), 0);
    float peak = 0.0f;
    for (int block = 0; block < 24; ++block) {
        p.processBlock(buffer, midi);
        midi.clear();
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i) {
                if (!std::isfinite(buffer.getSample(ch, i)))
                    return false;
                peak = std::max(peak, std::fabs(buffer.getSample(ch, i)));
            }
    }
    return peak > 1e-4f;
}

juce::String repeated(const juce::String& part, int times)
{
    juce::MemoryOutputStream out;
    for (int i = 0; i < times; ++i)
        out << part;
    return out.toString();
}

} // namespace

// A document is taken when its elements nest at most 64 deep and it fits in 1 MB, and only when the reader would
// take it exactly as the scan does. Each row goes to Settings.xml (read when MIDI learn is built) and, with the
// root VELMORA, into the host state.
TEST(HostileInput, DeepAndTrickyDocumentsAreBadDataWhereverXmlIsRead)
{
    struct Row {
        const char* name;
        std::function<juce::String(const juce::String& root, const juce::String& attributes)> text;
        bool taken;
    };
    const auto nested = [](int levels) {
        return [levels](const juce::String& root, const juce::String& attributes) {
            return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<" + root + " " + attributes + ">"
                   + repeated("<CC>", levels - 1) + repeated("</CC>", levels - 1) + "</" + root + ">\r\n";
        };
    };
    const auto around = [](const juce::String& before, const juce::String& inside) {
        return [before, inside](const juce::String& root, const juce::String& attributes) {
            return before + "<" + root + " " + attributes + ">" + inside + "</" + root + ">";
        };
    };
    const Row rows[] = {
        { "one level", nested(1), true },
        { "64 levels", nested(64), true },
        { "65 levels", nested(65), false },
        { "40,000 levels (280 KB)", nested(40000), false },
        { "100,000 levels", nested(100000), false },
        { "comments and CDATA that only look deep",
          around("<!-- <CC><CC> -->", "<!-- " + repeated("<CC>", 100) + " --><![CDATA[" + repeated("<CC>", 100) + "]]>"),
          true },
        { "entities and character references", around("", "<CC name=\"&lt;CC&gt; &amp; &#233;&#x1F600;\"/>&quot;"), true },
        { "over 1 MB though shallow", around("", repeated("<CC a=\"\"/>", (1 << 20) / 10 + 1)), false },
        { "a self-referencing entity",
          around("<!DOCTYPE MIDI_SETTINGS [<!ENTITY a \"&a;&a;\">]>", "<CC name=\"&a;\"/>"), false },
        { "a thousand laughs",
          around("<!DOCTYPE x [<!ENTITY a \"lol\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                 "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>",
                 "&c;"),
          false },
        // The reader ends a tag at an unquoted value and reads on as content: levels the scan would take for a
        // quoted string.
        { "levels behind an unquoted value", around("", "<CC a=b \"" + repeated("<CC>", 40000) + "\"/>"), false },
        // An unknown entity makes the reader skip to the next ';', wherever that is, quotes and tags included.
        { "an unknown entity", around("", "<CC a=\"&x\" b=\";\"/>"), false },
        { "a tag never closed", around("", "<CC a=\"1\""), false },
    };

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Watchdog watchdog(row.name, 60);

        // Settings.xml: taken rows set channel 5; refused ones leave the defaults and the file as it was.
        const auto settings = MidiLearn::defaultSettingsFile();
        settings.getParentDirectory().createDirectory();
        ASSERT_TRUE(settings.replaceWithText(row.text("MIDI_SETTINGS", "channel=\"5\" bend=\"12\"")));
        const auto before = entryAt(settings);
        {
            velmora::ParamStore store;
            MidiLearn learn(store, {}, juce::File());
            EXPECT_EQ(learn.getChannel(), row.taken ? 5 : 0);
            EXPECT_EQ(learn.getBendRange(), row.taken ? 12 : 2);
        }
        EXPECT_TRUE(entryAt(settings) == before) << "Settings.xml must stay as it was";
        settings.deleteFile();

        // The host state: taken rows set filterCut; refused ones change nothing.
        VelmoraProcessor p;
        p.core.engine->params.set(velmora::filterCut, 0.3f);
        p.uiScale = 1.5f;
        const auto state = velmora::test::wrapInStateContainer(row.text("VELMORA", "filterCut=\"0.125\""));
        p.setStateInformation(state.getData(), (int) state.getSize());
        EXPECT_EQ(p.core.engine->params.get(velmora::filterCut), row.taken ? 0.125f : 0.3f);
        EXPECT_EQ(p.uiScale, row.taken ? 0.0f : 1.5f);
        EXPECT_TRUE(playsFinite(p));
    }
}

// Every file the plug-in reads, with something else at its path. Nothing may block or take long, what is there
// stays as it was, and writing the file leaves a pipe, a device link or a folder alone.
TEST(HostileInput, PipesDevicesFoldersAndHugeFilesAreSkippedAndLeftAlone)
{
    struct Place {
        const char* name;
        juce::File file;
        juce::int64 cap;
        // Padding that keeps the file's meaning, and the text that means something when read.
        juce::String meaning;
        std::function<bool()> readsMeaning;  // true when the file's meaning was taken
        std::function<bool()> readsDefault;  // true when nothing was taken
        std::function<void()> write;
    };
    velmora::ParamStore store;
    const auto presetFile = userPresetFolder().getChildFile("PAD - Odd.velmorapreset");
    const auto goodPreset = userPresetFolder().getChildFile("BASS - Good.velmorapreset");
    const auto presetListed = [&](const juce::File& f) {
        for (const auto& info : listUserPresets())
            if (info.file == f)
                return true;
        return false;
    };
    const Place places[] = {
        { "Settings.xml", MidiLearn::defaultSettingsFile(), maxSettingsFileBytes,
          "<MIDI_SETTINGS channel=\"5\"/>",
          [&] { MidiLearn learn(store, {}, juce::File()); return learn.getChannel() == 5; },
          [&] { MidiLearn learn(store, {}, juce::File()); return learn.getChannel() == 0; },
          [&] { MidiLearn learn(store, {}, juce::File()); learn.setChannel(9); } },
        { "Theme.txt", themeFile(), maxSettingsFileBytes, "Ocean",
          [] { return readThemeFile() == 2; },
          [] { return readThemeFile() == 0; },
          [] { selectTheme(3); selectTheme(0); } },
        { "mutate.txt", MutateSettings::getFile(), maxSettingsFileBytes, "amount 77",
          [] { MutateSettings s; s.load(); return s.amount == 77.0; },
          [] { MutateSettings s; s.load(); return s.amount == 30.0; },
          [] { MutateSettings s; s.amount = 12.0; s.save(); } },
        { "a user preset", presetFile, maxPresetFileBytes, "velmora-preset 1\nfilterCut 0.2",
          [&] { return loadUserPreset(presetFile, store) && store.get(velmora::filterCut) == 0.2f && presetListed(presetFile); },
          [&] {
              store.set(velmora::filterCut, 0.7f);
              return !loadUserPreset(presetFile, store) && store.get(velmora::filterCut) == 0.7f
                     && !presetListed(presetFile) && presetListed(goodPreset);
          },
          [&] {
              juce::String error;
              EXPECT_FALSE(saveUserPreset(store, "Odd", "PAD", error));
              EXPECT_TRUE(error.startsWith("Cannot write ")) << error;
          } },
    };

    struct Kind {
        const char* name;
        bool taken;        // the file's meaning is read
        bool replaceable;  // a write may replace it (a regular file)
        std::function<bool(const Place&, const char* path)> make;
    };
    const auto padded = [](const Place& place, juce::int64 bytes) {
        // The meaning, then line ends up to the size wanted: every reader ignores empty lines and trailing space.
        juce::MemoryOutputStream out;
        out << place.meaning;
        while ((juce::int64) out.getDataSize() < bytes)
            out.writeByte('\n');
        return place.file.replaceWithData(out.getData(), out.getDataSize());
    };
    const Kind kinds[] = {
        { "a pipe", false, false, [](const Place&, const char* path) { return ::mkfifo(path, 0600) == 0; } },
        { "a link to /dev/zero", false, false,
          [](const Place&, const char* path) { return ::symlink("/dev/zero", path) == 0; } },
        { "a link to /dev/null", false, false,
          [](const Place&, const char* path) { return ::symlink("/dev/null", path) == 0; } },
        { "a link to a pipe", false, false,
          [](const Place& place, const char* path) {
              const auto pipe = place.file.getSiblingFile("pipe").getFullPathName();
              return ::mkfifo(pipe.toRawUTF8(), 0600) == 0 && ::symlink(pipe.toRawUTF8(), path) == 0;
          } },
        { "a folder", false, false, [](const Place& place, const char*) { return place.file.createDirectory().wasOk(); } },
        { "a file of 64 MB", false, true,
          [](const Place& place, const char* path) {
              return place.file.create().wasOk() && ::truncate(path, 64 << 20) == 0;
          } },
        { "a file one byte over its size", false, true,
          [&](const Place& place, const char*) { return padded(place, place.cap + 1); } },
        { "a file of exactly its size", true, true,
          [&](const Place& place, const char*) { return padded(place, place.cap); } },
        { "a link to a good file", true, true,
          [&](const Place& place, const char* path) {
              const auto target = place.file.getSiblingFile("target");
              return target.replaceWithText(place.meaning) && ::symlink(target.getFullPathName().toRawUTF8(), path) == 0;
          } },
    };

    for (const auto& place : places) {
        for (const auto& kind : kinds) {
            const std::string name = std::string(place.name) + " is " + kind.name;
            SCOPED_TRACE(name);
            const Watchdog watchdog(name, 60);
            testHome.getChildFile(".config").deleteRecursively();
            place.file.getParentDirectory().createDirectory();
            userPresetFolder().createDirectory();
            ASSERT_TRUE(goodPreset.replaceWithText("velmora-preset 1\r\nname Good\r\ncategory BASS\r\n"));
            const auto good = entryAt(goodPreset);
            ASSERT_TRUE(kind.make(place, place.file.getFullPathName().toRawUTF8()));
            const auto before = entryAt(place.file);

            EXPECT_TRUE(kind.taken ? place.readsMeaning() : place.readsDefault());
            EXPECT_TRUE(entryAt(place.file) == before) << "reading changed what is at the path";
            if (!kind.replaceable) {
                place.write();
                EXPECT_TRUE(entryAt(place.file) == before) << "writing replaced what is at the path";
            }
            EXPECT_TRUE(entryAt(goodPreset) == good) << "the good preset beside it must stay as it was";
        }
    }
    testHome.getChildFile(".config").deleteRecursively();
}

// ui_scale travels as a double; the editor keeps a float. A number no float holds keeps the current scale
// instead of narrowing to infinity; "nan" and "inf" are no scale (0); any other number is kept as it is, for the
// editor to clamp when it opens. Whatever came in, the next state holds a finite scale.
TEST(HostileInput, UiScalesNoFloatHoldsKeepTheCurrentScale)
{
    constexpr float current = 1.5f;
    const struct {
        const char* text;
        float expected;
    } rows[] = {
        { "1.25", 1.25f },
        { "0", 0.0f },
        { "3", 3.0f },
        { "-2", -2.0f },
        { "3.4028234e38", std::numeric_limits<float>::max() },
        { "1e-300", 0.0f },
        { "3.5e38", current },
        { "1e39", current },
        { "1e300", current },
        { "-1e300", current },
        { "1.7976931348623157e308", current },
        { "inf", 0.0f },
        { "-inf", 0.0f },
        { "nan", 0.0f },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        VelmoraProcessor p;
        p.uiScale = current;
        const auto state = velmora::test::wrapInStateContainer(juce::String("<VELMORA filterCut=\"0.25\" ui_scale=\"") + row.text + "\"/>");
        p.setStateInformation(state.getData(), (int) state.getSize());
        EXPECT_EQ(p.core.engine->params.get(velmora::filterCut), 0.25f) << "the rest of the state applies";
        EXPECT_EQ(p.uiScale, row.expected);

        juce::MemoryBlock next;
        p.getStateInformation(next);
        const auto xml = juce::AudioProcessor::getXmlFromBinary(next.getData(), (int) next.getSize());
        ASSERT_NE(xml, nullptr);
        const auto written = xml->getStringAttribute("ui_scale");
        EXPECT_TRUE(std::isfinite(written.getDoubleValue()) && !written.containsIgnoreCase("inf")
                    && !written.containsIgnoreCase("nan"))
            << written;
        EXPECT_TRUE(playsFinite(p));
    }
}
