#pragma once
// tweetle's remote commands (`tweetle --remote ...`, or the D-Bus method
// Command of org.example.Tweetle): their table and what each does to the
// running program, as if its control had been used. Plain C++, no Qt: the
// window's side is a RemoteTarget.

#include "remote/RemoteCommand.h"
#include "remote/Shortcuts.h"

#include <span>
#include <string>
#include <vector>

namespace tweetle {

// pitch N, pitch-up, pitch-down, mute, unmute, toggle-mute, talk-start,
// talk-stop, preset NAME, show.
std::span<const remote::Verb> remoteVerbs();

// The actions a global shortcut can run beside the presets: pitch up, pitch
// down, toggle mute, and push-to-talk (talk-start on press, talk-stop on release).
std::vector<remote::ShortcutAction> ownShortcuts();

// What the commands act on, beside what both programs share.
class RemoteTarget : public virtual remote::SharedTarget {
public:
    // The semitones the current voice takes.
    virtual int lowestPitch() const = 0;
    virtual int highestPitch() const = 0;
    // As the pitch buttons would: the label and the engine follow.
    virtual void setPitch(int semitones) = 0;
    virtual void pitchUp() = 0;
    virtual void pitchDown() = 0;
};

// Carries out a command checked against remoteVerbs(): empty when done, else
// why it was refused (nothing changed then).
std::string carryOut(const remote::Command& command, RemoteTarget& target);

}  // namespace tweetle
