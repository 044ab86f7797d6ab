// The logged causes of failures: the line format of the log helper, and the
// file and settings stand-ins putting the cause beside their result.
#include "platform/log/Log.h"
#include "platform/desktop/MmioFile.h"
#include "platform/desktop/Registry.h"

#include "tests/support/StderrCapture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using testsupport::StderrCapture;

TEST(Log, LineHoldsCategoryWhatAndCauseOnOneLine)
{
    struct Case {
        const char* category;
        const char* what;
        const char* cause;
        const char* expected;
    };
    // Each line-break character becomes one space, so "\r\n" in the third case leaves two. An
    // empty cause, as in the second, drops its ": " as well.
    const Case cases[] = {
        {"ve.audio", "cannot connect to the sound server", "Connection refused",
            "ve.audio: cannot connect to the sound server: Connection refused\n"},
        {"ve.mixer", "cannot open a mixer", "", "ve.mixer: cannot open a mixer\n"},
        // A name or a server's text with line breaks still gives one line.
        {"ve.file", "cannot open /tmp/a\nb.wav", "No such\r\nfile",
            "ve.file: cannot open /tmp/a b.wav: No such  file\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::log::line(c.category, c.what, c.cause), c.expected) << c.what;
}

TEST(Log, FailureWritesTheLineToStandardErrorAndLeavesErrnoAlone)
{
    StderrCapture err;
    ASSERT_TRUE(err.ok());
    // Differs from the ENOSPC passed below, so a line built from the current errno would show the
    // wrong text.
    errno = EACCES;
    platform::log::failure(platform::log::kSettings, "cannot write x", platform::log::errnoText(ENOSPC));
    // Checked before anything else runs, since the capture's own calls could change errno.
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(err.text(), "ve.settings: cannot write x: " + std::string(std::strerror(ENOSPC)) + "\n");
}

// GoogleTest builds a new fixture for each test, so each gets its own folder, removed with dir_.
class FailureCause : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    std::filesystem::path path(const char* name) const
    {
        return std::filesystem::path(dir_.path().toStdString()) / name;
    }

    QTemporaryDir dir_;
};

TEST_F(FailureCause, WavFileThatCannotBeCreatedSaysWhy)
{
    // The "missing" folder is never created, so the open fails with ENOENT.
    const std::string file = (path("missing") / "Tweetle Record.wav").string();
    StderrCapture err;
    ASSERT_TRUE(err.ok());
    platform::MmioResult error = platform::MMIOERR_OK;
    const auto opened = platform::posixMmio().open(
        file, platform::MMIO_WRITE | platform::MMIO_CREATE | platform::MMIO_EXCLUSIVE, error);
    EXPECT_EQ(opened, nullptr);
    EXPECT_EQ(error, platform::MMIOERR_CANNOTOPEN);
    EXPECT_EQ(err.text(), "ve.file: cannot open " + file + ": " + std::strerror(ENOENT) + "\n");
}

TEST_F(FailureCause, SettingsThatCannotBeSavedSayWhy)
{
    // A plain file where the settings folder should be.
    const std::filesystem::path blocker = path("veldrin");
    // The temporary stream closes at the end of this statement, so the file is on disk before the
    // registry needs a folder there.
    std::ofstream(blocker) << "not a folder";
    // Built before the capture starts, so the text compared below comes from openKey on.
    platform::Registry registry(blocker / "registry.reg");
    StderrCapture err;
    ASSERT_TRUE(err.ok());
    EXPECT_FALSE(registry.openKey("SOFTWARE\\VELDRIN\\FREEWARE", true));
    const std::string text = err.text();
    const std::string start = "ve.settings: cannot create " + blocker.string() + ": ";
    // rfind from position 0 can match only at the start, making this a prefix test.
    ASSERT_EQ(text.rfind(start, 0), 0u) << text;
    // The 1 is the closing newline: with an empty cause the text would be exactly that long.
    EXPECT_GT(text.size(), start.size() + 1) << "the cause is missing: " << text;
    // The first newline must be the last character; the prefix assertion above ensures the text
    // isn't empty, so size() - 1 can't wrap.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line: " << text;
}

}  // namespace
