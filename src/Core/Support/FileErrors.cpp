/*
 * Turns file error codes into the text the user reads.
 */
#include "Core/Support/FileErrors.h"

#include <cerrno>

namespace FileErrors {

bool isOutOfSpace(const std::error_code& error)
{
    // EDQUOT has no std::errc name, so its raw value counts only in the errno-based generic or
    // system category.
    return error == std::errc::no_space_on_device ||
           (error.value() == EDQUOT &&
            (error.category() == std::generic_category() || error.category() == std::system_category()));
}

std::string description(const std::filesystem::path& path, std::error_code error)
{
    if (isOutOfSpace(error)) {
        return outOfSpaceMessage;
    }
    return error.message() + " (" + path.string() + ")";
}

}  // namespace FileErrors
