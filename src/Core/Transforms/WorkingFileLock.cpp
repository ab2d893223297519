/*
 * Takes a non-blocking flock on a working folder, shared or exclusive. The open descriptor lives
 * in the lock object, and closing it in the destructor releases the lock.
 */
#include "Core/Transforms/WorkingFileLock.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

int openFolder(const std::filesystem::path& folder)
{
    // O_NOFOLLOW and O_DIRECTORY make a link or a non-folder fail to open.
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int lockedOrClosed(int descriptor, int operation)
{
    if (descriptor < 0) {
        return -1;
    }
    int status = 0;
    // A lock call interrupted by a signal is tried again; any other failure closes the descriptor
    // so it does not leak.
    do {
        status = ::flock(descriptor, operation);
    } while (status != 0 && errno == EINTR);
    if (status != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

}  // namespace

WorkingFileLock WorkingFileLock::holdShared(const std::filesystem::path& folder)
{
    return WorkingFileLock(lockedOrClosed(openFolder(folder), LOCK_SH | LOCK_NB));
}

std::optional<WorkingFileLock> WorkingFileLock::tryExclusive(const std::filesystem::path& folder)
{
    const int descriptor = lockedOrClosed(openFolder(folder), LOCK_EX | LOCK_NB);
    if (descriptor < 0) {
        return std::nullopt;
    }
    return WorkingFileLock(descriptor);
}

WorkingFileLock::WorkingFileLock(WorkingFileLock&& other) noexcept : descriptor_(other.descriptor_)
{
    // The moved-from lock is left holding -1, so only one destructor closes the descriptor.
    other.descriptor_ = -1;
}

WorkingFileLock::~WorkingFileLock()
{
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}
