#include "Platform/EngineLibrary.h"

#include <dlfcn.h>

#include "Platform/AppPaths.h"
#include "Platform/SystemLog.h"

namespace Platform::EngineLibrary {

void* loadEntry(const std::string& name, const char* entry)
{
    const auto file = AppPaths::enginesDirectory() / ("libquorvelai-" + name + ".so");
    // Its own symbols stay its own: nothing of it takes the place of a
    // function of the program or of another engine.
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        SystemLog::write("EngineLibrary: " + file.string() + " did not load: " + (reason ? reason : "unknown"));
        return nullptr;
    }
    void* function = dlsym(library, entry);
    if (function == nullptr) {
        SystemLog::write("EngineLibrary: " + file.string() + " has no " + entry);
    }
    return function;
}

}  // namespace Platform::EngineLibrary
