#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace Platform::AtomicFile {

enum class Access {
    standard,       // 0644
    privateToUser,  // 0600: the file holds the user's data
};

// Writes `bytes` to a temporary file in the same folder, flushes it to disk
// and renames it over `path`, so readers see the old or the new content,
// never a mix. The folder must exist.
std::expected<void, std::error_code> write(const std::filesystem::path& path,
                                           std::string_view bytes,
                                           Access access = Access::privateToUser);

// The whole content, or the error that stopped the read (a folder at the
// path, or a read failing part of the way, is an error too).
std::expected<std::string, std::error_code> read(const std::filesystem::path& path);

// Moves a damaged file out of the way ("name.corrupt-<UTC time>") before
// anything overwrites it. Returns where it went, or nothing when the move
// failed or there was no file.
std::optional<std::filesystem::path> setAsideDamaged(const std::filesystem::path& path);

}  // namespace Platform::AtomicFile
