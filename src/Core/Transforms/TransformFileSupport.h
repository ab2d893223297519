#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "Core/Transforms/ClipboardDropTransformError.h"

// The file operations every transform engine shares: sizes, replacing the
// output, and the keep-original rules of compression. The engines include this
// unit, never their dispatcher; ClipboardDropTransformService offers the same
// operations as its own static members.
namespace TransformFileSupport {

using Path = std::filesystem::path;
using Result = std::expected<void, ClipboardDropTransformError>;

// The size of the item at the path (a link's own); none when it cannot be read.
std::optional<std::int64_t> fileByteCount(const Path& url);
// Removes whatever lies at the path (a folder with its contents); nothing there is no error.
Result removeExistingFile(const Path& url);
// An engine's first step: cancelled when a stop was requested, else whatever
// lies at the output path removed.
Result prepareOutput(const Path& outputURL, const std::stop_token& stopToken);
// Replaces the destination by a copy of the source item. The destination's
// folder must exist: it is never created.
Result copyReplacingItem(const Path& from, const Path& to);

// The most of an image a transform reads: the whole file is held in memory
// while its pixels are decoded, and no image within the decoders' pixel
// budget needs more.
inline constexpr std::int64_t maxImageSourceBytes = std::int64_t(512) << 20;

// The whole regular file at the path (a link is followed), for a decoder
// that takes its bytes in memory. A file above maxBytes is refused before
// anything is read (sourceTooLarge, also when it grows while it is read);
// one that cannot be read is imageDecodeFailed, and memory that cannot be
// had for it outOfMemory.
std::expected<std::string, ClipboardDropTransformError> readImageSource(const Path& url,
                                                                        std::int64_t maxBytes = maxImageSourceBytes);

// Keep-original rules of compression.
bool outputIsSmallerThanSource(const Path& sourceURL, const Path& outputURL);
Result replaceWithOriginalIfOutputIsNotSmaller(const Path& sourceURL, const Path& outputURL);
// Keeps the output only when it is below maxOutputRatio of the source's size.
Result replaceWithOriginalIfOutputDoesNotBeat(const Path& sourceURL, const Path& outputURL, double maxOutputRatio);

}  // namespace TransformFileSupport
