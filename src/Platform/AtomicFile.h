#pragma once

#include <cstdint>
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

// Whether a write waits until its bytes are on the disk. A file that is made
// again from others (a transform's result, an encoder's work file) only has
// to appear whole, as the files the external encoders write do; waiting for
// the disk costs such a file more time than its encoding.
enum class Durability {
    flushedToDisk,  // the file and the rename are flushed before write() returns
    replacedWhole,  // readers still see the old or the new content, never a mix
};

// Writes `bytes` to a temporary file in the same folder, flushes it to disk
// (unless told otherwise) and renames it over `path`, so readers see the old
// or the new content, never a mix. The folder must exist.
std::expected<void, std::error_code> write(const std::filesystem::path& path, std::string_view bytes,
                                           Access access = Access::privateToUser,
                                           Durability durability = Durability::flushedToDisk);

// Whether a read goes through a symbolic link at the path. Our own files are
// never read through one (a link there is an error); bundle resources may be.
enum class Links { notFollowed, followed };

// No bound on the size read (see read()).
inline constexpr std::uintmax_t anySize = UINTMAX_MAX;

// The whole content, or the error that stopped the read. Only a regular file
// is read: a folder (is_a_directory), a link not followed, a pipe, socket or
// device (invalid_argument), or a read failing part of the way is an error,
// and opening never waits for a writer or a device. A file larger than
// `maxBytes` (file_too_large) is refused from its size before anything is
// read, and a file that grows past it while it is read is refused too.
std::expected<std::string, std::error_code> read(const std::filesystem::path& path, Links links = Links::notFollowed,
                                                 std::uintmax_t maxBytes = anySize);

// Moves a damaged file out of the way ("name.corrupt-<UTC time>") before
// anything overwrites it; whatever lies at the path (a pipe, a folder, a
// link) is moved as it is, never opened. A file moved aside is made private
// (0600, a folder 0700) whatever its mode was. Returns where it went, or
// nothing when the move failed or there was nothing at the path.
std::optional<std::filesystem::path> setAsideDamaged(const std::filesystem::path& path);

// Removes the temporary files that interrupted writes of `file` left beside
// it (".<name>.tmp-XXXXXX"). Links are never followed.
void removeStaleTemporaries(const std::filesystem::path& file);

// The same for the temporary files of every file in `folder`, which must be
// one of our own folders.
void removeStaleTemporariesIn(const std::filesystem::path& folder);

}  // namespace Platform::AtomicFile
