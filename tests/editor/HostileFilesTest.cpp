// The editor opening with something other than a file at the path of every file it reads (Theme.txt, mutate.txt,
// a user preset, and Settings.xml through the processor): it opens without blocking, on the defaults, lists the
// good presets, and leaves every path as it was. Its own process, so that the theme is first read here.
#include "EditorTestSupport.h"
#include "../support/Watchdog.h"

#include "MainComponent.h"
#include "MidiLearn.h"
#include "MutateSettings.h"
#include "Theme.h"
#include "UserPresets.h"
#include "VelmoraEditor.h"
#include "VelmoraProcessor.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t kindAt(const juce::File& f)
{
    struct stat info {};
    return ::lstat(f.getFullPathName().toRawUTF8(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

} // namespace

TEST(HostileFiles, TheEditorOpensOnDefaultsWithPipesAndDeviceLinksAtEveryPath)
{
    const std::vector<juce::File> paths = {
        themeFile(),
        MutateSettings::getFile(),
        userPresetFolder().getChildFile("PAD - Odd.velmorapreset"),
        MidiLearn::defaultSettingsFile(),
    };
    const auto goodPreset = userPresetFolder().getChildFile("BASS - Good.velmorapreset");
    const struct {
        const char* name;
        std::function<bool(const char*)> make;
        mode_t kind;
    } kinds[] = {
        { "pipes", [](const char* path) { return ::mkfifo(path, 0600) == 0; }, S_IFIFO },
        { "links to /dev/zero", [](const char* path) { return ::symlink("/dev/zero", path) == 0; }, S_IFLNK },
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const velmora::test::Watchdog watchdog(std::string("the editor opening with ") + kind.name, 60);
        editortest::testHome().getChildFile(".config").deleteRecursively();
        for (const auto& path : paths) {
            path.getParentDirectory().createDirectory();
            ASSERT_TRUE(kind.make(path.getFullPathName().toRawUTF8())) << path.getFullPathName();
        }
        ASSERT_TRUE(goodPreset.replaceWithText("velmora-preset 1\r\nname Good\r\ncategory BASS\r\n"));
        const auto good = goodPreset.loadFileAsString();

        {
            VelmoraProcessor processor;
            std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditor());
            ASSERT_NE(editor, nullptr);
            editortest::dispatchPending();
            EXPECT_EQ(currentThemeIndex(), 0);
            EXPECT_EQ(processor.core.learn.getChannel(), 0);
            const auto presets = listUserPresets();
            ASSERT_EQ(presets.size(), 1u);
            EXPECT_EQ(presets[0].name, "Good");
            processor.editorBeingDeleted(editor.get());
            editor.reset();
        }

        for (const auto& path : paths)
            EXPECT_EQ(kindAt(path), kind.kind) << path.getFullPathName();
        EXPECT_EQ(goodPreset.loadFileAsString(), good);
    }
    editortest::testHome().getChildFile(".config").deleteRecursively();
}
