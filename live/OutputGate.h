#pragma once
// Whether what a program plays goes out: mute, and push-to-talk, which once
// in use lets the voice out only while the talk key is held. The loop reads
// it once per block on the window's thread and writes silence in place of a
// held-back block, so the devices, the loop and its delay run on unchanged.
// Plain C++; not thread-safe: every call from the window's thread.

namespace live {

class OutputGate {
public:
    bool muted() const { return muted_; }
    void setMuted(bool muted) { muted_ = muted; }

    // Push-to-talk in use: the voice goes out only between talk(true) and
    // talk(false). Turning it off lets the voice out again.
    bool pushToTalk() const { return pushToTalk_; }
    void setPushToTalk(bool inUse)
    {
        pushToTalk_ = inUse;
        talking_ = false;
    }
    // The talk key pressed (true) or let go (false); puts push-to-talk in use.
    void talk(bool pressed)
    {
        pushToTalk_ = true;
        talking_ = pressed;
    }
    bool talking() const { return talking_; }

    // The next block is played as silence.
    bool silent() const { return muted_ || (pushToTalk_ && !talking_); }

private:
    bool muted_ = false;
    bool pushToTalk_ = false;
    bool talking_ = false;
};

}  // namespace live
