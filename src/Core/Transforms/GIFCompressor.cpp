#include "Core/Transforms/GIFCompressor.h"

#include <system_error>

#include "Core/Support/FileErrors.h"
#include "Core/Transforms/EncoderOutputCheck.h"
#include "Core/Transforms/TransformFileSupport.h"
#include "Platform/ImageCodec/GifFrameReader.h"

namespace fs = std::filesystem;

namespace GIFCompressor {

namespace {

using Error = ClipboardDropTransformError;

}  // namespace

std::vector<std::string> arguments(const Path& sourceURL, const Path& outputURL,
                                   ClipboardDropCompressionStrength strength)
{
    const auto& settings = ClipboardDropCompressionStrengths::settings(strength);
    std::vector<std::string> vector{
        "-O3", "--no-comments", "--no-names", "--no-extensions", "--colors", std::to_string(settings.gifColors)};
    if (settings.gifLossy > 0) {
        vector.push_back("--lossy=" + std::to_string(settings.gifLossy));
    }
    vector.insert(vector.end(), {sourceURL.string(), "--output", outputURL.string()});
    return vector;
}

Result compress(const Path& sourceURL, const Path& outputURL, ClipboardDropCompressionStrength strength,
                std::stop_token stopToken, const ExternalImageEncoderRunner& runner)
{
    if (auto prepared = TransformFileSupport::prepareOutput(outputURL, stopToken); !prepared) {
        return prepared;
    }
    // gifsicle takes a GIF's word for its canvas and allocates it whole:
    // what our own reader finds beyond the budget never reaches it, nor what
    // is no GIF at all (an empty file, another format under a GIF's name),
    // which the user is told is an unreadable picture.
    const auto bytes = TransformFileSupport::readImageSource(sourceURL);
    if (!bytes && bytes.error().code != Error::Code::imageDecodeFailed) {
        return std::unexpected(bytes.error());  // too large to read, or no memory for it
    }
    if (bytes) {
        const auto survey = Platform::ImageCodec::GifFrameReader::survey(
            *bytes, Platform::ImageCodec::GifFrameReader::FrameData::skipped, Platform::ImageCodec::defaultPixelBudget,
            frameTotalBudget);
        if (!survey || !survey->withinBudget) {
            return std::unexpected(Error::imageDecodeFailed());
        }
    }
    // Absolute paths only: a file name can never be taken for an option.
    std::error_code error;
    const Path source = fs::absolute(sourceURL, error);
    const Path output = error ? Path() : fs::absolute(outputURL, error);
    if (error) {
        return std::unexpected(Error::platformFailure(FileErrors::description(sourceURL, error)));
    }
    const auto run =
        runner.run(ExternalImageEncoder::gifsicle, arguments(source, output, strength), {0}, std::move(stopToken));
    if (!run) {
        return std::unexpected(run.error());
    }
    // gifsicle can exit 0 after a short write (a full disk): only a GIF whose
    // every frame decodes and whose trailer is there is a result.
    if (!fs::exists(fs::symlink_status(output, error)) ||
        !EncoderOutputCheck::isWhole(output, EncoderOutputCheck::Format::gif)) {
        return std::unexpected(Error::imageWriteFailed());
    }
    return {};
}

Result compress(const Path& sourceURL, const Path& outputURL, ClipboardDropCompressionStrength strength,
                std::stop_token stopToken)
{
    return compress(sourceURL, outputURL, strength, std::move(stopToken), ExternalImageEncoderRunner::shared());
}

}  // namespace GIFCompressor
