#include "Core/Transforms/ShelfFormatTable.h"

#include <algorithm>
#include <array>
#include <string>

#include "Core/Support/FileNames.h"
#include "Core/Support/Text.h"
#include "Core/Transforms/GIFCompressor.h"
#include "Core/Transforms/ImageCompressionPlanner.h"
#include "Core/Transforms/PDFCompressor.h"

constinit const ShelfCompressEngine ShelfCompressEngine::none{};
constinit const ShelfCompressEngine ShelfCompressEngine::imagePlanner{
    "imagePlanner", [](const std::filesystem::path& source, const std::filesystem::path& output,
                       ClipboardDropCompressionStrength strength, std::stop_token stopToken) {
        return ImageCompressionPlanner(strength).compress(source, output, std::move(stopToken));
    }};
constinit const ShelfCompressEngine ShelfCompressEngine::pdf{
    "pdf", [](const std::filesystem::path& source, const std::filesystem::path& output,
              ClipboardDropCompressionStrength strength, std::stop_token stopToken) {
        return PDFCompressor::compress(source, output, strength, std::move(stopToken));
    }};
constinit const ShelfCompressEngine ShelfCompressEngine::gif{
    "gif", [](const std::filesystem::path& source, const std::filesystem::path& output,
              ClipboardDropCompressionStrength strength, std::stop_token stopToken) {
        return GIFCompressor::compress(source, output, strength, std::move(stopToken));
    }};
constinit const ShelfCompressEngine ShelfCompressEngine::movie{"movie"};

namespace ShelfFormatTable {

namespace {

using Target = ClipboardDropConversionTarget;
using Compress = ShelfCompressEngine;
using Codec = Platform::ImageCodec::Format;
using Container = Platform::Media::MovieFileType;

// A still image the image stack reads and writes again: resized in its own format.
ShelfFormat image(std::string_view extension, Codec codec, std::string_view typeIdentifier,
                  std::vector<Target> targets, Compress compress, double maxCompressedRatio = 1.0)
{
    return {.extension = extension,
            .conversionTargets = std::move(targets),
            .compressEngine = compress,
            .resizeEngine = ShelfResizeEngine::stillImage,
            .maxCompressedRatio = maxCompressedRatio,
            .imageCodec = codec,
            .typeIdentifier = typeIdentifier};
}

// A movie re-encoded as H.264 and AAC in its container when it is compressed or resized.
ShelfFormat movie(std::string_view extension, Container container, std::vector<Target> targets)
{
    return {.extension = extension,
            .conversionTargets = std::move(targets),
            .compressEngine = Compress::movie,
            .resizeEngine = ShelfResizeEngine::movie,
            .container = container};
}

// Movies are re-encoded only in the MP4 and QuickTime family, whose containers
// hold the H.264 and AAC the transcoder writes: an .avi, .mkv or .webm name
// has no row, so those only convert. Still images are resized only where the
// image stack writes their format again; others (SVG, icons, camera raw,
// layered editor files, JPEG 2000) are shown but not resized. A GIF is
// compressed, never resized.
const std::vector<ShelfFormat>& table()
{
    static const std::vector<ShelfFormat> formats = {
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
         .conversionTargets = {Target::mp4},
         .compressEngine = Compress::gif,
         .imageCodec = Codec::gif,
         .typeIdentifier = "com.compuserve.gif",
         .mp4Engine = ShelfMP4Engine::gifFrames},
        {.extension = "pdf", .compressEngine = Compress::pdf},
        movie("mov", Container::quickTimeMovie, {Target::mp4, Target::m4a}),
        movie("mp4", Container::mpeg4, {Target::gif, Target::m4a}),
        movie("qt", Container::mpeg4, {}),
        movie("m4v", Container::appleM4V, {}),
        movie("3gp", Container::mpeg4, {}),
        movie("3g2", Container::mpeg4, {}),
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

const ShelfFormat* forFile(const std::filesystem::path& file)
{
    return find(Text::lowercased(FileNames::splitExtension(file.filename().string()).extension));
}

std::span<const ClipboardDropConversionTarget> anyMovieConversionTargets() { return anyMovieTargets; }

}  // namespace ShelfFormatTable
