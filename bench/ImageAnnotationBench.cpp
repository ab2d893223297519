// The annotation editor at 12 MP (4,000 × 3,000 pixels, a photo-like
// gradient with noise): saving a document with fifty annotations, five of
// each kind, as PNG; the same fifty drawn over the image without encoding
// (a full-size redraw); and one mosaic block size computed for the whole
// image. Figures only; nothing here fails.

#include <cairo.h>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Core/Annotation/ImageAnnotationDocument.h"
#include "Features/ImageAnnotation/ImageAnnotationRenderer.h"
#include "PhotoGrain.h"
#include "Platform/PangoTextMetrics.h"

namespace {

using namespace ImageAnnotationShapes;

constexpr int width = 4000;
constexpr int height = 3000;

// Built once, on the first call, and shared by every benchmark below; the lambda's pixel loop is
// never timed again after that.
const ImageAnnotationImage& photo()
{
    static const ImageAnnotationImage image = [] {
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
        PhotoGrain grain;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Jitter is 0 to 15 and is added to every channel. The & 0xFF wraps rather than
                // clamps: at x = 3999, r is 3999 × 255 / 4000 = 254, plus a jitter of 15 gives
                // 269, which becomes 13.
                const std::uint32_t jitter = grain.next() & 0x0F;
                const std::uint32_t r = (x * 255 / width + jitter) & 0xFF;
                const std::uint32_t g = (y * 255 / height + jitter) & 0xFF;
                const std::uint32_t b = ((x + y) / 28 + jitter) & 0xFF;
                // The pixel is packed as opaque ARGB: alpha 0xFF in the top byte, then red, green
                // and blue.
                pixels[static_cast<std::size_t>(y) * width + x] = 0xFF000000u | r << 16 | g << 8 | b;
            }
        }
        return std::make_shared<const ImageAnnotationBitmap>(width, height, std::move(pixels));
    }();
    return image;
}

// Five of each of the ten kinds, spread over the image.
std::vector<ImageAnnotation> fiftyAnnotations()
{
    std::vector<ImageAnnotation> annotations;
    ImageAnnotationStyle style;
    style.lineWidth = 12;
    style.fontSize = 64;
    for (int i = 0; i < 5; ++i) {
        // For i = 4, x is 3000 and y is 2150. The box then ends at 3600 × 2550 and the text at y =
        // 2770, so every shape stays inside 4000 × 3000.
        const double x = 200 + i * 700;
        const double y = 150 + i * 500;
        const ImageAnnotationRect box{x, y, 600, 400};
        const auto add = [&](ImageAnnotationKind kind, ImageAnnotationGeometry geometry) {
            // The id is the vector's size before the push, so the fifty ids run "0" to "49"
            // without repeats.
            annotations.push_back({std::to_string(annotations.size()), kind, std::move(geometry), style});
        };
        add(ImageAnnotationKind::outlineRectangle, box);
        add(ImageAnnotationKind::filledRectangle, ImageAnnotationRect{x + 50, y + 50, 300, 200});
        add(ImageAnnotationKind::line, Line{{x, y + 450}, {x + 600, y + 300}});
        add(ImageAnnotationKind::arrow, Arrow{{x, y}, {x + 300, y - 100}, {x + 600, y + 400}});
        add(ImageAnnotationKind::text, Text{{x, y + 420, 600, 200}, "注釈テキスト\nAnnotation " + std::to_string(i)});
        add(ImageAnnotationKind::mosaic, ImageAnnotationRect{x + 100, y + 100, 500, 300});
        add(ImageAnnotationKind::highlight, ImageAnnotationRect{x + 20, y + 20, 400, 300});
        add(ImageAnnotationKind::counter, Counter{{x + 550, y + 50}, 40, i + 1});
        std::vector<ImageAnnotationPoint> stroke;
        for (int k = 0; k < 120; ++k) {
            // 120 points 5 px apart (595 px wide), following a sine of amplitude 80 px.
            stroke.push_back({x + k * 5.0, y + 200 + 80 * std::sin(k / 9.0)});
        }
        add(ImageAnnotationKind::pen, Pen{stroke});
        // The brush reuses the pen's path, moved 100 px down.
        for (auto& point : stroke) {
            point.y += 100;
        }
        add(ImageAnnotationKind::brush, Pen{stroke});
    }
    return annotations;
}

void BM_ExportTwelveMegapixelsWithFiftyAnnotations(benchmark::State& state)
{
    // The document and its annotations are set up outside the loop, so only the PNG encoding is
    // timed.
    ImageAnnotationDocument document("/shelf/photo.png", photo(), Platform::PangoTextMetrics::shared(), {});
    for (auto& annotation : fiftyAnnotations()) {
        document.addAnnotation(annotation, "注釈を追加");
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto png = ImageAnnotationRenderer::pngData(document, Platform::PangoTextMetrics::shared());
        // A failed encode stops the run rather than timing nothing.
        if (!png) {
            state.SkipWithError("no PNG");
            break;
        }
        bytes = png->size();
    }
    // Only the last iteration's size is kept; every encode of the same document is expected to
    // match it.
    state.counters["png_MB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_ExportTwelveMegapixelsWithFiftyAnnotations)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DrawTwelveMegapixelsWithFiftyAnnotations(benchmark::State& state)
{
    // One cache serves every iteration, so mosaic blocks are reused after the first frame;
    // BM_OneMosaicKeyAtTwelveMegapixels times the uncached case.
    ImageAnnotationMosaicCache cache(photo(), {width, height});
    const auto annotations = fiftyAnnotations();
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    const ImageAnnotationRect canvas{0, 0, width, height};
    for (auto _ : state) {
        // Each pass starts from the base image, so annotations do not pile up on the last frame's
        // pixels.
        ImageAnnotationRenderer::drawBaseImage(cr, *photo(), canvas);
        ImageAnnotationRenderer::drawAnnotations(cr, annotations, canvas, 1, cache,
                                                 Platform::PangoTextMetrics::shared());
        // Flushing makes cairo finish its pending drawing before the iteration's time is taken.
        cairo_surface_flush(surface);
    }
    // The context is destroyed before the surface it draws on.
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}
BENCHMARK(BM_DrawTwelveMegapixelsWithFiftyAnnotations)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OneMosaicKeyAtTwelveMegapixels(benchmark::State& state)
{
    for (auto _ : state) {
        // The cache is rebuilt each iteration so that key 18 is computed afresh every time.
        ImageAnnotationMosaicCache cache(photo(), {width, height});
        // Keeps the result alive so the computation is not optimized away.
        benchmark::DoNotOptimize(cache.mosaicImage(18));
    }
}
BENCHMARK(BM_OneMosaicKeyAtTwelveMegapixels)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Supplies main, which runs the three benchmarks registered above.
BENCHMARK_MAIN();
