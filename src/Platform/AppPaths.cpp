/*
 * Works out the application's folders from the XDG variables, HOME and the running executable's
 * location, and creates folders, optionally with owner-only permissions. fromEnvironment reads the
 * environment on each call, while shared() computes one result on first use and keeps it for the
 * rest of the process.
 */
#include "Platform/AppPaths.h"

#include <cstdlib>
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
        // A relative setting such as XDG_DATA_HOME=data falls back, here to home/.local/share.
        return value;
    }
    return fallback;
}

std::filesystem::path homeFolder()
{
    const char* home = std::getenv("HOME");
    // An unset or relative HOME falls back to GLib's idea of the home folder.
    return (home != nullptr && *home == '/') ? std::filesystem::path(home) : std::filesystem::path(g_get_home_dir());
}

std::filesystem::path executableFolder()
{
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // If the link cannot be read, resources are looked up from the current working directory.
    return error ? std::filesystem::current_path() : executable.parent_path();
}

}  // namespace

AppPaths AppPaths::fromEnvironment()
{
    const auto home = homeFolder();
    // lexically_normal folds the "..": an executable in /opt/app/bin gives resources under
    // /opt/app/share.
    return AppPaths(Folders{
        .applicationSupport = environmentFolder("XDG_DATA_HOME", home / ".local/share") / "quorvelai",
        .caches = environmentFolder("XDG_CACHE_HOME", home / ".cache") / "quorvelai",
        .configuration = environmentFolder("XDG_CONFIG_HOME", home / ".config") / "quorvelai",
        .temporary = environmentFolder("TMPDIR", "/tmp"),
        .resources = (executableFolder() / "../share/quorvelai").lexically_normal(),
    });
}

const AppPaths& AppPaths::shared()
{
    // Initialised once, thread-safely, on first call; later changes to the environment are not
    // seen.
    static const AppPaths paths = fromEnvironment();
    return paths;
}

std::expected<void, std::error_code> AppPaths::ensureDirectory(const std::filesystem::path& folder, Access access)
{
    std::error_code error;
    // Succeeds without error when the folder already exists.
    std::filesystem::create_directories(folder, error);
    if (error) {
        return std::unexpected(error);
    }
    // Sets 0700 on the folder itself even when it already existed.
    if (access == Access::privateToUser && ::chmod(folder.c_str(), 0700) != 0) {
        return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    return {};
}

}  // namespace Platform
