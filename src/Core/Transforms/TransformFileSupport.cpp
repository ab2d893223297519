/*
 * Carries out the shared file steps of the transform engines through POSIX calls and
 * std::filesystem, turning each failure into a ClipboardDropTransformError. readImageSource opens
 * without blocking and reads through an fstat-checked descriptor into one string under a byte
 * ceiling. copyReplacingItem first removes the destination, then copies a folder recursively or
 * copies a regular file byte by byte into a newly created file. The keep-original rules measure
 * both items with fileByteCount; when the output does not win, or either size is unknown, they
 * call copyReplacingItem so the output path holds a copy of the source.
 */
#include "Core/Transforms/TransformFileSupport.h"

#include <cerrno>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Core/Support/FileErrors.h"
#include "Core/Support/LocalizedFormat.h"

namespace fs = std::filesystem;

namespace TransformFileSupport {

namespace {

// Wraps the path and error into a platformFailure whose text FileErrors builds from both.
Result fileFailure(const Path& path, std::error_code error)
{
    return std::unexpected(ClipboardDropTransformError::platformFailure(FileErrors::description(path, error)));
}

// Reads errno at the moment of the call, so it must run before close or any other call that may
// overwrite errno; the callers below take it first for that reason.
std::error_code lastError()
{
    return std::error_code(errno, std::generic_category());
}

// Copies the regular file at `from` (a link there is followed) into a new
// file at `to`, which is never followed through a link nor put in place of
// something that exists. The copy keeps the source's permissions.
Result copyRegularFileContents(const Path& from, const Path& to)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO placed at the path; the fstat check below
    // then refuses anything that is not a regular file.
    const int source = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (source < 0) {
        return fileFailure(from, lastError());
    }
    struct stat info {};
    const bool measured = ::fstat(source, &info) == 0;
    if (!measured || !S_ISREG(info.st_mode)) {
        // A descriptor that is not a regular file is reported as invalid_argument; a failed fstat
        // keeps its own errno.
        const std::error_code error = measured ? std::make_error_code(std::errc::invalid_argument) : lastError();
        ::close(source);
        return fileFailure(from, error);
    }
    // O_CREAT with O_EXCL fails if anything exists at `to`, even a dangling link, and O_NOFOLLOW
    // refuses a link. The mode keeps the source's permission bits and adds owner read and write,
    // so a 0444 source asks for 0644 before the umask applies.
    const int destination = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                   (info.st_mode & 0777) | S_IRUSR | S_IWUSR);
    if (destination < 0) {
        const std::error_code error = lastError();
        ::close(source);
        return fileFailure(to, error);
    }
    // One 256 KiB buffer (256 << 10 bytes), reused for every read.
    std::vector<char> buffer(std::size_t(256) << 10);
    // Holds the first failing path and its error; the loop stops as soon as it is set.
    std::optional<std::pair<Path, std::error_code>> failure;
    while (!failure) {
        const ssize_t count = ::read(source, buffer.data(), buffer.size());
        // An interrupted read is retried rather than counted as a failure.
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            if (count < 0) {
                failure.emplace(from, lastError());
            }
            break;
        }
        // write may take fewer bytes than asked, so the rest of the chunk is offered again until
        // all of it is written; EINTR is retried.
        for (ssize_t written = 0; written < count && !failure;) {
            const ssize_t step = ::write(destination, buffer.data() + written, std::size_t(count - written));
            if (step < 0 && errno != EINTR) {
                failure.emplace(to, lastError());
            } else if (step > 0) {
                written += step;
            }
        }
    }
    ::close(source);
    // close can report a deferred write error, so its failure counts unless an earlier one is
    // already held.
    if (::close(destination) != 0 && !failure) {
        failure.emplace(to, lastError());
    }
    // On any failure the partly written copy is unlinked, so no partial file is left at `to`.
    if (failure) {
        ::unlink(to.c_str());
        return fileFailure(failure->first, failure->second);
    }
    return {};
}

// Checks size twice: fstat's size refuses an oversized file before anything is read, and the
// per-chunk check stops a file that grows while it is read. reserve uses the measured size and may
// throw bad_alloc for the caller to catch.
std::expected<std::string, ClipboardDropTransformError> readOpenedSource(int source, std::int64_t maxBytes)
{
    struct stat info {};
    if (::fstat(source, &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::unexpected(ClipboardDropTransformError::imageDecodeFailed());
    }
    const auto tooLarge = std::unexpected(
        ClipboardDropTransformError::sourceTooLarge(LocalizedFormat::byteLimitText(std::uint64_t(maxBytes))));
    if (info.st_size > maxBytes) {
        return tooLarge;
    }
    std::string contents;
    contents.reserve(std::size_t(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(source, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return std::unexpected(ClipboardDropTransformError::imageDecodeFailed());
        }
        if (count == 0) {
            return contents;
        }
        // Counted before appending: with maxBytes 100 and 90 bytes held, a 20-byte chunk is
        // refused rather than stored.
        if (std::int64_t(contents.size()) + count > maxBytes) {
            return tooLarge;
        }
        contents.append(buffer, std::size_t(count));
    }
}

}  // namespace

// Opening and closing stay here so the descriptor is closed on every path, including a bad_alloc
// thrown by reserve or append inside readOpenedSource.
std::expected<std::string, ClipboardDropTransformError> readImageSource(const Path& url, std::int64_t maxBytes)
{
    // Never waits on a pipe put where the file was; fstat refuses it.
    const int source = ::open(url.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (source < 0) {
        return std::unexpected(ClipboardDropTransformError::imageDecodeFailed());
    }
    std::expected<std::string, ClipboardDropTransformError> contents;
    try {
        contents = readOpenedSource(source, maxBytes);
    } catch (const std::bad_alloc&) {
        contents = std::unexpected(ClipboardDropTransformError::outOfMemory());
    }
    ::close(source);
    return contents;
}

// lstat measures a symbolic link itself, not its target.
std::optional<std::int64_t> fileByteCount(const Path& url)
{
    struct stat info {};
    if (::lstat(url.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return std::int64_t(info.st_size);
}

// symlink_status makes a dangling link count as something to remove; remove_all then deletes a
// file, a link, or a folder with everything inside it.
Result removeExistingFile(const Path& url)
{
    std::error_code error;
    if (fs::symlink_status(url, error).type() == fs::file_type::not_found) {
        return {};
    }
    fs::remove_all(url, error);
    if (error) {
        return fileFailure(url, error);
    }
    return {};
}

Result prepareOutput(const Path& outputURL, const std::stop_token& stopToken)
{
    if (stopToken.stop_requested()) {
        return std::unexpected(ClipboardDropTransformError::cancelled());
    }
    return removeExistingFile(outputURL);
}

// Removal runs first because the regular-file copy opens with O_EXCL and would fail on any
// existing item.
Result copyReplacingItem(const Path& from, const Path& to)
{
    if (auto removed = removeExistingFile(to); !removed) {
        return removed;
    }
    // A result is always a file of its own inside the shelf: a source that
    // is a symbolic link is copied as the file it names, never as the link.
    struct stat info {};
    // stat, not lstat, so a link is judged by the item it names.
    if (::stat(from.c_str(), &info) != 0) {
        return fileFailure(from, std::error_code(errno, std::generic_category()));
    }
    std::error_code error;
    if (S_ISDIR(info.st_mode)) {
        // The folder is resolved to its real path and copied recursively; links inside it are
        // copied as links, not followed.
        fs::copy(fs::canonical(from, error), to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
        if (error) {
            return fileFailure(to, error);
        }
        return {};
    }
    // Sockets, devices and FIFOs are refused as invalid_argument.
    if (!S_ISREG(info.st_mode)) {
        return fileFailure(from, std::make_error_code(std::errc::invalid_argument));
    }
    return copyRegularFileContents(from, to);
}

// An unreadable size on either side counts as not smaller.
bool outputIsSmallerThanSource(const Path& sourceURL, const Path& outputURL)
{
    const auto source = fileByteCount(sourceURL);
    const auto output = fileByteCount(outputURL);
    return source && output && *output < *source;
}

// The output stays only when it is strictly smaller; an equal or unknown size puts a copy of the
// source in its place.
Result replaceWithOriginalIfOutputIsNotSmaller(const Path& sourceURL, const Path& outputURL)
{
    if (outputIsSmallerThanSource(sourceURL, outputURL)) {
        return {};
    }
    return copyReplacingItem(sourceURL, outputURL);
}

// With ratio 0.9 and a 1000-byte source, the output is kept only below 900 bytes; at exactly 900,
// or with an unknown size, the source is copied over it.
Result replaceWithOriginalIfOutputDoesNotBeat(const Path& sourceURL, const Path& outputURL, double maxOutputRatio)
{
    const auto source = fileByteCount(sourceURL);
    const auto output = fileByteCount(outputURL);
    if (source && output && double(*source) * maxOutputRatio > double(*output)) {
        return {};
    }
    return copyReplacingItem(sourceURL, outputURL);
}

}  // namespace TransformFileSupport
