#pragma once
// Long options of a program's command line, parsed from a table: one row per
// option with its name, its value, its help line, the runs it belongs to and
// what it stores. Each program keeps one table; adding an option is adding a
// row and a field. Plain C++, no Qt.

#include <algorithm>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace filemode {

// Exit statuses of a command-line run.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // bad input, an option out of range, a failed write
inline constexpr int kExitUsage = 2;    // wrong usage

// A command line that cannot run: a one-line reason without the program's
// name, and the exit status it ends with.
class CommandLineError : public std::runtime_error {
public:
    CommandLineError(int status, const std::string& message) : std::runtime_error(message), status_(status) { }
    int status() const { return status_; }

private:
    int status_;
};

// Which runs an option belongs to: any, only a file run (--input/--output), or
// only the window.
enum class OptionScope { Any, File, Window };

// One row of a program's table. `apply` stores the value (empty for a switch)
// into the program's command; it throws CommandLineError for a bad value.
template <class Command>
struct Option {
    std::string_view name;       // "--pitch"
    std::string_view alias;      // "-h", or empty
    std::string_view valueName;  // "SEMITONES"; empty for a switch
    std::string_view help;
    OptionScope scope;
    void (*apply)(Command&, std::string_view value);
};

// What the table-free part of the parser found.
struct OptionMatch {
    std::size_t row;  // index into the table
    std::string value;
};
struct MatchedArguments {
    std::vector<OptionMatch> options;     // in command-line order
    std::vector<std::string> positional;  // everything that is not an option
};

// The table as the matcher needs it.
struct OptionShape {
    std::string_view name;
    std::string_view alias;
    bool takesValue;
};

// Splits `args` (without the program name) into options and positional
// arguments: "--name VALUE", "--name=VALUE", a switch "--name" or its alias;
// "--" ends the options. A value may start with a dash ("--pitch -3").
// Throws CommandLineError(kExitUsage) for an unknown option, a missing value
// or a value given to a switch.
MatchedArguments matchArguments(std::span<const OptionShape> shapes, std::span<const std::string> args);

// True when `arg` is written as a long option or is one of the aliases, that
// is when the command line is meant for a table rather than for the window.
bool looksLikeOption(std::string_view arg, std::span<const OptionShape> shapes);

template <class Command>
std::vector<OptionShape> shapesOf(std::span<const Option<Command>> table)
{
    std::vector<OptionShape> shapes;
    for (const Option<Command>& row : table)
        shapes.push_back({row.name, row.alias, !row.valueName.empty()});
    return shapes;
}

// Help lines of the table: "  --pitch SEMITONES   text", one column of names.
template <class Command>
std::string helpOf(std::span<const Option<Command>> table)
{
    std::vector<std::string> names;
    std::size_t width = 0;
    for (const Option<Command>& row : table) {
        std::string left(row.name);
        if (!row.alias.empty())
            left = std::string(row.alias) + ", " + left;
        if (!row.valueName.empty())
            left += " " + std::string(row.valueName);
        width = std::max(width, left.size());
        names.push_back(std::move(left));
    }
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += "  " + names[i] + std::string(width - names[i].size() + 3, ' ') + std::string(table[i].help) + "\n";
    return text;
}

// Applies every option of `args` to `command` in command-line order (a later
// one wins) and returns the positional arguments. `given` receives the rows
// that were used.
template <class Command>
std::vector<std::string> parseOptions(std::span<const Option<Command>> table, std::span<const std::string> args,
    Command& command, std::vector<std::size_t>* given = nullptr)
{
    const std::vector<OptionShape> shapes = shapesOf(table);
    MatchedArguments matched = matchArguments(shapes, args);
    for (const OptionMatch& m : matched.options) {
        table[m.row].apply(command, m.value);
        if (given)
            given->push_back(m.row);
    }
    return std::move(matched.positional);
}

// Tells a file run from the window once the options are read, with the
// checks both programs make: a file run needs `input` and `output`, and takes
// neither positional arguments nor window options; the window takes no file
// option. Throws CommandLineError(kExitUsage) otherwise.
template <class Command>
bool isFileRun(std::span<const Option<Command>> table, const std::vector<std::size_t>& given,
    const std::vector<std::string>& positional, const std::string& input, const std::string& output)
{
    const auto refuse = [](const std::string& why) { throw CommandLineError(kExitUsage, why); };
    if (input.empty() && output.empty()) {
        for (std::size_t row : given)
            if (table[row].scope == OptionScope::File)
                refuse(std::string(table[row].name) + " needs --input and --output");
        return false;
    }
    if (input.empty())
        refuse("--input is missing");
    if (output.empty())
        refuse("--output is missing");
    if (!positional.empty())
        refuse("unexpected argument '" + positional.front() + "'");
    for (std::size_t row : given)
        if (table[row].scope == OptionScope::Window)
            refuse(std::string(table[row].name) + " is for the window only");
    return true;
}

// Reads a program's command line into `command`: with no option at all every
// argument goes to the window; else the options are applied and, unless they
// asked for help or the version, `command.run` becomes a file run or the
// positional arguments go to the window.
template <class Command>
void readCommandLine(std::span<const Option<Command>> table, int argc, const char* const* argv, Command& command)
{
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + std::max(argc, 1));
    const std::vector<OptionShape> shapes = shapesOf(table);
    if (std::none_of(args.begin(), args.end(), [&](const std::string& a) { return looksLikeOption(a, shapes); })) {
        command.windowArguments = args;
        return;
    }

    std::vector<std::size_t> given;
    std::vector<std::string> positional = parseOptions(table, std::span<const std::string>(args), command, &given);
    if (command.run != Command::Run::Window)
        return;
    if (!isFileRun(table, given, positional, command.input, command.output)) {
        command.windowArguments = std::move(positional);
        return;
    }
    command.run = Command::Run::File;
}

// The command line the window's toolkit sees: the program's name and the
// arguments left for the window. Owns the strings that argv() points into.
class ToolkitArguments {
public:
    ToolkitArguments(int argc, const char* const* argv, const char* name, const std::vector<std::string>& window)
        : kept_{argc > 0 ? argv[0] : name}
    {
        kept_.insert(kept_.end(), window.begin(), window.end());
        for (std::string& arg : kept_)
            pointers_.push_back(arg.data());
        pointers_.push_back(nullptr);
        count_ = static_cast<int>(kept_.size());
    }
    ToolkitArguments(const ToolkitArguments&) = delete;
    ToolkitArguments& operator=(const ToolkitArguments&) = delete;

    // The toolkit may take its own options out, changing both.
    int& argc() { return count_; }
    char** argv() { return pointers_.data(); }

private:
    std::vector<std::string> kept_;
    std::vector<char*> pointers_;
    int count_ = 0;
};

}  // namespace filemode
