/*
 * Derives video transcode settings from a source's facts and a short look at its pictures, then
 * drives the Platform::Media transcoder. transcodeVideoAs reads the movie's facts and samples up
 * to eight frame pairs to judge whether the pictures look like a screen recording or camera
 * footage. From that, the source, the scale and the multiplier it builds the output size, frame
 * rate, key-frame spacing and capped bit rate. A screen recording is first encoded on the quality
 * factor alone and kept if its picture data fit the computed ceiling; otherwise, and for every
 * camera source, it is encoded with the capped bit rate. transcodeOutcome maps each transcoder
 * result to success, cancelled or videoExportUnavailable.
 */
#include "Core/Transforms/VideoTranscoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>

#include "Core/Support/FileNames.h"
#include "Core/Support/Text.h"
#include "Core/Transforms/ShelfFormatTable.h"
#include "Core/Transforms/TransformFileSupport.h"
#include "Platform/SystemLog.h"
#include "Platform/VideoFrameSource.h"

namespace VideoTranscoder {

namespace {

using Platform::Media::MovieFileType;

// Every AAC output gets 96 kb/s, whatever the source's channels or rate.
constexpr std::int64_t audioBitrate = 96000;
// The AAC encoder takes no rate above 96 kHz, and above 48 kHz the bits buy nothing audible.
constexpr int highestSampleRate = 48000;
// The lowest sample rate passed on; a lower source rate is raised to it.
constexpr int lowestSampleRate = 8000;

// Halves away from zero.
std::int64_t rounded(double value)
{
    return std::llround(value);
}

// The pictures measured for their content: no larger than 1080p, so that
// grain is not averaged away by scaling.
constexpr int contentSampleBoxSide = 1920;
// Up to eight frame pairs, spread over at most the first two seconds.
constexpr int contentSamplePairs = 8;
constexpr double contentSampleSeconds = 2.0;
// A pixel changes when a channel moves by more than this; a channel of a
// flat pixel is within this of its neighbours'.
constexpr int changeThreshold = 6;
// Zero: a flat pixel must match its right and lower neighbours exactly in R, G and B.
constexpr int flatTolerance = 0;

// Running totals over all sampled pairs; the shares are taken only at the end, so every counted
// pixel weighs the same.
struct ContentCounts {
    std::int64_t pixels = 0;
    std::int64_t changed = 0;
    std::int64_t flat = 0;
};

// Compares R, G and B only; alpha is ignored.
bool within(const std::uint8_t* a, const std::uint8_t* b, int tolerance)
{
    return std::abs(a[0] - b[0]) <= tolerance && std::abs(a[1] - b[1]) <= tolerance &&
           std::abs(a[2] - b[2]) <= tolerance;
}

// Expects both images to share first's width and height, which the caller checks. The last row and
// column are skipped so each pixel has a right and a lower neighbour for the flatness test; a 3 ×
// 3 image counts 4 pixels. Rows are stepped at width × 4 bytes.
void countPair(const Platform::ImageCodec::Image& first, const Platform::ImageCodec::Image& second,
               ContentCounts& counts)
{
    const std::size_t row = std::size_t(first.width) * 4;
    for (int y = 0; y + 1 < first.height; ++y) {
        const std::uint8_t* pixel = first.rgba.data() + std::size_t(y) * row;
        const std::uint8_t* next = second.rgba.data() + std::size_t(y) * row;
        for (int x = 0; x + 1 < first.width; ++x, pixel += 4, next += 4) {
            counts.pixels += 1;
            counts.changed += within(pixel, next, changeThreshold) ? 0 : 1;
            // The bool adds as 0 or 1.
            counts.flat += within(pixel, pixel + 4, flatTolerance) && within(pixel, pixel + row, flatTolerance);
        }
    }
}

// The output's pictures took no more than the ceiling over the source's duration.
bool withinCeiling(const Path& outputURL, std::int64_t ceiling, double duration)
{
    // An unreadable output, or a zero rate or duration, counts as over the ceiling. Example:
    // 800,000 over 12 s passes a 1,000,000 ceiling on a 10 s source, since 9.6 M ≤ 10 M.
    const auto written = Platform::Media::movieFacts(outputURL);
    return written && written->dataRate > 0 && written->duration > 0 &&
           written->dataRate * written->duration <= double(ceiling) * duration;
}

}  // namespace

// Rounds up to even with a floor of 2: 1 and 2 give 2, 5 gives 6, 6 stays 6.
int evenDimension(std::int64_t value)
{
    if (value < 3) {
        return 2;
    }
    return int(value % 2 == 1 ? value + 1 : value);
}

// Non-finite or non-positive rates become 30; others are clamped to 12–30, so 60 becomes 30 and 8
// becomes 12.
double normalizedFrameRate(double rate)
{
    if (!std::isfinite(rate) || rate <= 0) {
        return 30;
    }
    return std::clamp(rate, 12.0, 30.0);
}

// The cap is 0.075 per target pixel per frame, and it is also the estimate when no source rate is
// known. A known source rate is scaled by the ratio of pixel counts, times the multiplier, and
// limited to the cap. The result is raised to a floor of 180,000 below 640 × 360 or 280,000
// otherwise, and the floor wins over the cap. Example: 1280 × 720 at 30 fps caps at 2,073,600; a
// 1920 × 1080 source at 6,000,000 estimates 2,666,667, so multiplier 1 gives the cap.
std::int64_t targetVideoBitrate(double sourceBitrate, PixelSize sourceSize, PixelSize targetSize, double frameRate,
                                double multiplier)
{
    const double targetPixels = std::max(1.0, double(targetSize.width) * targetSize.height);
    const double cap = targetPixels * frameRate * 0.075;
    const double sourcePixels = std::max(1.0, double(sourceSize.width) * sourceSize.height);
    const double estimate = sourceBitrate > 0 ? targetPixels / sourcePixels * sourceBitrate : cap;
    const double desired = estimate * multiplier;
    const double floor = targetPixels < 640.0 * 360.0 ? 180000 : 280000;
    return rounded(std::max(floor, std::min(desired, cap)));
}

// Lowers the ceiling so that rate × (seconds + bufferStartFullness × bufferSeconds) ≤ ceiling ×
// seconds; without a usable duration, one buffer length stands in for it. If the start fullness
// times the buffer were 1 s, a 1,000,000 ceiling over 10 s would give floor(10,000,000 / 11) =
// 909,090.
std::int64_t maximumRateUnder(std::int64_t ceiling, double duration)
{
    using Settings = Platform::Media::VideoEncodeSettings;
    const double bufferSeconds = Settings{}.bufferSeconds;
    const double seconds = std::isfinite(duration) && duration > 0 ? duration : bufferSeconds;
    return std::int64_t(
        std::floor(double(ceiling) * seconds / (seconds + Settings::bufferStartFullness * bufferSeconds)));
}

// The extension is looked up lowercased in the shelf table; an unknown extension, or a format
// without a container, gives MPEG-4.
MovieFileType videoFileType(std::string_view extension)
{
    const ShelfFormat* format = ShelfFormatTable::find(Text::lowercased(extension));
    return format && format->container ? *format->container : MovieFileType::mpeg4;
}

// With neither channels nor rate known, the output is stereo at 44.1 kHz. Otherwise each unknown
// value defaults on its own (mono, 44.1 kHz), and known ones are limited to two channels and 8–48
// kHz, so 6 channels at 96 kHz become 2 at 48 kHz.
Platform::Media::AudioEncodeSettings audioOutputSettings(const Platform::Media::MovieFacts::Audio& track)
{
    if (track.channels <= 0 && track.sampleRate <= 0) {
        return {2, 44100, audioBitrate};
    }
    const int channels = track.channels <= 0 ? 1 : std::min(track.channels, 2);
    const int sampleRate =
        track.sampleRate <= 0 ? 44100 : std::clamp(track.sampleRate, lowestSampleRate, highestSampleRate);
    return {channels, sampleRate, audioBitrate};
}

std::optional<PictureContent> samplePictureContent(const Path& sourceURL, double frameRate)
{
    const auto frames = Platform::Media::openVideoFrameSource(sourceURL, contentSampleBoxSide);
    if (frames == nullptr) {
        return std::nullopt;
    }
    using Microseconds = std::chrono::microseconds;
    // step is one frame at the normalized rate, so each pair compares a frame with the frame after
    // it.
    const double step = 1.0 / normalizedFrameRate(frameRate);
    const double duration = double(frames->duration().count()) / 1e6;
    // span leaves room for the last pair's second frame. A source shorter than one step gives a
    // negative span, clamped to 0 below, so every pair then starts at 0. Example: 30 fps over 10 s
    // spans 2 s, and pairs start at 0, 0.25 … 1.75 s.
    const double span = std::min(contentSampleSeconds, duration - step);
    ContentCounts counts;
    for (int pair = 0; pair < contentSamplePairs; ++pair) {
        const double start = std::max(0.0, span) * pair / contentSamplePairs;
        const auto first = frames->frameAt(Microseconds(rounded(start * 1e6)));
        const auto second = frames->frameAt(Microseconds(rounded((start + step) * 1e6)));
        if (!first || !second) {
            // A frame the source cannot give ends sampling; the pairs already counted still
            // decide.
            break;
        }
        // A pair whose two frames differ in size is skipped, not compared.
        if (first->width == second->width && first->height == second->height) {
            countPair(*first, *second, counts);
        }
    }
    // With no pixel counted, as for frames one pixel wide or high, there is no verdict, and the
    // caller then treats the source as camera.
    if (counts.pixels == 0) {
        return std::nullopt;
    }
    return PictureContent{double(counts.changed) / double(counts.pixels), double(counts.flat) / double(counts.pixels)};
}

// Screen: under 5 % of pixels change between neighbouring frames and over 60 % are flat.
bool looksLikeScreen(const PictureContent& content)
{
    return content.changedShare < 0.05 && content.flatShare > 0.6;
}

// A key frame every 10 s of frames for a screen and every 2 s for camera, never closer than 30
// frames: camera at 12 fps gives 30, screen at 30 fps gives 300.
int keyFrameInterval(int wholeFrameRate, PictureKind kind)
{
    return std::max(30, (kind == PictureKind::screen ? 10 : 2) * wholeFrameRate);
}

// Uses absolute display dimensions, and evens the source size the same way as the target, so the
// pixel ratio matches the encoded output.
std::int64_t videoCeiling(const Platform::Media::MovieFacts& facts, double scale, double bitrateMultiplier)
{
    const double width = std::abs(double(facts.displaySize.width));
    const double height = std::abs(double(facts.displaySize.height));
    const PixelSize sourceSize{evenDimension(rounded(width)), evenDimension(rounded(height))};
    const PixelSize targetSize{evenDimension(rounded(width * scale)), evenDimension(rounded(height * scale))};
    return targetVideoBitrate(facts.dataRate, sourceSize, targetSize, normalizedFrameRate(facts.nominalFrameRate),
                              bitrateMultiplier);
}

std::optional<Platform::Media::TranscodeSettings> transcodeSettings(const Platform::Media::MovieFacts& facts,
                                                                    double scale, double bitrateMultiplier,
                                                                    const Path& outputURL, PictureKind kind)
{
    const double width = std::abs(double(facts.displaySize.width));
    const double height = std::abs(double(facts.displaySize.height));
    // The negated comparisons also refuse NaN.
    if (!(width > 0) || !(height > 0)) {
        return std::nullopt;
    }
    const PixelSize targetSize{evenDimension(rounded(width * scale)), evenDimension(rounded(height * scale))};
    const double frameRate = normalizedFrameRate(facts.nominalFrameRate);
    // The frame rate rounded to a whole number, at least 1; after normalizedFrameRate it lies
    // within 12–30.
    const int wholeFrameRate = int(std::max<std::int64_t>(1, rounded(frameRate)));

    Platform::Media::TranscodeSettings settings;
    // The container comes from the output's extension here; transcodeVideoAs may override it with
    // the requested format.
    settings.fileType = videoFileType(FileNames::splitExtension(outputURL.filename().string()).extension);
    settings.video.size = targetSize;
    // The bit rate is the ceiling lowered by maximumRateUnder.
    settings.video.bitrate = maximumRateUnder(videoCeiling(facts, scale, bitrateMultiplier), facts.duration);
    settings.video.rateFactor = qualityRateFactor;
    settings.video.frameRate = wholeFrameRate;
    settings.video.keyFrameInterval = keyFrameInterval(wholeFrameRate, kind);
    settings.video.highProfile = true;
    settings.video.screenContent = kind == PictureKind::screen;
    // Audio settings are filled only when the source has an audio track.
    if (facts.audio) {
        settings.audio = audioOutputSettings(*facts.audio);
    }
    return settings;
}

// The container comes from the output's shelf format, or MPEG-4 when that names none; the other
// OutputFormat fields keep their defaults.
Result transcodeVideo(const ShelfFile& source, const ShelfFile& output, double scale, double bitrateMultiplier,
                      std::stop_token stopToken)
{
    const OutputFormat format{output.format && output.format->container ? *output.format->container
                                                                        : MovieFileType::mpeg4};
    return transcodeVideoAs(source.path, output.path, scale, bitrateMultiplier, format, std::move(stopToken));
}

Result transcodeVideoAs(const Path& sourceURL, const Path& outputURL, double scale, double bitrateMultiplier,
                        const OutputFormat& format, std::stop_token stopToken)
{
    // Checked before probing and again after sampling, because sampling decodes frames first.
    if (stopToken.stop_requested()) {
        return std::unexpected(ClipboardDropTransformError::cancelled());
    }
    const auto facts = Platform::Media::movieFacts(sourceURL);
    // A zero, negative or NaN duration refuses the export.
    if (!facts || !(facts->duration > 0)) {
        return std::unexpected(ClipboardDropTransformError::videoExportUnavailable());
    }
    const auto content = samplePictureContent(sourceURL, facts->nominalFrameRate);
    // When sampling gives no verdict, the source counts as camera.
    const PictureKind kind = content && looksLikeScreen(*content) ? PictureKind::screen : PictureKind::camera;
    if (stopToken.stop_requested()) {
        return std::unexpected(ClipboardDropTransformError::cancelled());
    }
    auto settings = transcodeSettings(*facts, scale, bitrateMultiplier, outputURL, kind);
    if (!settings) {
        return std::unexpected(ClipboardDropTransformError::videoExportUnavailable());
    }
    // An unset fileType in the requested format keeps the choice made from the extension.
    settings->fileType = format.fileType.value_or(settings->fileType);
    settings->indexInFront = format.indexInFront;
    // The output is cleared only after every check has passed, so a refused transcode leaves the
    // path as it was.
    if (auto removed = TransformFileSupport::removeExistingFile(outputURL); !removed) {
        return removed;
    }
    if (kind == PictureKind::screen) {
        // A buffer of a second or so starves a screen's key frames and
        // scrolls, which the quiet pictures around them would pay for.
        auto qualityAlone = *settings;
        // The first pass carries no bit rate, only the rate factor; its result is kept when it
        // fits the ceiling.
        qualityAlone.video.bitrate = 0;
        auto first =
            transcodeOutcome(Platform::Media::transcodeMovie(sourceURL, outputURL, qualityAlone, stopToken), sourceURL);
        // A failed or cancelled first pass is returned as is; a success over the ceiling is
        // deleted and the capped encode runs.
        if (!first || withinCeiling(outputURL, videoCeiling(*facts, scale, bitrateMultiplier), facts->duration)) {
            return first;
        }
        if (auto removed = TransformFileSupport::removeExistingFile(outputURL); !removed) {
            return removed;
        }
    }
    // Camera sources, and screens over their ceiling, are encoded with the capped bit rate.
    return transcodeOutcome(Platform::Media::transcodeMovie(sourceURL, outputURL, *settings, std::move(stopToken)),
                            sourceURL);
}

// Only cancellation is told apart; any other failure is logged with the source path and the
// transcoder's detail, then reported as videoExportUnavailable.
Result transcodeOutcome(const Platform::Media::TranscodeResult& transcoded, const Path& sourceURL)
{
    if (transcoded) {
        return {};
    }
    if (transcoded.error().kind == Platform::Media::TranscodeFailure::Kind::cancelled) {
        return std::unexpected(ClipboardDropTransformError::cancelled());
    }
    Platform::SystemLog::write("VideoTranscoder: transcoding " + sourceURL.string() +
                               " failed: " + transcoded.error().detail);
    return std::unexpected(ClipboardDropTransformError::videoExportUnavailable());
}

}  // namespace VideoTranscoder
