/*
 * Decides where a shelf file opens, then sends it to the opener or to the annotation editor
 * callback. destination is a static check tried in a fixed order: folder or movie first, then
 * editable image, then preview. openPreferred only acts on its answer.
 */
#include "Core/DropShelf/FilePreviewOpenService.h"

#include <system_error>

#include "Core/Annotation/ImageAnnotationFileSupport.h"
#include "Platform/Media.h"

FilePreviewOpenService::Destination FilePreviewOpenService::destination(const std::filesystem::path& file)
{
    std::error_code error;
    // The error_code overload keeps a missing or unreadable path from throwing; such a path is not
    // a folder and falls through to the later checks.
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
        // Without an editor callback, an editable image falls back to the read-only preview rather
        // than being launched.
        opener_.showInPreview(file);
        return;
    case Destination::defaultApplication: opener_.openWithDefaultApplication(file); return;
    case Destination::preview: opener_.showInPreview(file); return;
    }
}
