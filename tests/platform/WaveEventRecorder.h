#pragma once
// A notification target that records every WaveEvent it receives, in order.

#include "platform/audio/WaveAudio.h"

#include <QObject>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace platform::test {

class WaveEventRecorder : public QObject {
public:
    struct Entry {
        unsigned message;
        void* device;
        WaveHeader* header;
        std::uint32_t bytesRecorded;  // at delivery
        std::uint32_t flags;          // at delivery
    };

    std::vector<Entry> entries;
    // Runs after each recorded event, on the receiving thread.
    std::function<void(const Entry&)> onEvent;

    bool event(QEvent* e) override
    {
        if (e->type() == WaveEvent::typeFor(MM_WIM_DATA) || e->type() == WaveEvent::typeFor(MM_WOM_DONE)) {
            auto* w = static_cast<WaveEvent*>(e);
            EXPECT_EQ(e->type(), WaveEvent::typeFor(w->message()));
            entries.push_back(
                Entry{w->message(), w->device(), w->header(), w->header()->bytesRecorded, w->header()->flags});
            if (onEvent)
                onEvent(entries.back());
            return true;
        }
        return QObject::event(e);
    }
};

}  // namespace platform::test
