/*
 * Writes files by replacing them whole: the bytes go to a hidden temporary file in the same
 * folder, are flushed to disk and then renamed over the target, so readers see either the old file
 * or the new one. read loads a whole file and fails rather than return partial contents.
 * setAsideDamaged renames an existing file out of the way under a UTC timestamp suffix.
 */
#include "Platform/AtomicFile.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform::AtomicFile {

namespace {

std::error_code lastError()
{
    return std::error_code(errno, std::generic_category());
}

bool writeAll(int descriptor, std::string_view bytes)
{
    // Short writes advance through the bytes until all are written. EINTR is retried, and any
    // other error returns false with errno still set.
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Makes the rename itself durable.
void syncFolder(const std::filesystem::path& folder)
{
    // Failures here are ignored, because the rename has already succeeded.
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        ::fsync(descriptor);
        ::close(descriptor);
    }
}

}  // namespace

std::expected<void, std::error_code> write(const std::filesystem::path& path, std::string_view bytes, Access access)
{
    // A bare file name uses the current folder.
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // Same folder as the target, so the rename stays on one filesystem and replaces the file
    // atomically. "/a/b.conf" gives "/a/.b.conf.tmp-XXXXXX", whose Xs mkostemp fills in place,
    // hence data().
    std::string temporary = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    const int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (descriptor < 0) {
        return std::unexpected(lastError());
    }
    // Set explicitly with fchmod, which the umask does not affect.
    const mode_t mode = access == Access::privateToUser ? 0600 : 0644;
    // The contents reach the disk before the name points to them.
    if (::fchmod(descriptor, mode) != 0 || !writeAll(descriptor, bytes) || ::fsync(descriptor) != 0) {
        // errno is captured before close and unlink can overwrite it.
        const auto error = lastError();
        ::close(descriptor);
        ::unlink(temporary.c_str());
        return std::unexpected(error);
    }
    // close can report write errors that surfaced late, so it is checked before the rename.
    if (::close(descriptor) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const auto error = lastError();
        ::unlink(temporary.c_str());
        return std::unexpected(error);
    }
    syncFolder(folder);
    return {};
}

std::expected<std::string, std::error_code> read(const std::filesystem::path& path)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return std::unexpected(lastError());
    }
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) {
        const auto error = lastError();
        ::close(descriptor);
        return std::unexpected(error);
    }
    // A directory opens fine read-only, so it is rejected here.
    if (S_ISDIR(info.st_mode)) {
        ::close(descriptor);
        return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    }
    // A read that fails part of the way is a failure, never a shorter content.
    std::string contents;
    // Only regular files report a useful size. Others read until end of file with no reservation.
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
        contents.reserve(static_cast<std::size_t>(info.st_size));
    }
    char buffer[65536];
    while (true) {
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            const auto error = lastError();
            ::close(descriptor);
            return std::unexpected(error);
        }
        if (count == 0) {
            break;
        }
        contents.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(descriptor);
    return contents;
}

std::optional<std::filesystem::path> setAsideDamaged(const std::filesystem::path& path)
{
    std::error_code error;
    // A missing file, or one that cannot be checked, returns nullopt and nothing is moved.
    if (!std::filesystem::exists(path, error)) {
        return std::nullopt;
    }
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    // The stamp reads year, month, day, "T", hour, minute, second, then "Z" for UTC.
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    auto target = path;
    target += std::string(".corrupt-") + stamp;
    // Never replace an earlier damaged copy from the same second.
    for (int attempt = 1; std::filesystem::exists(target, error); ++attempt) {
        target = path;
        target += std::string(".corrupt-") + stamp + "-" + std::to_string(attempt);
    }
    std::filesystem::rename(path, target, error);
    // If the rename fails, the file stays where it was.
    if (error) {
        return std::nullopt;
    }
    return target;
}

}  // namespace Platform::AtomicFile
