/*
 * Joins a window, its output gate and the command service. Commands given to run, by the service
 * or directly, go on to the derived class's carryOutChecked. A change of the gate has to be
 * followed by gateChanged, which brings the menu ticks in line and then calls the changed_ hook.
 */
#include "remote/WindowControl.h"

#include <QAction>
#include <QSignalBlocker>
#include <QWidget>

namespace remote {

WindowControl::WindowControl(QWidget& window, const QString& program, std::span<const Verb> table, bool pushToTalk)
    : window_(window),
      service_(BusNames::forProgram(program), table, [this](const Command& command) { return run(command); }),
      pushToTalk_(pushToTalk)
{ }

WindowControl::~WindowControl() = default;

bool WindowControl::offer(std::optional<QDBusConnection> bus)
{
    return service_.start(std::move(bus));
}

std::string WindowControl::run(const Command& command)
{
    return carryOutChecked(command);
}

void WindowControl::offerInMenu()
{
    // A ticked entry that sets the gate and lets everything that shows it follow.
    const auto entry = [this](const QString& text, void (live::OutputGate::*set)(bool)) {
        // The window owns the action and is also the context of the connection, so both end with
        // it.
        auto* action = new QAction(text, &window_);
        action->setCheckable(true);
        QObject::connect(action, &QAction::toggled, &window_, [this, set](bool on) {
            (gate_.*set)(on);
            gateChanged();
        });
        window_.addAction(action);
        return action;
    };
    muteEntry_ = entry(QStringLiteral("Mute"), &live::OutputGate::setMuted);
    if (pushToTalk_)
        talkEntry_ = entry(QStringLiteral("Push to Talk"), &live::OutputGate::setPushToTalk);
    window_.setContextMenuPolicy(Qt::ActionsContextMenu);
    gateChanged();
}

void WindowControl::gateChanged()
{
    if (muteEntry_) {
        // Blocked because the toggled handler calls gateChanged, which would otherwise run again
        // from inside itself.
        const QSignalBlocker quiet(muteEntry_);
        muteEntry_->setChecked(gate_.muted());
    }
    if (talkEntry_) {
        const QSignalBlocker quiet(talkEntry_);
        talkEntry_->setChecked(gate_.pushToTalk());
    }
    if (changed_)
        changed_();
}

bool WindowControl::recallPreset(const std::string& name)
{
    // With no recall function set, every name counts as unknown.
    return recall_ && recall_(name);
}

void WindowControl::showWindow()
{
    window_.showNormal();
    window_.raise();
    window_.activateWindow();
}

}  // namespace remote
