#include "Core/Transforms/VideoTranscoder.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Core/Transforms/ShelfFormatTable.h"
#include "Core/Transforms/TransformFileSupport.h"
#include "Core/Support/FileNames.h"
#include "Core/Support/Text.h"
#include "Platform/SystemLog.h"

namespace VideoTranscoder {

namespace {

using Platform::Media::MovieFileType;

constexpr std::int64_t audioBitrate = 96000;
// The AAC encoder takes no rate above 96 kHz, and above 48 kHz the bits buy nothing audible.
constexpr int highestSampleRate = 48000;
constexpr int lowestSampleRate = 8000;

// Halves away from zero.
std::int64_t rounded(double value) { return std::llround(value); }

}  // namespace

int evenDimension(std::int64_t value)
{
    if (value < 3) {
        return 2;
    }
    return int(value % 2 == 1 ? value + 1 : value);
}

double normalizedFrameRate(double rate)
{
    if (!std::isfinite(rate) || rate <= 0) {
        return 30;
    }
    return std::clamp(rate, 12.0, 30.0);
}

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

std::int64_t maximumRateUnder(std::int64_t ceiling, double duration)
{
    using Settings = Platform::Media::VideoEncodeSettings;
    const double bufferSeconds = Settings{}.bufferSeconds;
    const double seconds = std::isfinite(duration) && duration > 0 ? duration : bufferSeconds;
    return std::int64_t(std::floor(double(ceiling) * seconds /
                                   (seconds + Settings::bufferStartFullness * bufferSeconds)));
}

MovieFileType videoFileType(std::string_view extension)
{
    const ShelfFormat* format = ShelfFormatTable::find(Text::lowercased(extension));
    return format && format->container ? *format->container : MovieFileType::mpeg4;
}

Platform::Media::AudioEncodeSettings audioOutputSettings(const Platform::Media::MovieFacts::Audio& track)
{
    if (track.channels <= 0 && track.sampleRate <= 0) {
        return {2, 44100, audioBitrate};
    }
    const int channels = track.channels <= 0 ? 1 : std::min(track.channels, 2);
    const int sampleRate = track.sampleRate <= 0 ? 44100 : std::clamp(track.sampleRate, lowestSampleRate,
                                                                        highestSampleRate);
    return {channels, sampleRate, audioBitrate};
}

std::optional<Platform::Media::TranscodeSettings> transcodeSettings(const Platform::Media::MovieFacts& facts,
                                                                    double scale, double bitrateMultiplier,
                                                                    const Path& outputURL)
{
    const double width = std::abs(double(facts.displaySize.width));
    const double height = std::abs(double(facts.displaySize.height));
    if (!(width > 0) || !(height > 0)) {
        return std::nullopt;
    }
    const PixelSize sourceSize{evenDimension(rounded(width)), evenDimension(rounded(height))};
    const PixelSize targetSize{evenDimension(rounded(width * scale)), evenDimension(rounded(height * scale))};
    const double frameRate = normalizedFrameRate(facts.nominalFrameRate);
    const int wholeFrameRate = int(std::max<std::int64_t>(1, rounded(frameRate)));

    Platform::Media::TranscodeSettings settings;
    settings.fileType = videoFileType(FileNames::splitExtension(outputURL.filename().string()).extension);
    settings.video.size = targetSize;
    const std::int64_t ceiling = targetVideoBitrate(facts.dataRate, sourceSize, targetSize, frameRate,
                                                    bitrateMultiplier);
    settings.video.bitrate = maximumRateUnder(ceiling, facts.duration);
    settings.video.rateFactor = qualityRateFactor;
    settings.video.frameRate = wholeFrameRate;
    settings.video.keyFrameInterval = std::max(30, 2 * wholeFrameRate);
    settings.video.highProfile = true;
    if (facts.audio) {
        settings.audio = audioOutputSettings(*facts.audio);
    }
    return settings;
}

Result transcodeVideo(const Path& sourceURL, const Path& outputURL, double scale, double bitrateMultiplier,
                      std::stop_token stopToken)
{
    return transcodeVideoAs(sourceURL, outputURL, scale, bitrateMultiplier, {}, std::move(stopToken));
}

Result transcodeVideoAs(const Path& sourceURL, const Path& outputURL, double scale, double bitrateMultiplier,
                        const OutputFormat& format, std::stop_token stopToken)
{
    if (stopToken.stop_requested()) {
        return std::unexpected(ClipboardDropTransformError::cancelled());
    }
    const auto facts = Platform::Media::movieFacts(sourceURL);
    if (!facts || !(facts->duration > 0)) {
        return std::unexpected(ClipboardDropTransformError::videoExportUnavailable());
    }
    auto settings = transcodeSettings(*facts, scale, bitrateMultiplier, outputURL);
    if (!settings) {
        return std::unexpected(ClipboardDropTransformError::videoExportUnavailable());
    }
    settings->fileType = format.fileType.value_or(settings->fileType);
    settings->indexInFront = format.indexInFront;
    if (auto removed = TransformFileSupport::removeExistingFile(outputURL); !removed) {
        return removed;
    }
    return transcodeOutcome(Platform::Media::transcodeMovie(sourceURL, outputURL, *settings, std::move(stopToken)),
                            sourceURL);
}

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
