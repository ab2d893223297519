#pragma once

#include <filesystem>
#include <optional>

// A lock on one of the transforms' working folders, held by the run that
// works in it for as long as it does: another instance's launch, clearing
// what runs killed in the middle left behind (StaleWorkingFiles), leaves a
// held folder alone. The kernel lets the lock go with its process, so a
// killed run's folder is free to remove.
class WorkingFileLock {
public:
    // Holds `folder` shared while this lives (no lock where it cannot be
    // opened: the folder is then as unguarded as before).
    static WorkingFileLock holdShared(const std::filesystem::path& folder);
    // `folder` held alone, or nothing when a live run holds it (or it cannot
    // be opened as a folder: a link is never followed).
    static std::optional<WorkingFileLock> tryExclusive(const std::filesystem::path& folder);

    WorkingFileLock(WorkingFileLock&& other) noexcept;
    WorkingFileLock& operator=(WorkingFileLock&&) = delete;
    WorkingFileLock(const WorkingFileLock&) = delete;
    WorkingFileLock& operator=(const WorkingFileLock&) = delete;
    ~WorkingFileLock();

private:
    explicit WorkingFileLock(int descriptor) : descriptor_(descriptor) {}
    int descriptor_ = -1;
};
