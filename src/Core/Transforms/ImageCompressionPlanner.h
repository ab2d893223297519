#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "Core/Transforms/ClipboardDropTransformError.h"
#include "Core/Transforms/ClipboardDropTransformOperation.h"
#include "Core/Transforms/ExternalImageEncoderRunner.h"
#include "Core/Transforms/ShelfFormatTable.h"
#include "Platform/FreeProcessors.h"
#include "Platform/ImageCodec.h"

// Compresses one still image whose shelf format names the planner (PNG,
// JPEG, HEIC/HEIF, WebP) at a strength. The source is decoded once, upright,
// at full size and in sRGB; then the format's codec takes its own path: PNG through pngquant and a lossless optimiser (oxipng,
// or optipng where only it is installed), JPEG through cjpegli (or
// libjpeg-turbo in process where it is missing), HEIC through libheif, WebP
// through libwebp, lossless for graphics and lossy for photographs. A path
// that fails, or a result that is not smaller, leaves a copy of the source;
// only a missing pngquant and a cancellation reach the caller. Work files
// live in a folder of their own in the temporary folder, removed at the end.
class ImageCompressionPlanner {
public:
    using Path = std::filesystem::path;
    using Result = std::expected<void, ClipboardDropTransformError>;
    using ProcessorReading = std::function<Platform::FreeProcessors::Reading()>;

    // `readProcessors` is asked once a compression, as it starts: a second
    // line of work (the lossless step beside the palette, a JPEG's second
    // encoder) runs only where that reading leaves processors free for it.
    ImageCompressionPlanner(ClipboardDropCompressionStrength strength, const ExternalImageEncoderRunner& runner,
                            Path temporaryFolder, ProcessorReading readProcessors = Platform::FreeProcessors::readNow);
    // The shared runner and the application's temporary folder.
    explicit ImageCompressionPlanner(ClipboardDropCompressionStrength strength);

    // Replaces the output with the compressed image or a copy of the source;
    // the source is never changed. A PNG whose palette does not gain gets the
    // source through the lossless step instead of the copy when that is
    // strictly smaller and shows the same pixels. The source's row says how.
    Result compress(const ShelfFile& source, const Path& outputURL, std::stop_token stopToken) const;

    // cjpegli's distance as its argument gives it: the shortest decimal that
    // reads back the same, with at least one digit after the point ("1.0").
    static std::string distanceArgument(double distance);
    // The libjpeg-turbo quality that stands in for a cjpegli distance:
    // 90, 84 and 79 for 1.0, 1.5 and 2.0.
    static int jpegQualityForDistance(double distance);

    static constexpr std::string_view workingFolderPrefix = "QuorvelAIImageCompression-";

private:
    // A step on a thread of its own beside the caller's (in the .cpp).
    class ConcurrentStep;
    // The source through the lossless step: where processors are free for
    // it, started beside the palette's optimisation once the palette alone
    // has not gained, else after it. A flat PNG source (see
    // PNGPaletteForecast) likely leaves the decision to the lossless step:
    // where processors are free, that step starts before the source is
    // decoded, and so runs beside the decode and pngquant. Where the
    // forecast finds smooth shades, the palette is not attempted at all.
    // A picture of at most this many pixels costs its encoders more in
    // start-up than in work: its lossless step runs beside the palette's
    // optimisation whatever the load, as two start-ups overlap.
    static constexpr std::uint64_t startUpBoundPixels = 256 * 256;
    // A palette this many times the source's size or more is not optimised:
    // the lossless step decides.
    static constexpr std::uint64_t paletteBeyondReach = 2;

    struct LosslessSource {
        const std::string& bytes;
        bool isPNG;         // the source's bytes are a PNG (whatever its name says)
        bool mayRunBeside;  // processors are free for a second line of work
        std::unique_ptr<ConcurrentStep> step;
    };

    Result compressPNG(const Platform::ImageCodec::Image& image, LosslessSource& losslessSource, const Path& outputURL,
                       const Path& workingDirectory, const std::stop_token& stopToken) const;
    void startLosslessStep(LosslessSource& losslessSource, const Path& workingDirectory,
                           const std::stop_token& stopToken) const;
    Result optimisePNGLosslessly(const Path& png, const std::stop_token& stopToken) const;
    Result optimiseSourceLosslessly(const std::string& sourceBytes, const Path& lossless,
                                    const std::stop_token& stopToken) const;
    void keepLosslessPNGIfSmaller(LosslessSource& losslessSource, const Platform::ImageCodec::Image& sourceImage,
                                  const Path& outputURL, const Path& workingDirectory,
                                  const std::stop_token& stopToken) const;
    Result compressJPEG(const Platform::ImageCodec::Image& image, const Path& outputURL, const Path& workingDirectory,
                        const std::stop_token& stopToken) const;
    Result compressJPEGInProcess(const std::string& sourceBytes, const Path& sourceURL, const Path& outputURL,
                                 const std::stop_token& stopToken, const std::stop_token& encoderStop,
                                 const Platform::FreeProcessors::Reading& processors) const;
    // A failed path (`step` names it in the log) leaves a copy of the source.
    Result settlePath(const Result& path, const Path& sourceURL, const Path& outputURL,
                      const std::stop_token& stopToken, std::string_view step) const;
    Result compressHEIC(const Platform::ImageCodec::Image& image, std::string_view typeIdentifier,
                        const Path& outputURL) const;
    Result compressWebP(const Platform::ImageCodec::Image& image, const Path& outputURL,
                        const std::stop_token& stopToken) const;
    Result runPath(const ShelfFormat& format, const Platform::ImageCodec::Image& image, LosslessSource& losslessSource,
                   const Path& outputURL, const Path& workingDirectory, const std::stop_token& stopToken) const;

    const ClipboardDropCompressionSettings& settings_;
    const ExternalImageEncoderRunner& runner_;
    Path temporaryFolder_;
    ProcessorReading readProcessors_;
};
