/*
 * Sends a double-clicked shelf file either to the desktop's default application or to the preview
 * window. destination decides from the path alone, and openPreferred asks it before handing the
 * file to the injected Opener. shared() wires that Opener to SystemOpener, which calls the
 * platform's workspace and preview window.
 */
#include "Core/Services/FilePreviewOpenService.h"

#include <system_error>

#include "Platform/Media.h"
#include "Platform/PreviewWindow.h"
#include "Platform/Workspace.h"

namespace {

// The desktop's default applications and the application's preview window.
class SystemOpener final : public FilePreviewOpenService::Opener {
public:
    void openWithDefaultApplication(const std::filesystem::path& file) override
    {
        Platform::Workspace::openWithDefaultHandler(file);
    }
    void showInPreview(const std::filesystem::path& file) override { Platform::PreviewWindow::shared().show(file); }
};

}  // namespace

FilePreviewOpenService& FilePreviewOpenService::shared()
{
    // Declared before the service, so it is constructed first and destroyed after it, and the
    // reference held in opener_ stays valid.
    static SystemOpener opener;
    static FilePreviewOpenService service(opener);
    return service;
}

FilePreviewOpenService::Destination FilePreviewOpenService::destination(const std::filesystem::path& file)
{
    std::error_code error;
    // The error_code form of is_directory makes a missing or unreadable path read as not a folder
    // instead of throwing. Such a path then goes through the movie check, and otherwise to the
    // preview.
    if (std::filesystem::is_directory(file, error) || Platform::Media::isMovieFile(file)) {
        return Destination::defaultApplication;
    }
    return Destination::preview;
}

void FilePreviewOpenService::openPreferred(const std::filesystem::path& file)
{
    if (destination(file) == Destination::defaultApplication) {
        opener_.openWithDefaultApplication(file);
    } else {
        opener_.showInPreview(file);
    }
}
