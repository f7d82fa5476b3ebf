// The four user files (a preset, Settings.xml, Theme.txt, mutate.txt), each written through the plug-in's own
// code, on a disk that fills up and behind symbolic links: a failed write leaves the old file byte for byte and
// nothing beside it, a preset save says so, and a link stays a link with its target written.
#include "MidiLearn.h"
#include "MutateSettings.h"
#include "Theme.h"
#include "UserPresets.h"

#include "support/JuceTestHome.h"
#include "support/PathEntry.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

const juce::File testHome = velmora::test::installJuceTestHome("writes");

using velmora::test::entryAt;
using velmora::test::PathEntry;

// Every user file lives below the application-data folder.
juce::File configFolder()
{
    return testHome.getChildFile(".config");
}

void emptyFolder(const juce::File& folder)
{
    for (const auto& child : folder.findChildFiles(juce::File::findFilesAndDirectories, false))
        child.deleteRecursively();
}

// What a folder holds, hidden files included, in one line to compare and print.
juce::String namesIn(const juce::File& folder, const juce::String& alsoExpected = {})
{
    juce::StringArray names;
    for (const auto& child : folder.findChildFiles(juce::File::findFilesAndDirectories, false))
        names.add(child.getFileName());
    if (alsoExpected.isNotEmpty())
        names.addIfNotAlreadyThere(alsoExpected);
    names.sort(false);
    return names.joinIntoString(" | ");
}

// A user file and a way to write it in one of two versions, as the plug-in does. The answer is a preset save's;
// the other files report nothing and answer true.
struct UserFile {
    const char* name;
    juce::File file;
    std::function<bool(int version, juce::String& error)> write;
};

std::vector<UserFile> userFiles()
{
    return {
        { "a preset", userPresetFile("Warm", "PAD"),
          [](int version, juce::String& error) {
              velmora::ParamStore store;
              store.set(velmora::filterCut, version == 0 ? 0.25f : 0.75f);
              return saveUserPreset(store, "Warm", "PAD", error);
          } },
        // The second version maps every learnable controller: over 4 KB, more than one page of the disk.
        { "Settings.xml", MidiLearn::defaultSettingsFile(),
          [](int version, juce::String&) {
              velmora::ParamStore store;
              MidiLearn learn(store, {}, juce::File());
              juce::XmlElement settings("MIDI_SETTINGS");
              settings.setAttribute("channel", version == 0 ? 5 : 9);
              for (int cc = 0; cc < (version == 0 ? 1 : MidiLearn::learnableControllers); ++cc) {
                  auto* assignment = settings.createNewChildElement("CC");
                  assignment->setAttribute("cc", cc);
                  assignment->setAttribute("param", velmora::paramTable[cc].identifier);
              }
              learn.fromXml(settings, true);
              return true;
          } },
        { "Theme.txt", themeFile(),
          [](int version, juce::String&) {
              selectTheme(version == 0 ? 2 : 3);
              return true;
          } },
        { "mutate.txt", MutateSettings::getFile(),
          [](int version, juce::String&) {
              MutateSettings settings;
              settings.amount = version == 0 ? 12.0 : 77.0;
              settings.save();
              return true;
          } },
    };
}

// A small disk at the application-data folder: a tmpfs of 256 KB where the test may mount one (as root, as in CI);
// otherwise a limit on the size of every file the process writes (RLIMIT_FSIZE), past which write() fails as it
// does on a full disk. The mount point lies in this process's own home folder, so tests running side by side never
// share one. Unmounted, or the limit lifted, when it goes out of scope, also after a failed check.
class SmallDisk {
public:
    explicit SmallDisk(juce::File folder) : root(std::move(folder))
    {
        root.deleteRecursively();
        root.createDirectory();
        mounted = ::mount("tmpfs", path(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k") == 0;
    }
    ~SmallDisk()
    {
        release();
        emptyFolder(root);
        if (mounted)
            ::umount2(path(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    std::string describe() const
    {
        return mounted ? "a tmpfs of 256 KB filled up" : "no right to mount: a limit on the size of written files";
    }

    // Fills the disk, leaving room for files of freeBytes (a whole number of pages). False when it cannot.
    bool fill(juce::int64 freeBytes)
    {
        if (!mounted) {
            ::getrlimit(RLIMIT_FSIZE, &savedLimit);
            rlimit limit = savedLimit;
            limit.rlim_cur = static_cast<rlim_t>(freeBytes);
            // Past the limit the kernel sends SIGXFSZ, whose default ends the process; ignored, write() fails.
            savedSignal = std::signal(SIGXFSZ, SIG_IGN);
            limited = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
            room = freeBytes;
            return limited;
        }
        const juce::String filler = root.getChildFile("filler").getFullPathName();
        const int fd = ::open(filler.toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        static const char zeros[65536] = {};
        while (::write(fd, zeros, sizeof zeros) > 0) {
        }
        struct stat info {};
        const bool full = ::fstat(fd, &info) == 0 && info.st_size >= freeBytes
                          && ::ftruncate(fd, info.st_size - freeBytes) == 0;
        ::close(fd);
        room = freeBytes;
        return full && freeOnDisk() == freeBytes;
    }

    void release()
    {
        if (limited) {
            ::setrlimit(RLIMIT_FSIZE, &savedLimit);
            std::signal(SIGXFSZ, savedSignal);
            limited = false;
        }
        root.getChildFile("filler").deleteFile();
    }

    // Whether a file of this size has room on the disk as filled.
    bool fits(juce::int64 bytes) const
    {
        if (!mounted)
            return bytes <= room;
        const juce::int64 page = pageBytes();
        return (bytes + page - 1) / page * page <= room;
    }

    juce::int64 pageBytes() const
    {
        struct statvfs fs {};
        return mounted && ::statvfs(path(), &fs) == 0 ? static_cast<juce::int64>(fs.f_frsize) : 4096;
    }

private:
    const char* path() const { return root.getFullPathName().toRawUTF8(); }
    juce::int64 freeOnDisk() const
    {
        struct statvfs fs {};
        return ::statvfs(path(), &fs) == 0 ? static_cast<juce::int64>(fs.f_bavail * fs.f_frsize) : -1;
    }

    juce::File root;
    bool mounted = false;
    bool limited = false;
    juce::int64 room = 0;
    rlimit savedLimit {};
    void (*savedSignal)(int) = SIG_DFL;
};

juce::String describe(const PathEntry& e)
{
    if (e.kind == 0)
        return "nothing";
    if (e.kind != S_IFREG)
        return "no regular file";
    return juce::String(e.size) + " bytes";
}

} // namespace

// Each file written over an old one and as a new one, with no room at all, one page and two pages free: it is
// either wholly the new version (when that fits) or wholly what was there before; nothing else is left in its
// folder, and a preset save answers false with "Cannot write " and the path exactly when it did not write.
TEST(SafeOutput, AFullDiskLeavesEveryUserFileAsItWas)
{
    SmallDisk disk(configFolder());
    SCOPED_TRACE(disk.describe());
    const juce::int64 page = disk.pageBytes();

    for (const auto& userFile : userFiles()) {
        for (const bool existing : { true, false }) {
            for (const juce::int64 freeBytes : { juce::int64 { 0 }, page, 2 * page }) {
                SCOPED_TRACE(std::string(userFile.name) + (existing ? " replaced" : " new") + " with "
                             + std::to_string(freeBytes) + " bytes free");
                disk.release();
                emptyFolder(configFolder());
                juce::String error;
                ASSERT_TRUE(userFile.write(1, error)) << error;
                const PathEntry wanted = entryAt(userFile.file);
                ASSERT_TRUE(userFile.file.deleteFile());
                if (existing) {
                    ASSERT_TRUE(userFile.write(0, error)) << error;
                }
                const PathEntry before = entryAt(userFile.file);
                const juce::File folder = userFile.file.getParentDirectory();
                const juce::String namesBefore = namesIn(folder);
                const juce::String namesWithTheFile = namesIn(folder, userFile.file.getFileName());

                ASSERT_TRUE(disk.fill(freeBytes));
                error = "untouched";
                const bool answer = userFile.write(1, error);
                disk.release();

                const PathEntry after = entryAt(userFile.file);
                const bool fits = disk.fits(wanted.size);
                if (fits) {
                    EXPECT_TRUE(after == wanted) << "the new version fits, found " << describe(after);
                } else {
                    EXPECT_TRUE(after == before) << "found " << describe(after) << " where " << describe(before)
                                                 << " was; the new version has " << describe(wanted);
                }
                EXPECT_EQ(namesIn(folder), fits ? namesWithTheFile : namesBefore) << "nothing left beside it";
                if (userFile.file == userPresetFile("Warm", "PAD")) {
                    EXPECT_EQ(answer, fits);
                    EXPECT_EQ(error, fits ? juce::String("untouched") : "Cannot write " + userFile.file.getFullPathName());
                }
            }
        }
    }
}

// A user file kept elsewhere and linked in: written through the link, which stays as it was, whether the link
// is absolute or relative, leads through a second link, or names a file that does not exist yet. A file replaced
// keeps its permissions.
TEST(SafeOutput, ALinkedUserFileIsWrittenThroughItsLink)
{
    const juce::File dotfiles = testHome.getChildFile("dotfiles");
    struct Kind {
        const char* name;
        bool targetExists;
        // Makes the link at the file's path to the target; answers the link's own text.
        std::function<juce::String(const juce::File& file, const juce::File& target)> link;
    };
    const auto symlink = [](const juce::String& text, const juce::File& at) {
        return ::symlink(text.toRawUTF8(), at.getFullPathName().toRawUTF8()) == 0 ? text : juce::String("failed");
    };
    const Kind kinds[] = {
        { "an absolute link", true,
          [&](const juce::File& file, const juce::File& target) { return symlink(target.getFullPathName(), file); } },
        { "a relative link", true,
          [&](const juce::File& file, const juce::File& target) {
              return symlink(target.getRelativePathFrom(file.getParentDirectory()), file);
          } },
        { "a link to a link", true,
          [&](const juce::File& file, const juce::File& target) {
              const auto middle = dotfiles.getChildFile("middle");
              symlink(target.getFileName(), middle);
              return symlink(middle.getFullPathName(), file);
          } },
        { "a link to a file not there yet", false,
          [&](const juce::File& file, const juce::File& target) { return symlink(target.getFullPathName(), file); } },
    };

    for (const auto& userFile : userFiles()) {
        for (const auto& kind : kinds) {
            SCOPED_TRACE(std::string(userFile.name) + " is " + kind.name);
            emptyFolder(configFolder());
            dotfiles.deleteRecursively();
            ASSERT_TRUE(dotfiles.createDirectory());
            juce::String error;
            ASSERT_TRUE(userFile.write(1, error)) << error;
            const PathEntry wanted = entryAt(userFile.file);
            ASSERT_TRUE(userFile.file.deleteFile());

            const juce::File target = dotfiles.getChildFile(userFile.file.getFileName());
            if (kind.targetExists) {
                ASSERT_TRUE(userFile.write(0, error)) << error;
                ASSERT_TRUE(userFile.file.moveFileTo(target));
                ASSERT_EQ(::chmod(target.getFullPathName().toRawUTF8(), 0600), 0);
            }
            const juce::String linkText = kind.link(userFile.file, target);
            const juce::String dotfilesAfter = namesIn(dotfiles, target.getFileName());

            EXPECT_TRUE(userFile.write(1, error)) << error;
            EXPECT_EQ(entryAt(userFile.file).kind, (mode_t) S_IFLNK) << "the link stays a link";
            EXPECT_EQ(namesIn(userFile.file.getParentDirectory()), userFile.file.getFileName());
            char text[4096] = {};
            EXPECT_GT(::readlink(userFile.file.getFullPathName().toRawUTF8(), text, sizeof text - 1), 0);
            EXPECT_EQ(juce::String::fromUTF8(text), linkText) << "the link names what it named";
            EXPECT_TRUE(entryAt(target) == wanted) << "the target holds the new version, it has "
                                                   << describe(entryAt(target));
            EXPECT_EQ(namesIn(dotfiles), dotfilesAfter) << "nothing left beside the target";
            struct stat info {};
            if (kind.targetExists && ::stat(target.getFullPathName().toRawUTF8(), &info) == 0) {
                EXPECT_EQ(info.st_mode & 0777, 0600u) << "the target keeps its permissions";
            }
        }
    }
    dotfiles.deleteRecursively();
}
