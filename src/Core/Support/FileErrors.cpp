#include "Core/Support/FileErrors.h"

namespace FileErrors {

std::string description(const std::filesystem::path& path, std::error_code error)
{
    return error.message() + " (" + path.string() + ")";
}

}  // namespace FileErrors
