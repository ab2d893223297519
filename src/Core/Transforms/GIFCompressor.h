#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "Core/Transforms/ClipboardDropTransformError.h"
#include "Core/Transforms/ClipboardDropTransformOperation.h"
#include "Core/Transforms/ExternalImageEncoderRunner.h"
#include "Platform/ImageCodec.h"

// Compresses a GIF, still or animated, with gifsicle: the highest
// optimisation level, a colour limit and, above light, lossy compression.
// Its failures reach the caller; whether a result that is not smaller gives
// way to the source is the transform service's rule.
namespace GIFCompressor {

using Path = std::filesystem::path;
using Result = std::expected<void, ClipboardDropTransformError>;

// The pixels of all frames together that a GIF may hold to be compressed.
// gifsicle's memory follows the canvas, each bound by the pixel budget, and
// its time the frames: ten budgets' worth of frames take it about half a
// minute, and a long animation at full screen size stays within them.
inline constexpr std::int64_t frameTotalBudget = 10 * Platform::ImageCodec::defaultPixelBudget;

// gifsicle's argument vector: nine entries at light, ten with "--lossy=".
std::vector<std::string> arguments(const Path& sourceURL, const Path& outputURL,
                                   ClipboardDropCompressionStrength strength);

// Replaces the output with gifsicle's result. A GIF whose canvas or a frame
// is above the pixel budget, or whose frames together pass frameTotalBudget,
// is refused (imageDecodeFailed) before gifsicle starts; a result whose
// frames do not all decode, or that lacks its trailer, is imageWriteFailed.
Result compress(const Path& sourceURL, const Path& outputURL, ClipboardDropCompressionStrength strength,
                std::stop_token stopToken, const ExternalImageEncoderRunner& runner);
// The same with the shared runner.
Result compress(const Path& sourceURL, const Path& outputURL, ClipboardDropCompressionStrength strength,
                std::stop_token stopToken);

}  // namespace GIFCompressor
