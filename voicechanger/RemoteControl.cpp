#include "voicechanger/RemoteControl.h"

#include "voicechanger/MainWindow.h"
#include "voicechanger/PitchEngine.h"

#include <QPushButton>

namespace tweetle {

RemoteControl::RemoteControl(MainWindow& window)
    : window_(window), service_(remote::BusNames::forProgram(QStringLiteral("Tweetle")), remoteVerbs(),
                           [this](const remote::Command& command) { return run(command); })
{
    window_.loop().setOutputGate(&gate_);
}

RemoteControl::~RemoteControl()
{
    window_.loop().setOutputGate(nullptr);
}

bool RemoteControl::offer(std::optional<QDBusConnection> bus)
{
    return service_.start(std::move(bus));
}

std::string RemoteControl::run(const remote::Command& command)
{
    return carryOut(command, *this);
}

int RemoteControl::lowestPitch() const
{
    return window_.lowestPitch();
}

int RemoteControl::highestPitch() const
{
    return window_.highestPitch();
}

void RemoteControl::setPitch(int semitones)
{
    window_.setPitch(semitones);
}

void RemoteControl::pitchUp()
{
    // The button's own path, with its bound.
    window_.command(window_.controls().pitchUp);
}

void RemoteControl::pitchDown()
{
    window_.command(window_.controls().pitchDown);
}

void RemoteControl::gateChanged()
{
    if (changed_)
        changed_();
}

bool RemoteControl::recallPreset(const std::string& name)
{
    return recall_ && recall_(name);
}

void RemoteControl::showWindow()
{
    window_.showNormal();
    window_.raise();
    window_.activateWindow();
}

bool RemoteControl::closed() const
{
    return window_.isDestroyed();
}

}  // namespace tweetle
