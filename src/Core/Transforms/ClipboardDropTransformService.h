#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <vector>

#include "Core/Transforms/ClipboardDropTransformError.h"
#include "Core/Transforms/ClipboardDropTransformOperation.h"
#include "Core/Transforms/ShelfFormatTable.h"

// The engine behind the shelf's convert, compress and resize actions: the
// catalogue of transforms, which engine runs for which operation and source,
// and the rules that keep the original when a compression does not pay. It
// writes only to the output location the shelf reserved, never to the source,
// and never creates the output's folder.
class ClipboardDropTransformService {
public:
    using Path = std::filesystem::path;
    using Result = std::expected<void, ClipboardDropTransformError>;

    // Each engine is handed the source and the output with the rows of their
    // formats, looked up once per request.
    using Converter = std::function<Result(const ShelfFile& source, ClipboardDropConversionTarget,
                                           const ShelfFile& output, std::stop_token)>;
    using Compressor = std::function<Result(const ShelfFile& source, const ShelfFile& output,
                                            ClipboardDropCompressionStrength, std::stop_token)>;
    using Resizer =
        std::function<Result(const ShelfFile& source, double scale, const ShelfFile& output, std::stop_token)>;

    // The engines of the catalogue's rows, each replacing whatever lies at its
    // output and observing the stop token. A row whose engine is missing (an
    // empty function, or none under its name) answers unsupportedOperation
    // and writes nothing.
    struct Engines {
        // The engines by the name a format row gives them
        // (`ShelfFormat::conversions`, `compressEngine`, `resizeEngine`;
        // conversions a row does not list take `ShelfFormatTable::anyFileConversions`):
        // `shared()` holds each row's own engine. A movie is compressed and
        // resized through transcodeVideo instead.
        std::map<ShelfConvertEngine, Converter> converters;
        std::map<ShelfCompressEngine, Compressor> compressors;
        std::map<ShelfResizeEngine, Resizer> resizers;
        // H.264 and AAC at a scale of the picture and a multiple of the source's bit rate.
        std::function<Result(const ShelfFile& source, const ShelfFile& output, double scale, double bitrateMultiplier,
                             std::stop_token)>
            transcodeVideo;
        // Whether the source is an indexed-colour PNG, whose resized result is
        // palette-compressed again by optimizeResizedPNG.
        std::function<bool(const ShelfFile& source)> shouldPreservePNGPaletteCompression;
        std::function<Result(const ShelfFile& output, std::stop_token)> optimizeResizedPNG;
    };

    explicit ClipboardDropTransformService(Engines engines);
    static ClipboardDropTransformService& shared();

    // Performs one operation from the source file to the output location,
    // synchronously: call it on a worker thread. On success the output holds
    // the result; on failure or cancellation nothing is left there, whatever
    // an engine had written.
    Result process(const Path& sourceURL, const ClipboardDropTransformOperation& operation, const Path& outputURL,
                   std::stop_token stopToken) const;

    // The conversions a file offers, in the order the popup lists them.
    std::vector<ClipboardDropConversionTarget> availableConversionTargets(const Path& url) const;
    bool canCompress(const Path& url) const;
    bool canResize(const Path& url) const;

    // Type tests on the file's extension (not its contents).
    static bool isImageFile(const Path& url);
    static bool isMovieFile(const Path& url);

    // Keep-original rules of compression.
    static bool outputIsSmallerThanSource(const Path& sourceURL, const Path& outputURL);
    static Result replaceWithOriginalIfOutputIsNotSmaller(const Path& sourceURL, const Path& outputURL);
    static Result replaceWithOriginalIfOutputDoesNotBeat(const Path& sourceURL, const Path& outputURL,
                                                         double maxOutputRatio);

    // File helpers shared by the engines (TransformFileSupport's).
    // The size of the item at the path (a link's own); none when it cannot be read.
    static std::optional<std::int64_t> fileByteCount(const Path& url);
    // Removes whatever lies at the path (a folder with its contents); nothing there is no error.
    static Result removeExistingFile(const Path& url);
    // Replaces the destination by a copy of the source item. The destination's
    // folder must exist: it is never created.
    static Result copyReplacingItem(const Path& from, const Path& to);

private:
    // process() without its guards: against running out of memory, and against
    // a failure leaving part of a result at the output.
    Result dispatch(const Path& sourceURL, const ClipboardDropTransformOperation& operation, const Path& outputURL,
                    std::stop_token stopToken) const;
    // One operation's files, each with its format's row looked up once.
    struct Request {
        ShelfFile source;
        ShelfFile output;
    };

    Result convert(const Request& request, ClipboardDropConversionTarget target, std::stop_token stopToken) const;
    Result compress(const Request& request, ClipboardDropCompressionStrength strength, std::stop_token stopToken) const;
    Result compressVideo(const Request& request, std::stop_token stopToken) const;
    Result resize(const Request& request, double scale, std::stop_token stopToken) const;
    Result resizeVideo(const Request& request, double scale, std::stop_token stopToken) const;
    Result resizeImage(const Resizer& resizer, const Request& request, double scale, std::stop_token stopToken) const;
    Engines engines_;
};
