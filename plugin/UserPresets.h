#pragma once
// User presets: one small text file per preset in the user's presets folder, holding the whole sound. Loading
// never changes the master EQ, which is a global setting. Message thread.
#include "Params.h"

#include <juce_core/juce_core.h>

#include <vector>

struct UserPresetInfo {
    juce::String name;
    juce::String category;
    juce::File file;
};

// The 15 categories the save dialog offers, in the preset menu's sort order.
const juce::StringArray& getPresetCategories();

// "Velmora/Presets" below the user's application-data folder.
juce::File userPresetFolder();
juce::File userPresetFile(const juce::String& name, const juce::String& category);

// Writes the store's 191 values. On failure answers false with "The preset needs a name.", "Cannot create <folder>"
// or "Cannot write <file>" in error; on success error is left as it was.
bool saveUserPreset(const velmora::ParamStore& values, const juce::String& name, const juce::String& category,
                    juce::String& error);

// Every readable preset file directly in the folder, sorted by compareUserPresets.
std::vector<UserPresetInfo> listUserPresets();

// Every parameter but the master EQ to its default, then the file's values over them, as one whole-set write.
// False, changing nothing, for a missing file or one that is not a preset.
bool loadUserPreset(const juce::File& file, velmora::ParamStore& store);

// Category by its place in getPresetCategories (unknown ones first), then name ignoring case.
bool compareUserPresets(const UserPresetInfo& a, const UserPresetInfo& b);
