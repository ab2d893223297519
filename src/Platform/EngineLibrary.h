#pragma once

#include <string>

namespace Platform::EngineLibrary {

// The heavy libraries (FFmpeg, qpdf and poppler, Tesseract, OpenCV) are not linked
// into the program: each is reached through an engine library of ours,
// libquorvelai-<name>.so in AppPaths::enginesDirectory(), loaded the first
// time one of its functions is needed and kept for the life of the process.
// Starting the program then costs nothing for them.
//
// The engine's table: what `entry` (an extern "C" function of the engine
// returning `const Table*`) gives. Nothing when the library cannot be loaded;
// the reason is logged once per attempt.
void* loadEntry(const std::string& name, const char* entry);

template <typename Table>
const Table* load(const std::string& name, const char* entry)
{
    using Entry = const Table* (*)();
    auto* function = reinterpret_cast<Entry>(loadEntry(name, entry));
    return function ? function() : nullptr;
}

}  // namespace Platform::EngineLibrary
