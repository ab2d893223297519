#include "Platform/ImageCodec.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>
#include <vector>

#include "Platform/ImageCodec/FormatCodec.h"
#include "Platform/Posix/UsableProcessors.h"

namespace Platform::ImageCodec {

namespace {

// Which source samples make one destination sample, and how much each counts.
struct Taps {
    int first = 0;
    std::vector<float> weights;
};

std::vector<Taps> tapsFor(int source, int destination)
{
    std::vector<Taps> taps(static_cast<std::size_t>(destination));
    const double scale = double(source) / destination;
    for (int i = 0; i < destination; ++i) {
        Taps& tap = taps[std::size_t(i)];
        if (destination < source) {
            // Shrinking: the mean over the source span this sample covers.
            const double begin = i * scale;
            const double end = (i + 1) * scale;
            tap.first = int(std::floor(begin));
            const int last = std::min(source - 1, int(std::ceil(end)) - 1);
            for (int j = tap.first; j <= last; ++j) {
                const double overlap = std::min<double>(j + 1, end) - std::max<double>(j, begin);
                tap.weights.push_back(float(std::max(0.0, overlap) / scale));
            }
        } else {
            // Growing (or the same size): bilinear between the two nearest sample centres.
            const double centre = std::clamp((i + 0.5) * scale - 0.5, 0.0, double(source - 1));
            tap.first = int(std::floor(centre));
            const double fraction = centre - tap.first;
            tap.weights.push_back(float(1.0 - fraction));
            if (fraction > 0 && tap.first + 1 < source) {
                tap.weights.push_back(float(fraction));
            }
        }
    }
    return taps;
}

// The fewest source pixels worth a thread of their own.
constexpr std::int64_t pixelsPerBand = 1'000'000;
constexpr std::int64_t maximumBands = 8;

// One source row premultiplied into `row`, then narrowed to `out`. An opaque
// pixel's colour stays as it is (c × 255 / 255 is c exactly in floats), which
// spares the divisions of most pictures; each output sample is summed in a
// local accumulator in the same order as ever, so the result is the same to
// the bit.
void narrowRow(const Byte* source, int sourceWidth, const std::vector<Taps>& across, float* row, float* out)
{
    for (int x = 0; x < sourceWidth; ++x) {
        const Byte* pixel = source + std::size_t(x) * 4;
        float* premultiplied = &row[std::size_t(x) * 4];
        const float alpha = pixel[3];
        if (pixel[3] == 255) {
            for (int c = 0; c < 3; ++c) {
                premultiplied[c] = pixel[c];
            }
        } else {
            for (int c = 0; c < 3; ++c) {
                premultiplied[c] = pixel[c] * alpha / 255.0f;
            }
        }
        premultiplied[3] = alpha;
    }
    for (std::size_t x = 0; x < across.size(); ++x) {
        const Taps& tap = across[x];
        const float* s = &row[std::size_t(tap.first) * 4];
        const float* weight = tap.weights.data();
        float sum[4] = {};
        for (std::size_t k = 0; k < tap.weights.size(); ++k, s += 4) {
            for (int c = 0; c < 4; ++c) {
                sum[c] += s[c] * weight[k];
            }
        }
        std::copy_n(sum, 4, out + x * 4);
    }
}

// std::clamp(std::round(value), 0, 255) as a byte, without a call into libm
// for every sample: below 2^23 a float's fraction, value - its truncation,
// is exact, so halves round away from zero as std::round does.
Byte roundedByte(float value)
{
    if (!(value > 0.0f)) {
        return 0;
    }
    if (value >= 255.0f) {
        return 255;
    }
    const int whole = int(value);
    return Byte(value - float(whole) >= 0.5f ? whole + 1 : whole);
}

// The most source samples one destination sample takes.
std::size_t widestTap(const std::vector<Taps>& taps)
{
    std::size_t widest = 1;
    for (const Taps& tap : taps) {
        widest = std::max(widest, tap.weights.size());
    }
    return widest;
}

// How many bands of rows a resize of `pixels` source pixels into `rows` rows runs in.
int bandsFor(std::int64_t pixels, int rows)
{
    return int(std::clamp<std::int64_t>(pixels / pixelsPerBand, 1,
                                        std::min<std::int64_t>({usableProcessorCount(), maximumBands, rows})));
}

// The source samples a shrink by source / destination takes for one
// destination sample at most (a grow takes two).
std::int64_t tapsPerSample(std::int64_t source, std::int64_t destination)
{
    return destination < source ? (source + destination - 1) / destination + 1 : 2;
}

}  // namespace

std::int64_t resizeWorkingBytes(int sourceWidth, int sourceHeight, int width, int height)
{
    if (sourceWidth <= 0 || sourceHeight <= 0 || width <= 0 || height <= 0) {
        return 0;
    }
    // A tap's own bookkeeping and heap block, then its weights.
    constexpr std::int64_t tapBytes = 64;
    const std::int64_t across = tapsPerSample(sourceWidth, width);
    const std::int64_t down = tapsPerSample(sourceHeight, height);
    const std::int64_t taps = (std::int64_t(width) + height) * tapBytes + (across * width + down * height) * 4;
    // Each band: one source row premultiplied, and the narrowed rows its
    // output rows sum, in floats.
    const std::int64_t band = std::int64_t(sourceWidth) * 16 + down * width * 16;
    const std::int64_t bands = bandsFor(std::int64_t(sourceWidth) * sourceHeight, height);
    return taps + bands * band + std::int64_t(width) * height * 4;
}

Image resized(const Image& image, int width, int height)
{
    if (width <= 0 || height <= 0) {
        return {};
    }
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != std::size_t(image.width) * std::size_t(image.height) * 4) {
        return transparentImage(width, height);
    }
    if (width == image.width && height == image.height) {
        return image;  // also keeps the colour that fully transparent pixels hold
    }
    const std::vector<Taps> across = tapsFor(image.width, width);
    const std::vector<Taps> down = tapsFor(image.height, height);
    Image result = transparentImage(width, height);

    // Colour is weighted by alpha (premultiplied) so that transparent pixels,
    // whatever colour they hold, add no colour to their neighbours. Each
    // output row sums the narrowed source rows its taps name: a band of
    // output rows narrows those rows as it reaches them, into a ring of as
    // many rows as one output row takes (the rows of consecutive output rows
    // only move down), so no narrowed copy of the whole picture is held.
    const std::size_t ringRows = widestTap(down);
    const auto fillRows = [&](int firstRow, int endRow) {
        if (firstRow >= endRow) {
            return;
        }
        std::vector<float> row(std::size_t(image.width) * 4);
        std::vector<float> ring(ringRows * std::size_t(width) * 4);
        const auto narrowed = [&](int sourceRow) { return &ring[(std::size_t(sourceRow) % ringRows) * width * 4]; };
        std::vector<const float*> taken(ringRows);
        int narrowedEnd = 0;  // source rows below this are in the ring, as far as still needed
        for (int y = firstRow; y < endRow; ++y) {
            const Taps& tap = down[std::size_t(y)];
            const int tapEnd = tap.first + int(tap.weights.size());
            for (int r = std::max(narrowedEnd, tap.first); r < tapEnd; ++r) {
                narrowRow(&image.rgba[std::size_t(r) * image.width * 4], image.width, across, row.data(), narrowed(r));
            }
            narrowedEnd = std::max(narrowedEnd, tapEnd);
            // The ring's rows this output row sums, found once for the whole row.
            for (std::size_t k = 0; k < tap.weights.size(); ++k) {
                taken[k] = narrowed(tap.first + int(k));
            }
            Byte* out = &result.rgba[std::size_t(y) * width * 4];
            for (int x = 0; x < width; ++x) {
                float sum[4] = {};
                for (std::size_t k = 0; k < tap.weights.size(); ++k) {
                    const float* s = taken[k] + std::size_t(x) * 4;
                    for (int c = 0; c < 4; ++c) {
                        sum[c] += s[c] * tap.weights[k];
                    }
                }
                const Byte alpha = roundedByte(sum[3]);
                if (alpha == 0) {
                    continue;  // stays transparent black
                }
                for (int c = 0; c < 3; ++c) {
                    out[x * 4 + c] = roundedByte(sum[c] * 255.0f / sum[3]);
                }
                out[x * 4 + 3] = alpha;
            }
        }
    };
    // Bands of output rows go to threads of their own where the picture is
    // large enough to pay for them.
    const int bands = bandsFor(std::int64_t(image.width) * image.height, height);
    std::vector<std::jthread> helpers;
    for (int band = 1; band < bands; ++band) {
        const int firstRow = int(std::int64_t(height) * band / bands);
        const int endRow = int(std::int64_t(height) * (band + 1) / bands);
        try {
            helpers.emplace_back(fillRows, firstRow, endRow);
        } catch (const std::system_error&) {
            fillRows(firstRow, endRow);  // no thread to be had: this one does the band
        }
    }
    fillRows(0, int(height / bands));
    helpers.clear();  // joins them
    return result;
}

}  // namespace Platform::ImageCodec
