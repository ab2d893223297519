/*
 * Turns an annotation image into a copy with its background made transparent. removeBackgroundNow
 * checks the image, asks the platform foreground masker for a per-pixel coverage mask, and scales
 * every pixel by its coverage into a new bitmap. removeBackground runs that on a background
 * worker, counted in a process-wide atomic while it runs, and delivers the typed result to a
 * callback. documentRemover adapts that callback to the document's, replacing each failure with
 * its description. The stop token is passed to the masker and checked again every 256 rows while
 * blending.
 */
#include "Core/Annotation/ImageAnnotationBackgroundRemovalService.h"

#include <atomic>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "Platform/ForegroundMasker.h"
#include "Platform/MainLoop.h"

namespace ImageAnnotationBackgroundRemovalService {

namespace {

// Read by runningRemovals; atomic because several workers can change it at once.
std::atomic<std::size_t> running = 0;

// Counts a removal as running for as long as it lives on its worker.
class RunningRemoval {
public:
    RunningRemoval() { ++running; }
    ~RunningRemoval() { --running; }
    RunningRemoval(const RunningRemoval&) = delete;
    RunningRemoval& operator=(const RunningRemoval&) = delete;
};

// Any masker failure not named below is reported as outputUnavailable.
ImageAnnotationBackgroundRemovalError errorFor(Platform::ForegroundMasker::Failure failure)
{
    switch (failure) {
    case Platform::ForegroundMasker::Failure::noForeground:
        return ImageAnnotationBackgroundRemovalError::foregroundUnavailable;
    case Platform::ForegroundMasker::Failure::cancelled: return ImageAnnotationBackgroundRemovalError::cancelled;
    case Platform::ForegroundMasker::Failure::failed: return ImageAnnotationBackgroundRemovalError::outputUnavailable;
    }
    return ImageAnnotationBackgroundRemovalError::outputUnavailable;
}

std::uint32_t scaled(std::uint32_t channel, std::uint32_t coverage)
{
    // Rounded integer scaling: channel 200 at coverage 128 gives (25600 + 127) / 255 = 100. With
    // coverage 255 the channel comes back unchanged.
    return (channel * coverage + 127) / 255;
}

// The image over full transparency through the mask: with premultiplied
// colour, scaling all four channels scales the alpha and keeps the colour.
// A pixel transparent in the input stays transparent.
Result blended(const ImageAnnotationBitmap& image, const Platform::ForegroundMasker::Mask& mask,
               const std::stop_token& stopToken)
{
    // A copy, changed where the mask is not full: one pass over fresh memory
    // instead of clearing it first.
    std::vector<std::uint32_t> pixels = image.pixels();
    const auto width = static_cast<std::size_t>(image.width());
    for (std::size_t row = 0; row < static_cast<std::size_t>(image.height()); ++row) {
        // Row 0 is checked too, so a stop requested before blending starts is noticed before any
        // work.
        if (row % 256 == 0 && stopToken.stop_requested()) {
            return std::unexpected(ImageAnnotationBackgroundRemovalError::cancelled);
        }
        // The mask is read with the same row-major index as the pixel words.
        for (std::size_t i = row * width; i < (row + 1) * width; ++i) {
            const std::uint32_t coverage = mask.coverage[i];
            // Full coverage would leave the word unchanged after scaling, so it is skipped.
            if (coverage == 255) {
                continue;
            }
            const std::uint32_t p = pixels[i];
            // Alpha and colour are scaled alike; coverage 0 turns the pixel into 0, fully
            // transparent.
            pixels[i] = scaled(p >> 24, coverage) << 24 | scaled((p >> 16) & 0xFF, coverage) << 16 |
                        scaled((p >> 8) & 0xFF, coverage) << 8 | scaled(p & 0xFF, coverage);
        }
    }
    // An allocation failure here is caught as outputUnavailable by removeBackgroundNow.
    return std::make_shared<const ImageAnnotationBitmap>(image.width(), image.height(), std::move(pixels));
}

}  // namespace

Result removeBackgroundNow(const ImageAnnotationImage& image, std::stop_token stopToken)
{
    // A null or zero-sized image never reaches the masker.
    if (!image || image->width() <= 0 || image->height() <= 0) {
        return std::unexpected(ImageAnnotationBackgroundRemovalError::bitmapUnavailable);
    }
    try {
        // The masker reads the premultiplied words in place; `image` keeps the bitmap alive for
        // the whole call.
        const auto mask =
            Platform::ForegroundMasker::mask({image->width(), image->height(), image->pixels().data()}, stopToken);
        if (!mask) {
            return std::unexpected(errorFor(mask.error()));
        }
        return blended(*image, *mask, stopToken);
    } catch (const std::bad_alloc&) {
        return std::unexpected(ImageAnnotationBackgroundRemovalError::outputUnavailable);
    }
}

void removeBackground(ImageAnnotationImage image, std::stop_token stopToken, sigc::slot<void(Result)> onDone)
{
    Platform::runInBackground<Result>(
        [image = std::move(image)](std::stop_token token) {
            // Counted for exactly as long as the work runs on the worker, including an early
            // return or an exception.
            const RunningRemoval counted;
            return removeBackgroundNow(image, std::move(token));
        },
        std::move(stopToken), std::move(onDone));
}

std::size_t runningRemovals()
{
    return running;
}

ImageAnnotationDocument::BackgroundRemover documentRemover()
{
    // The canvas size is ignored; the remover only needs the image, the stop token and the
    // callback.
    return [](ImageAnnotationImage image, ImageAnnotationSize, std::stop_token stopToken,
              sigc::slot<void(ImageAnnotationDocument::BackgroundRemovalResult)> onDone) {
        removeBackground(std::move(image), std::move(stopToken), [onDone = std::move(onDone)](Result result) mutable {
            if (result) {
                onDone(std::move(*result));
            } else {
                // A cancelled removal is reported with an empty message.
                onDone(std::unexpected(description(result.error())));
            }
        });
    };
}

}  // namespace ImageAnnotationBackgroundRemovalService
