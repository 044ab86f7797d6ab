#pragma once
// A program's window as remote commands reach it, the part both programs
// share: the session-bus service, the output gate (mute and push-to-talk),
// their context menu entries, preset recall by name and bringing the window
// up. Each program derives its own control, which carries out its verbs and
// ties the gate to its loop. Window thread only.

#include "live/OutputGate.h"
#include "remote/RemoteBus.h"
#include "remote/RemoteCommand.h"

#include <QString>

#include <functional>
#include <optional>
#include <span>
#include <string>

class QAction;
class QWidget;

namespace remote {

class WindowControl : public virtual SharedTarget {
public:
    ~WindowControl() override;
    WindowControl(const WindowControl&) = delete;
    WindowControl& operator=(const WindowControl&) = delete;

    // Offers the service on `bus` (the user's session bus when none is
    // given); false when there is none or another program holds the name.
    bool offer(std::optional<QDBusConnection> bus = std::nullopt);
    bool offered() const { return service_.isOffered(); }

    // Adds "Mute" (and "Push to Talk" where the program has it) to the
    // window's context menu, ticked while in use; unticking Push to Talk lets
    // the voice out again.
    void offerInMenu();
    // Those entries once offered (the tray shows the same); no talk entry
    // without push-to-talk.
    QAction* muteEntry() const { return muteEntry_; }
    QAction* talkEntry() const { return talkEntry_; }

    // A command from any side (the bus, the tray, a shortcut), checked
    // against the program's table: empty when done, else why it was refused.
    std::string run(const Command& command);

    const live::OutputGate& outputGate() const { return gate_; }
    // Recalls presets by name; false for an unknown one. None: no presets.
    void setPresetRecall(std::function<bool(const std::string&)> recall) { recall_ = std::move(recall); }
    // Called after mute or push-to-talk changed (the tray and menus follow).
    void setGateChanged(std::function<void()> changed) { changed_ = std::move(changed); }

    // SharedTarget
    live::OutputGate& gate() final { return gate_; }
    void gateChanged() final;
    bool recallPreset(const std::string& name) final;
    void showWindow() final;

protected:
    // `program` names the service (org.example.<program>); `table` is the
    // program's verbs; `pushToTalk` adds its menu entry.
    WindowControl(QWidget& window, const QString& program, std::span<const Verb> table, bool pushToTalk);

    // Carries out a command already checked against the program's table.
    virtual std::string carryOutChecked(const Command& command) = 0;

private:
    QWidget& window_;
    live::OutputGate gate_;
    Service service_;
    bool pushToTalk_;
    std::function<bool(const std::string&)> recall_;
    std::function<void()> changed_;
    QAction* muteEntry_ = nullptr;
    QAction* talkEntry_ = nullptr;
};

}  // namespace remote
