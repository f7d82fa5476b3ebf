/*
 * Checks how MutateSettings writes its amount, chaos, six direction values and eight target flags
 * as text and reads them back. The fixture gives each case its own temporary folder, and
 * `loadText` writes raw text there and loads it into a freshly built object. Because loading
 * starts from defaults, `expectDefaults` can check every field a text did not set, skipping the
 * names it is told to.
 */
#include "MutateSettings.h"

#include <gtest/gtest.h>

namespace {

class MutateSettingsFile : public ::testing::Test {
protected:
    // A name of its own: CTest runs these cases as processes side by side, and a name merely free when each case
    // starts would be taken by two of them, each then reading what the other wrote and deleting it.
    juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getChildFile("mutate-settings-" + juce::Uuid().toString());
    // The file sits two levels below the unique folder, so saving has to create the "Velmora"
    // folder itself, which the first test checks.
    juce::File file = folder.getChildFile("Velmora").getChildFile("mutate.txt");

    // Removes the whole unique folder, including anything `save` created under it.
    void TearDown() override { folder.deleteRecursively(); }

    MutateSettings loadText(const char* text)
    {
        file.getParentDirectory().createDirectory();
        // Writes plain 8-bit text without a byte-order mark, so the loader sees exactly the given
        // characters.
        file.replaceWithText(text, false, false, nullptr);
        // A default-constructed object, so any field the text leaves alone still holds its default
        // afterwards.
        MutateSettings s;
        s.load(file);
        return s;
    }
};

void expectDefaults(const MutateSettings& s, const char* except = "")
{
    // Skipping is a substring test: any field whose name appears anywhere in `except` is left
    // unchecked, so "move" skips only that direction.
    const juce::String skip(except);
    if (!skip.contains("amount"))
        EXPECT_EQ(s.amount, 30.0);
    if (!skip.contains("chaos"))
        EXPECT_EQ(s.chaos, 0.5f);
    for (int j = 0; j < 6; ++j)
        if (!skip.contains(MutateSettings::directionKeys[j]))
            EXPECT_EQ(s.directions[j], 0.5f) << j;
    for (int i = 0; i < 8; ++i)
        if (!skip.contains(MutateSettings::targetNames[i]))
            EXPECT_EQ(s.targets[i], i < 6) << i;
}

} // namespace

TEST_F(MutateSettingsFile, SavedDefaultsAreSixteenCrLfLines)
{
    const MutateSettings defaults;
    expectDefaults(defaults);
    ASSERT_FALSE(file.getParentDirectory().exists());
    defaults.save(file);   // creates the "Velmora" folder
    ASSERT_TRUE(file.existsAsFile());

    juce::MemoryBlock bytes;
    ASSERT_TRUE(file.loadFileAsData(bytes));
    const juce::String text = bytes.toString();
    // The numbers are formatted with juce::String as well, so the expected text does not depend on
    // how 30.0 or 0.5 is printed.
    juce::String expected = "amount " + juce::String(30.0) + "\r\nchaos " + juce::String(0.5f) + "\r\n";
    for (const char* key : MutateSettings::directionKeys)
        expected << "dir_" << key << " " << juce::String(0.5f) << "\r\n";
    for (int i = 0; i < 8; ++i)
        expected << "target_" << MutateSettings::targetNames[i] << " " << (i < 6 ? "1" : "0") << "\r\n";
    EXPECT_EQ(text, expected);
    // There are 16 lines: amount, chaos, six directions and eight targets.
    EXPECT_EQ(juce::StringArray::fromLines(text.trimEnd()).size(), 16);
    // 0xEF is the first byte of a UTF-8 byte-order mark.
    EXPECT_NE(static_cast<const unsigned char*>(bytes.getData())[0], 0xEF);   // no byte-order mark
}

TEST_F(MutateSettingsFile, RoundTrip)
{
    MutateSettings s;
    s.amount = 72.5;
    s.chaos = 0.125f;
    for (int j = 0; j < 6; ++j)
        s.directions[j] = 0.1f * static_cast<float>(j);
    for (int i = 0; i < 8; ++i)
        s.targets[i] = (i % 3) == 0;
    s.save(file);
    MutateSettings back;
    back.load(file);
    EXPECT_EQ(back.amount, s.amount);
    EXPECT_EQ(back.chaos, s.chaos);
    for (int j = 0; j < 6; ++j)
        EXPECT_EQ(back.directions[j], s.directions[j]);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(back.targets[i], s.targets[i]);
}

TEST_F(MutateSettingsFile, LoadRules)
{
    // Out-of-range values are clamped rather than rejected: 250 becomes 100 and chaos -1 becomes
    // 0.
    expectDefaults(loadText("amount 250"), "amount");
    EXPECT_EQ(loadText("amount 250").amount, 100.0);
    EXPECT_EQ(loadText("chaos -1").chaos, 0.0f);
    const MutateSettings move = loadText("dir_move 0.9\n");
    EXPECT_EQ(move.directions[2], 0.9f);
    // 0.9 lies above the 0.61 edge, so its sign is +1.
    EXPECT_EQ(MutateSettings::directionSign(move.directions[2]), 1);
    expectDefaults(move, "move");
    // Any nonzero number turns a target on, while a word that is not a number leaves it off.
    EXPECT_TRUE(loadText("target_VOICE 2").targets[7]);
    EXPECT_FALSE(loadText("target_OSC yes").targets[0]);
    // Keys are matched case-sensitively, and unknown or empty lines are skipped, so none of these
    // lines changes anything.
    expectDefaults(loadText("Amount 5\nCHAOS 0.1\ndir_Bright 1\nfoo bar\n\n"));
    EXPECT_EQ(loadText("amount\n").amount, 0.0);   // no number reads as 0
    EXPECT_EQ(loadText("amount 10\r\namount 20\r\n").amount, 20.0);   // a later line wins

    // LF, CR and CR LF line ends all load the same.
    for (const char* text : {"amount 12\nchaos 0.25\ntarget_MATRIX 1\n", "amount 12\rchaos 0.25\rtarget_MATRIX 1\r",
                             "amount 12\r\nchaos 0.25\r\ntarget_MATRIX 1\r\n"}) {
        const MutateSettings s = loadText(text);
        EXPECT_EQ(s.amount, 12.0);
        EXPECT_EQ(s.chaos, 0.25f);
        EXPECT_TRUE(s.targets[6]);
    }
}

TEST_F(MutateSettingsFile, NonFiniteNumbersCountAsMissing)
{
    // 1e999 overflows to infinity, so every value on these lines is rejected and all fields stay
    // at their defaults.
    const MutateSettings s = loadText("amount nan\nchaos inf\ndir_bright -inf\ndir_len NaN\ndir_width 1e999\n");
    expectDefaults(s);

    // A field that already holds a value keeps it.
    MutateSettings kept;
    kept.amount = 55.0;
    // Used only to write the file; the loaded copy it returns is discarded.
    loadText("amount inf\n");
    kept.load(file);
    EXPECT_EQ(kept.amount, 55.0);
}

TEST_F(MutateSettingsFile, MissingFileKeepsEverything)
{
    MutateSettings s;
    s.amount = 1.0;
    // The file was never written here.
    s.load(file);
    EXPECT_EQ(s.amount, 1.0);
    EXPECT_EQ(MutateSettings::getFile().getFileName(), "mutate.txt");
    EXPECT_EQ(MutateSettings::getFile().getParentDirectory().getFileName(), "Velmora");
}

TEST(MutateSettings, DirectionSign)
{
    // The band from 0.4 to 0.6, both ends included, gives 0; 0.61 and above gives +1, and 0.39 and
    // below gives -1.
    const std::pair<float, int> cases[] = {{0.6f, 0}, {0.61f, 1}, {0.4f, 0}, {0.39f, -1}, {0.5f, 0}, {1.0f, 1}, {0.0f, -1}};
    for (const auto& [value, sign] : cases)
        EXPECT_EQ(MutateSettings::directionSign(value), sign) << value;
}
