// Presets without a window: the list of built-ins and the user's, its text in
// the settings file, and both programs' settings read back.

#include "chorus/HarmonettePresets.h"
#include "remote/Presets.h"
#include "voicechanger/TweetlePresets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

// Checks preset lists as plain data: names and setting texts go in through save or load, and come
// back through find, all and text or from a settings file. The list made here has one built-in and
// takes tweetle's setting reader as its check, so save and load refuse whatever that reader cannot
// read. The later tests take both programs' readers by themselves, pair each accepted text with
// its formatter, and then hold the shipped built-ins to the same readers.
remote::Presets sample()
{
    return remote::Presets({{"Chipmunk", "12 classic"}},
        [](std::string_view text) { return tweetle::readPresetSetting(text).has_value(); });
}

TEST(Presets, TheUsersFollowTheBuiltInsAndKeepTheirOrder)
{
    remote::Presets p = sample();
    EXPECT_EQ(p.save("Robot", "-3 natural"), "");
    EXPECT_EQ(p.save("Alto", "5 classic"), "");
    // The replaced entry keeps its place and its first spelling: it stays Robot, ahead of Alto,
    // and just the setting becomes -4 natural.
    EXPECT_EQ(p.save("robot", "-4 natural"), "") << "the same name in another case replaces it";
    ASSERT_EQ(p.all().size(), 3u);
    EXPECT_EQ(p.all()[0], (remote::Preset{"Chipmunk", "12 classic", true}));
    EXPECT_EQ(p.all()[1], (remote::Preset{"Robot", "-4 natural", false}));
    EXPECT_EQ(p.all()[2], (remote::Preset{"Alto", "5 classic", false}));
    // The text holds the user's presets alone, as name=setting joined by semicolons. The built-in
    // is left out because each program supplies its own.
    EXPECT_EQ(p.text(), "Robot=-4 natural;Alto=5 classic");
    ASSERT_NE(p.find("CHIPMUNK"), nullptr);
    EXPECT_EQ(p.find("CHIPMUNK")->name, "Chipmunk");
    // The whole name has to match; a beginning is not enough.
    EXPECT_EQ(p.find("Chip"), nullptr);

    remote::Presets again = sample();
    // Loading the text into a fresh list must give back the same entries in the same order,
    // built-in included.
    again.load(p.text());
    EXPECT_EQ(again.all(), p.all());
    EXPECT_TRUE(again.remove("ALTO"));
    EXPECT_FALSE(again.remove("Alto"));
    EXPECT_FALSE(again.remove("Chipmunk")) << "a built-in stays";
    EXPECT_EQ(again.text(), "Robot=-4 natural");
}

TEST(Presets, WhatCannotBeKeptIsRefusedWithAReasonAndChangesNothing)
{
    struct Case {
        const char* name;
        const char* setting;
        const char* why;
    };
    // The separators = and ; are refused in names because they would split the stored text. In the
    // same way the setting \"3 classic;Evil=1 classic\" would come back as two presets. Pitch 13
    // fails because the natural voice ends at 12.
    const Case cases[] = {
        {"chipmunk", "3 classic", "'Chipmunk' is a built-in preset: choose another name"},
        {"", "3 classic", "a preset name is"},
        {"a=b", "3 classic", "a preset name is"},
        {"a;b", "3 classic", "a preset name is"},
        {"../../x", "3 classic", "a preset name is"},
        {"Fine", "13 natural", "the setting of preset 'Fine' cannot be kept"},
        {"Fine", "3 classic;Evil=1 classic", "cannot be kept"},
        {"Fine", "", "cannot be kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh list for each case, so the size of 1 below is the built-in alone and nothing
        // carries over from an earlier refusal.
        remote::Presets p = sample();
        const std::string why = p.save(c.name, c.setting);
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_EQ(p.all().size(), 1u);
        EXPECT_EQ(p.text(), "");
    }
    remote::Presets full = sample();
    // Every one of these saves must succeed, which shows that the built-in does not count towards
    // the limit.
    for (std::size_t i = 0; i < remote::Presets::kMaxUserPresets; ++i)
        ASSERT_EQ(full.save("P" + std::to_string(i), "1 classic"), "");
    EXPECT_NE(full.save("One more", "1 classic").find("delete one first"), std::string::npos);
    EXPECT_EQ(full.save("P3", "2 classic"), "") << "replacing stays possible";
}

TEST(Presets, AStoredTextKeepsOnlyGoodEntries)
{
    remote::Presets p = sample();
    // Bad entries are dropped one by one without losing the rest: an empty one, one without =, one
    // without a name, a pitch out of range, a built-in's name and a name with a slash. The second
    // good replaces the setting of the first, so Good keeps its place with 4 classic.
    p.load("Good=3 classic;;no equals;=1 classic;Bad pitch=99 natural;Chipmunk=1 classic;good=4 classic;"
           "Bad/Name=1 classic;Last=-2 natural");
    EXPECT_EQ(p.text(), "Good=4 classic;Last=-2 natural");
    // Loading replaces the user's presets instead of adding to them, so an empty text leaves the
    // built-in alone.
    p.load("");
    EXPECT_EQ(p.text(), "");
    EXPECT_EQ(p.all().size(), 1u);
}

TEST(Presets, TheSettingsFileKeepsThemBesideOtherValues)
{
    // A writable array, because mkdtemp puts the final name over the X characters in place.
    char dir[] = "/tmp/ve-presets-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::filesystem::path file = std::filesystem::path(dir) / "registry.reg";
    {
        // The inner block closes the stream, so the text is in the file before it is read below.
        std::ofstream out(file);
        out << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\VELDRIN\\TWEETLE]\n\"Voice\"=\"natural\"\n";
    }
    EXPECT_EQ(remote::storedPresets(file, tweetle::kPresetsKey), "");
    ASSERT_TRUE(remote::storePresets(file, tweetle::kPresetsKey, "Robot=-4 natural;Alto=5 classic"));
    EXPECT_EQ(remote::storedPresets(file, tweetle::kPresetsKey), "Robot=-4 natural;Alto=5 classic");
    // Read as raw text to see that storing presets kept the value that was already there.
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"Voice\"=\"natural\""), std::string::npos) << text;
    // A missing file reads like one without presets: empty, not an error.
    EXPECT_EQ(remote::storedPresets(std::filesystem::path(dir) / "none.reg", tweetle::kPresetsKey), "");
    std::filesystem::remove_all(dir);
}

TEST(TweetlePresets, SettingsAreAPitchWithinTheVoicesRangeAndAVoice)
{
    struct Case {
        const char* text;
        std::optional<tweetle::PresetSetting> setting;
    };
    // The classic voice spans -85 to 47 and the natural one -12 to 12, so 48 and 13 each lie one
    // step outside. The form is strict: one space, a lower-case voice and no plus sign.
    const Case cases[] = {
        {"12 classic", tweetle::PresetSetting{12, tweetle::Voice::Classic}},
        {"-85 classic", tweetle::PresetSetting{-85, tweetle::Voice::Classic}},
        {"47 classic", tweetle::PresetSetting{47, tweetle::Voice::Classic}},
        {"-12 natural", tweetle::PresetSetting{-12, tweetle::Voice::Natural}},
        {"48 classic", std::nullopt},
        {"13 natural", std::nullopt},
        {"+3 classic", std::nullopt},
        {"3  classic", std::nullopt},
        {"3 Classic", std::nullopt},
        {"3", std::nullopt},
        {"- classic", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tweetle::readPresetSetting(c.text), c.setting);
        // An accepted text must be written back exactly as it was read, so that saving and loading
        // do not alter a preset.
        if (c.setting) {
            EXPECT_EQ(tweetle::presetText(*c.setting), c.text);
        }
    }
}

TEST(HarmonettePresets, SettingsAreFourPositionsEachTickedOrNot)
{
    struct Case {
        const char* text;
        std::optional<chorus::PresetSetting> setting;
    };
    // Exactly four positions from 50 to 150, each with its own + or -. The first case gives 80 and
    // 90 ticked, 110 and 150 unticked; 49 and 151 lie just outside the range.
    const Case cases[] = {
        {"80+ 90+ 110- 150-", chorus::PresetSetting{{80, 90, 110, 150}, {true, true, false, false}}},
        {"50- 100- 100- 100-", chorus::PresetSetting{{50, 100, 100, 100}, {false, false, false, false}}},
        {"49+ 100- 100- 100-", std::nullopt},
        {"151+ 100- 100- 100-", std::nullopt},
        {"80+ 90+ 110-", std::nullopt},
        {"80+ 90+ 110- 150- 100-", std::nullopt},
        {"80 90+ 110- 150-", std::nullopt},
        {"80* 90+ 110- 150-", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(chorus::readPresetSetting(c.text), c.setting);
        if (c.setting) {
            EXPECT_EQ(chorus::presetText(*c.setting), c.text);
        }
    }
}

// Built-ins do not pass through save here, so this is where their settings are held to the reader
// that a recall depends on.
TEST(BuiltInPresets, EveryOneCanBeRecalled)
{
    const remote::Presets voices = tweetle::makePresets();
    for (const remote::Preset& p : voices.all()) {
        SCOPED_TRACE(p.name);
        EXPECT_TRUE(p.builtIn);
        EXPECT_TRUE(tweetle::readPresetSetting(p.setting).has_value());
    }
    const remote::Presets choirs = chorus::makePresets();
    for (const remote::Preset& p : choirs.all()) {
        SCOPED_TRACE(p.name);
        EXPECT_TRUE(chorus::readPresetSetting(p.setting).has_value());
    }
}

}  // namespace
