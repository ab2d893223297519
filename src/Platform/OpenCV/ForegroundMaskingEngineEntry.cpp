// The entry point of the foreground masking engine library. Everything else
// in the library stays hidden inside it.
#include "Platform/OpenCV/ForegroundMaskingEngine.h"

#include "Platform/EngineLibrary.h"

QUORVELAI_ENGINE_ENTRY(opencv, Platform::ForegroundMasker::ForegroundMaskingEngine)
{
    static const Platform::ForegroundMasker::ForegroundMaskingEngine engine{
        .mask = &Platform::ForegroundMasker::mask,
    };
    return &engine;
}
