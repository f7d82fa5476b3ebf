#include "MutateSettings.h"

#include "SafeInput.h"
#include "SafeOutput.h"

#include <cmath>
#include <string>
#include <string_view>

juce::File MutateSettings::getFile()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("Velmora")
        .getChildFile("mutate.txt");
}

void MutateSettings::save(const juce::File& file) const
{
    juce::StringArray lines;
    lines.add("amount " + juce::String(amount));
    lines.add("chaos " + juce::String(chaos));
    for (int j = 0; j < 6; ++j)
        lines.add("dir_" + juce::String(directionKeys[j]) + " " + juce::String(directions[j]));
    for (int i = 0; i < 8; ++i)
        lines.add("target_" + juce::String(targetNames[i]) + " " + juce::String(targets[i] ? 1 : 0));

    (void)file.getParentDirectory().createDirectory();
    (void)replaceFileWithText(file, lines.joinIntoString("\n") + "\n");
}

void MutateSettings::load(const juce::File& file)
{
    // A pipe, a device or a file far beyond the 16 lines of ours is no settings file: the fields stay.
    const auto text = readSmallTextFile(file, maxSettingsFileBytes);
    if (!text)
        return;

    // Built once, not once per line: a file of the largest size accepted holds a million lines.
    std::string directionKey[6], targetKey[8];
    for (int j = 0; j < 6; ++j)
        directionKey[j] = std::string("dir_") + directionKeys[j];
    for (int i = 0; i < 8; ++i)
        targetKey[i] = std::string("target_") + targetNames[i];

    forEachLine(*text, [&](std::string_view line) {
        const auto space = line.find(' ');
        const std::string_view key = line.substr(0, space);
        const auto value = [&] { return space == std::string_view::npos ? juce::String() : toString(line.substr(space + 1)); };
        // "nan" or "inf" in a hand-edited file is no value: the field keeps what it had.
        if (key == "amount") {
            const double v = value().getDoubleValue();
            if (std::isfinite(v))
                amount = juce::jlimit(0.0, 100.0, v);
        }
        if (key == "chaos") {
            const float v = value().getFloatValue();
            if (std::isfinite(v))
                chaos = juce::jlimit(0.0f, 1.0f, v);
        }
        for (int j = 0; j < 6; ++j) {
            if (key == directionKey[j]) {
                const float v = value().getFloatValue();
                if (std::isfinite(v))
                    directions[j] = juce::jlimit(0.0f, 1.0f, v);
            }
        }
        for (int i = 0; i < 8; ++i)
            if (key == targetKey[i])
                targets[i] = value().getIntValue() != 0;
    });
}

int MutateSettings::directionSign(float sliderValue)
{
    if (sliderValue > 0.6f)
        return 1;
    if (sliderValue < 0.4f)
        return -1;
    return 0;
}
