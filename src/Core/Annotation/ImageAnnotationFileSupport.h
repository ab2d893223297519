#pragma once

#include <filesystem>

// Which files of the drop shelf open in the annotation editor. Used by the
// shelf's open action and by the editor.
namespace ImageAnnotationFileSupport {

// True for an image the editor can open, judged by the name alone: the
// extension names an image type and is not "gif" in any letter case (the
// editor would keep only a GIF's first frame). A name without extension, or
// with one the type registry does not know, is not editable. Never fails and
// reads nothing from disk.
bool isEditableImage(const std::filesystem::path& path);

}  // namespace ImageAnnotationFileSupport
