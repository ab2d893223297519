#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "Core/Transforms/ClipboardDropTransformOperation.h"

// Which engine compresses a shelf format.
enum class ShelfCompressEngine {
    none,
    imagePlanner,  // PNG, JPEG, HEIC, WebP: the compression planner
    pdf,
    gif,
    movie,  // H.264 and AAC re-encoded under the file's own name; needs a movie by type
};

// Which engine resizes a shelf format.
enum class ShelfResizeEngine {
    none,
    stillImage,  // scaled and written again in its own format; needs an image by type
    movie,       // re-encoded at a smaller picture; needs a movie by type
};

// What the shelf can do with one kind of file, by its extension.
struct ShelfFormat {
    std::string_view extension;  // lower-cased, without the dot
    // The conversions it offers, in the order the popup lists them. A format
    // with none of its own that is a movie by type offers anyMovieConversionTargets.
    std::vector<ClipboardDropConversionTarget> conversionTargets;
    ShelfCompressEngine compressEngine = ShelfCompressEngine::none;
    ShelfResizeEngine resizeEngine = ShelfResizeEngine::none;
    // A compressed result is kept only below this share of the source's size;
    // at 1 it merely has to be smaller.
    double maxCompressedRatio = 1.0;
};

// The shelf's formats, one row each: a new format is one more row.
namespace ShelfFormatTable {

std::span<const ShelfFormat> rows();
// The row of a lower-cased extension; none for a format the shelf does not know.
const ShelfFormat* find(std::string_view lowercasedExtension);
// What a movie offers when its format lists no conversions of its own.
std::span<const ClipboardDropConversionTarget> anyMovieConversionTargets();

}  // namespace ShelfFormatTable
