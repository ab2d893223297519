#include "Core/DropShelf/FilePreviewOpenService.h"

#include <system_error>

#include "Core/Annotation/ImageAnnotationFileSupport.h"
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
    static SystemOpener opener;
    static FilePreviewOpenService service(opener);
    return service;
}

FilePreviewOpenService::Destination FilePreviewOpenService::destination(const std::filesystem::path& file)
{
    std::error_code error;
    if (std::filesystem::is_directory(file, error) || Platform::Media::isMovieFile(file)) {
        return Destination::defaultApplication;
    }
    if (ImageAnnotationFileSupport::isEditableImage(file)) {
        return Destination::annotationEditor;
    }
    return Destination::preview;
}

void FilePreviewOpenService::openPreferred(const std::filesystem::path& file)
{
    switch (destination(file)) {
    case Destination::annotationEditor:
        if (annotationEditor_) {
            annotationEditor_(file);
            return;
        }
        opener_.showInPreview(file);
        return;
    case Destination::defaultApplication:
        opener_.openWithDefaultApplication(file);
        return;
    case Destination::preview:
        opener_.showInPreview(file);
        return;
    }
}
