#include "SafeOutput.h"

#include <cerrno>
#include <climits>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where the bytes go, and the permissions of the file there (none for a new file).
struct Destination {
    std::string path;
    std::optional<mode_t> mode;
};

std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The end of the chain of links that starts at the file's path: a regular file, or nothing yet (a new file, also
// one that a link names but that does not exist yet). Anything else there, a chain longer than the system itself
// follows, or a path that cannot be looked at gives nothing.
std::optional<Destination> destinationOf(const juce::File& file)
{
    std::string path = file.getFullPathName().toStdString();
    for (int links = 0; links <= 40; ++links) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            if (errno == ENOENT)
                return Destination { path, std::nullopt };
            return std::nullopt;
        }
        if (S_ISREG(info.st_mode))
            return Destination { path, info.st_mode & 0777 };
        if (!S_ISLNK(info.st_mode))
            return std::nullopt;
        char target[PATH_MAX];
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
        if (length <= 0 || length == static_cast<ssize_t>(sizeof target))
            return std::nullopt;
        const std::string next(target, static_cast<size_t>(length));
        path = next.front() == '/' ? next : folderOf(path) + "/" + next;
    }
    return std::nullopt;
}

// A name of its own beside the destination: short whatever the destination's name is (a preset's name may take
// all 255 bytes a name can have), hidden, and matching no pattern a reader lists.
int createTemporary(const std::string& folder, std::string& temporary)
{
    juce::Random random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = folder + "/.velmora-" + juce::String::toHexString(random.nextInt64()).toStdString() + ".tmp";
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool replaceFileWithData(const juce::File& file, const void* data, size_t size)
{
    if (file == juce::File())
        return false;
    const auto destination = destinationOf(file);
    if (!destination)
        return false;
    const std::string folder = folderOf(destination->path);
    std::string temporary;
    const int fd = createTemporary(folder, temporary);
    if (fd < 0)
        return false;

    // A file replaced keeps its permissions, as if it had been written in place.
    bool written = writeAll(fd, static_cast<const char*>(data), size)
                   && (!destination->mode || ::fchmod(fd, *destination->mode) == 0) && ::fsync(fd) == 0;
    // Some file systems report a failed write only when the file is closed.
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.c_str(), destination->path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool replaceFileWithText(const juce::File& file, const juce::String& text)
{
    juce::MemoryOutputStream bytes;
    if (!bytes.writeText(text, false, false, "\r\n"))
        return false;
    return replaceFileWithData(file, bytes.getData(), bytes.getDataSize());
}
