#include "Platform/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Platform/TextEncoding.h"

namespace Platform::AtomicFile {

namespace {

// A write goes to ".<name>.tmp-XXXXXX" beside its file; mkostemp fills the
// six places with ASCII letters and digits.
constexpr std::string_view temporaryMarker = ".tmp-";
constexpr std::string_view temporaryPlaces = "XXXXXX";

std::error_code lastError()
{
    return std::error_code(errno, std::generic_category());
}

// The longest file name the usual Linux file systems take, in bytes.
constexpr std::size_t maxNameBytes = 255;

// The part of a file's name that its temporary name carries: all of it when
// it fits, else its beginning cut on a UTF-8 character boundary, so that the
// temporary name of a name as long as the system allows is still a name.
std::string temporaryStem(std::string_view name)
{
    return utf8Prefix(name, maxNameBytes - 1 - temporaryMarker.size() - temporaryPlaces.size());
}

std::string temporaryTemplate(const std::filesystem::path& path)
{
    return "." + temporaryStem(path.filename().string()) + std::string(temporaryMarker) + std::string(temporaryPlaces);
}

// The name of the file whose interrupted write left `name` behind, or
// nothing when `name` is not one of our temporary names.
std::optional<std::string_view> temporaryTarget(std::string_view name)
{
    if (name.size() <= 1 + temporaryMarker.size() + temporaryPlaces.size() || !name.starts_with('.')) {
        return std::nullopt;
    }
    const auto places = name.substr(name.size() - temporaryPlaces.size());
    const auto isLetterOrDigit = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    name.remove_suffix(temporaryPlaces.size());
    if (!std::ranges::all_of(places, isLetterOrDigit) || !name.ends_with(temporaryMarker)) {
        return std::nullopt;
    }
    name.remove_prefix(1);
    name.remove_suffix(temporaryMarker.size());
    return name;
}

// Removes the regular files in `folder` named like our temporary files (of
// `target` only, when given). Neither the folder nor an entry is followed
// through a link.
void removeTemporaries(const std::filesystem::path& folder, std::optional<std::string> target)
{
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        return;
    }
    DIR* entries = ::fdopendir(descriptor);
    if (entries == nullptr) {
        ::close(descriptor);
        return;
    }
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(entries)) {
        const auto name = temporaryTarget(entry->d_name);
        struct stat info {};
        if (name && (!target || *name == temporaryStem(*target)) &&
            ::fstatat(descriptor, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
            stale.emplace_back(entry->d_name);
        }
    }
    for (const auto& name : stale) {
        ::unlinkat(descriptor, name.c_str(), 0);
    }
    ::closedir(entries);
}

// Why a file of this type is not read, or nothing for a regular file.
std::optional<std::error_code> refusedType(const struct stat& info)
{
    if (S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    if (S_ISDIR(info.st_mode)) {
        return std::make_error_code(std::errc::is_a_directory);
    }
    if (S_ISLNK(info.st_mode)) {
        return std::make_error_code(std::errc::too_many_symbolic_link_levels);
    }
    return std::make_error_code(std::errc::invalid_argument);
}

// A copy set aside keeps nothing of the damaged file's looser mode. The
// change never reaches through a link (fchmodat refuses one).
void makePrivate(const std::filesystem::path& location)
{
    struct stat info {};
    if (::lstat(location.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) {
        return;
    }
    // Best effort: a file system without modes keeps what it has.
    if (::fchmodat(AT_FDCWD, location.c_str(), S_ISDIR(info.st_mode) ? 0700 : 0600, AT_SYMLINK_NOFOLLOW) != 0) {
        return;
    }
}

bool writeAll(int descriptor, std::string_view bytes)
{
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
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        ::fsync(descriptor);
        ::close(descriptor);
    }
}

}  // namespace

std::expected<void, std::error_code> write(const std::filesystem::path& path, std::string_view bytes, Access access,
                                           Durability durability)
{
    const bool flushed = durability == Durability::flushedToDisk;
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::string temporary = (folder / temporaryTemplate(path)).string();
    const int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (descriptor < 0) {
        return std::unexpected(lastError());
    }
    const mode_t mode = access == Access::privateToUser ? 0600 : 0644;
    if (::fchmod(descriptor, mode) != 0 || !writeAll(descriptor, bytes) || (flushed && ::fsync(descriptor) != 0)) {
        const auto error = lastError();
        ::close(descriptor);
        ::unlink(temporary.c_str());
        return std::unexpected(error);
    }
    if (::close(descriptor) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const auto error = lastError();
        ::unlink(temporary.c_str());
        return std::unexpected(error);
    }
    if (flushed) {
        syncFolder(folder);
    }
    return {};
}

std::expected<std::string, std::error_code> read(const std::filesystem::path& path, Links links,
                                                 std::uintmax_t maxBytes)
{
    // Anything but a regular file is refused before it is opened: opening a
    // pipe would wait for a writer, and opening a device can act on it. The
    // descriptor is checked again, and never waits, in case the path changed
    // in between.
    struct stat info {};
    const bool follow = links == Links::followed;
    if ((follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0) {
        return std::unexpected(lastError());
    }
    if (auto refused = refusedType(info)) {
        return std::unexpected(*refused);
    }
    const int descriptor =
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW));
    if (descriptor < 0) {
        return std::unexpected(lastError());
    }
    if (::fstat(descriptor, &info) != 0) {
        const auto error = lastError();
        ::close(descriptor);
        return std::unexpected(error);
    }
    if (auto refused = refusedType(info)) {
        ::close(descriptor);
        return std::unexpected(*refused);
    }
    const auto tooLarge = [&] {
        ::close(descriptor);
        return std::unexpected(std::make_error_code(std::errc::file_too_large));
    };
    // Its size, holes of a sparse file included, is what reading it takes.
    if (info.st_size > 0 && std::uintmax_t(info.st_size) > maxBytes) {
        return tooLarge();
    }
    // A read that fails part of the way is a failure, never a shorter content.
    std::string contents;
    if (info.st_size > 0) {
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
        if (std::uintmax_t(count) > maxBytes - contents.size()) {
            return tooLarge();
        }
        contents.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(descriptor);
    return contents;
}

std::optional<std::filesystem::path> setAsideDamaged(const std::filesystem::path& path)
{
    // Whatever is at the path counts, a dangling link or a pipe included.
    const auto isTaken = [](const std::filesystem::path& location) {
        std::error_code error;
        return std::filesystem::exists(std::filesystem::symlink_status(location, error));
    };
    if (!isTaken(path)) {
        return std::nullopt;
    }
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    auto target = path;
    target += std::string(".corrupt-") + stamp;
    // Never replace an earlier damaged copy from the same second.
    for (int attempt = 1; isTaken(target); ++attempt) {
        target = path;
        target += std::string(".corrupt-") + stamp + "-" + std::to_string(attempt);
    }
    std::error_code error;
    std::filesystem::rename(path, target, error);
    if (error) {
        return std::nullopt;
    }
    makePrivate(target);
    return target;
}

void removeStaleTemporaries(const std::filesystem::path& file)
{
    const auto folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    removeTemporaries(folder, file.filename().string());
}

void removeStaleTemporariesIn(const std::filesystem::path& folder)
{
    removeTemporaries(folder, std::nullopt);
}

}  // namespace Platform::AtomicFile
