/*
 * Checks which file paths the annotation editor accepts, going only by the extension of the last
 * path component. The check ignores case and excludes GIFs, non-images, names without an extension
 * and a bare leading-dot name.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Annotation/ImageAnnotationFileSupport.h"

namespace {

TEST(ImageAnnotationFileSupportTest, EveryImageButAGifIsEditable)
{
    // Only the last component counts: a directory named like an image does not make a text file
    // editable, and a text-named directory does not block an image inside it.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/shelf/photo.PNG", true},
        {"/shelf/scan.jpeg", true},
        {"/shelf/shot.heic", true},
        {"/shelf/a.tiff", true},
        {"/shelf/b.webp", true},
        {"/shelf/c.BmP", true},
        {"/shelf/anim.gif", false},
        {"/shelf/ANIM.GIF", false},
        {"/shelf/Anim.Gif", false},
        {"/shelf/notes.txt", false},
        {"/shelf/README", false},
        {"/shelf/.png", false},
        {"/shelf/trailing.", false},
        {"/shelf/x.unknownext", false},
        {"/shelf/clip.mp4", false},
        {"/shelf/image.png/notes.txt", false},
        {"/shelf/notes.txt/image.png", true},
    };
    for (const auto& [path, editable] : cases) {
        EXPECT_EQ(ImageAnnotationFileSupport::isEditableImage(path), editable) << path;
    }
}

}  // namespace
