#pragma once
// One engine setting by name, so that the adapters' tests can list refusals in a table.

#include "voicechanger/PitchEngine.h"

namespace tweetle::enginetest {

enum class Setting { Channels, SampleRate, Pitch };

inline EngineResult apply(PitchEngine& engine, Setting setting, int value)
{
    switch (setting) {
    case Setting::Channels:
        return engine.setChannels(value);
    case Setting::SampleRate:
        return engine.setSampleRate(value);
    case Setting::Pitch:
        return engine.setSemitoneShift(value);
    }
    return EngineResult::Accepted;
}

}  // namespace tweetle::enginetest
