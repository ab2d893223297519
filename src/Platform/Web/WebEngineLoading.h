#pragma once

#include "Platform/Web/WebEngineBackend.h"

namespace Platform::WebEngine {

// The library's table for the web classes, loaded on this thread when it has
// not loaded yet (a load under way on the worker is waited for); nothing when
// it cannot be loaded. Main thread only.
const WebBackend::Engine* table();

}  // namespace Platform::WebEngine
