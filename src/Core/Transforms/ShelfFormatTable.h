#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Transforms/ClipboardDropTransformError.h"
#include "Core/Transforms/ClipboardDropTransformOperation.h"
#include "Platform/ImageCodec.h"
#include "Platform/Media.h"

struct ShelfFormat;

// A file a transform reads or writes with the row of its format (none: a
// format the shelf does not know). The transform service looks the rows of a
// request's source and output up once and hands them to the engines, which
// read the row from here instead of finding it again. Made from a path alone,
// it looks the row up itself; it reads as its path where only that is wanted.
struct ShelfFile {
    std::filesystem::path path;
    const ShelfFormat* format = nullptr;

    ShelfFile(std::filesystem::path path, const ShelfFormat* format) : path(std::move(path)), format(format) {}
    ShelfFile(const std::filesystem::path& path);  // NOLINT: a path is a file whose row is looked up
    ShelfFile(const char* path) : ShelfFile(std::filesystem::path(path)) {}

    operator const std::filesystem::path&() const { return path; }  // NOLINT
};

// A compression engine: writes the source compressed at the strength to the
// output, replacing whatever lies there, and observes the stop token.
using ShelfCompressor = std::expected<void, ClipboardDropTransformError> (*)(const ShelfFile& source,
                                                                             const ShelfFile& output,
                                                                             ClipboardDropCompressionStrength,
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

// A resize engine: writes the source shrunk by the scale to the output,
// replacing whatever lies there, and observes the stop token.
using ShelfResizer = std::expected<void, ClipboardDropTransformError> (*)(const ShelfFile& source, double scale,
                                                                          const ShelfFile& output, std::stop_token);

// Which engine resizes a shelf format: its name and the engine, as for compression.
struct ShelfResizeEngine {
    std::string_view name;
    ShelfResizer resize = nullptr;

    bool operator==(const ShelfResizeEngine& other) const { return name == other.name; }
    auto operator<=>(const ShelfResizeEngine& other) const { return name <=> other.name; }

    // Not resized.
    static const ShelfResizeEngine none;
    // Scaled and written again with the row's image codec.
    static const ShelfResizeEngine stillImage;
    // Re-encoded at a smaller picture in the row's container by the
    // dispatcher's transcoder; needs a movie by type.
    static const ShelfResizeEngine movie;
};

// A conversion engine: writes the source converted to the target to the
// output, replacing whatever lies there, and observes the stop token. A
// target it does not make is refused as unsupported.
using ShelfConverter = std::expected<void, ClipboardDropTransformError> (*)(const ShelfFile& source,
                                                                            ClipboardDropConversionTarget,
                                                                            const ShelfFile& output, std::stop_token);

// Which engine makes a conversion: its name and the engine, as for compression.
struct ShelfConvertEngine {
    std::string_view name;
    ShelfConverter convert = nullptr;

    bool operator==(const ShelfConvertEngine& other) const { return name == other.name; }
    auto operator<=>(const ShelfConvertEngine& other) const { return name <=> other.name; }

    static const ShelfConvertEngine none;
    // Decoded upright and written as JPG (0.82), PNG or lossy WebP (0.86).
    static const ShelfConvertEngine stillImage;
    // The movie's pictures and sound exported to MP4 at its highest quality,
    // or its sound alone to m4a.
    static const ShelfConvertEngine movieExport;
    // A movie's pictures as an animated GIF.
    static const ShelfConvertEngine movieToGIF;
    // An animated GIF's frames encoded as an H.264 MP4.
    static const ShelfConvertEngine gifFrames;
};

// One conversion a format offers and the engine that makes it.
struct ShelfConversion {
    ClipboardDropConversionTarget target;
    ShelfConvertEngine engine;
};

// What the shelf can do with one kind of file, by its extension, and what
// its engines need to know of it: everything the transforms ask of a format.
struct ShelfFormat {
    std::string_view extension;  // lower-cased, without the dot
    // The conversions it offers, in the order the popup lists them, each with
    // its engine. A format with none of its own that is a movie by type
    // offers anyMovieConversionTargets.
    std::vector<ShelfConversion> conversions{};
    ShelfCompressEngine compressEngine = ShelfCompressEngine::none;
    ShelfResizeEngine resizeEngine = ShelfResizeEngine::none;
    // A compressed result is kept only below this share of the source's size;
    // at 1 it merely has to be smaller.
    double maxCompressedRatio = 1.0;
    // Images: the codec that reads and writes the format, and the type an
    // encoder names when it cannot write it.
    std::optional<Platform::ImageCodec::Format> imageCodec{};
    std::string_view typeIdentifier{};
    // Movies: the container a re-encoded movie is written in, and the codecs
    // of its pictures and sound. A row whose container does not take the
    // codecs the transcoder writes is refused when the table is built.
    std::optional<Platform::Media::MovieFileType> container{};
    std::optional<Platform::Media::MovieCodecs> codecs{};
};

// The shelf's formats, one row each: a new format is one more row.
namespace ShelfFormatTable {

// The rows offered: every declared row but those refused (a movie whose
// container does not take the codecs the transcoder writes).
std::span<const ShelfFormat> rows();
// The row of a lower-cased extension; none for a format the shelf does not know.
const ShelfFormat* find(std::string_view lowercasedExtension);
// The row of a file's extension, in any case; none for a format the shelf does not know.
const ShelfFormat* forFile(const std::filesystem::path& file);
// What a movie offers when its format lists no conversions of its own.
std::span<const ClipboardDropConversionTarget> anyMovieConversionTargets();
// The engine of each target for a file whose row does not list it: a file
// the shelf has no row for, a movie's any-movie conversions, or a pairing
// the shelf never offers, which is handed on all the same.
std::span<const ShelfConversion> anyFileConversions();
// The engine that converts a file of the format (none: a format the shelf
// does not know) to the target: its row's own, else the any-file one.
ShelfConvertEngine conversionEngine(const ShelfFormat* format, ClipboardDropConversionTarget target);

// Why the shelf offers some transforms of a file greyed, in one Japanese
// sentence, for the kinds of file whose reason is known (drawings, formats no
// codec of ours reads, GIFs, movies in other containers); nothing otherwise.
std::optional<std::string> unavailableTransformReason(const std::filesystem::path& file);

}  // namespace ShelfFormatTable
