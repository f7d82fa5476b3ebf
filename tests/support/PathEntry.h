#pragma once
// What sits at a path, to tell that it is still the same afterwards: its kind (a link is a link, not what it
// names), and for a regular file its size and, up to 64 MB, its bytes.
#include <juce_core/juce_core.h>

#include <cstring>

#include <sys/stat.h>

namespace velmora::test {

struct PathEntry {
    mode_t kind = 0;  // 0: nothing there
    juce::int64 size = -1;
    juce::MemoryBlock bytes;

    bool operator==(const PathEntry& o) const
    {
        // Sizes first: an empty block holds no data, and memcmp must not be handed that null.
        return kind == o.kind && size == o.size && bytes.getSize() == o.bytes.getSize()
               && (bytes.getSize() == 0 || std::memcmp(bytes.getData(), o.bytes.getData(), bytes.getSize()) == 0);
    }
};

inline PathEntry entryAt(const juce::File& f)
{
    PathEntry e;
    struct stat info {};
    if (::lstat(f.getFullPathName().toRawUTF8(), &info) == 0) {
        e.kind = info.st_mode & S_IFMT;
        if (S_ISREG(info.st_mode)) {
            e.size = info.st_size;
            if (info.st_size <= (64 << 20))
                f.loadFileAsData(e.bytes);
        }
    }
    return e;
}

} // namespace velmora::test
