// The entry point of the web engine library: the one function that makes a
// WebKit context. Everything else in the library stays hidden inside it.
#include "Platform/EngineLibrary.h"
#include "Platform/WebKit/WebEngineInternal.h"

namespace {

std::unique_ptr<Platform::WebBackend::Context> makeContext(const Platform::WebBackend::ContextRequest& request)
{
    return std::make_unique<Platform::WebKitEngine::KitContext>(request);
}

}  // namespace

QUORVELAI_ENGINE_ENTRY(web, Platform::WebBackend::Engine)
{
    static const Platform::WebBackend::Engine engine{
        .makeContext = &makeContext,
    };
    return &engine;
}
