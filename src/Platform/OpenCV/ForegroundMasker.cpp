// The program's side of ForegroundMasker: OpenCV is loaded, through the
// foreground masking engine library, the first time a background is removed.
#include "Platform/ForegroundMasker.h"

#include "Platform/EngineLibrary.h"
#include "Platform/OpenCV/ForegroundMaskingEngine.h"

namespace Platform::ForegroundMasker {

std::expected<Mask, Failure> mask(PixelsView pixels, std::stop_token stopToken)
{
    const ForegroundMaskingEngine* const engine = EngineLibrary::table<ForegroundMaskingEngine>("opencv");
    if (engine == nullptr) {
        return std::unexpected(Failure::failed);
    }
    return engine->mask(pixels, std::move(stopToken));
}

}  // namespace Platform::ForegroundMasker
