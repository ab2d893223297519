#pragma once

#include <cstdint>
#include <string>

// How a shelf transform failed. The shelf shows description() to the user,
// except for `cancelled`, which ends a transform silently.
struct ClipboardDropTransformError {
    enum class Code {
        unsupportedImageEncoder,       // detail: the image type identifier
        externalImageToolUnavailable,  // detail: the executable's name
        processFailed,                 // exitStatus: the encoder's exit status
        unsupportedOperation,
        imageDecodeFailed,
        imageWriteFailed,
        videoExportUnavailable,
        sourceTooLarge,  // detail: the largest size read, as the user reads it ("512 MB")
        outOfMemory,
        animationUnsupported,    // a transform that would keep one frame of an animation
        imageTooLargeForFormat,  // detail: the format's name; exitStatus: its longest side in pixels
        resizeTooLarge,          // the resize would need more memory than a transform may hold
        cancelled,
        platformFailure,  // detail: the platform's own text (file system, media libraries)
    };

    Code code = Code::unsupportedOperation;
    std::string detail;
    std::int32_t exitStatus = 0;

    static ClipboardDropTransformError unsupportedImageEncoder(std::string typeIdentifier)
    {
        return {Code::unsupportedImageEncoder, std::move(typeIdentifier), 0};
    }
    static ClipboardDropTransformError externalImageToolUnavailable(std::string executableName)
    {
        return {Code::externalImageToolUnavailable, std::move(executableName), 0};
    }
    static ClipboardDropTransformError processFailed(std::int32_t status) { return {Code::processFailed, {}, status}; }
    static ClipboardDropTransformError unsupportedOperation() { return {Code::unsupportedOperation, {}, 0}; }
    static ClipboardDropTransformError imageDecodeFailed() { return {Code::imageDecodeFailed, {}, 0}; }
    static ClipboardDropTransformError imageWriteFailed() { return {Code::imageWriteFailed, {}, 0}; }
    static ClipboardDropTransformError videoExportUnavailable() { return {Code::videoExportUnavailable, {}, 0}; }
    static ClipboardDropTransformError sourceTooLarge(std::string limit)
    {
        return {Code::sourceTooLarge, std::move(limit), 0};
    }
    static ClipboardDropTransformError outOfMemory() { return {Code::outOfMemory, {}, 0}; }
    static ClipboardDropTransformError animationUnsupported() { return {Code::animationUnsupported, {}, 0}; }
    static ClipboardDropTransformError imageTooLargeForFormat(std::string formatName, std::int32_t longestSide)
    {
        return {Code::imageTooLargeForFormat, std::move(formatName), longestSide};
    }
    static ClipboardDropTransformError resizeTooLarge() { return {Code::resizeTooLarge, {}, 0}; }
    static ClipboardDropTransformError cancelled() { return {Code::cancelled, {}, 0}; }
    static ClipboardDropTransformError platformFailure(std::string text)
    {
        return {Code::platformFailure, std::move(text), 0};
    }

    bool isCancelled() const { return code == Code::cancelled; }

    // The Japanese sentence the shelf shows; empty for `cancelled`.
    std::string description() const;

    bool operator==(const ClipboardDropTransformError&) const = default;
};
