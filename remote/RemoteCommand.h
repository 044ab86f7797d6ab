#pragma once
// Remote commands of a running program: the words after `--remote` on its
// command line, or the two strings of the D-Bus method Command. Each program
// keeps one table of verbs; the same table checks what its own command line
// sends and what any client on the session bus sends. Plain C++, no Qt.
//
// Nothing from outside becomes a path or a shell word here: a verb is one of
// the table's names, an argument is checked by its verb's rule before
// anything acts on it.

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace live {
class OutputGate;
}

namespace remote {

// Exit statuses of `--remote`: done, the program did not carry it out,
// wrong usage (an unknown command, a bad argument), no program running.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNotRunning = 3;

// A command once checked: one of the table's verbs and its argument (empty
// for a verb without one).
struct Command {
    std::string verb;
    std::string argument;
    bool operator==(const Command&) const = default;
};

// One row of a program's table.
struct Verb {
    std::string_view name;      // "pitch"
    std::string_view argument;  // "N"; empty for a verb without one
    std::string_view help;
    // The argument's rule: empty when `argument` is good, else why not, in
    // one line that names the verb. Unused for a verb without an argument.
    std::string (*check)(std::string_view argument);
};

// A command that is not one of the table's, or a bad argument.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Checks `verb` and `argument` against `table`; throws UsageError.
Command check(std::span<const Verb> table, std::string_view verb, std::string_view argument);

// Reads the words after `--remote`: a verb and, where it takes one, its
// argument. Throws UsageError for a missing or unknown verb, a missing or
// extra argument, or one its rule refuses.
Command parse(std::span<const Verb> table, std::span<const std::string> words);

// Help lines of the table: "  pitch N        text".
std::string helpOf(std::span<const Verb> table);

// `text` as a message may show it on one line: control characters and bytes
// beyond ASCII as '?', at most 40 characters (then "...").
std::string printable(std::string_view text);

// The rule of preset names: 1 ... 32 characters of letters, digits, space,
// '-', '_', '.', '+', '(' and ')', not starting or ending with a space. A name
// is only ever compared with the names a program keeps; the rule keeps it
// printable on one line and plain inside the settings file.
inline constexpr std::size_t kPresetNameMax = 32;
std::string checkPresetName(std::string_view name);

// What the commands both programs take act on; each program's own target
// adds its controls. Every call from the window's thread.
class SharedTarget {
public:
    virtual ~SharedTarget() = default;
    // Mute (and push-to-talk); gateChanged() follows every change of it.
    virtual live::OutputGate& gate() = 0;
    virtual void gateChanged() = 0;
    // Recalls the preset of that name; false when there is none.
    virtual bool recallPreset(const std::string& name) = 0;
    virtual void showWindow() = 0;
    // The window is closing: nothing more is carried out.
    virtual bool closed() const = 0;
};

// Carries out mute, unmute, toggle-mute, preset and show, and refuses any
// other verb as unknown: empty when done, else why it was refused (nothing
// changed then). For a program's carryOut once its own verbs are handled.
std::string carryOutShared(const Command& command, SharedTarget& target);

}  // namespace remote
