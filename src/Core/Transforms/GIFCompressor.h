#pragma once

#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "Core/Transforms/ClipboardDropTransformOperation.h"
#include "Core/Transforms/ClipboardDropTransformError.h"
#include "Core/Transforms/ExternalImageEncoderRunner.h"

// Compresses a GIF, still or animated, with gifsicle: the highest
// optimisation level, a colour limit and, above light, lossy compression.
// Its failures reach the caller; whether a result that is not smaller gives
// way to the source is the transform service's rule.
namespace GIFCompressor {

using Path = std::filesystem::path;
using Result = std::expected<void, ClipboardDropTransformError>;

// gifsicle's argument vector: nine entries at light, ten with "--lossy=".
std::vector<std::string> arguments(const Path& sourceURL, const Path& outputURL,
                                   ClipboardDropCompressionStrength strength);

// Replaces the output with gifsicle's result.
Result compress(const Path& sourceURL, const Path& outputURL, ClipboardDropCompressionStrength strength,
                std::stop_token stopToken, const ExternalImageEncoderRunner& runner);
// The same with the shared runner.
Result compress(const Path& sourceURL, const Path& outputURL, ClipboardDropCompressionStrength strength,
                std::stop_token stopToken);

}  // namespace GIFCompressor
