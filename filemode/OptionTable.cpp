/*
 * Sorts command-line words into table rows with their values and into positional arguments,
 * knowing nothing of the command they will fill. One pass from left to right asks looksLikeOption
 * whether a word is an option, then rowOf which row it means. Nothing is applied during the pass,
 * so a usage error found late stops the run before parseOptions has changed the command.
 */
#include "filemode/OptionTable.h"

namespace filemode {

namespace {

// Row of `arg` by its name or alias; npos when none.
std::size_t rowOf(std::span<const OptionShape> shapes, std::string_view arg)
{
    for (std::size_t i = 0; i < shapes.size(); ++i)
        if (arg == shapes[i].name || (!shapes[i].alias.empty() && arg == shapes[i].alias))
            return i;
    return std::string_view::npos;
}

}  // namespace

bool looksLikeOption(std::string_view arg, std::span<const OptionShape> shapes)
{
    // A word with "--" counts even when no row has it, so that a misspelt option becomes an error
    // rather than a positional argument.
    return arg.starts_with("--") || rowOf(shapes, arg) != std::string_view::npos;
}

MatchedArguments matchArguments(std::span<const OptionShape> shapes, std::span<const std::string> args)
{
    MatchedArguments matched;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            matched.positional.insert(
                matched.positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        }
        if (!looksLikeOption(arg, shapes)) {
            matched.positional.push_back(arg);
            continue;
        }
        // "--pitch=-3" splits into "--pitch" and "-3"; without '=', eq is npos and substr keeps
        // the whole word.
        const std::size_t eq = arg.starts_with("--") ? arg.find('=') : std::string::npos;
        const std::string_view name = std::string_view(arg).substr(0, eq);
        const std::size_t row = rowOf(shapes, name);
        if (row == std::string_view::npos)
            throw CommandLineError(kExitUsage, "unknown option '" + std::string(name) + "'");
        if (!shapes[row].takesValue) {
            if (eq != std::string::npos)
                throw CommandLineError(kExitUsage, "option '" + std::string(name) + "' takes no value");
            matched.options.push_back({row, {}});
            continue;
        }
        if (eq != std::string::npos) {
            matched.options.push_back({row, arg.substr(eq + 1)});
        } else if (i + 1 < args.size()) {
            // Taken without a look at its form, so even "--" can be a value; ++i keeps the loop
            // from reading it again.
            matched.options.push_back({row, args[++i]});
        } else {
            throw CommandLineError(kExitUsage, "option '" + std::string(name) + "' needs a value");
        }
    }
    return matched;
}

}  // namespace filemode
