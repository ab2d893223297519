#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

#include "Core/Transforms/ClipboardDropTransformError.h"
#include "Core/Transforms/ClipboardDropTransformOperation.h"
#include "Platform/ImageCodec.h"
#include "Platform/Media.h"

// A compression engine: writes the source compressed at the strength to the
// output, replacing whatever lies there, and observes the stop token.
using ShelfCompressor = std::expected<void, ClipboardDropTransformError> (*)(
    const std::filesystem::path& source, const std::filesystem::path& output, ClipboardDropCompressionStrength,
    std::stop_token);

// Which engine compresses a shelf format: its name, by which the
// dispatcher's engines are keyed (and tests replace it), and the engine the
// application runs. A format row names the engine, so a new engine is its
// unit and the rows that name it. Engines are equal by name.
struct ShelfCompressEngine {
    std::string_view name;
    ShelfCompressor compress = nullptr;

    bool operator==(const ShelfCompressEngine& other) const { return name == other.name; }
    auto operator<=>(const ShelfCompressEngine& other) const { return name <=> other.name; }

    // Not compressed.
    static const ShelfCompressEngine none;
    // The compression planner, on the path of the row's image codec (PNG, JPEG, HEIF, WebP).
    static const ShelfCompressEngine imagePlanner;
    static const ShelfCompressEngine pdf;
    static const ShelfCompressEngine gif;
    // H.264 and AAC re-encoded in the row's container by the dispatcher's
    // transcoder; needs a movie by type.
    static const ShelfCompressEngine movie;
};

// Which engine resizes a shelf format.
enum class ShelfResizeEngine {
    none,
    stillImage,  // scaled and written again with the row's image codec
    movie,       // re-encoded at a smaller picture in the row's container; needs a movie by type
};

// Which engine makes an MP4 of a shelf format.
enum class ShelfMP4Engine {
    movieExport,  // the movie's pictures and sound exported (also for a file without a row)
    gifFrames,    // an animated GIF's frames encoded as H.264
};

// What the shelf can do with one kind of file, by its extension, and what
// its engines need to know of it: everything the transforms ask of a format.
struct ShelfFormat {
    std::string_view extension;  // lower-cased, without the dot
    // The conversions it offers, in the order the popup lists them. A format
    // with none of its own that is a movie by type offers anyMovieConversionTargets.
    std::vector<ClipboardDropConversionTarget> conversionTargets{};
    ShelfCompressEngine compressEngine = ShelfCompressEngine::none;
    ShelfResizeEngine resizeEngine = ShelfResizeEngine::none;
    // A compressed result is kept only below this share of the source's size;
    // at 1 it merely has to be smaller.
    double maxCompressedRatio = 1.0;
    // Images: the codec that reads and writes the format, and the type an
    // encoder names when it cannot write it.
    std::optional<Platform::ImageCodec::Format> imageCodec{};
    std::string_view typeIdentifier{};
    // Movies: the container a re-encoded movie is written in.
    std::optional<Platform::Media::MovieFileType> container{};
    ShelfMP4Engine mp4Engine = ShelfMP4Engine::movieExport;
};

// The shelf's formats, one row each: a new format is one more row.
namespace ShelfFormatTable {

std::span<const ShelfFormat> rows();
// The row of a lower-cased extension; none for a format the shelf does not know.
const ShelfFormat* find(std::string_view lowercasedExtension);
// The row of a file's extension, in any case; none for a format the shelf does not know.
const ShelfFormat* forFile(const std::filesystem::path& file);
// What a movie offers when its format lists no conversions of its own.
std::span<const ClipboardDropConversionTarget> anyMovieConversionTargets();

}  // namespace ShelfFormatTable
