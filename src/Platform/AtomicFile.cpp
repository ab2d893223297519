#include "Platform/AtomicFile.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sstream>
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

std::expected<void, std::error_code> write(const std::filesystem::path& path, std::string_view bytes, Access access)
{
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::string temporary = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    const int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (descriptor < 0) {
        return std::unexpected(lastError());
    }
    const mode_t mode = access == Access::privateToUser ? 0600 : 0644;
    if (::fchmod(descriptor, mode) != 0 || !writeAll(descriptor, bytes) || ::fsync(descriptor) != 0) {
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
    syncFolder(folder);
    return {};
}

std::expected<std::string, std::error_code> read(const std::filesystem::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        return std::unexpected(std::error_code(errno ? errno : ENOENT, std::generic_category()));
    }
    std::ostringstream contents;
    contents << stream.rdbuf();
    if (stream.bad()) {
        return std::unexpected(std::error_code(EIO, std::generic_category()));
    }
    return contents.str();
}

std::optional<std::filesystem::path> setAsideDamaged(const std::filesystem::path& path)
{
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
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
    for (int attempt = 1; std::filesystem::exists(target, error); ++attempt) {
        target = path;
        target += std::string(".corrupt-") + stamp + "-" + std::to_string(attempt);
    }
    std::filesystem::rename(path, target, error);
    if (error) {
        return std::nullopt;
    }
    return target;
}

}  // namespace Platform::AtomicFile
