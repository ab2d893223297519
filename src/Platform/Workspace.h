#pragma once

#include <filesystem>
#include <string>

namespace Platform::Workspace {

// Opens an http or https address with the desktop's default browser; any
// other scheme is refused (false).
bool openURL(const std::string& url);

// Opens a file with the desktop's default application for its type.
bool openFile(const std::filesystem::path& file);

}  // namespace Platform::Workspace
