#include "UserPresets.h"

#include "SafeInput.h"
#include "SafeOutput.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>

namespace {

const juce::String header = "velmora-preset";
const juce::String extension = ".velmorapreset";

// A preset's text, or nothing when the file is missing, empty, not a preset, or not a regular file of a preset's
// size (a pipe or a device at the path would block or never end).
std::optional<juce::String> presetText(const juce::File& file)
{
    auto text = readSmallTextFile(file, maxPresetFileBytes);
    if (!text || !text->startsWith(header))
        return std::nullopt;
    return text;
}

// The table row named exactly by the text, or -1.
int findRow(std::string_view identifier)
{
    static const auto rows = [] {
        std::unordered_map<std::string_view, int> map;
        for (int i = 0; i < velmora::numParams; ++i)
            map.emplace(velmora::paramTable[i].identifier, i);
        return map;
    }();
    const auto found = rows.find(identifier);
    return found != rows.end() ? found->second : -1;
}

} // namespace

const juce::StringArray& getPresetCategories()
{
    static const juce::StringArray categories { "BASS", "LEAD", "PAD", "KEYS", "PLUCK", "BELL", "SEQ", "STRG",
                                                "BRAS", "ORGN", "VOX", "DRUM", "TEXT", "HYBR", "FX" };
    return categories;
}

juce::File userPresetFolder()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("Velmora")
        .getChildFile("Presets");
}

juce::File userPresetFile(const juce::String& name, const juce::String& category)
{
    // The framework cuts a name at 128 characters; file systems count 255 bytes, which a name in a script of three
    // bytes a character passes long before. Cut further, a whole character at a time, until the name fits.
    constexpr size_t maxFileNameBytes = 255;
    juce::String stem = juce::File::createLegalFileName(category + " - " + name.trim());
    while (stem.getNumBytesAsUTF8() + extension.getNumBytesAsUTF8() > maxFileNameBytes)
        stem = stem.dropLastCharacters(1);
    return userPresetFolder().getChildFile(stem + extension);
}

bool saveUserPreset(const velmora::ParamStore& values, const juce::String& name, const juce::String& category,
                    juce::String& error)
{
    const juce::String trimmed = name.trim();
    if (trimmed.isEmpty()) {
        error = "The preset needs a name.";
        return false;
    }

    juce::String text;
    text << header << " 1\n"
         << "name " << trimmed << "\n"
         << "category " << category << "\n";
    for (int i = 0; i < velmora::numParams; ++i)
        text << velmora::paramTable[i].identifier << " " << juce::String(values.get(i), 7) << "\n";

    const juce::File file = userPresetFile(name, category);
    const juce::File folder = file.getParentDirectory();
    if (folder.createDirectory().failed()) {
        error = "Cannot create " + folder.getFullPathName();
        return false;
    }
    // A pipe or a device under the preset's name is not a preset to replace; a full disk leaves the old preset.
    if (!replaceFileWithText(file, text)) {
        error = "Cannot write " + file.getFullPathName();
        return false;
    }
    return true;
}

std::vector<UserPresetInfo> listUserPresets()
{
    std::vector<UserPresetInfo> presets;
    for (const auto& file : userPresetFolder().findChildFiles(juce::File::findFiles, false, "*" + extension)) {
        const auto text = presetText(file);
        if (!text)
            continue;
        UserPresetInfo info { file.getFileNameWithoutExtension(), "USER", file };
        forEachLine(*text, [&](std::string_view line) {
            if (line.starts_with("name "))
                info.name = toString(line.substr(5));
            else if (line.starts_with("category "))
                info.category = toString(line.substr(9));
        });
        presets.push_back(std::move(info));
    }
    std::sort(presets.begin(), presets.end(), compareUserPresets);
    return presets;
}

bool loadUserPreset(const juce::File& file, velmora::ParamStore& store)
{
    const auto text = presetText(file);
    if (!text)
        return false;

    const velmora::ParamStore::ScopedWrite write(store);
    for (int i = 0; i < velmora::numParams; ++i)
        if (!velmora::isEqParam(i))
            store.set(i, velmora::paramTable[i].defaultValue);

    forEachLine(*text, [&](std::string_view line) {
        const auto space = line.find(' ');
        const int row = findRow(line.substr(0, space));
        if (row < 0 || velmora::isEqParam(row))
            return;
        // "nan" and "inf" read as numbers; the parameter keeps its default instead. Clamped in double first, so
        // that a huge number clamps rather than overflowing the float.
        const double v = space == std::string_view::npos ? 0.0 : toString(line.substr(space + 1)).getDoubleValue();
        if (!std::isfinite(v))
            return;
        const auto& info = velmora::paramTable[row];
        store.set(row, static_cast<float>(std::fmin(static_cast<double>(info.maximum),
                                                    std::fmax(static_cast<double>(info.minimum), v))));
    });
    return true;
}

bool compareUserPresets(const UserPresetInfo& a, const UserPresetInfo& b)
{
    const auto& categories = getPresetCategories();
    const int ia = categories.indexOf(a.category);
    const int ib = categories.indexOf(b.category);
    if (ia == ib)
        return a.name.compareIgnoreCase(b.name) < 0;
    return ia < ib;
}
