#pragma once
// Test stand-in for the shell: a fixed desktop directory, copies that succeed
// or fail on request, programs found by a table, and started programs recorded
// with their arguments; each start ends with `outcome` at once, or when
// finishHeld() is called if holdCompletions is set.

#include "platform/desktop/Shell.h"

#include <QMap>

#include <vector>

namespace platform {

class ShellDouble : public Shell {
public:
    std::optional<QString> desktopDirectory() override;
    QString copyFile(const QString& source, const QString& target) override;
    QString findProgram(const QString& name) override;
    void start(
        const QString& program, const QStringList& arguments, std::function<void(const ProcessOutcome&)> done) override;

    std::optional<QString> desktop = QStringLiteral("/home/user/Desktop");
    QString copyError;                // non-empty: copies fail with it
    QMap<QString, QString> programs;  // name -> path; absent names are not found
    ProcessOutcome outcome;           // how every started program ends
    bool holdCompletions = false;     // completions wait for finishHeld()

    // Ends the held programs with `outcome`, in start order.
    void finishHeld();

    struct Command {
        QString program;
        QStringList arguments;
        bool waited = false;  // a completion was asked for
    };
    std::vector<Command> started;
    std::vector<std::pair<QString, QString>> copies;  // (source, target)
    int desktopLookups = 0;

private:
    std::vector<std::function<void(const ProcessOutcome&)>> held_;
};

}  // namespace platform
