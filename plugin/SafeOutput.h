#pragma once
// Writing a user file (a preset, Settings.xml, Theme.txt, mutate.txt) whole or not at all. The framework's
// replaceWithText renames its temporary file over the old one even when writing it failed, so a full disk left an
// empty or cut file where a good one stood. Here the bytes go into a new file in the same folder, every byte is
// checked as written and synced to the disk, and only then does a rename put it in the old file's place; on any
// failure the new file is removed and the old one is left byte for byte as it was.
// A symbolic link at the path is written through: the file at the end of its chain of links is replaced, and the
// link stays (people keep such files in a folder of their own and link them in).
// Only a regular file, or nothing, is replaced: a pipe, a device or a folder at the path (after links) is left
// alone, and the write answers false.
#include <juce_core/juce_core.h>

#include <cstddef>

bool replaceFileWithData(const juce::File& file, const void* data, size_t size);

// The text as juce::File::replaceWithText (text, false, false, "\r\n") writes it: UTF-8 without a byte-order mark,
// every line end CR LF.
bool replaceFileWithText(const juce::File& file, const juce::String& text);
