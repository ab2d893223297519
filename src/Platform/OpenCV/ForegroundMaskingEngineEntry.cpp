// The entry point of the foreground masking engine library. Everything else
// in the library stays hidden inside it.
#include "Platform/OpenCV/ForegroundMaskingEngine.h"

extern "C" __attribute__((visibility("default"))) const Platform::ForegroundMasker::ForegroundMaskingEngine*
quorvelai_opencv_engine()
{
    static const Platform::ForegroundMasker::ForegroundMaskingEngine engine{
        .mask = &Platform::ForegroundMasker::mask,
    };
    return &engine;
}
