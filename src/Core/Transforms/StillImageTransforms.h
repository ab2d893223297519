#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "Core/Transforms/ClipboardDropTransformError.h"
#include "Core/Transforms/ClipboardDropTransformOperation.h"
#include "Core/Transforms/ShelfFormatTable.h"
#include "Platform/ImageCodec.h"

// The shelf's still-image steps: converting an image to JPG, PNG or WebP and
// shrinking one by a scale. Every image is decoded upright and in sRGB, and
// only its pixels reach the writer: no orientation, camera data or location
// of the source is carried over.
namespace StillImageTransforms {

using Path = std::filesystem::path;
using Result = std::expected<void, ClipboardDropTransformError>;

// The full-size image in the target's format: JPG at 0.82, PNG, lossy WebP
// at 0.86, by the output's row. Transparent pixels converted to JPG are laid on white.
Result convertImage(const ShelfFile& source, ClipboardDropConversionTarget target, const ShelfFile& output,
                    std::stop_token stopToken);

// The scale as a resize applies it: 0.1 at most, and never above 0.95.
double effectiveScale(double scale);
// The longer side a resize asks for: the source's longer side times the
// effective scale, rounded half away from zero, at least 1.
int targetLongerSide(int longerSide, double scale);

// The image shrunk by the scale, written in its own format with the codec
// its shelf format (the source's and the output's row) names (lossy formats at 0.82, the others losslessly); a
// format the shelf does not resize as a still image is refused. A JPEG is decoded straight at the smaller
// size (libjpeg's DCT scaling), never whole. A resize that would hold more
// than a gigabyte (the source decoded, the resize's rows and sums, the
// result: a strip a hundred million pixels long) is refused from the header,
// before anything is decoded.
Result resizeImageFile(const ShelfFile& source, double scale, const ShelfFile& output, std::stop_token stopToken);

// A PNG signature and IHDR colour type 3 within the first 26 bytes.
bool isIndexedPNG(const Path& url);
// An indexed PNG whose shelf format (its row) is PNG compressed by the planner ("png" in any case).
bool shouldPreservePNGPaletteCompression(const ShelfFile& source);
// Puts a resized indexed PNG (with its row) through the light compression planner,
// so it keeps a palette-sized encoding; the file is replaced only by a smaller one.
Result optimizeResizedPNG(const ShelfFile& output, std::stop_token stopToken);

inline constexpr std::string_view resizedPNGPrefix = "QuorvelAIResizedPNG-";

}  // namespace StillImageTransforms
