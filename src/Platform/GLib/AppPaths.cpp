/*
 * Derives the application's per-user folders from the XDG variables and HOME, and its read-only
 * folders from where the running executable lies, and creates folders privately on request.
 * fromEnvironment reads the environment on each call; shared() keeps its first result for the life
 * of the process, so later changes to the environment are not seen through it.
 */
#include "Platform/AppPaths.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

namespace Platform {

namespace {

std::filesystem::path environmentFolder(const char* variable, const std::filesystem::path& fallback)
{
    const char* value = std::getenv(variable);
    // XDG folders must be absolute; a relative value is ignored as the
    // base-directory rules require.
    if (value != nullptr && *value == '/') {
        return value;
    }
    return fallback;
}

std::filesystem::path homeFolder()
{
    const char* home = std::getenv("HOME");
    // A HOME that is unset or relative falls back to GLib's home folder.
    return (home != nullptr && *home == '/') ? std::filesystem::path(home) : std::filesystem::path(g_get_home_dir());
}

std::filesystem::path executableFolder()
{
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // When the executable's link cannot be read, paths are resolved from the working folder
    // instead.
    return error ? std::filesystem::current_path() : executable.parent_path();
}

}  // namespace

AppPaths AppPaths::fromEnvironment()
{
    const auto home = homeFolder();
    return AppPaths(Folders{
        .applicationSupport = environmentFolder("XDG_DATA_HOME", home / ".local/share") / "quorvelai",
        .caches = environmentFolder("XDG_CACHE_HOME", home / ".cache") / "quorvelai",
        .configuration = environmentFolder("XDG_CONFIG_HOME", home / ".config") / "quorvelai",
        .temporary = environmentFolder("TMPDIR", "/tmp"),
        .resources = (executableFolder() / "../share/quorvelai").lexically_normal(),
    });
}

std::filesystem::path AppPaths::enginesDirectory()
{
    return (executableFolder() / "../lib/quorvelai/engines").lexically_normal();
}

const AppPaths& AppPaths::shared()
{
    static const AppPaths paths = fromEnvironment();
    return paths;
}

std::expected<void, std::error_code> AppPaths::ensureDirectory(const std::filesystem::path& folder, Access access)
{
    const auto lastError = [] { return std::unexpected(std::error_code(errno, std::generic_category())); };
    std::filesystem::path partial;
    // Walks the path one component at a time and creates only the missing ones; components that
    // exist keep their mode.
    for (const auto& part : folder) {
        partial /= part;
        struct stat info {};
        // stat follows symlinks, so a link to a folder counts as present.
        if (part.empty() || ::stat(partial.c_str(), &info) == 0) {
            continue;
        }
        // Any failure other than absence, such as a permission error, stops the walk with that
        // errno.
        if (errno != ENOENT) {
            return lastError();
        }
        if (::mkdir(partial.c_str(), 0700) != 0) {
            if (errno == EEXIST) {
                continue;  // made meanwhile by someone else
            }
            return lastError();
        }
        // Every folder we make is private, whatever the umask took away.
        if (::fchmodat(AT_FDCWD, partial.c_str(), 0700, AT_SYMLINK_NOFOLLOW) != 0) {
            return lastError();
        }
    }
    // Checks the final folder whether it was made here or already existed; a file in its place
    // fails with not_a_directory.
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        return lastError();
    }
    if (!S_ISDIR(info.st_mode)) {
        return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    }
    // A private folder with any bits other than 0700 is tightened; a shared one keeps whatever
    // mode it has.
    if (access == Access::privateToUser && (info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
        return lastError();
    }
    return {};
}

}  // namespace Platform
