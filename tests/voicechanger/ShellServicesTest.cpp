/*
 * Checks how tweetle finds the desktop, recognises and makes its copy there, sends a
 * recommendation by mail and opens its homepage. The fixture puts a shell double in place of the
 * real shell. A test fills in what the double shall answer, calls the function, then reads what
 * was asked of the double and which message boxes appeared. The copy is also tested once without
 * the fixture, on real files in a temporary folder.
 */
#include "voicechanger/ShellServices.h"

#include "tests/voicechanger/BoxRecorder.h"
#include "platform/desktop/ShellDouble.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

class ShellServicesTest : public ::testing::Test {
protected:
    // The service keeps a pointer to the fixture's member, so TearDown must take it out again
    // before the double is destroyed. Null brings back the real shell, which the test outside this
    // fixture relies on.
    void SetUp() override { tweetle::setShellService(&shell); }
    void TearDown() override { tweetle::setShellService(nullptr); }

    platform::ShellDouble shell;
    BoxRecorder boxes;
    QWidget owner;
};

TEST_F(ShellServicesTest, DesktopFolderKeepsTheLastSuccessfulLookup)
{
    // A folder is set first because desktopFolder takes no arguments and its memory outlives the
    // fixture: an earlier test may have left another one.
    shell.desktop = QStringLiteral("/home/a/Desktop");
    EXPECT_EQ(tweetle::desktopFolder(), QStringLiteral("/home/a/Desktop"));
    shell.desktop = std::nullopt;
    EXPECT_EQ(tweetle::desktopFolder(), QStringLiteral("/home/a/Desktop"));
    shell.desktop = QStringLiteral("/home/b/Schreibtisch");
    EXPECT_EQ(tweetle::desktopFolder(), QStringLiteral("/home/b/Schreibtisch"));
    EXPECT_EQ(tweetle::desktopCopyPath(), QStringLiteral("/home/b/Schreibtisch/TWEETLE.EXE"));
    // Three calls of desktopFolder and one from within desktopCopyPath, the failed one included.
    // The remembered folder is a fallback, not a cache that saves the lookup.
    EXPECT_EQ(shell.desktopLookups, 4);
}

// The running program's path has its links resolved; the desktop's path is
// compared in the same form, whatever links lead to it.
TEST_F(ShellServicesTest, DesktopCopyIsTheSameFileBehindLinksAndLetterCase)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // The temporary folder may itself lie behind a link. With its links resolved here, paths built
    // on the real folder have the form of a running program's path.
    const QString top = QFileInfo(home.path()).canonicalFilePath();
    const QString real = top + QStringLiteral("/Sync/Desktop");
    ASSERT_TRUE(QDir().mkpath(real));
    const QString link = top + QStringLiteral("/Desktop");
    ASSERT_TRUE(QFile::link(real, link));
    // A link to the link, relative, as a moved home folder may leave.
    const QString chain = top + QStringLiteral("/Schreibtisch");
    // A relative target counts from the folder the link is in, so this leads from Schreibtisch to
    // Desktop and on to Sync/Desktop.
    ASSERT_TRUE(QFile::link(QStringLiteral("Desktop"), chain));
    struct Case {
        QString modulePath;
        QString desktop;
        bool same;
    } const cases[] = {
        {real + QStringLiteral("/TWEETLE.EXE"), link, true},
        {real + QStringLiteral("/tweetle.exe"), link, true},
        {real + QStringLiteral("/TWEETLE.EXE"), chain, true},
        {link + QStringLiteral("/TWEETLE.EXE"), real, true},
        {real + QStringLiteral("/TWEETLE.EXE"), real, true},
        {real + QStringLiteral("/tweetle"), link, false},
        {top + QStringLiteral("/Sync/TWEETLE.EXE"), link, false},
        {real + QStringLiteral("/sub/TWEETLE.EXE"), link, false},
        {QStringLiteral("/usr/bin/tweetle"), link, false},
        // Folders that do not exist are compared as they are written.
        {QStringLiteral("/nowhere/Desktop/Tweetle.exe"), QStringLiteral("/nowhere/Desktop"), true},
        {QStringLiteral("/nowhere/Desktop/TWEETLE.EXE"), link, false},
    };
    // No program file exists at these paths, so the answer has to come from the folders and names
    // alone. In the third case the copy path is Schreibtisch/TWEETLE.EXE; its folder resolves to
    // Sync/Desktop, the module's own folder, and the names match. In the sixth the folders match
    // too, but tweetle lacks the .exe.
    for (const Case& c : cases) {
        SCOPED_TRACE((c.modulePath + QStringLiteral(" on ") + c.desktop).toStdString());
        shell.desktop = c.desktop;
        EXPECT_EQ(tweetle::isDesktopCopy(c.modulePath, tweetle::desktopCopyPath()), c.same);
    }
    // The file name is not resolved: a link on the desktop to the installed
    // program is not its copy.
    shell.desktop = real;
    // Resolving the whole path would follow this link to /usr/bin/tweetle, and the installed
    // program would be taken for its own copy.
    ASSERT_TRUE(QFile::link(QStringLiteral("/usr/bin/tweetle"), tweetle::desktopCopyPath()));
    EXPECT_FALSE(tweetle::isDesktopCopy(QStringLiteral("/usr/bin/tweetle"), tweetle::desktopCopyPath()));
}

TEST_F(ShellServicesTest, CopyToDesktopReportsOnlyFailures)
{
    // The double only notes the two paths, so neither has to exist.
    tweetle::copyToDesktop(&owner, QStringLiteral("/opt/tweetle/bin/tweetle"), QStringLiteral("/d/TWEETLE.EXE"));
    ASSERT_EQ(shell.copies.size(), 1U);
    EXPECT_EQ(shell.copies[0].first, QStringLiteral("/opt/tweetle/bin/tweetle"));
    EXPECT_EQ(shell.copies[0].second, QStringLiteral("/d/TWEETLE.EXE"));
    EXPECT_TRUE(boxes.boxes.empty());

    shell.copyError = QStringLiteral("/d/TWEETLE.EXE: Permission denied");
    tweetle::copyToDesktop(&owner, QStringLiteral("/opt/tweetle/bin/tweetle"), QStringLiteral("/d/TWEETLE.EXE"));
    ASSERT_EQ(boxes.boxes.size(), 1U);
    EXPECT_EQ(boxes.boxes[0].owner, &owner);
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Error"));
    EXPECT_EQ(
        boxes.boxes[0].text, QStringLiteral("Cannot copy Tweetle to the desktop:\n/d/TWEETLE.EXE: Permission denied"));
}

// The running test program itself is copied, through the real shell, over an
// existing copy, and stays executable.
TEST(CopyToDesktopRealTest, ReplacesAnExistingCopyWithTheRunningProgram)
{
    QTemporaryDir desktop;
    ASSERT_TRUE(desktop.isValid());
    const QString target = desktop.filePath(QString::fromLatin1(tweetle::kDesktopCopyName));
    {
        // The inner block closes the file, so the old bytes are on disk before the copy starts.
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older copy");
        // Without the execute right on the old file, the checks below pass only if the copy takes
        // its permissions from the source.
        old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    const QString source = tweetle::modulePath();
    ASSERT_FALSE(source.isEmpty());
    EXPECT_EQ(source, QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());

    BoxRecorder boxes;
    tweetle::copyToDesktop(nullptr, source, target);
    EXPECT_TRUE(boxes.boxes.empty());
    QFile copy(target);
    QFile original(source);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    // Compared inside EXPECT_TRUE, a mismatch does not print two whole programs into the log.
    EXPECT_TRUE(copy.readAll() == original.readAll());
    EXPECT_TRUE(QFileInfo(target).isExecutable());
    EXPECT_EQ(QFileInfo(target).permissions(), QFileInfo(source).permissions());
    // Nothing but the copy is left in the folder.
    EXPECT_EQ(QDir(desktop.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);

    // The parent folders are missing, so the real copy fails. Only the start of the text is
    // checked, as the rest depends on the system.
    tweetle::copyToDesktop(nullptr, source, desktop.filePath(QStringLiteral("no/such/folder/TWEETLE.EXE")));
    ASSERT_EQ(boxes.boxes.size(), 1U);
    EXPECT_TRUE(boxes.boxes[0].text.startsWith(QStringLiteral("Cannot copy Tweetle to the desktop:\n")));
}

TEST_F(ShellServicesTest, RecommendationRunsTheMailComposerWithSubjectAndBody)
{
    shell.programs[QStringLiteral("xdg-email")] = QStringLiteral("/usr/bin/xdg-email");
    tweetle::sendRecommendation(
        QString::fromLatin1(tweetle::kRecommendationSubject), QString::fromLatin1(tweetle::recommendationText), &owner);
    ASSERT_EQ(shell.started.size(), 1U);
    EXPECT_EQ(shell.started[0].program, QStringLiteral("/usr/bin/xdg-email"));
    const QStringList expected{QStringLiteral("--utf8"), QStringLiteral("--subject"), QStringLiteral("Tweetle"),
        QStringLiteral("--body"), QString::fromLatin1(tweetle::recommendationText)};
    EXPECT_EQ(shell.started[0].arguments, expected);
    // The call has to wait for the composer, since its exit code decides whether a failure is
    // shown.
    EXPECT_TRUE(shell.started[0].waited);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(ShellServicesTest, RecommendationFailuresShowTheirTexts)
{
    using Kind = platform::ProcessOutcome::Kind;
    struct Case {
        const char* name;
        bool composerFound;
        Kind kind;
        int exitCode;
        const char* box;  // null: none
    };
    // With no composer found nothing is started, so the first row's kind and exit code play no
    // part. Exit code 3 gives the same text as a missing composer, while 1, 4 and a crash share
    // the general one.
    const Case cases[] = {
        {"no composer installed", false, Kind::Exited, 0, "Cannot load MAPI.DLL"},
        {"composer finds no mail program", true, Kind::Exited, 3, "Cannot load MAPI.DLL"},
        {"composer cannot be run", true, Kind::FailedToStart, -1, "Cannot find MAPISendMail"},
        {"composer fails", true, Kind::Exited, 4, "Cannot send message"},
        {"composer refuses its arguments", true, Kind::Exited, 1, "Cannot send message"},
        {"composer killed", true, Kind::Crashed, 9, "Cannot send message"},
        {"mail handed over", true, Kind::Exited, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one fixture; without clearing, the counts of one below would add up from
        // row to row.
        shell.started.clear();
        boxes.boxes.clear();
        shell.programs.clear();
        if (c.composerFound) {
            shell.programs[QStringLiteral("xdg-email")] = QStringLiteral("/usr/bin/xdg-email");
        }
        shell.outcome = {c.kind, c.exitCode};
        tweetle::sendRecommendation(QStringLiteral("Tweetle"), QStringLiteral("body"), &owner);
        // A composer that fails to start still counts as one attempt.
        EXPECT_EQ(shell.started.size(), c.composerFound ? 1U : 0U);
        // A row without a box must stop here, as boxes[0] would not exist.
        if (c.box == nullptr) {
            EXPECT_TRUE(boxes.boxes.empty());
            continue;
        }
        ASSERT_EQ(boxes.boxes.size(), 1U);
        EXPECT_EQ(boxes.boxes[0].text, QString::fromLatin1(c.box));
        EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Error"));
        EXPECT_EQ(boxes.boxes[0].owner, &owner);
    }
}

TEST_F(ShellServicesTest, LateMailFailureIsNotShownOnceTheWindowIsGone)
{
    shell.programs[QStringLiteral("xdg-email")] = QStringLiteral("/usr/bin/xdg-email");
    // Results are held back until finishHeld, which leaves time to destroy a window between
    // request and answer.
    shell.holdCompletions = true;
    shell.outcome = {platform::ProcessOutcome::Kind::Exited, 4};
    auto window = std::make_unique<QWidget>();
    tweetle::sendRecommendation(QStringLiteral("Tweetle"), QStringLiteral("body"), window.get());
    // The second request has an owner that stays alive. Its box proves that held failures do
    // arrive, so the missing first one is due to the destroyed window.
    tweetle::sendRecommendation(QStringLiteral("Tweetle"), QStringLiteral("body"), &owner);
    EXPECT_TRUE(boxes.boxes.empty());
    window.reset();
    shell.finishHeld();
    ASSERT_EQ(boxes.boxes.size(), 1U);
    EXPECT_EQ(boxes.boxes[0].owner, &owner);
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Cannot send message"));
}

TEST_F(ShellServicesTest, HomepageIsOpenedWithTheDefaultHandler)
{
    // No opener is registered yet, so nothing can start. The check for boxes at the end covers
    // this call as well: a missing opener is passed over silently.
    tweetle::openHomepage(&owner);
    EXPECT_TRUE(shell.started.empty());

    shell.programs[QStringLiteral("xdg-open")] = QStringLiteral("/usr/bin/xdg-open");
    tweetle::openHomepage(&owner);
    ASSERT_EQ(shell.started.size(), 1U);
    EXPECT_EQ(shell.started[0].program, QStringLiteral("/usr/bin/xdg-open"));
    EXPECT_EQ(shell.started[0].arguments, QStringList{QStringLiteral("https://example.org/tweetle")});
    // Unlike the mail composer, the opener is not waited for.
    EXPECT_FALSE(shell.started[0].waited);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST(RecommendationTextTest, EndsWithTheHomepageAndHasTheUsualLength)
{
    const QString text = QString::fromLatin1(tweetle::recommendationText);
    EXPECT_TRUE(text.endsWith(QString::fromLatin1(tweetle::homepageAddress)));
    EXPECT_GE(text.size(), 480);
    EXPECT_LE(text.size(), 580);
    EXPECT_GE(text.count(QStringLiteral("\n\n")), 3);  // several paragraphs
}

}  // namespace
