#pragma once

#include <chrono>
#include <filesystem>

// The transforms' own working files in the temporary folder (the compression
// planner's folders, the resized-PNG step's files) outlive a run only when the
// application was killed in the middle of one. A launch removes them.
namespace StaleWorkingFiles {

// Removes, directly inside `temporaryFolder`, what is named like our working
// files, belongs to this user and was last changed before `launch`, except a
// folder that a live run still holds (WorkingFileLock): another instance's
// compression may be working in it. Links are removed as links, never
// followed; nothing else is touched.
void remove(const std::filesystem::path& temporaryFolder, std::chrono::system_clock::time_point launch);

}  // namespace StaleWorkingFiles
