#include "Core/Transforms/ShelfFormatTable.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "Core/Support/FileNames.h"
#include "Core/Support/Text.h"
#include "Core/Transforms/GIFCompressor.h"
#include "Core/Transforms/GIFToMP4Converter.h"
#include "Core/Transforms/ImageCompressionPlanner.h"
#include "Core/Transforms/PDFCompressor.h"
#include "Core/Transforms/StillImageTransforms.h"
#include "Core/Transforms/VideoExportTransforms.h"

namespace {

using Path = std::filesystem::path;
using Result = std::expected<void, ClipboardDropTransformError>;

// A conversion engine of a function of the source and the output, which
// makes one target only.
template <ClipboardDropConversionTarget made, auto engine>
Result only(const ShelfFile& source, ClipboardDropConversionTarget target, const ShelfFile& output,
            std::stop_token stopToken)
{
    if (target != made) {
        return std::unexpected(ClipboardDropTransformError::unsupportedOperation());
    }
    return engine(source.path, output.path, std::move(stopToken));
}

// A movie's export: to MP4, or its sound to m4a.
Result exportMovie(const ShelfFile& source, ClipboardDropConversionTarget target, const ShelfFile& output,
                   std::stop_token stopToken)
{
    using Target = ClipboardDropConversionTarget;
    using Type = ClipboardDropVideoExportType;
    if (target != Target::mp4 && target != Target::m4a) {
        return std::unexpected(ClipboardDropTransformError::unsupportedOperation());
    }
    return VideoExportTransforms::exportVideo(
        source.path, output.path, target == Target::mp4 ? Type::mpeg4 : Type::appleM4A, std::move(stopToken));
}

}  // namespace

ShelfFile::ShelfFile(const std::filesystem::path& path) : path(path), format(ShelfFormatTable::forFile(path)) {}

constinit const ShelfCompressEngine ShelfCompressEngine::none{};
constinit const ShelfCompressEngine ShelfCompressEngine::imagePlanner{
    "imagePlanner", [](const ShelfFile& source, const ShelfFile& output, ClipboardDropCompressionStrength strength,
                       std::stop_token stopToken) {
        return ImageCompressionPlanner(strength).compress(source, output.path, std::move(stopToken));
    }};
constinit const ShelfCompressEngine ShelfCompressEngine::pdf{
    "pdf", [](const ShelfFile& source, const ShelfFile& output, ClipboardDropCompressionStrength strength,
              std::stop_token stopToken) {
        return PDFCompressor::compress(source.path, output.path, strength, std::move(stopToken));
    }};
constinit const ShelfCompressEngine ShelfCompressEngine::gif{
    "gif", [](const ShelfFile& source, const ShelfFile& output, ClipboardDropCompressionStrength strength,
              std::stop_token stopToken) {
        return GIFCompressor::compress(source.path, output.path, strength, std::move(stopToken));
    }};
constinit const ShelfCompressEngine ShelfCompressEngine::movie{"movie"};

constinit const ShelfResizeEngine ShelfResizeEngine::none{};
constinit const ShelfResizeEngine ShelfResizeEngine::stillImage{"stillImage", StillImageTransforms::resizeImageFile};
constinit const ShelfResizeEngine ShelfResizeEngine::movie{"movie"};

constinit const ShelfConvertEngine ShelfConvertEngine::none{};
constinit const ShelfConvertEngine ShelfConvertEngine::stillImage{"stillImage", StillImageTransforms::convertImage};
constinit const ShelfConvertEngine ShelfConvertEngine::movieExport{"movieExport", exportMovie};
constinit const ShelfConvertEngine ShelfConvertEngine::movieToGIF{
    "movieToGIF", only<ClipboardDropConversionTarget::gif, VideoExportTransforms::convertVideoToGIF>};
constinit const ShelfConvertEngine ShelfConvertEngine::gifFrames{
    "gifFrames", only<ClipboardDropConversionTarget::mp4, GIFToMP4Converter::convertGIFToMP4>};

namespace ShelfFormatTable {

namespace {

using Target = ClipboardDropConversionTarget;
using Convert = ShelfConvertEngine;
using Compress = ShelfCompressEngine;
using Resize = ShelfResizeEngine;
using Codec = Platform::ImageCodec::Format;
using Container = Platform::Media::MovieFileType;

// A still image the image stack reads and writes again: converted to the
// targets and resized in its own format by the still-image engines.
ShelfFormat image(std::string_view extension, Codec codec, std::string_view typeIdentifier,
                  std::initializer_list<Target> targets, Compress compress, double maxCompressedRatio = 1.0)
{
    std::vector<ShelfConversion> conversions;
    for (const Target target : targets) {
        conversions.push_back({target, Convert::stillImage});
    }
    return {.extension = extension,
            .conversions = std::move(conversions),
            .compressEngine = compress,
            .resizeEngine = Resize::stillImage,
            .maxCompressedRatio = maxCompressedRatio,
            .imageCodec = codec,
            .typeIdentifier = typeIdentifier};
}

// A movie re-encoded with the codecs in its container when it is compressed or resized.
ShelfFormat movie(std::string_view extension, Container container, std::vector<ShelfConversion> conversions,
                  Platform::Media::MovieCodecs codecs = Platform::Media::MovieCodecs::h264AAC)
{
    return {.extension = extension,
            .conversions = std::move(conversions),
            .compressEngine = Compress::movie,
            .resizeEngine = Resize::movie,
            .container = container,
            .codecs = codecs};
}

// A row is offered unless it is a movie whose container does not take its
// codecs, or whose codecs the transcoder does not write: such a row would be
// offered and fail only once the whole movie had been read.
bool offered(const ShelfFormat& format)
{
    if (!format.container && !format.codecs) {
        return true;
    }
    return format.container && format.codecs &&
           Platform::Media::transcodeMovieWrites(*format.container, *format.codecs);
}

// Every row as declared, before the refused ones are taken out. Movies are
// re-encoded only in the MP4 and QuickTime family, whose containers hold the
// H.264 and AAC the transcoder writes: WebM's row is refused, and an .avi or
// .mkv name has no row, so those only convert. Still images are resized only
// where the image stack writes their format again; others (SVG, icons, camera
// raw, layered editor files, JPEG 2000) are shown but not resized. A GIF is
// compressed, never resized.
std::vector<ShelfFormat> declaredRows()
{
    return {
        image("png", Codec::png, "public.png", {Target::jpeg, Target::webP}, Compress::imagePlanner),
        image("jpg", Codec::jpeg, "public.jpeg", {Target::webP}, Compress::imagePlanner),
        image("jpeg", Codec::jpeg, "public.jpeg", {Target::webP}, Compress::imagePlanner),
        image("heic", Codec::heif, "public.heic", {Target::jpeg}, Compress::imagePlanner),
        image("heif", Codec::heif, "public.heif", {Target::jpeg}, Compress::imagePlanner),
        // Re-encoded WebP must save at least five per cent to be worth it.
        image("webp", Codec::webp, "org.webmproject.webp", {Target::jpeg, Target::png}, Compress::imagePlanner, 0.95),
        image("tif", Codec::tiff, "public.tiff", {}, Compress::none),
        image("tiff", Codec::tiff, "public.tiff", {}, Compress::none),
        image("bmp", Codec::bmp, "com.microsoft.bmp", {}, Compress::none),
        image("avif", Codec::avif, "public.avif", {}, Compress::none),
        {.extension = "gif",
         .conversions = {{Target::mp4, Convert::gifFrames}},
         .compressEngine = Compress::gif,
         .imageCodec = Codec::gif,
         .typeIdentifier = "com.compuserve.gif"},
        {.extension = "pdf", .compressEngine = Compress::pdf},
        movie("mov", Container::quickTimeMovie,
              {{Target::mp4, Convert::movieExport}, {Target::m4a, Convert::movieExport}}),
        movie("mp4", Container::mpeg4, {{Target::gif, Convert::movieToGIF}, {Target::m4a, Convert::movieExport}}),
        movie("qt", Container::mpeg4, {}),
        movie("m4v", Container::appleM4V, {}),
        movie("3gp", Container::mpeg4, {}),
        movie("3g2", Container::mpeg4, {}),
        movie("webm", Container{"webm"}, {}),
    };
}

const std::vector<ShelfFormat>& table()
{
    static const std::vector<ShelfFormat> formats = [] {
        std::vector<ShelfFormat> rows = declaredRows();
        std::erase_if(rows, [](const ShelfFormat& format) { return !offered(format); });
        return rows;
    }();
    return formats;
}

constexpr std::array anyMovieTargets{Target::mp4, Target::m4a};

// Every target's engine when the source's row does not name one: images are
// converted by the still-image engine, MP4 and m4a exported from a movie, a
// GIF made of a movie's pictures.
const std::array<ShelfConversion, 6>& anyFileTable()
{
    static const std::array<ShelfConversion, 6> conversions{{
        {Target::jpeg, Convert::stillImage},
        {Target::png, Convert::stillImage},
        {Target::webP, Convert::stillImage},
        {Target::mp4, Convert::movieExport},
        {Target::gif, Convert::movieToGIF},
        {Target::m4a, Convert::movieExport},
    }};
    return conversions;
}

// The reasons of unavailableTransformReason: the file kinds each covers, by
// lower-cased extension, and the sentence ("%s": the extension as the user
// reads it, upper-cased).
struct UnavailableReason {
    std::vector<std::string_view> extensions;
    std::string_view sentence;
};

const std::vector<UnavailableReason>& unavailableReasons()
{
    static const std::vector<UnavailableReason> reasons = {
        {{"svg", "svgz"},
         "SVG "
         "は画素ではなく図形のデータのため、変換・圧縮・リサイズはできません（縮小しても容量は変わらず、画像にすると "
         "SVG ではなくなります）。"},
        // No decoder and no encoder in the image stack.
        {{"ico", "icns", "psd", "jp2", "j2k", "jpf", "jpx", "tga", "cr2", "cr3", "nef", "arw", "dng", "orf", "rw2",
          "raf", "srw", "pef"},
         "%s の画像を読み書きできる画像ライブラリがないため、変換・圧縮・リサイズはできません。"},
        {{"gif"}, "GIF は圧縮と MP4 への変換ができます。リサイズはできません。"},
        {{"avi", "mkv", "webm", "wmv", "flv", "mpg", "mpeg", "ts", "m2ts", "ogv"},
         "%s の動画は MP4 に「変換」してから、圧縮やリサイズができます。"},
    };
    return reasons;
}

}  // namespace

std::span<const ShelfFormat> rows()
{
    return table();
}

const ShelfFormat* find(std::string_view lowercasedExtension)
{
    const auto& formats = table();
    const auto row = std::ranges::find(formats, lowercasedExtension, &ShelfFormat::extension);
    return row == formats.end() ? nullptr : &*row;
}

const ShelfFormat* forFile(const std::filesystem::path& file)
{
    return find(Text::lowercased(FileNames::splitExtension(file.filename().string()).extension));
}

std::span<const ClipboardDropConversionTarget> anyMovieConversionTargets()
{
    return anyMovieTargets;
}

std::span<const ShelfConversion> anyFileConversions()
{
    return anyFileTable();
}

ShelfConvertEngine conversionEngine(const ShelfFormat* format, ClipboardDropConversionTarget target)
{
    for (const auto& conversions :
         {format ? std::span<const ShelfConversion>(format->conversions) : std::span<const ShelfConversion>(),
          anyFileConversions()}) {
        const auto conversion = std::ranges::find(conversions, target, &ShelfConversion::target);
        if (conversion != conversions.end()) {
            return conversion->engine;
        }
    }
    return ShelfConvertEngine::none;
}

std::optional<std::string> unavailableTransformReason(const std::filesystem::path& file)
{
    const std::string extension = Text::lowercased(FileNames::splitExtension(file.filename().string()).extension);
    for (const UnavailableReason& reason : unavailableReasons()) {
        if (std::ranges::find(reason.extensions, extension) == reason.extensions.end()) {
            continue;
        }
        std::string sentence(reason.sentence);
        if (const auto mark = sentence.find("%s"); mark != std::string::npos) {
            std::string shown = extension;
            std::ranges::transform(shown, shown.begin(), [](unsigned char c) { return std::toupper(c); });
            sentence.replace(mark, 2, shown);
        }
        return sentence;
    }
    return std::nullopt;
}

}  // namespace ShelfFormatTable
