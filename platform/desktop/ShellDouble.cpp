/*
 * Records calls in public lists and answers from fields set beforehand, without touching files or
 * processes. start runs the callback before it returns, or parks it in held_ for finishHeld.
 */
#include "platform/desktop/ShellDouble.h"

#include <utility>

namespace platform {

std::optional<QString> ShellDouble::desktopDirectory()
{
    ++desktopLookups;
    return desktop;
}

QString ShellDouble::copyFile(const QString& source, const QString& target)
{
    copies.emplace_back(source, target);
    return copyError;
}

QString ShellDouble::findProgram(const QString& name)
{
    return programs.value(name);
}

void ShellDouble::start(
    const QString& program, const QStringList& arguments, std::function<void(const ProcessOutcome&)> done)
{
    started.push_back({program, arguments, static_cast<bool>(done)});
    if (!done) {
        return;
    }
    if (holdCompletions) {
        held_.push_back(std::move(done));
    } else {
        done(outcome);
    }
}

void ShellDouble::finishHeld()
{
    // Moved out first, so a callback may call start again; what that holds waits for the next
    // finishHeld.
    auto held = std::move(held_);
    held_.clear();
    for (auto& done : held) {
        done(outcome);
    }
}

}  // namespace platform
