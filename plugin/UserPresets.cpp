#include "UserPresets.h"

#include "SafeInput.h"

#include <algorithm>
#include <cmath>

namespace {

const juce::String header = "velmora-preset";
const juce::String extension = ".velmorapreset";

// The file's lines, or none when the file is missing, empty, not a preset, or not a regular file of a preset's
// size (a pipe or a device at the path would block or never end).
juce::StringArray presetLines(const juce::File& file)
{
    juce::StringArray lines;
    if (const auto text = readSmallTextFile(file, maxPresetFileBytes))
        lines.addLines(*text);
    if (lines.isEmpty() || !lines[0].startsWith(header))
        lines.clear();
    return lines;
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
    return userPresetFolder().getChildFile(juce::File::createLegalFileName(category + " - " + name.trim()) + extension);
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
    // A pipe or a device under the preset's name is not a preset to replace.
    if (!mayReplaceFile(file) || !file.replaceWithText(text, false, false, "\r\n")) {
        error = "Cannot write " + file.getFullPathName();
        return false;
    }
    return true;
}

std::vector<UserPresetInfo> listUserPresets()
{
    std::vector<UserPresetInfo> presets;
    for (const auto& file : userPresetFolder().findChildFiles(juce::File::findFiles, false, "*" + extension)) {
        const auto lines = presetLines(file);
        if (lines.isEmpty())
            continue;
        UserPresetInfo info { file.getFileNameWithoutExtension(), "USER", file };
        for (const auto& line : lines) {
            if (line.startsWith("name "))
                info.name = line.substring(5);
            else if (line.startsWith("category "))
                info.category = line.substring(9);
        }
        presets.push_back(std::move(info));
    }
    std::sort(presets.begin(), presets.end(), compareUserPresets);
    return presets;
}

bool loadUserPreset(const juce::File& file, velmora::ParamStore& store)
{
    const auto lines = presetLines(file);
    if (lines.isEmpty())
        return false;

    const velmora::ParamStore::ScopedWrite write(store);
    for (int i = 0; i < velmora::numParams; ++i)
        if (!velmora::isEqParam(i))
            store.set(i, velmora::paramTable[i].defaultValue);

    for (const auto& line : lines) {
        const int space = line.indexOfChar(' ');
        const juce::String key = space < 0 ? line : line.substring(0, space);
        const juce::String valueText = space < 0 ? juce::String() : line.substring(space + 1);
        const int row = velmora::findParam(key.toRawUTF8());
        if (row < 0 || velmora::isEqParam(row))
            continue;
        // "nan" and "inf" read as numbers; the parameter keeps its default instead. Clamped in double first, so
        // that a huge number clamps rather than overflowing the float.
        const double v = valueText.getDoubleValue();
        if (!std::isfinite(v))
            continue;
        const auto& info = velmora::paramTable[row];
        store.set(row, static_cast<float>(std::fmin(static_cast<double>(info.maximum),
                                                    std::fmax(static_cast<double>(info.minimum), v))));
    }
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
