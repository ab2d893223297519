#include "Core/Transforms/ShelfFormatTable.h"

#include <algorithm>
#include <array>

namespace ShelfFormatTable {

namespace {

using Target = ClipboardDropConversionTarget;
using Compress = ShelfCompressEngine;
using Resize = ShelfResizeEngine;

// Movies are re-encoded only in the MP4 and QuickTime family, whose containers
// hold the H.264 and AAC the transcoder writes: an .avi, .mkv or .webm name
// never gets an MP4 stream under it, so those only convert. Still images are
// resized only where the image stack writes their format again; others (SVG,
// icons, camera raw, layered editor files, JPEG 2000) are shown but not
// resized. A GIF is compressed, never resized.
const std::vector<ShelfFormat>& table()
{
    static const std::vector<ShelfFormat> formats = {
        {"png", {Target::jpeg, Target::webP}, Compress::imagePlanner, Resize::stillImage},
        {"jpg", {Target::webP}, Compress::imagePlanner, Resize::stillImage},
        {"jpeg", {Target::webP}, Compress::imagePlanner, Resize::stillImage},
        {"heic", {Target::jpeg}, Compress::imagePlanner, Resize::stillImage},
        {"heif", {Target::jpeg}, Compress::imagePlanner, Resize::stillImage},
        // Re-encoded WebP must save at least five per cent to be worth it.
        {"webp", {Target::jpeg, Target::png}, Compress::imagePlanner, Resize::stillImage, 0.95},
        {"tif", {}, Compress::none, Resize::stillImage},
        {"tiff", {}, Compress::none, Resize::stillImage},
        {"bmp", {}, Compress::none, Resize::stillImage},
        {"avif", {}, Compress::none, Resize::stillImage},
        {"gif", {Target::mp4}, Compress::gif, Resize::none},
        {"pdf", {}, Compress::pdf, Resize::none},
        {"mov", {Target::mp4, Target::m4a}, Compress::movie, Resize::movie},
        {"mp4", {Target::gif, Target::m4a}, Compress::movie, Resize::movie},
        {"qt", {}, Compress::movie, Resize::movie},
        {"m4v", {}, Compress::movie, Resize::movie},
        {"3gp", {}, Compress::movie, Resize::movie},
        {"3g2", {}, Compress::movie, Resize::movie},
    };
    return formats;
}

constexpr std::array anyMovieTargets{Target::mp4, Target::m4a};

}  // namespace

std::span<const ShelfFormat> rows() { return table(); }

const ShelfFormat* find(std::string_view lowercasedExtension)
{
    const auto& formats = table();
    const auto row = std::ranges::find(formats, lowercasedExtension, &ShelfFormat::extension);
    return row == formats.end() ? nullptr : &*row;
}

std::span<const ClipboardDropConversionTarget> anyMovieConversionTargets() { return anyMovieTargets; }

}  // namespace ShelfFormatTable
