#include "Core/Transforms/ClipboardDropTransformService.h"

#include <algorithm>
#include <map>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "Core/Support/FileErrors.h"
#include "Core/Support/FileNames.h"
#include "Core/Transforms/ShelfFormatTable.h"
#include "Core/Transforms/StillImageTransforms.h"
#include "Core/Transforms/TransformFileSupport.h"
#include "Core/Transforms/VideoTranscoder.h"
#include "Platform/TypeRegistry.h"

namespace fs = std::filesystem;

namespace {

using Path = ClipboardDropTransformService::Path;
using Result = ClipboardDropTransformService::Result;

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

// The function held under the engine's name; an empty one when there is none.
template <typename Engine, typename Function>
const Function& engineFunction(const std::map<Engine, Function>& engines, const Engine& engine)
{
    static const Function missing;
    const auto found = engines.find(engine);
    return found == engines.end() ? missing : found->second;
}

// Holds the engine a row names under its name, when it carries its code.
template <typename Engine, typename Function>
void take(std::map<Engine, Function>& engines, const Engine& engine, auto function)
{
    if (function) {
        engines.emplace(engine, function);
    }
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
            for (const ShelfConversion& conversion : format.conversions) {
                take(engines.converters, conversion.engine, conversion.engine.convert);
            }
            take(engines.compressors, format.compressEngine, format.compressEngine.compress);
            take(engines.resizers, format.resizeEngine, format.resizeEngine.resize);
        }
        for (const ShelfConversion& conversion : ShelfFormatTable::anyFileConversions()) {
            take(engines.converters, conversion.engine, conversion.engine.convert);
        }
        engines.shouldPreservePNGPaletteCompression = StillImageTransforms::shouldPreservePNGPaletteCompression;
        engines.optimizeResizedPNG = StillImageTransforms::optimizeResizedPNG;
        engines.transcodeVideo = VideoTranscoder::transcodeVideo;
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
    const Request request{{sourceURL, ShelfFormatTable::forFile(sourceURL)},
                          {outputURL, ShelfFormatTable::forFile(outputURL)}};
    using Operation = ClipboardDropTransformOperation;
    if (const auto* conversion = std::get_if<Operation::Convert>(&operation.value)) {
        return convert(request, conversion->target, std::move(stopToken));
    }
    if (const auto* compression = std::get_if<Operation::Compress>(&operation.value)) {
        return compress(request, compression->strength, std::move(stopToken));
    }
    return resize(request, std::get<Operation::Resize>(operation.value).scale, std::move(stopToken));
}

// Whatever the source's type, a pairing the shelf does not offer is handed
// to the engine that makes the target for any file.
Result ClipboardDropTransformService::convert(const Request& request, ClipboardDropConversionTarget target,
                                              std::stop_token stopToken) const
{
    const ShelfConvertEngine engine = ShelfFormatTable::conversionEngine(request.source.format, target);
    return run(engineFunction(engines_.converters, engine), request.source, target, request.output,
               std::move(stopToken));
}

Result ClipboardDropTransformService::compress(const Request& request, ClipboardDropCompressionStrength strength,
                                               std::stop_token stopToken) const
{
    const Path& sourceURL = request.source.path;
    const Path& outputURL = request.output.path;
    const ShelfFormat* format = request.source.format;
    const ShelfCompressEngine engine = engineOf(sourceURL, format, &ShelfFormat::compressEngine);
    if (engine == ShelfCompressEngine::none) {
        return std::unexpected(ClipboardDropTransformError::unsupportedOperation());
    }
    Result result;
    if (engine == ShelfCompressEngine::movie) {
        result = compressVideo(request, std::move(stopToken));
    } else {
        result = run(engineFunction(engines_.compressors, engine), request.source, request.output, strength,
                     std::move(stopToken));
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
Result ClipboardDropTransformService::compressVideo(const Request& request, std::stop_token stopToken) const
{
    const auto& [source, output] = request;
    if (auto first = run(engines_.transcodeVideo, source, output, 1.0, 0.62, stopToken); !first) {
        return first;
    }
    if (outputIsSmallerThanSource(source.path, output.path)) {
        return {};
    }
    return run(engines_.transcodeVideo, source, output, 1.0, 0.42, std::move(stopToken));
}

Result ClipboardDropTransformService::resize(const Request& request, double scale, std::stop_token stopToken) const
{
    const ShelfResizeEngine engine = engineOf(request.source.path, request.source.format, &ShelfFormat::resizeEngine);
    if (engine == ShelfResizeEngine::none) {
        return std::unexpected(ClipboardDropTransformError::unsupportedOperation());
    }
    if (engine == ShelfResizeEngine::movie) {
        return resizeVideo(request, scale, std::move(stopToken));
    }
    return resizeImage(engineFunction(engines_.resizers, engine), request, scale, std::move(stopToken));
}

// The scale held to 0.1 ... 0.95; a second attempt at a lower bit rate when the
// first is not smaller, whose result stays whatever its size.
Result ClipboardDropTransformService::resizeVideo(const Request& request, double scale, std::stop_token stopToken) const
{
    const auto& [source, output] = request;
    const double clamped = std::min(std::max(scale, 0.1), 0.95);
    if (auto first = run(engines_.transcodeVideo, source, output, clamped, 0.86, stopToken); !first) {
        return first;
    }
    if (outputIsSmallerThanSource(source.path, output.path)) {
        return {};
    }
    return run(engines_.transcodeVideo, source, output, clamped, 0.55, std::move(stopToken));
}

// The row's engine, then for an indexed PNG the palette pass.
Result ClipboardDropTransformService::resizeImage(const Resizer& resizer, const Request& request, double scale,
                                                  std::stop_token stopToken) const
{
    const auto& [source, output] = request;
    if (auto resized = run(resizer, source, scale, output, stopToken); !resized) {
        return resized;
    }
    if (engines_.shouldPreservePNGPaletteCompression && engines_.shouldPreservePNGPaletteCompression(source)) {
        Result optimized = run(engines_.optimizeResizedPNG, output, std::move(stopToken));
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
    if (const ShelfFormat* format = ShelfFormatTable::forFile(url); format && !format->conversions.empty()) {
        std::vector<ClipboardDropConversionTarget> targets;
        for (const ShelfConversion& conversion : format->conversions) {
            targets.push_back(conversion.target);
        }
        return targets;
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

bool ClipboardDropTransformService::isImageFile(const Path& url)
{
    return extensionConformsTo(url, "public.image");
}

bool ClipboardDropTransformService::isMovieFile(const Path& url)
{
    return extensionConformsTo(url, "public.movie");
}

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
