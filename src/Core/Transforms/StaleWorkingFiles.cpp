/*
 * Clears leftover transform working files from the temporary folder at launch. Each direct entry
 * is matched by name prefix, then checked with lstat for this user's ownership and a change time
 * before launch. Folders go only when an exclusive WorkingFileLock can be taken, so one another
 * instance holds stays; an error listing the folder ends the sweep, and removal errors are
 * ignored.
 */
#include "Core/Transforms/StaleWorkingFiles.h"

#include <array>
#include <string>
#include <string_view>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "Core/Transforms/ImageCompressionPlanner.h"
#include "Core/Transforms/StillImageTransforms.h"
#include "Core/Transforms/WorkingFileLock.h"

namespace StaleWorkingFiles {

namespace {

const std::array<std::string_view, 2> prefixes{ImageCompressionPlanner::workingFolderPrefix,
                                               StillImageTransforms::resizedPNGPrefix};

bool isNamedLikeOurs(std::string_view name)
{
    for (const std::string_view prefix : prefixes) {
        // A name that is the bare prefix, with nothing after it, is not taken as one of ours.
        if (name.starts_with(prefix) && name.size() > prefix.size()) {
            return true;
        }
    }
    return false;
}

}  // namespace

void remove(const std::filesystem::path& temporaryFolder, std::chrono::system_clock::time_point launch)
{
    namespace fs = std::filesystem;
    // Whole seconds: an entry changed within the launch second itself counts as not older and is
    // kept.
    const auto launchSeconds = std::chrono::system_clock::to_time_t(launch);
    std::error_code error;
    for (fs::directory_iterator entries(temporaryFolder, error), end; !error && entries != end;
         entries.increment(error)) {
        const fs::path& path = entries->path();
        struct stat info {};
        // lstat rather than stat, so a link is judged by its own owner and time, not its target's.
        if (!isNamedLikeOurs(path.filename().string()) || ::lstat(path.c_str(), &info) != 0 ||
            info.st_uid != ::getuid() || info.st_mtime >= launchSeconds) {
            continue;
        }
        std::error_code ignored;
        if (S_ISDIR(info.st_mode)) {
            // A folder a live run (of another instance) works in is held.
            if (const auto alone = WorkingFileLock::tryExclusive(path)) {
                // The lock is held while the folder is removed, so no run can take the folder in
                // between.
                fs::remove_all(path, ignored);
            }
            continue;
        }
        fs::remove_all(path, ignored);
    }
}

}  // namespace StaleWorkingFiles
