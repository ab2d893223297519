#include "Core/Annotation/ImageAnnotationFileSupport.h"

#include <algorithm>
#include <string>

#include "Core/Support/FileNames.h"
#include "Platform/TypeRegistry.h"

namespace ImageAnnotationFileSupport {

namespace {

std::string lowercased(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
    return text;
}

}  // namespace

bool isEditableImage(const std::filesystem::path& path)
{
    const std::string extension = FileNames::splitExtension(FileNames::lastPathComponent(path.string())).extension;
    if (extension.empty() || lowercased(extension) == "gif") {
        return false;
    }
    // The type is looked up for the extension alone, so the rest of the name
    // ("Makefile.png") never sways it.
    const auto type = Platform::TypeRegistry::mimeTypeForFileName("file." + extension);
    return type && Platform::TypeRegistry::conformsTo(*type, Platform::TypeRegistry::image);
}

}  // namespace ImageAnnotationFileSupport
