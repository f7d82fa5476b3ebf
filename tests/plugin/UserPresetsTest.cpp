// User presets: the file as saved, the save errors, loading damaged or foreign files, the master EQ kept out of
// every load, and the order of the preset list.
#include "UserPresets.h"

#include <juce_events/juce_events.h>

#include "support/JuceTestHome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <random>

namespace {

using velmora::Param;

// Built once when the file loads, before any test runs; the fixture's preset folder and every
// .config path the tests delete or check lie under it.
const juce::File testHome = velmora::test::installJuceTestHome("presets");

// Each test gets a fresh ParamStore, starting from whatever that type's constructor sets, and the
// preset folder path as userPresetFolder() reports it.
struct UserPresetsTest : ::testing::Test {
    velmora::ParamStore store;
    // Taken when the fixture is built, before SetUp runs, so tests that delete .config later still
    // compare against this same path.
    juce::File folder = userPresetFolder();
    void SetUp() override
    {
        // Removing .config before each test also removes the presets folder and anything earlier
        // tests saved, so listing and file-count checks start from nothing.
        testHome.getChildFile(".config").deleteRecursively();
    }
    juce::File write(const juce::String& fileName, const juce::String& text)
    {
        folder.createDirectory();
        const auto f = folder.getChildFile(fileName);
        // The file is written without a byte-order mark, with the given line-ending string; EXPECT
        // rather than ASSERT because the helper returns a value.
        EXPECT_TRUE(f.replaceWithText(text, false, false, "\r\n"));
        return f;
    }
    // The master EQ away from its defaults, so that a load that touched it would show.
    void setEq()
    {
        // The loop runs from firstEqParam to lastEqParam, both ends included, and puts each row at
        // its maximum.
        for (int i = velmora::firstEqParam; i <= velmora::lastEqParam; ++i)
            store.set(i, velmora::paramTable[i].maximum);
    }
    // Pairs with setEq, or with the fill-everything-to-maximum step in the load test: each EQ row
    // must still read its maximum after a load, and the message names the row that moved.
    void expectEqUntouched()
    {
        for (int i = velmora::firstEqParam; i <= velmora::lastEqParam; ++i)
            EXPECT_EQ(store.get(i), velmora::paramTable[i].maximum) << velmora::paramTable[i].identifier;
    }
};

// The category list is fixed at 15 entries in this order, which is also the order
// ListingAndSortOrder expects presets to be sorted in.
TEST_F(UserPresetsTest, FolderAndCategories)
{
    EXPECT_EQ(folder, testHome.getChildFile(".config/Velmora/Presets"));
    const auto& c = getPresetCategories();
    ASSERT_EQ(c.size(), 15);
    EXPECT_EQ(c.joinIntoString(","), "BASS,LEAD,PAD,KEYS,PLUCK,BELL,SEQ,STRG,BRAS,ORGN,VOX,DRUM,TEXT,HYBR,FX");
    // The same address on a second call shows the list is one shared object, not rebuilt on each
    // call.
    EXPECT_EQ(&getPresetCategories(), &c);
}

// The expected text is rebuilt here: a header line, the trimmed name, the category, then one
// identifier-and-value line per parameter in table order, each ending in CRLF.
TEST_F(UserPresetsTest, SavedFileByteForByte)
{
    store.set(velmora::filterCut, 0.2f);
    store.set(velmora::osc1Coarse, 31.0f);
    store.set(velmora::matrixMask1, 32767.0f);
    store.set(velmora::eqSub, -3.25f);
    // Seeded with a marker so the test can see that a successful save leaves the error string
    // alone.
    juce::String error = "untouched";
    ASSERT_TRUE(saveUserPreset(store, "  Warm Pad  ", "PAD", error));
    EXPECT_EQ(error, "untouched");
    const auto file = folder.getChildFile("PAD - Warm Pad.velmorapreset");
    ASSERT_TRUE(file.existsAsFile());
    // userPresetFile, given the untrimmed name, points at the file save wrote, so it must trim the
    // name the same way.
    EXPECT_EQ(userPresetFile("  Warm Pad  ", "PAD"), file);

    juce::MemoryBlock bytes;
    ASSERT_TRUE(file.loadFileAsData(bytes));
    const std::string text = bytes.toString().toStdString();
    std::string expected = "velmora-preset 1\r\nname Warm Pad\r\ncategory PAD\r\n";
    // The values come from the store after set, so any rounding or clamping that set applied is
    // what the file must hold.
    for (int i = 0; i < velmora::numParams; ++i)
        expected += std::string(velmora::paramTable[i].identifier) + " "
                    + juce::String(store.get(i), 7).toStdString() + "\r\n";
    EXPECT_EQ(text, expected);
    // The number format on a few known rows: seven decimals, no exponent, the EQ included.
    for (const char* line : { "\r\nfilterCut 0.2000000\r\n", "\r\nosc1Coarse 31.0000000\r\n",
                              "\r\nmatrixMask1 32767.0000000\r\n", "\r\neqSub -3.2500000\r\n",
                              "\r\nunisonVoices 1.0000000\r\n", "\r\neqOn 0.0000000\r\n" })
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_NE(text.substr(0, 3), "\xEF\xBB\xBF") << "no byte-order mark";
}

TEST_F(UserPresetsTest, SaveErrorsAndFileNames)
{
    juce::String error;
    // A name of spaces and a tab counts as empty; the save fails before anything is made, and the
    // folder is still absent because SetUp removed .config.
    EXPECT_FALSE(saveUserPreset(store, "   \t ", "PAD", error));
    EXPECT_EQ(error, "The preset needs a name.");
    EXPECT_FALSE(folder.exists()) << "nothing written";

    error = {};
    // In the file name the slash and the colon are dropped, giving "AB C", while the name line
    // inside keeps "A/B: C" as typed.
    ASSERT_TRUE(saveUserPreset(store, "A/B: C", "LEAD", error));
    const auto slashed = folder.getChildFile("LEAD - AB C.velmorapreset");
    ASSERT_TRUE(slashed.existsAsFile());
    EXPECT_TRUE(slashed.loadFileAsString().contains("\r\nname A/B: C\r\n"));

    // Saving again with the same name and category replaces the file.
    store.set(velmora::filterCut, 0.125f);
    ASSERT_TRUE(saveUserPreset(store, "A/B: C", "LEAD", error));
    // One file after the second save shows the first was replaced, not joined by a second copy.
    EXPECT_EQ(folder.findChildFiles(juce::File::findFiles, false).size(), 1);
    EXPECT_TRUE(slashed.loadFileAsString().contains("\r\nfilterCut 0.1250000\r\n"));

    // The file's place is taken by a folder that cannot be replaced.
    const auto blocked = userPresetFile("Blocked", "FX");
    // Creating a file inside makes the preset's path a non-empty folder, which the save cannot
    // overwrite.
    blocked.getChildFile("inside").create();
    EXPECT_FALSE(saveUserPreset(store, "Blocked", "FX", error));
    EXPECT_EQ(error, "Cannot write " + blocked.getFullPathName());

    // The presets folder cannot be created: a file stands where its parent should be.
    testHome.getChildFile(".config").deleteRecursively();
    // File::create makes an ordinary file here, so .config/Velmora cannot hold a Presets folder;
    // folder still holds the path taken when the fixture was built.
    testHome.getChildFile(".config/Velmora").create();
    EXPECT_FALSE(saveUserPreset(store, "Any", "BASS", error));
    EXPECT_EQ(error, "Cannot create " + folder.getFullPathName());
}

// File systems count a file name's bytes, 255 at most; the 128-character cut counts characters, which a script of
// three or four bytes a character passes long before. Such a name is cut further, a whole character at a time, so
// that category, name and extension fit; names that fitted keep their file names. The whole name is listed, and
// the preset loads.
TEST_F(UserPresetsTest, LongNamesFitTheFileSystem)
{
    const auto repeat = [](const char* utf8, int times) {
        return juce::String::repeatedString(juce::String::fromUTF8(utf8), times);
    };
    const juce::String ext = ".velmorapreset";
    // Worked sizes: "PAD - " is 6 bytes and ".velmorapreset" 14, leaving 235, so three-byte
    // characters stop at 78 (234 bytes, a 254-byte file name); "FX - " leaves 236, exactly 59
    // four-byte characters; "BASS - " plus 121 letters makes 128 characters, and 6 plus 120
    // letters plus ".x" also makes 128.
    const struct {
        const char* name;
        juce::String presetName;
        const char* category;
        juce::String fileName;
    } rows[] = {
        { "140 Japanese characters", repeat("\xe9\x9f\xb3", 140), "PAD",
          "PAD - " + repeat("\xe9\x9f\xb3", 78) + ext },
        { "79 Japanese characters", repeat("\xe3\x81\x82", 79), "PAD", "PAD - " + repeat("\xe3\x81\x82", 78) + ext },
        { "78 Japanese characters fit whole", repeat("\xe3\x81\x82", 78), "PAD",
          "PAD - " + repeat("\xe3\x81\x82", 78) + ext },
        { "characters of four bytes, cut whole to 255 bytes", repeat("\xf0\x9f\x8e\xb9", 100), "FX",
          "FX - " + repeat("\xf0\x9f\x8e\xb9", 59) + ext },
        { "200 letters, cut at 128 characters as before", repeat("a", 200), "BASS", "BASS - " + repeat("a", 121) + ext },
        { "a long name keeping its ending after a dot, as before", repeat("a", 130) + ".x", "PAD",
          "PAD - " + repeat("a", 120) + ".x" + ext },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts with an empty folder, so the listing below should hold exactly this
        // row's preset.
        testHome.getChildFile(".config").deleteRecursively();
        // A non-default value that is exact as a float, so the load must bring back exactly 0.375.
        store.set(velmora::filterCut, 0.375f);
        juce::String error;
        const bool saved = saveUserPreset(store, row.presetName, row.category, error);
        EXPECT_TRUE(saved) << error;
        if (!saved)
            continue;
        const auto file = folder.getChildFile(row.fileName);
        // Checks the expected file name itself against the 255-byte limit, so a wrong row in the
        // table cannot pass unnoticed.
        EXPECT_LE(row.fileName.getNumBytesAsUTF8(), 255u);
        EXPECT_TRUE(file.existsAsFile());
        EXPECT_EQ(userPresetFile(row.presetName, row.category), file) << "the save dialog asks about this file";

        const auto list = listUserPresets();
        EXPECT_EQ(list.size(), 1u);
        if (list.size() != 1)
            continue;
        // The listing shows the whole name from the name line, not the shortened file name.
        EXPECT_EQ(list[0].name, row.presetName);
        EXPECT_EQ(list[0].category, row.category);
        EXPECT_EQ(list[0].file, file);

        store.set(velmora::filterCut, 0.0f);
        EXPECT_TRUE(loadUserPreset(list[0].file, store));
        EXPECT_EQ(store.get(velmora::filterCut), 0.375f);
    }
}

// A load sets every non-EQ row to its default and then applies the file's lines: a value out of
// range is clamped, a stepped value is rounded, a missing or non-numeric value reads as zero, nan
// and inf are ignored, and identifiers must match exactly.
TEST_F(UserPresetsTest, LoadingDamagedAndForeignFiles)
{
    const juce::String head = "velmora-preset 1\r\n";
    const struct {
        const char* name;
        juce::String text;
        std::vector<std::pair<Param, float>> expected;  // every other non-EQ row at its default
    } cases[] = {
        { "header and one line", head + "filterCut 0.2\r\n", { { velmora::filterCut, 0.2f } } },
        { "another version, LF only", "velmora-preset 2\nfilterCut 0.2\n", { { velmora::filterCut, 0.2f } } },
        { "rounding and clamping", head + "osc1Coarse 30.6\r\nunisonVoices 0\r\nfilterRez 7\r\nmatrixMask1 1e30\r\n",
          { { velmora::osc1Coarse, 31.0f }, { velmora::unisonVoices, 1.0f }, { velmora::filterRez, 1.0f },
            { velmora::matrixMask1, 32767.0f } } },
        { "bare identifier and text read as zero", head + "filterCut\r\nfilterRez warm\r\nosc2Coarse \r\n",
          { { velmora::filterCut, 0.0f }, { velmora::filterRez, 0.0f }, { velmora::osc2Coarse, 0.0f } } },
        { "nan and inf keep the default", head + "filterCut nan\r\nfilterRez inf\r\nosc1Fine -inf\r\nvcaVolume NaN\r\n",
          {} },
        { "unknown keys, EQ lines, case", head + "nosuch 5\r\neqOn 1\r\neqSub 4\r\nFilterCut 0.9\r\n name x\r\n", {} },
        { "lines in any order, last wins", "velmora-preset 1\r\nfilterRez 0.25\r\ncategory X\r\nname y\r\nfilterRez 0.5\r\n",
          { { velmora::filterRez, 0.5f } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Filling every row with its maximum makes a row the load left alone differ from its
        // default, and gives the EQ check its starting values.
        for (int i = 0; i < velmora::numParams; ++i)
            store.set(i, velmora::paramTable[i].maximum);
        const auto file = write("case.velmorapreset", c.text);
        ASSERT_TRUE(loadUserPreset(file, store));
        expectEqUntouched();
        for (int i = 0; i < velmora::numParams; ++i) {
            if (velmora::isEqParam(i))
                continue;
            // The default unless the case lists the row; a later entry for the same row would win.
            float want = velmora::paramTable[i].defaultValue;
            for (const auto& [p, v] : c.expected)
                if (p == i)
                    want = v;
            EXPECT_EQ(store.get(i), want) << velmora::paramTable[i].identifier;
        }
    }

    // The header must be the file's very first text, with exactly that word; the version number
    // after it is not checked, since versions 2 and 3 load.
    const struct {
        const char* name;
        juce::String text;
    } refused[] = {
        { "empty", "" },
        { "a character before the header word", " velmora-preset 1\r\nfilterCut 0.2\r\n" },
        { "another header", "velmora preset 1\r\nfilterCut 0.2\r\n" },
        { "header on the second line", "\r\nvelmora-preset 1\r\nfilterCut 0.2\r\n" },
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        store.set(velmora::filterCut, 0.75f);
        // The version is read before the load so the check after it can show a refused file left
        // the store alone.
        const int version = store.version.load();
        EXPECT_FALSE(loadUserPreset(write("bad.velmorapreset", r.text), store));
        EXPECT_EQ(store.get(velmora::filterCut), 0.75f);
        EXPECT_EQ(store.version.load(), version) << "no whole-set write was opened";
    }
    // A path with no file behind it is refused as well; the folder exists at this point because
    // write created it.
    EXPECT_FALSE(loadUserPreset(folder.getChildFile("missing.velmorapreset"), store));
}

TEST_F(UserPresetsTest, SaveThenLoadReproducesTheSoundButNotTheEq)
{
    // A fixed seed makes the random sound the same on every run.
    std::mt19937 rng(7);
    for (int i = 0; i < velmora::numParams; ++i) {
        const auto& row = velmora::paramTable[i];
        // Stepped rows get whole numbers within their range; the others get any value within their
        // range.
        store.set(i, row.stepped ? (float) std::uniform_int_distribution<int>((int) row.minimum, (int) row.maximum)(rng)
                                 : std::uniform_real_distribution<float>(row.minimum, row.maximum)(rng));
    }
    const auto saved = velmora::snapshotParams(store);
    juce::String error;
    ASSERT_TRUE(saveUserPreset(store, "Random", "SEQ", error));

    // Resetting and then moving the EQ makes every non-EQ row differ from the saved sound, while
    // the EQ sits at values the load must not change.
    store.resetToDefaults();
    setEq();
    const int version = store.version.load();
    ASSERT_TRUE(loadUserPreset(userPresetFile("Random", "SEQ"), store));
    // Exactly one more version shows the whole load went through as a single whole-set write, and
    // the writer count back at zero shows that write was closed.
    EXPECT_EQ(store.version.load(), version + 1);
    EXPECT_EQ(store.writers.load(), 0);
    expectEqUntouched();
    for (int i = 0; i < velmora::numParams; ++i) {
        if (velmora::isEqParam(i))
            continue;
        const float want = saved[(size_t) i];
        if (velmora::paramTable[i].stepped)
            EXPECT_EQ(store.get(i), want) << velmora::paramTable[i].identifier;
        else  // the same seven decimals; above 1 the float itself is coarser and comes back exactly
            EXPECT_EQ(juce::String(store.get(i), 7), juce::String(want, 7)) << velmora::paramTable[i].identifier;
        if (std::fabs(want) >= 1.0f)
            EXPECT_EQ(store.get(i), want) << velmora::paramTable[i].identifier;
    }
}

TEST_F(UserPresetsTest, ListingAndSortOrder)
{
    // SetUp removed the folder, and a missing folder gives an empty list rather than an error.
    EXPECT_TRUE(listUserPresets().empty()) << "no folder, no presets";

    write("b.velmorapreset", "velmora-preset 1\r\nname pad b\r\ncategory PAD\r\n");
    write("a.velmorapreset", "velmora-preset 1\r\nname Pad A\r\ncategory PAD\r\n");
    write("lead.velmorapreset", "velmora-preset 1\r\nname Zed\r\ncategory LEAD\r\n");
    // Version 3 is accepted, and with two name lines the last, "Low", is the one listed.
    write("bass.velmorapreset", "velmora-preset 3\r\ncategory BASS\r\nname Zz\r\nname Low\r\n");
    // With no name or category line, the name comes from the file name without its extension and
    // the category is "USER".
    write("Plain Name.velmorapreset", "velmora-preset 1\r\nfilterCut 0.5\r\n");
    // The listed name keeps its own spaces; only the single space after the word name separates
    // it.
    write("fx.velmorapreset", "velmora-preset 1\r\nname  spaced \r\ncategory FX\r\n");
    // Categories match case exactly, so "pad" counts as unknown and sorts with "USER" rather than
    // with PAD.
    write("odd.velmorapreset", "velmora-preset 1\r\nname Odd\r\ncategory pad\r\n");
    // A foreign header, an empty file, another extension and a file in a subfolder are all left
    // out of the list.
    write("foreign.velmorapreset", "not a preset\r\nname Nope\r\n");
    write("empty.velmorapreset", "");
    write("other.txt", "velmora-preset 1\r\nname Wrong extension\r\n");
    folder.getChildFile("sub").createDirectory();
    folder.getChildFile("sub/deep.velmorapreset").replaceWithText("velmora-preset 1\r\nname Deep\r\n");

    const auto list = listUserPresets();
    juce::StringArray seen;
    for (const auto& p : list)
        seen.add(p.category + "/" + p.name + "/" + p.file.getFileName());
    // Unknown categories ("USER", "pad") sort before BASS, by name; then the list's order; names ignore case.
    const juce::StringArray expected { "pad/Odd/odd.velmorapreset",
                                       "USER/Plain Name/Plain Name.velmorapreset",
                                       "BASS/Low/bass.velmorapreset",
                                       "LEAD/Zed/lead.velmorapreset",
                                       "PAD/Pad A/a.velmorapreset",
                                       "PAD/pad b/b.velmorapreset",
                                       "FX/ spaced /fx.velmorapreset" };
    // Joining both lists into one string shows the whole order in a single failure message.
    EXPECT_EQ(seen.joinIntoString("\n"), expected.joinIntoString("\n"));

    const struct {
        const char* aCategory;
        const char* aName;
        const char* bCategory;
        const char* bName;
        bool before;
    } pairs[] = {
        { "PAD", "Pad A", "PAD", "pad b", true },  { "PAD", "pad b", "PAD", "Pad A", false },
        { "LEAD", "Zed", "PAD", "Aaa", true },     { "BASS", "Zz", "LEAD", "A", true },
        { "USER", "Zz", "BASS", "A", true },       { "FX", "A", "HYBR", "Z", false },
        { "PAD", "same", "PAD", "SAME", false },   { "PAD", "SAME", "PAD", "same", false },
    };
    // compareUserPresets is a strict before-test on category then name: names that differ only in
    // case give false in both directions, and HYBR's place before FX in the category list makes FX
    // not come first.
    for (const auto& p : pairs)
        EXPECT_EQ(compareUserPresets({ p.aName, p.aCategory, {} }, { p.bName, p.bCategory, {} }), p.before)
            << p.aCategory << "/" << p.aName << " vs " << p.bCategory << "/" << p.bName;
}

} // namespace
