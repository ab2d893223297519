#include "Core/Transforms/ClipboardDropTransformService.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

#include "Core/Transforms/GIFCompressor.h"
#include "Core/Transforms/GIFToMP4Converter.h"
#include "Core/Transforms/ImageCompressionPlanner.h"
#include "Core/Transforms/PDFCompressor.h"
#include "Core/Transforms/StillImageTransforms.h"
#include "Core/Transforms/TransformFileSupport.h"
#include "Core/Transforms/VideoExportTransforms.h"
#include "Core/Transforms/VideoTranscoder.h"
#include "Core/Support/FileErrors.h"
#include "Core/Support/FileNames.h"
#include "Core/Support/Text.h"
#include "Platform/TypeRegistry.h"

namespace fs = std::filesystem;

namespace {

using Path = ClipboardDropTransformService::Path;
using Result = ClipboardDropTransformService::Result;
using Target = ClipboardDropConversionTarget;

// The file's extension as the catalogue compares it: lower-cased.
std::string lowercasedExtension(const Path& url)
{
    return Text::lowercased(FileNames::splitExtension(url.filename().string()).extension);
}

bool isOneOf(std::string_view extension, std::initializer_list<std::string_view> extensions)
{
    return std::ranges::find(extensions, extension) != extensions.end();
}

// The extensions the compression planner takes.
bool isPlannerImage(std::string_view extension)
{
    return isOneOf(extension, {"png", "jpg", "jpeg", "heic", "heif", "webp"});
}

// Movies are re-encoded (compressed, resized) only in the MP4 and QuickTime
// family, whose containers hold the H.264 and AAC the transcoder writes: an
// .avi, .mkv or .webm name never gets an MP4 stream under it.
bool isMPEG4FamilyMovie(const Path& url)
{
    return isOneOf(lowercasedExtension(url), {"mov", "qt", "mp4", "m4v", "3gp", "3g2"}) &&
           ClipboardDropTransformService::isMovieFile(url);
}

// Still images whose format the image stack can write again after scaling.
// Others (SVG, icons, camera raw, layered editor files, JPEG 2000) are shown
// but not resized.
bool isResizableStillImage(const Path& url)
{
    return isOneOf(lowercasedExtension(url),
                   {"png", "jpg", "jpeg", "heic", "heif", "webp", "tif", "tiff", "bmp", "avif"}) &&
           ClipboardDropTransformService::isImageFile(url);
}

// Whether the type the extension names (as given, not lower-cased) is the parent type or one of its kinds.
bool extensionConformsTo(const Path& url, std::string_view parentIdentifier)
{
    const std::string extension = FileNames::splitExtension(url.filename().string()).extension;
    if (extension.empty()) {
        return false;
    }
    const auto mime = Platform::TypeRegistry::mimeTypeForFileName("file." + extension);
    return mime && Platform::TypeRegistry::conformsTo(*mime, parentIdentifier);
}

// The row's engine on the given arguments; a row without one writes nothing.
template <typename Engine, typename... Arguments>
Result run(const Engine& engine, Arguments&&... arguments)
{
    if (!engine) {
        return std::unexpected(ClipboardDropTransformError::unsupportedOperation());
    }
    return engine(std::forward<Arguments>(arguments)...);
}

Result fileFailure(const Path& path, std::error_code error)
{
    return std::unexpected(ClipboardDropTransformError::platformFailure(FileErrors::description(path, error)));
}

// PNG, JPEG, HEIC and WebP: a planner of the chosen strength for each call.
Result compressWithPlanner(const Path& source, const Path& output, ClipboardDropCompressionStrength strength,
                           std::stop_token stopToken)
{
    return ImageCompressionPlanner(strength).compress(source, output, std::move(stopToken));
}

}  // namespace

ClipboardDropTransformService::ClipboardDropTransformService(Engines engines) : engines_(std::move(engines)) {}

ClipboardDropTransformService& ClipboardDropTransformService::shared()
{
    static ClipboardDropTransformService service([] {
        Engines engines;
        engines.compressImage = compressWithPlanner;
        engines.convertImage = StillImageTransforms::convertImage;
        engines.resizeImageFile = StillImageTransforms::resizeImageFile;
        engines.shouldPreservePNGPaletteCompression = StillImageTransforms::shouldPreservePNGPaletteCompression;
        engines.optimizeResizedPNG = StillImageTransforms::optimizeResizedPNG;
        engines.compressGIF = [](const Path& source, const Path& output, ClipboardDropCompressionStrength strength,
                                 std::stop_token stopToken) {
            return GIFCompressor::compress(source, output, strength, std::move(stopToken));
        };
        engines.compressPDF = [](const Path& source, const Path& output, ClipboardDropCompressionStrength strength,
                                 std::stop_token stopToken) {
            return PDFCompressor::compress(source, output, strength, std::move(stopToken));
        };
        engines.transcodeVideo = VideoTranscoder::transcodeVideo;
        engines.exportVideo = VideoExportTransforms::exportVideo;
        engines.convertVideoToGIF = VideoExportTransforms::convertVideoToGIF;
        engines.convertGIFToMP4 = GIFToMP4Converter::convertGIFToMP4;
        return engines;
    }());
    return service;
}

Result ClipboardDropTransformService::process(const Path& sourceURL, const ClipboardDropTransformOperation& operation,
                                              const Path& outputURL, std::stop_token stopToken) const
{
    // The output's folder is the shelf entry's: once the entry is gone, no
    // engine may bring it back.
    const Path outputFolder = outputURL.parent_path();
    std::error_code error;
    if (!fs::is_directory(outputFolder, error)) {
        return fileFailure(outputFolder, error ? error : std::make_error_code(std::errc::no_such_file_or_directory));
    }
    using Operation = ClipboardDropTransformOperation;
    if (const auto* conversion = std::get_if<Operation::Convert>(&operation.value)) {
        return convert(sourceURL, conversion->target, outputURL, std::move(stopToken));
    }
    if (const auto* compression = std::get_if<Operation::Compress>(&operation.value)) {
        return compress(sourceURL, outputURL, compression->strength, std::move(stopToken));
    }
    const double scale = std::get<Operation::Resize>(operation.value).scale;
    if (isMovieFile(sourceURL)) {
        if (!isMPEG4FamilyMovie(sourceURL)) {
            return std::unexpected(ClipboardDropTransformError::unsupportedOperation());
        }
        return resizeVideo(sourceURL, scale, outputURL, std::move(stopToken));
    }
    return resizeImage(sourceURL, scale, outputURL, std::move(stopToken));
}

Result ClipboardDropTransformService::convert(const Path& sourceURL, ClipboardDropConversionTarget target,
                                              const Path& outputURL, std::stop_token stopToken) const
{
    switch (target) {
    case Target::jpeg:
    case Target::png:
    case Target::webP:
        return run(engines_.convertImage, sourceURL, target, outputURL, std::move(stopToken));
    case Target::mp4:
        if (lowercasedExtension(sourceURL) == "gif") {
            return run(engines_.convertGIFToMP4, sourceURL, outputURL, std::move(stopToken));
        }
        return run(engines_.exportVideo, sourceURL, outputURL, VideoExportType::mpeg4, std::move(stopToken));
    case Target::gif:
        return run(engines_.convertVideoToGIF, sourceURL, outputURL, std::move(stopToken));
    case Target::m4a:
        return run(engines_.exportVideo, sourceURL, outputURL, VideoExportType::appleM4A, std::move(stopToken));
    }
    return std::unexpected(ClipboardDropTransformError::unsupportedOperation());
}

Result ClipboardDropTransformService::compress(const Path& sourceURL, const Path& outputURL,
                                               ClipboardDropCompressionStrength strength,
                                               std::stop_token stopToken) const
{
    const std::string extension = lowercasedExtension(sourceURL);
    Result result;
    if (isPlannerImage(extension)) {
        result = run(engines_.compressImage, sourceURL, outputURL, strength, std::move(stopToken));
    } else if (extension == "pdf") {
        result = run(engines_.compressPDF, sourceURL, outputURL, strength, std::move(stopToken));
    } else if (extension == "gif") {
        result = run(engines_.compressGIF, sourceURL, outputURL, strength, std::move(stopToken));
    } else if (isMPEG4FamilyMovie(sourceURL)) {
        result = compressVideo(sourceURL, outputURL, std::move(stopToken));
    } else {
        return std::unexpected(ClipboardDropTransformError::unsupportedOperation());
    }
    if (!result) {
        return result;
    }
    if (auto kept = replaceWithOriginalIfOutputIsNotSmaller(sourceURL, outputURL); !kept) {
        return kept;
    }
    if (extension == "webp") {
        // Re-encoded WebP must save at least five per cent to be worth it.
        return replaceWithOriginalIfOutputDoesNotBeat(sourceURL, outputURL, 0.95);
    }
    return {};
}

// One attempt at 0.62 of the bit rate, a second at 0.42 when the first is not smaller.
Result ClipboardDropTransformService::compressVideo(const Path& sourceURL, const Path& outputURL,
                                                    std::stop_token stopToken) const
{
    if (auto first = run(engines_.transcodeVideo, sourceURL, outputURL, 1.0, 0.62, stopToken); !first) {
        return first;
    }
    if (outputIsSmallerThanSource(sourceURL, outputURL)) {
        return {};
    }
    return run(engines_.transcodeVideo, sourceURL, outputURL, 1.0, 0.42, std::move(stopToken));
}

// The scale held to 0.1 ... 0.95; a second attempt at a lower bit rate when the
// first is not smaller, whose result stays whatever its size.
Result ClipboardDropTransformService::resizeVideo(const Path& sourceURL, double scale, const Path& outputURL,
                                                  std::stop_token stopToken) const
{
    const double clamped = std::min(std::max(scale, 0.1), 0.95);
    if (auto first = run(engines_.transcodeVideo, sourceURL, outputURL, clamped, 0.86, stopToken); !first) {
        return first;
    }
    if (outputIsSmallerThanSource(sourceURL, outputURL)) {
        return {};
    }
    return run(engines_.transcodeVideo, sourceURL, outputURL, clamped, 0.55, std::move(stopToken));
}

Result ClipboardDropTransformService::resizeImage(const Path& sourceURL, double scale, const Path& outputURL,
                                                  std::stop_token stopToken) const
{
    if (auto resized = run(engines_.resizeImageFile, sourceURL, scale, outputURL, stopToken); !resized) {
        return resized;
    }
    if (engines_.shouldPreservePNGPaletteCompression && engines_.shouldPreservePNGPaletteCompression(sourceURL)) {
        return run(engines_.optimizeResizedPNG, outputURL, std::move(stopToken));
    }
    return {};
}

std::vector<ClipboardDropConversionTarget> ClipboardDropTransformService::availableConversionTargets(
    const Path& url) const
{
    const std::string extension = lowercasedExtension(url);
    if (extension == "png") {
        return {Target::jpeg, Target::webP};
    }
    if (extension == "jpg" || extension == "jpeg") {
        return {Target::webP};
    }
    if (extension == "heic" || extension == "heif") {
        return {Target::jpeg};
    }
    if (extension == "webp") {
        return {Target::jpeg, Target::png};
    }
    if (extension == "gif") {
        return {Target::mp4};
    }
    if (extension == "mov") {
        return {Target::mp4, Target::m4a};
    }
    if (extension == "mp4") {
        return {Target::gif, Target::m4a};
    }
    if (isMovieFile(url)) {
        return {Target::mp4, Target::m4a};
    }
    return {};
}

bool ClipboardDropTransformService::canCompress(const Path& url) const
{
    const std::string extension = lowercasedExtension(url);
    return isPlannerImage(extension) || extension == "pdf" || extension == "gif" || isMPEG4FamilyMovie(url);
}

bool ClipboardDropTransformService::canResize(const Path& url) const
{
    if (lowercasedExtension(url) == "gif") {
        return false;
    }
    return isResizableStillImage(url) || isMPEG4FamilyMovie(url);
}

bool ClipboardDropTransformService::isImageFile(const Path& url) { return extensionConformsTo(url, "public.image"); }

bool ClipboardDropTransformService::isMovieFile(const Path& url) { return extensionConformsTo(url, "public.movie"); }

bool ClipboardDropTransformService::outputIsSmallerThanSource(const Path& sourceURL, const Path& outputURL)
{
    return TransformFileSupport::outputIsSmallerThanSource(sourceURL, outputURL);
}

Result ClipboardDropTransformService::replaceWithOriginalIfOutputIsNotSmaller(const Path& sourceURL,
                                                                              const Path& outputURL)
{
    return TransformFileSupport::replaceWithOriginalIfOutputIsNotSmaller(sourceURL, outputURL);
}

Result ClipboardDropTransformService::replaceWithOriginalIfOutputDoesNotBeat(const Path& sourceURL,
                                                                             const Path& outputURL,
                                                                             double maxOutputRatio)
{
    return TransformFileSupport::replaceWithOriginalIfOutputDoesNotBeat(sourceURL, outputURL, maxOutputRatio);
}

std::optional<std::int64_t> ClipboardDropTransformService::fileByteCount(const Path& url)
{
    return TransformFileSupport::fileByteCount(url);
}

Result ClipboardDropTransformService::removeExistingFile(const Path& url)
{
    return TransformFileSupport::removeExistingFile(url);
}

Result ClipboardDropTransformService::copyReplacingItem(const Path& from, const Path& to)
{
    return TransformFileSupport::copyReplacingItem(from, to);
}
