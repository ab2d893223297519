#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace FileErrors {

// What the user reads for a failed file operation: the system's description
// of the error, then the path concerned, as in "No such file or directory
// (/home/a/b.png)". Never the library's own wording of the exception.
std::string description(const std::filesystem::path& path, std::error_code error);

}  // namespace FileErrors
