#include "Core/Transforms/ImageCompressionPlanner.h"

#include <charconv>
#include <cmath>
#include <exception>
#include <functional>
#include <system_error>
#include <thread>

#include "Core/Support/FileErrors.h"
#include "Core/Support/Text.h"
#include "Core/Transforms/EncoderDeadline.h"
#include "Core/Transforms/EncoderOutputCheck.h"
#include "Core/Transforms/ImageClassifier.h"
#include "Core/Transforms/PNGPaletteForecast.h"
#include "Core/Transforms/ShelfFormatTable.h"
#include "Core/Transforms/TransformFileSupport.h"
#include "Core/Transforms/WebPImageEncoder.h"
#include "Core/Transforms/WorkingFileLock.h"
#include "Platform/AppPaths.h"
#include "Platform/AtomicFile.h"
#include "Platform/SystemLog.h"

namespace fs = std::filesystem;

namespace {

using Path = ImageCompressionPlanner::Path;
using Result = ImageCompressionPlanner::Result;
using Error = ClipboardDropTransformError;
using Image = Platform::ImageCodec::Image;
using Format = Platform::ImageCodec::Format;

const std::set<std::int32_t> successOnly{0};

Result fileFailure(const Path& path, std::error_code error)
{
    return std::unexpected(Error::platformFailure(FileErrors::description(path, error)));
}

// Encoded bytes written in one piece, replacing what was there. Results and
// work files are made again from the source at will: they are not waited for
// on the disk, as the encoders' own files are not.
Result writeEncoded(const std::optional<std::string>& encoded, const Path& url)
{
    if (!encoded) {
        return std::unexpected(Error::imageWriteFailed());
    }
    if (auto written = Platform::AtomicFile::write(url, *encoded, Platform::AtomicFile::Access::standard,
                                                   Platform::AtomicFile::Durability::replacedWhole);
        !written) {
        return fileFailure(url, written.error());
    }
    return {};
}

// The largest canvas an animated WebP is encoded again on. libwebp's
// animation decoder and encoder hold about nine canvases between them (two
// decoded, the encoder's previous, current and disposed ones, and a candidate
// sub-frame per way it tries, in ARGB and YUV): 37 bytes a canvas pixel were
// measured on a canvas of 10000², 3.7 GB. 16 MP keeps that near 600 MB; a
// larger animation is left as it is (a copy of the source).
constexpr std::int64_t animatedWebPCanvasBudget = 16'000'000;

// An animated WebP again through libwebp's animation encoder, lossy at the
// strength's quality, every frame and its timing kept. The frames together
// may hold a few times the pixel budget: each is encoded and let go in turn.
std::optional<std::string> animatedWebP(const std::string& bytes, double quality, const std::stop_token& stopToken)
{
    constexpr std::int64_t framePixelBudget = 20 * Platform::ImageCodec::defaultPixelBudget;
    return Platform::ImageCodec::reencodeAnimatedWebP(
        bytes, {.lossless = false, .quality = WebPImageEncoder::libwebpQuality(quality)}, animatedWebPCanvasBudget,
        framePixelBudget, stopToken);
}

Result ignoringOutput(const ExternalImageEncoderRunner::Result& run)
{
    if (!run) {
        return std::unexpected(run.error());
    }
    return {};
}

// The folder exists while the compression runs and goes with everything in
// it; it is held meanwhile, so that another instance's launch leaves it be.
class WorkingFolder {
public:
    explicit WorkingFolder(Path path) : path_(std::move(path)), lock_(WorkingFileLock::holdShared(path_)) {}
    ~WorkingFolder()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

    const Path& path() const { return path_; }

private:
    Path path_;
    WorkingFileLock lock_;
};

// An encoder's file, once it is checked whole, copied to the output; a
// damaged one fails the path, which then leaves a copy of the source.
Result placeCheckedOutput(const Path& encoded, EncoderOutputCheck::Format format, const Path& outputURL)
{
    if (!EncoderOutputCheck::isWhole(encoded, format)) {
        return std::unexpected(Error::imageWriteFailed());
    }
    return TransformFileSupport::copyReplacingItem(encoded, outputURL);
}

// An external encoder's input: the decoded pixels as a PNG stored without
// compression, which the encoder reads once, at once; the output is cleared
// for the encoder's result.
Result prepareEncoderInput(const Image& image, const Path& input, const Path& outputURL,
                           const std::stop_token& stopToken)
{
    if (auto written = writeEncoded(
            Platform::ImageCodec::encodePNG(image, Platform::ImageCodec::PNGCompression::fastest, stopToken), input);
        !written) {
        return written;
    }
    return TransformFileSupport::removeExistingFile(outputURL);
}

// The formats the planner has a path for.
bool hasPath(std::optional<Format> codec)
{
    return codec == Format::png || codec == Format::jpeg || codec == Format::heif || codec == Format::webp;
}

}  // namespace

// Runs `work` on a thread of its own, with a stop token that the caller's
// stop token also triggers; dropping the step before its result is taken
// stops it and waits for its end.
class ImageCompressionPlanner::ConcurrentStep {
public:
    ConcurrentStep(std::function<Result(std::stop_token)> work, std::stop_token callerStop)
        : thread_([this, work = std::move(work)](std::stop_token stop) { result_ = runCatching(work, stop); }),
          forwarding_(std::move(callerStop), StopThread{&thread_})
    {
    }

    // The step's result, once it has ended.
    Result result()
    {
        thread_.join();
        return result_;
    }

private:
    struct StopThread {
        std::jthread* thread;
        void operator()() const noexcept { thread->request_stop(); }
    };

    static Result runCatching(const std::function<Result(std::stop_token)>& work, std::stop_token stop)
    {
        try {
            return work(std::move(stop));
        } catch (const std::exception&) {
            return std::unexpected(Error::imageWriteFailed());
        }
    }

    Result result_;
    std::jthread thread_;
    std::stop_callback<StopThread> forwarding_;
};

ImageCompressionPlanner::ImageCompressionPlanner(ClipboardDropCompressionStrength strength,
                                                 const ExternalImageEncoderRunner& runner, Path temporaryFolder,
                                                 ProcessorReading readProcessors)
    : settings_(ClipboardDropCompressionStrengths::settings(strength)),
      runner_(runner),
      temporaryFolder_(std::move(temporaryFolder)),
      readProcessors_(std::move(readProcessors))
{
}

ImageCompressionPlanner::ImageCompressionPlanner(ClipboardDropCompressionStrength strength)
    : ImageCompressionPlanner(strength, ExternalImageEncoderRunner::shared(),
                              Platform::AppPaths::shared().temporaryDirectory())
{
}

std::string ImageCompressionPlanner::distanceArgument(double distance)
{
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, distance).ptr;
    std::string text(buffer, end);
    if (text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

int ImageCompressionPlanner::jpegQualityForDistance(double distance)
{
    if (distance <= 1.0) {
        return 90;
    }
    if (distance <= 1.5) {
        return 84;
    }
    return 79;
}

Result ImageCompressionPlanner::compress(const ShelfFile& source, const Path& outputURL,
                                         std::stop_token stopToken) const
{
    if (stopToken.stop_requested()) {
        return std::unexpected(Error::cancelled());
    }
    const Path& sourceURL = source.path;
    const ShelfFormat* format = source.format;
    if (!format || format->compressEngine != ShelfCompressEngine::imagePlanner || !hasPath(format->imageCodec)) {
        return std::unexpected(Error::unsupportedOperation());
    }
    const Format codec = *format->imageCodec;
    // Only absolute paths reach an encoder's arguments: a name can never be
    // taken for an option.
    std::error_code error;
    const Path output = fs::absolute(outputURL, error);
    if (error) {
        return fileFailure(outputURL, error);
    }

    // The encoders in this process stop at the external encoders' deadline as
    // those do, and their path then fails (a copy of the source); only the
    // caller's stop request is a cancellation.
    const EncoderDeadline deadline(stopToken, runner_.limits().deadline);
    const std::stop_token& encoderStop = deadline.token();
    // Read once: every split of this compression follows the same reading.
    const Platform::FreeProcessors::Reading processors = readProcessors_();

    // The header's pixel count is checked before any pixel is allocated.
    const auto bytes = TransformFileSupport::readImageSource(sourceURL);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    if (Platform::ImageCodec::isAnimated(*bytes)) {
        // Only a WebP keeps its frames through its encoder; the other paths
        // would keep the first alone.
        const auto header = Platform::ImageCodec::inspect(*bytes);
        if (!header || header->format != Platform::ImageCodec::Format::webp ||
            Text::lowercased(output.extension().string()) != ".webp") {
            return std::unexpected(Error::animationUnsupported());
        }
        const Result path = writeEncoded(animatedWebP(*bytes, settings_.webPQuality, encoderStop), output);
        if (auto settled = settlePath(path, sourceURL, output, stopToken, "animated WebP"); !settled) {
            return settled;
        }
        if (auto kept = TransformFileSupport::replaceWithOriginalIfOutputIsNotSmaller(sourceURL, output); !kept) {
            return kept;
        }
        return TransformFileSupport::replaceWithOriginalIfOutputDoesNotBeat(sourceURL, output, 0.95);
    }
    if (codec == Format::jpeg && !runner_.executableURL(ExternalImageEncoder::cjpegli)) {
        return compressJPEGInProcess(*bytes, sourceURL, output, stopToken, encoderStop, processors);
    }
    const auto header = Platform::ImageCodec::inspect(*bytes);
    if (!header) {
        return std::unexpected(Error::imageDecodeFailed());
    }
    const Path workingPath =
        fs::absolute(temporaryFolder_, error) / (std::string(workingFolderPrefix) + Text::makeUUID());
    if (error || !fs::create_directories(workingPath, error)) {
        return fileFailure(workingPath, error ? error : std::make_error_code(std::errc::file_exists));
    }
    const WorkingFolder workingFolder(workingPath);
    // Declared after the folder: a step still running there ends before it goes.
    const std::uint64_t pixels = std::uint64_t(header->width) * std::uint64_t(header->height);
    LosslessSource losslessSource{*bytes, header->format == Format::png,
                                  Platform::FreeProcessors::allowSecondLine(processors) || pixels <= startUpBoundPixels,
                                  nullptr};
    // The lossless step needs the source's bytes alone: where it likely
    // decides and processors are free for it, it runs while the source is
    // being decoded. Only a picture the decode will take gets that far: no
    // tool ever sees more pixels than the budget.
    if (codec == Format::png && losslessSource.isPNG && losslessSource.mayRunBeside &&
        pixels <= std::uint64_t(Platform::ImageCodec::defaultPixelBudget) &&
        PNGPaletteForecast::isFlat(bytes->size(), pixels)) {
        startLosslessStep(losslessSource, workingFolder.path(), encoderStop);
    }
    const auto image = Platform::ImageCodec::decodeInSRGB(*bytes);
    if (!image) {
        return std::unexpected(Error::imageDecodeFailed());
    }

    const Result path = runPath(*format, *image, losslessSource, output, workingFolder.path(), encoderStop);
    if (auto settled = settlePath(path, sourceURL, output, stopToken, format->typeIdentifier); !settled) {
        return settled;
    }
    if (codec == Format::png) {
        keepLosslessPNGIfSmaller(losslessSource, *image, output, workingFolder.path(), encoderStop);
        if (stopToken.stop_requested()) {
            return std::unexpected(Error::cancelled());
        }
    }
    if (auto kept = TransformFileSupport::replaceWithOriginalIfOutputIsNotSmaller(sourceURL, output); !kept) {
        return kept;
    }
    if (format->maxCompressedRatio < 1.0) {
        return TransformFileSupport::replaceWithOriginalIfOutputDoesNotBeat(sourceURL, output,
                                                                            format->maxCompressedRatio);
    }
    return {};
}

// The caller's cancellation passes on; a missing quantiser is the user's to
// know about, not a silent copy; any other failure of the path (an encoder
// stopped at the deadline included) leaves a copy of the source.
Result ImageCompressionPlanner::settlePath(const Result& path, const Path& sourceURL, const Path& outputURL,
                                           const std::stop_token& stopToken, std::string_view step) const
{
    if (stopToken.stop_requested()) {
        return std::unexpected(Error::cancelled());
    }
    if (!path) {
        if (path.error().code == Error::Code::externalImageToolUnavailable) {
            return path;
        }
        const Error& failure = path.error();
        Platform::SystemLog::write(
            "ImageCompressionPlanner: the " + std::string(step) + " path of " + sourceURL.filename().string() +
            " failed (" + failure.description() +
            (failure.code == Error::Code::processFailed ? " exit status " + std::to_string(failure.exitStatus)
                                                        : std::string()) +
            (failure.detail.empty() ? std::string() : " " + failure.detail) + "); the source's copy is kept");
        return TransformFileSupport::copyReplacingItem(sourceURL, outputURL);
    }
    return {};
}

// Without cjpegli, libjpeg-turbo in process at the quality that stands in
// for its distance. The source is decoded straight into the encoder (rows
// are encoded while later ones are still being decoded), so this path needs
// no work file and no working folder.
Result ImageCompressionPlanner::compressJPEGInProcess(const std::string& sourceBytes, const Path& sourceURL,
                                                      const Path& outputURL, const std::stop_token& stopToken,
                                                      const std::stop_token& encoderStop,
                                                      const Platform::FreeProcessors::Reading& processors) const
{
    const auto encoded =
        Platform::ImageCodec::recompressAsJPEG(sourceBytes, jpegQualityForDistance(settings_.jpegDistance),
                                               Platform::ImageCodec::defaultPixelBudget, encoderStop, processors);
    if (!encoded && encoded.error() == Platform::ImageCodec::RecompressionFailure::decodeFailed) {
        return std::unexpected(Error::imageDecodeFailed());
    }
    const Result path = encoded ? writeEncoded(*encoded, outputURL) : std::unexpected(Error::imageWriteFailed());
    if (auto settled = settlePath(path, sourceURL, outputURL, stopToken, "JPEG in process"); !settled) {
        return settled;
    }
    return TransformFileSupport::replaceWithOriginalIfOutputIsNotSmaller(sourceURL, outputURL);
}

Result ImageCompressionPlanner::runPath(const ShelfFormat& format, const Image& image, LosslessSource& losslessSource,
                                        const Path& outputURL, const Path& workingDirectory,
                                        const std::stop_token& stopToken) const
{
    switch (*format.imageCodec) {
    case Format::png: return compressPNG(image, losslessSource, outputURL, workingDirectory, stopToken);
    case Format::jpeg: return compressJPEG(image, outputURL, workingDirectory, stopToken);
    case Format::heif: return compressHEIC(image, format.typeIdentifier, outputURL);
    case Format::webp:
    default:  // compress() lets in no codec without a path
        return compressWebP(image, outputURL, stopToken);
    }
}

// pngquant to a palette, then oxipng (or optipng) losslessly in place; with
// neither optimiser installed, pngquant's output is the result. The encoders
// write in the working folder under short names of our own (they add
// temporary names of theirs beside their output), and their result reaches
// the output only once it is checked whole. pngquant reads the decoded
// pixels from a PNG stored without compression: it is read once, at once.
// When the palette is no smaller than the source, the lossless step on the
// source decides. For a source where that is likely (a flat picture whose
// PNG holds its pixels in a small share of their size: dithering it to a
// palette makes it busier and larger) that step has started before the
// decode where processors are free for it (see compress()), and is stopped
// once the palette turns out smaller. A flat source of smooth shades, where
// the palette loses for certain (PNGPaletteForecast), is not given to
// pngquant at all: the output holds the source until the lossless step
// decides. Elsewhere, without processors free, the lossless step runs after
// the palette's optimisation, never beside it.
Result ImageCompressionPlanner::compressPNG(const Image& image, LosslessSource& losslessSource, const Path& outputURL,
                                            const Path& workingDirectory, const std::stop_token& stopToken) const
{
    const Path input = workingDirectory / "pngquant-input.png";
    const Path encoded = workingDirectory / "pngquant-output.png";
    const std::uint64_t sourceSize = losslessSource.bytes.size();
    if (losslessSource.isPNG && !PNGPaletteForecast::paletteMayGain(sourceSize, image)) {
        if (!runner_.executableURL(ExternalImageEncoder::pngquant)) {
            // A missing quantiser is told as it would be once it ran.
            return std::unexpected(Error::externalImageToolUnavailable(
                std::string(ExternalImageEncoders::executableName(ExternalImageEncoder::pngquant))));
        }
        return writeEncoded(losslessSource.bytes, outputURL);
    }
    if (auto prepared = prepareEncoderInput(image, input, outputURL, stopToken); !prepared) {
        return prepared;
    }
    const auto quantised = runner_.run(ExternalImageEncoder::pngquant,
                                       {"--force", "--quality=0-" + std::to_string(settings_.pngQualityMax),
                                        "--speed=" + std::to_string(settings_.pngSpeed), "--strip", "--output",
                                        encoded.string(), "--", input.string()},
                                       successOnly, stopToken);
    if (!quantised) {
        return std::unexpected(quantised.error());
    }
    const auto quantisedSize = TransformFileSupport::fileByteCount(encoded);
    if (quantisedSize && std::uint64_t(*quantisedSize) < sourceSize) {
        losslessSource.step.reset();  // the palette is the result: its optimisation only makes it smaller
    } else {
        if (losslessSource.mayRunBeside) {
            startLosslessStep(losslessSource, workingDirectory, stopToken);
        }
        // The optimiser only chooses filters and deflate settings again for
        // the same palette and pixels: it takes a palette PNG nowhere near
        // half its size, so one at least twice the source's stays above it
        // and the lossless step decides without it.
        if (quantisedSize && std::uint64_t(*quantisedSize) >= paletteBeyondReach * sourceSize) {
            return placeCheckedOutput(encoded, EncoderOutputCheck::Format::png, outputURL);
        }
    }
    if (auto optimised = optimisePNGLosslessly(encoded, stopToken); !optimised) {
        return optimised;
    }
    return placeCheckedOutput(encoded, EncoderOutputCheck::Format::png, outputURL);
}

// The source through the lossless step on a thread of its own, into
// lossless.png in the working folder; nothing when it is already running.
void ImageCompressionPlanner::startLosslessStep(LosslessSource& losslessSource, const Path& workingDirectory,
                                                const std::stop_token& stopToken) const
{
    if (losslessSource.step) {
        return;
    }
    const Path lossless = workingDirectory / "lossless.png";
    losslessSource.step = std::make_unique<ConcurrentStep>(
        [this, &losslessSource, lossless](std::stop_token stop) {
            return optimiseSourceLosslessly(losslessSource.bytes, lossless, stop);
        },
        stopToken);
}

// oxipng, or else optipng, rewriting the PNG in place; nothing to do with neither.
Result ImageCompressionPlanner::optimisePNGLosslessly(const Path& png, const std::stop_token& stopToken) const
{
    if (runner_.executableURL(ExternalImageEncoder::oxipng)) {
        return ignoringOutput(runner_.run(ExternalImageEncoder::oxipng, {"-o", "2", "--strip", "safe", png.string()},
                                          successOnly, stopToken));
    }
    if (runner_.executableURL(ExternalImageEncoder::optipng)) {
        return ignoringOutput(
            runner_.run(ExternalImageEncoder::optipng, {"-o2", "-strip", "all", png.string()}, successOnly, stopToken));
    }
    return {};
}

// The source's own bytes, optimised in place as a copy in the working folder.
Result ImageCompressionPlanner::optimiseSourceLosslessly(const std::string& sourceBytes, const Path& lossless,
                                                         const std::stop_token& stopToken) const
{
    if (auto written = writeEncoded(sourceBytes, lossless); !written) {
        return written;
    }
    return optimisePNGLosslessly(lossless, stopToken);
}

// When the palette does not gain, the source itself through the lossless
// step: its result replaces the output when it is strictly smaller than the
// source and shows exactly the source's pixels, decoded into sRGB as the
// source was. Otherwise the output is left as it is (and a lossless step
// started early is stopped).
void ImageCompressionPlanner::keepLosslessPNGIfSmaller(LosslessSource& losslessSource,
                                                       const Platform::ImageCodec::Image& sourceImage,
                                                       const Path& outputURL, const Path& workingDirectory,
                                                       const std::stop_token& stopToken) const
{
    const std::string& sourceBytes = losslessSource.bytes;
    std::error_code error;
    const auto outputSize = fs::file_size(outputURL, error);
    if (!error && outputSize < sourceBytes.size()) {
        losslessSource.step.reset();
        return;
    }
    const Path lossless = workingDirectory / "lossless.png";
    const Result optimised = losslessSource.step ? losslessSource.step->result()
                                                 : optimiseSourceLosslessly(sourceBytes, lossless, stopToken);
    if (!optimised || stopToken.stop_requested()) {
        return;
    }
    const auto bytes = Platform::AtomicFile::read(lossless, Platform::AtomicFile::Links::notFollowed);
    if (!bytes || bytes->size() >= sourceBytes.size()) {
        return;
    }
    const auto image = Platform::ImageCodec::decodeInSRGB(*bytes);
    if (!image || image->width != sourceImage.width || image->height != sourceImage.height ||
        image->rgba != sourceImage.rgba) {
        return;
    }
    (void)placeCheckedOutput(lossless, EncoderOutputCheck::Format::png, outputURL);
}

// cjpegli, reading the decoded pixels from a PNG stored without compression
// (without cjpegli the path is compressJPEGInProcess).
Result ImageCompressionPlanner::compressJPEG(const Image& image, const Path& outputURL, const Path& workingDirectory,
                                             const std::stop_token& stopToken) const
{
    const Path input = workingDirectory / "cjpegli-input.png";
    const Path encoded = workingDirectory / "cjpegli-output.jpg";
    if (auto prepared = prepareEncoderInput(image, input, outputURL, stopToken); !prepared) {
        return prepared;
    }
    const Result run = ignoringOutput(
        runner_.run(ExternalImageEncoder::cjpegli,
                    {input.string(), encoded.string(), "--distance=" + distanceArgument(settings_.jpegDistance),
                     "--chroma_subsampling=420", "--progressive_level=2"},
                    successOnly, stopToken));
    if (!run) {
        return run;
    }
    return placeCheckedOutput(encoded, EncoderOutputCheck::Format::jpeg, outputURL);
}

Result ImageCompressionPlanner::compressHEIC(const Image& image, std::string_view typeIdentifier,
                                             const Path& outputURL) const
{
    if (!Platform::ImageCodec::canEncodeHEIC()) {
        return std::unexpected(Error::unsupportedImageEncoder(std::string(typeIdentifier)));
    }
    if (auto removed = TransformFileSupport::removeExistingFile(outputURL); !removed) {
        return removed;
    }
    const int quality = int(std::lround(settings_.heicQuality * 100));
    return writeEncoded(Platform::ImageCodec::encodeHEIC(image, quality), outputURL);
}

Result ImageCompressionPlanner::compressWebP(const Image& image, const Path& outputURL,
                                             const std::stop_token& stopToken) const
{
    const auto visualClass = ImageClassifier::classify(image);
    if (auto removed = TransformFileSupport::removeExistingFile(outputURL); !removed) {
        return removed;
    }
    if (visualClass == ImageClassifier::VisualClass::graphic) {
        return WebPImageEncoder::writeLossless(image, outputURL, settings_.webPQuality, stopToken);
    }
    return WebPImageEncoder::write(image, outputURL, settings_.webPQuality, stopToken);
}
