#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace FileErrors {

inline constexpr const char* outOfSpaceMessage = "ディスクの空き容量が足りません。";

// Whether an error says the disk is full, or the user's share of it
// (ENOSPC, EDQUOT).
bool isOutOfSpace(const std::error_code& error);

// What the user reads for a failed file operation: the system's description
// of the error, then the path concerned, as in "No such file or directory
// (/home/a/b.png)". Never the library's own wording of the exception. A full
// disk reads outOfSpaceMessage alone: the path tells nothing more there.
std::string description(const std::filesystem::path& path, std::error_code error);

}  // namespace FileErrors
