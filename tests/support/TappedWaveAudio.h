#pragma once
// A forwarding WaveAudio that counts the play buffers the real devices accept
// and keeps a copy of those written while `tapping` says so. Threading as the
// wrapped one; `tapping` is called on the thread that writes.

#include "tests/support/ForwardingWaveAudio.h"

#include <functional>
#include <vector>

namespace testsupport {

class TappedWaveAudio : public ForwardingWaveAudio {
public:
    using ForwardingWaveAudio::ForwardingWaveAudio;

    std::function<bool()> tapping;
    std::vector<char> written;  // the tapped play buffers, in order
    long writes = 0;            // play buffers accepted

    platform::MmResult outWrite(platform::HWaveOut d, platform::WaveHeader& h) override
    {
        const platform::MmResult r = real_.outWrite(d, h);
        if (r == platform::kNoError) {
            ++writes;
            if (tapping && tapping())
                written.insert(written.end(), h.data, h.data + h.bufferLength);
        }
        return r;
    }
};

}  // namespace testsupport
