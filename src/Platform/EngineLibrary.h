#pragma once

#include <string>

namespace Platform::EngineLibrary {

// The heavy libraries (FFmpeg, qpdf and poppler, Tesseract, OpenCV) are not linked
// into the program: each is reached through an engine library of ours,
// libquorvelai-<name>.so in AppPaths::enginesDirectory(), loaded the first
// time one of its functions is needed and kept for the life of the process.
// Starting the program then costs nothing for them.
//
// The function `entry` of engine `name`. Nothing when the library cannot be
// loaded or has no such function; the reason is logged once per attempt.
void* loadEntry(const std::string& name, const char* entry);

// The table of engine `name` (one name per table type), which its entry
// point quorvelai_<name>_engine gives: loaded the first time it is asked
// for and kept, or nothing for good when the library cannot be loaded.
template <typename Table>
const Table* table(const char* name)
{
    static const Table* const loaded = [name] {
        using Entry = const Table* (*)();
        const std::string entry = "quorvelai_" + std::string(name) + "_engine";
        auto* function = reinterpret_cast<Entry>(loadEntry(name, entry.c_str()));
        return function ? function() : nullptr;
    }();
    return loaded;
}

}  // namespace Platform::EngineLibrary

// Defines engine `name`'s entry point in its library, the one symbol the
// library exports; its body returns the library's table:
//   QUORVELAI_ENGINE_ENTRY(svg, Platform::SvgEngine) { static const Platform::SvgEngine engine{...}; return &engine; }
#define QUORVELAI_ENGINE_ENTRY(name, Table)                                                                            \
    extern "C" __attribute__((visibility("default"))) const Table* quorvelai_##name##_engine();                        \
    extern "C" __attribute__((visibility("default"))) const Table* quorvelai_##name##_engine()
