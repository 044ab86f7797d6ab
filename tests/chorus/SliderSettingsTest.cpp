// The stored slider positions and the number reader behind them, without a
// window.
#include "chorus/SliderSettings.h"
#include "platform/desktop/Registry.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The inputs on either side of each bound pin the range: 2147483647 parses and 2147483648 is
// refused instead of wrapping, while -2147483648 is still legal.
TEST(StrToInt, AcceptsAnOptionalSignAndDigitsWithinThirtyTwoBits)
{
    struct Case {
        const char* text;
        std::optional<int> value;  // nullopt: refused
    };
    const Case cases[] = {
        {"0", 0},
        {"150", 150},
        {"+149", 149},
        {"-7", -7},
        {"007", 7},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"+2147483647", INT_MAX},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {" 70", std::nullopt},
        {"70 ", std::nullopt},
        {"1x0", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.value) {
            EXPECT_EQ(chorus::strToInt(c.text), *c.value);
            continue;
        }
        // If the call returns, ADD_FAILURE records it and the loop goes on to the next text. An
        // exception of another type is not caught here and fails the whole test.
        try {
            chorus::strToInt(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), "'" + std::string(c.text) + "' is not a valid integer value.");
        }
    }
}

class SliderSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the generated name over the X characters, so the pattern must be a
        // writable array and is copied to dir_ only after the call.
        char pattern[] = "/tmp/slider_settings_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // The veldrin folder is not created here: the tests need it absent, filled by store() or
        // blocked by a plain file.
        file_ = dir_ / "veldrin" / "registry.reg";
    }
    void TearDown() override { fs::remove_all(dir_); }

    void store(const std::string& lines)
    {
        fs::create_directories(file_.parent_path());
        // Opening the stream truncates, so each call replaces the whole file. The temporary stream
        // closes at the end of the statement, so the text is written out before a reader opens the
        // file.
        std::ofstream(file_, std::ios::binary) << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELDRIN\\FREEWARE]\n" << lines;
    }

    fs::path dir_;
    fs::path file_;
};

TEST_F(SliderSettingsTest, ReadingStopsAtTheFirstBadValueAndKeepsTheOnesBefore)
{
    struct Case {
        const char* name;
        std::optional<std::string> lines;  // nullopt: no file at all
        bool found;
        std::vector<int> positions;
        std::string error;
    };
    // With letters in 2, the result is {120}: the good values in 3 and 4 are not reported. A
    // missing value fails like an empty text, a dword with a type message, and found stays true
    // for both.
    const Case cases[] = {
        {"no file", std::nullopt, false, {}, ""},
        {"all four, unclamped", "\"1\"=\"200\"\n\"2\"=\"-7\"\n\"3\"=\"100\"\n\"4\"=\"75\"\n", true, {200, -7, 100, 75},
            ""},
        {"letters in 2", "\"1\"=\"120\"\n\"2\"=\"1x0\"\n\"3\"=\"130\"\n\"4\"=\"140\"\n", true, {120},
            "'1x0' is not a valid integer value."},
        {"3 missing", "\"1\"=\"120\"\n\"2\"=\"60\"\n\"4\"=\"140\"\n", true, {120, 60},
            "'' is not a valid integer value."},
        {"1 not a string", "\"1\"=dword:00000032\n", true, {}, "Invalid data type for '1'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case stored, so that a case without lines really runs without a
        // file.
        fs::remove_all(file_.parent_path());
        if (c.lines)
            store(*c.lines);
        const chorus::StoredPositions stored = chorus::SliderSettings(file_).load();
        EXPECT_EQ(stored.found, c.found);
        EXPECT_EQ(stored.positions, c.positions);
        EXPECT_EQ(stored.error, c.error);
        EXPECT_EQ(fs::exists(file_), c.lines.has_value()) << "reading never creates the key";
    }
}

TEST_F(SliderSettingsTest, SavedPositionsReadBackAndOtherValuesStay)
{
    // Value 1 starts at 60 to show that save() replaces it with 150; 5 lies outside the four
    // positions and must survive.
    store("\"1\"=\"60\"\n\"5\"=\"kept\"\n");
    const chorus::SliderSettings settings(file_);
    ASSERT_TRUE(settings.save({150, 50, 100, 75}));
    const chorus::StoredPositions stored = settings.load();
    EXPECT_TRUE(stored.found);
    EXPECT_EQ(stored.positions, (std::vector<int>{150, 50, 100, 75}));
    EXPECT_TRUE(stored.error.empty());
    platform::Registry reg(file_);
    ASSERT_TRUE(reg.openKey(chorus::SliderSettings::kRegistryKey, false));
    EXPECT_EQ(reg.readString("2"), "50") << "stored as decimal text";
    EXPECT_EQ(reg.readString("5"), "kept");
}

TEST_F(SliderSettingsTest, SaveWhereNoFileCanBeWrittenSavesNothingAndSaysSo)
{
    // The settings folder's place is taken by a plain file.
    std::ofstream(dir_ / "veldrin") << "not a folder";
    // Nothing can be created below a regular file whatever the permissions, so this save fails
    // even when the tests run as root.
    EXPECT_FALSE(chorus::SliderSettings(file_).save({60, 70, 80, 90}));
    EXPECT_FALSE(fs::exists(file_));
}

}  // namespace
