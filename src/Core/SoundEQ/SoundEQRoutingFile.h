#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "Platform/AudioSystemRouter.h"

// The sound server's stream-restore entries as they were before the
// equaliser moved any stream, kept on disk while it runs so that whoever
// cleans up after a run that did not stop (its guard, or the next launch)
// can write them back.
namespace SoundEQRoutingFile {

// Nothing is written for an empty path; a failure is logged.
void save(const std::filesystem::path& path, const std::vector<Platform::StreamRestoreEntry>& entries);
// Nothing for an empty path, a missing file or one that does not parse.
std::optional<std::vector<Platform::StreamRestoreEntry>> load(const std::filesystem::path& path);
void remove(const std::filesystem::path& path);

}  // namespace SoundEQRoutingFile
