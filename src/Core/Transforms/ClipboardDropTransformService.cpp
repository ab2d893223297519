#include "Core/Transforms/ClipboardDropTransformService.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "Core/Transforms/GIFToMP4Converter.h"
#include "Core/Transforms/ShelfFormatTable.h"
#include "Core/Transforms/StillImageTransforms.h"
#include "Core/Transforms/TransformFileSupport.h"
#include "Core/Transforms/VideoExportTransforms.h"
#include "Core/Transforms/VideoTranscoder.h"
#include "Core/Support/FileErrors.h"
#include "Core/Support/FileNames.h"
#include "Platform/TypeRegistry.h"

namespace fs = std::filesystem;

namespace {

using Path = ClipboardDropTransformService::Path;
using Result = ClipboardDropTransformService::Result;
using Target = ClipboardDropConversionTarget;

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

// The row's compress or resize engine; none when that engine re-encodes a
// movie and the type registry does not take the file for one.
template <typename Engine>
Engine engineOf(const Path& url, const ShelfFormat* format, Engine ShelfFormat::*engine)
{
    if (!format || (format->*engine == Engine::movie && !ClipboardDropTransformService::isMovieFile(url))) {
        return Engine::none;
    }
    return format->*engine;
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

}  // namespace

ClipboardDropTransformService::ClipboardDropTransformService(Engines engines) : engines_(std::move(engines)) {}

ClipboardDropTransformService& ClipboardDropTransformService::shared()
{
    static ClipboardDropTransformService service([] {
        Engines engines;
        for (const ShelfFormat& format : ShelfFormatTable::rows()) {
            if (format.compressEngine.compress) {
                engines.compressors.emplace(format.compressEngine, format.compressEngine.compress);
            }
        }
        engines.convertImage = StillImageTransforms::convertImage;
        engines.resizeImageFile = StillImageTransforms::resizeImageFile;
        engines.shouldPreservePNGPaletteCompression = StillImageTransforms::shouldPreservePNGPaletteCompression;
        engines.optimizeResizedPNG = StillImageTransforms::optimizeResizedPNG;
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
    // Memory a transform cannot have ends that transform, never the app.
    // What an encoder or a writer left of a result it did not finish (a GIF
    // half written, a movie's header) is no file to keep.
    Result result = std::unexpected(ClipboardDropTransformError::outOfMemory());
    try {
        result = dispatch(sourceURL, operation, outputURL, std::move(stopToken));
    } catch (const std::bad_alloc&) {
    }
    if (!result) {
        (void)TransformFileSupport::removeExistingFile(outputURL);
    }
    return result;
}

Result ClipboardDropTransformService::dispatch(const Path& sourceURL, const ClipboardDropTransformOperation& operation,
                                               const Path& outputURL, std::stop_token stopToken) const
{
    // The output's folder is the shelf entry's: once the entry is gone, no
    // engine may bring it back.
    const Path outputFolder = outputURL.parent_path();
    std::error_code error;
    if (!fs::is_directory(outputFolder, error)) {
        return fileFailure(outputFolder, error ? error : std::make_error_code(std::errc::no_such_file_or_directory));
    }
    const Request request{sourceURL, ShelfFormatTable::forFile(sourceURL), outputURL};
    using Operation = ClipboardDropTransformOperation;
    if (const auto* conversion = std::get_if<Operation::Convert>(&operation.value)) {
        return convert(request, conversion->target, std::move(stopToken));
    }
    if (const auto* compression = std::get_if<Operation::Compress>(&operation.value)) {
        return compress(request, compression->strength, std::move(stopToken));
    }
    const double scale = std::get<Operation::Resize>(operation.value).scale;
    if (isMovieFile(sourceURL)) {
        if (engineOf(sourceURL, request.format, &ShelfFormat::resizeEngine) != ShelfResizeEngine::movie) {
            return std::unexpected(ClipboardDropTransformError::unsupportedOperation());
        }
        return resizeVideo(sourceURL, scale, outputURL, std::move(stopToken));
    }
    return resizeImage(sourceURL, scale, outputURL, std::move(stopToken));
}

Result ClipboardDropTransformService::convert(const Request& request, ClipboardDropConversionTarget target,
                                              std::stop_token stopToken) const
{
    const auto& [sourceURL, format, outputURL] = request;
    switch (target) {
    case Target::jpeg:
    case Target::png:
    case Target::webP:
        return run(engines_.convertImage, sourceURL, target, outputURL, std::move(stopToken));
    case Target::mp4:
        if (format && format->mp4Engine == ShelfMP4Engine::gifFrames) {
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

Result ClipboardDropTransformService::compress(const Request& request, ClipboardDropCompressionStrength strength,
                                               std::stop_token stopToken) const
{
    const auto& [sourceURL, format, outputURL] = request;
    const ShelfCompressEngine engine = engineOf(sourceURL, format, &ShelfFormat::compressEngine);
    if (engine == ShelfCompressEngine::none) {
        return std::unexpected(ClipboardDropTransformError::unsupportedOperation());
    }
    Result result;
    if (engine == ShelfCompressEngine::movie) {
        result = compressVideo(sourceURL, outputURL, std::move(stopToken));
    } else {
        const auto compressor = engines_.compressors.find(engine);
        result = run(compressor == engines_.compressors.end() ? Compressor{} : compressor->second, sourceURL,
                     outputURL, strength, std::move(stopToken));
    }
    if (!result) {
        return result;
    }
    if (auto kept = replaceWithOriginalIfOutputIsNotSmaller(sourceURL, outputURL); !kept) {
        return kept;
    }
    if (format->maxCompressedRatio < 1.0) {
        return replaceWithOriginalIfOutputDoesNotBeat(sourceURL, outputURL, format->maxCompressedRatio);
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
        Result optimized = run(engines_.optimizeResizedPNG, outputURL, std::move(stopToken));
        // The palette pass only makes the resized picture smaller: without its
        // quantiser the resized file is kept as it was written.
        if (!optimized && optimized.error().code == ClipboardDropTransformError::Code::externalImageToolUnavailable) {
            return {};
        }
        return optimized;
    }
    return {};
}

std::vector<ClipboardDropConversionTarget> ClipboardDropTransformService::availableConversionTargets(
    const Path& url) const
{
    if (const ShelfFormat* format = ShelfFormatTable::forFile(url); format && !format->conversionTargets.empty()) {
        return format->conversionTargets;
    }
    if (isMovieFile(url)) {
        const auto targets = ShelfFormatTable::anyMovieConversionTargets();
        return {targets.begin(), targets.end()};
    }
    return {};
}

bool ClipboardDropTransformService::canCompress(const Path& url) const
{
    return engineOf(url, ShelfFormatTable::forFile(url), &ShelfFormat::compressEngine) != ShelfCompressEngine::none;
}

bool ClipboardDropTransformService::canResize(const Path& url) const
{
    return engineOf(url, ShelfFormatTable::forFile(url), &ShelfFormat::resizeEngine) != ShelfResizeEngine::none;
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
