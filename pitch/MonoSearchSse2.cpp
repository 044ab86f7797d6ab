#include "StretchKernels.h"

#if defined(__x86_64__)

namespace pitch {

uint32_t fullSearchMonoSse2(const int16_t* sloped, const int16_t* data, uint32_t fadeFrames,
                            uint32_t fadeBits, uint32_t searchFrames)
{
    return fullSearchMonoPlain(sloped, data, fadeFrames, fadeBits, searchFrames);
}

}  // namespace pitch

#endif
