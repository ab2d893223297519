#pragma once

#include <filesystem>
#include <string>

namespace Platform::Workspace {

// Opens an http or https address with the desktop's default browser; any
// other scheme is refused (false).
bool openURL(const std::string& url);

// Opens a file with the desktop's default application for its type.
bool openFile(const std::filesystem::path& file);

// Opens a folder, or a file with the default application of the MIME type
// its extension gives (inode/directory for a folder); the content is never
// looked at. False when the type has no default application or it fails to
// start.
bool openWithDefaultHandler(const std::filesystem::path& file);

}  // namespace Platform::Workspace
