#pragma once
// Desktop folder, desktop copy, recommendation mail and homepage of tweetle.
// All run on the window's thread. Boxes have the title "Error" and the given
// owner; the mail's box may come after the call has returned, when the mail
// composer ends (it is not shown if the owner is gone by then).

#include <QString>

class QWidget;

namespace platform {
class Shell;
}

namespace tweetle {

// Settings.
inline constexpr char homepageAddress[] = "https://example.org/tweetle";
inline constexpr char recommendationText[] =
    "Hello,\n"
    "\n"
    "this recommendation was generated with Tweetle.\n"
    "\n"
    "Tweetle changes the pitch of your voice while you speak or sing: pitch it up for a comic "
    "high voice, or down for a deep one. A microphone is all you need. Instead of a microphone "
    "you can also plug in the sound output of a television card or of your audio system and "
    "change the voices of what it plays.\n"
    "\n"
    "Tweetle is completely free of charge, and it is just the right thing for your next karaoke "
    "party.\n"
    "\n"
    "You can get Tweetle and other software at\n"
    "https://example.org/tweetle";
inline constexpr char kRecommendationSubject[] = "Tweetle";

// Name of the program's copy on the desktop. Only the file name is upper
// case: the folder part of a Linux path keeps its case.
inline constexpr char kDesktopCopyName[] = "TWEETLE.EXE";

// Texts of the boxes.
inline constexpr char kNoMailComposerText[] = "Cannot load MAPI.DLL";
inline constexpr char kMailComposerUnusableText[] = "Cannot find MAPISendMail";
inline constexpr char kMailFailedText[] = "Cannot send message";
inline constexpr char kCopyFailedText[] = "Cannot copy Tweetle to the desktop";  // + ":\n" + reason
inline constexpr char kServiceErrorTitle[] = "Error";

// The user's desktop folder, absolute, without a trailing separator. Each
// successful lookup overwrites the program-wide result; a failed one leaves
// it as it was (empty until one has succeeded).
const QString& desktopFolder();

// Real path of the running program file (/proc/self/exe resolved).
QString modulePath();

// desktopFolder() + "/" + kDesktopCopyName.
QString desktopCopyPath();

// Whether the program file at `modulePath` is the desktop copy at
// `desktopCopyPath`: the same path once the symbolic links of both folders are
// resolved (the file names are not), letter case (a-z) aside. A folder that
// does not exist is compared as written.
bool isDesktopCopy(const QString& modulePath, const QString& desktopCopyPath);

// Copies `source` to `target`, replacing an existing file without asking and
// keeping it executable. A failure is told in a box.
void copyToDesktop(QWidget* owner, const QString& source, const QString& target);

// Hands a mail with `subject` and body `text`, without recipients, to the
// desktop's mail composer (xdg-email, looked up now). Failures are told in a
// box: kNoMailComposerText when there is no composer, kMailComposerUnusableText
// when it cannot be run, kMailFailedText when it reports a failure.
void sendRecommendation(const QString& subject, const QString& text, QWidget* owner);

// Opens homepageAddress with the desktop's default handler (xdg-open). Nothing
// is reported.
void openHomepage(QWidget* owner);

// Replaces the shell for tests; null restores the real one.
void setShellService(platform::Shell* shell);

}  // namespace tweetle
