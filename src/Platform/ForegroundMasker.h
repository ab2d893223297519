#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <stop_token>
#include <vector>

// Finds the foreground of an image, every subject together, with classical
// image processing (no learned model):
//
// - A flat border (screenshots, product shots): when most of a thin band
//   along the edges is one colour, the background is that colour connected to
//   the edges, and everything else is kept, text included.
// - Otherwise (photos): colour statistics of each edge tell background colours
//   (seen along two or more edges) from a subject touching one edge; they seed
//   GrabCut on a small copy.
//
// The analysis works on a copy of at most analysisPixelBudget pixels; only the
// upsampling of its result, refined along the subject's outline, touches the
// full-size pixels.
namespace Platform::ForegroundMasker {

// Pixels in Cairo's ARGB32 layout: one 32-bit word 0xAARRGGBB per pixel in
// native byte order, colour premultiplied by alpha, rows without padding.
struct PixelsView {
    int width = 0;
    int height = 0;
    const std::uint32_t* argb = nullptr;
};

// How much of each pixel is foreground: 0 is background, 255 fully subject.
struct Mask {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> coverage;

    // From 0 to 1.
    float value(int x, int y) const
    {
        return coverage[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] /
               255.0f;
    }
};

enum class Failure {
    // Almost nothing or almost everything would be kept: no distinct subject.
    noForeground,
    // The stop token was triggered; the work ended early.
    cancelled,
    // The image processing failed (no memory, an OpenCV error).
    failed,
};

inline constexpr std::int64_t analysisPixelBudget = 500'000;

// The mask of the input's pixel size. Runs on the calling thread (a worker,
// never the main thread), polls the stop token between its stages, and gives
// the same mask for the same pixels every time: it seeds the calling thread's
// OpenCV random generator first.
std::expected<Mask, Failure> mask(PixelsView pixels, std::stop_token stopToken);

}  // namespace Platform::ForegroundMasker
