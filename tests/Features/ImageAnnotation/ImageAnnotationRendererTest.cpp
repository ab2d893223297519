/*
 * Tests image-annotation drawing with Cairo: each test paints marks onto an in-memory ARGB32
 * surface, either through the Target helper or through a kind's drawing directly, then reads
 * pixels back and checks colours, extents or sizes. Target owns the surface, its context and a
 * mosaic cache built from its base picture. It paints that base once in its constructor, so every
 * later draw call composites annotations over the same pixels. Further tests cover PNG export, the
 * scaled-picture copy that is reused while its place holds, the damage areas computed from two
 * canvas scenes, the curve helpers and resize-handle order.
 */
#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Annotation/ImageAnnotationDocument.h"
#include "Features/ImageAnnotation/ImageAnnotationCanvasDamage.h"
#include "Features/ImageAnnotation/ImageAnnotationCanvasInteraction.h"
#include "Features/ImageAnnotation/ImageAnnotationRenderer.h"
#include "Features/ImageAnnotation/ImageAnnotationScaledPicture.h"
#include "Features/ImageAnnotation/Kinds/ImageAnnotationKindDrawings.h"
#include "Platform/ImageCodec.h"
#include "Platform/PangoTextMetrics.h"

namespace {

using namespace ImageAnnotationShapes;
namespace Renderer = ImageAnnotationRenderer;

// Channels are straight (not premultiplied) 0–255 values. The defaulted equality lets EXPECT_EQ
// compare whole pixels.
struct Pixel {
    int red, green, blue, alpha;
    bool operator==(const Pixel&) const = default;
};

// gtest prints a Pixel through this when an EXPECT_EQ fails, so a failure shows all four channels.
std::ostream& operator<<(std::ostream& out, const Pixel& p)
{
    return out << "(" << p.red << ", " << p.green << ", " << p.blue << ", " << p.alpha << ")";
}

// Every pixel gets the same 32-bit word. The width is widened to size_t before multiplying, so the
// pixel count is computed in size_t.
ImageAnnotationImage solid(int width, int height, std::uint32_t pixel)
{
    return std::make_shared<const ImageAnnotationBitmap>(
        width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height, pixel));
}

// A Cairo target the tests draw into and read back, premultiplied pixels
// returned straight.
class Target {
public:
    // Without a base, the target starts from a solid 0xFFFFFFFF bitmap, which the tests read back
    // as opaque white. The mosaic cache is built from the same base at the target's size, so
    // mosaics sample what lies underneath. Members initialise in declaration order: surface_
    // before cr_, so cairo_create receives a live surface.
    Target(int width, int height, ImageAnnotationImage base = nullptr)
        : width_(width),
          height_(height),
          surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)),
          cr_(cairo_create(surface_)),
          cache_(base ? base : solid(width, height, 0xFFFFFFFFu), {double(width), double(height)})
    {
        // The base is painted only here. Later draw calls add annotations on top and never repaint
        // it.
        Renderer::drawBaseImage(cr_, *cache_.baseImage(), {0, 0, double(width), double(height)});
    }
    // The context is destroyed before the surface it draws into.
    ~Target()
    {
        cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
    }

    // An imageRect of zero width means the image fills the whole target.
    void draw(const std::vector<ImageAnnotation>& annotations, double scale = 1,
              ImageAnnotationRect imageRect = {0, 0, 0, 0})
    {
        if (imageRect.width == 0) {
            // width_ / scale is computed in double, so this gives back the target size, e.g. 420 /
            // 3 * 3 = 420.
            imageRect = {0, 0, width_ / scale * scale, height_ / scale * scale};
        }
        // Annotations are drawn with this target's own mosaic cache and the shared Pango metrics.
        Renderer::drawAnnotations(cr_, annotations, imageRect, scale, cache_, Platform::PangoTextMetrics::shared());
    }

    Pixel at(int x, int y)
    {
        // The flush makes Cairo finish pending drawing, so the memory read below sees it.
        cairo_surface_flush(surface_);
        // Rows are addressed through the stride, which may be wider than width * 4 bytes.
        const auto* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
        const std::uint32_t word = reinterpret_cast<const std::uint32_t*>(row)[x];
        // In ARGB32 each pixel is one native 32-bit word with alpha in the top byte.
        const int alpha = word >> 24;
        // Un-premultiplies with rounding to nearest. For example, a premultiplied 102 at alpha 102
        // gives (26010 + 51) / 102 = 255. A fully transparent pixel reports zero channels, which
        // avoids a division by zero.
        const auto straight = [&](int c) { return alpha == 0 ? 0 : (c * 255 + alpha / 2) / alpha; };
        return {straight((word >> 16) & 0xFF), straight((word >> 8) & 0xFF), straight(word & 0xFF), alpha};
    }

    // The smallest box holding every pixel that matches.
    ImageAnnotationRect boxOf(const std::function<bool(Pixel)>& matches)
    {
        // The box starts inverted (left at width, right at -1). If no pixel matches, right stays
        // negative and an empty rect is returned.
        int left = width_, top = height_, right = -1, bottom = -1;
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) {
                if (matches(at(x, y))) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
        }
        // The extents are inclusive pixel indices, so matches at x 3 to 5 give x 3, width 3.
        return right < 0
                   ? ImageAnnotationRect{}
                   : ImageAnnotationRect{double(left), double(top), double(right - left + 1), double(bottom - top + 1)};
    }

private:
    int width_;
    int height_;
    // The surface and the context are created in the constructor and released in the destructor.
    cairo_surface_t* surface_;
    cairo_t* cr_;
    // The mosaic cache is passed to every drawAnnotations call, so mosaic marks sample this
    // target's base.
    ImageAnnotationMosaicCache cache_;
};

// Every annotation made here shares the id "A" and one style. Tests that need other style fields
// set them on the result afterwards.
ImageAnnotation make(ImageAnnotationKind kind, ImageAnnotationGeometry geometry,
                     Platform::Color color = imageAnnotationSystemRed, double lineWidth = 4)
{
    ImageAnnotationStyle style;
    style.strokeColor = color;
    style.lineWidth = lineWidth;
    // Fill opacity is fixed at 1. The other style fields keep their defaults.
    style.fillOpacity = 1;
    return {"A", kind, std::move(geometry), style};
}

const Platform::Color black{0, 0, 0, 1};
const Pixel white{255, 255, 255, 255};
const Pixel dimmedWhite{168, 168, 168, 255};  // under one black fill at alpha 0.34

// The blue rectangle sits between the two highlights in drawing order.
TEST(ImageAnnotationRendererTest, HighlightsDimEverythingOutsideThemOnce)
{
    Target target(100, 100);
    target.draw({
        make(ImageAnnotationKind::highlight, ImageAnnotationRect{10, 10, 40, 40}),
        make(ImageAnnotationKind::filledRectangle, ImageAnnotationRect{80, 80, 15, 15}, {0, 0, 1, 1}),
        make(ImageAnnotationKind::highlight, ImageAnnotationRect{30, 30, 40, 40}),
    });
    // A point outside both highlights is dimmed exactly once, to the dimmedWhite value.
    EXPECT_EQ(target.at(5, 5), dimmedWhite);
    // (40, 40) lies inside both highlight rects (10–50 and 30–70), and the test expects it dimmed.
    EXPECT_EQ(target.at(40, 40), dimmedWhite) << "the overlap of two highlights";
    EXPECT_EQ(target.at(15, 15), white) << "inside the first highlight only";
    EXPECT_EQ(target.at(65, 65), white) << "inside the second highlight only";
    // The rectangle lies outside both highlights, so it is dimmed even though it is listed after
    // the first highlight. 255 under the same dimming gives 255 × 0.66 ≈ 168.
    EXPECT_EQ(target.at(85, 85), (Pixel{0, 0, 168, 255})) << "a rectangle listed after a highlight";

    // This control has no highlight, so neither the background nor the rectangle is dimmed.
    Target plain(100, 100);
    plain.draw({make(ImageAnnotationKind::filledRectangle, ImageAnnotationRect{80, 80, 15, 15}, {0, 0, 1, 1})});
    EXPECT_EQ(plain.at(5, 5), white);
    EXPECT_EQ(plain.at(85, 85), (Pixel{0, 0, 255, 255}));
}

// Each case lists points that must be solid black (inside the head) and points that must stay
// white.
TEST(ImageAnnotationRendererTest, ArrowHeadsKeepTheirFullSize)
{
    // Line width 2: the head is 14 long, its base about 12.6 behind the tip.
    struct Case {
        const char* what;
        ImageAnnotationGeometry geometry;
        std::vector<std::pair<int, int>> inked;
        std::vector<std::pair<int, int>> blank;
    };
    // For the straight arrow the tip is at x 54, so the head's base lies near 54 − 12.6 = 41.4.
    // Points at x 43 to 46 and (44, 47) fall inside the head even though the shaft is only 4 long.
    // x 39 lies behind the base and x 57 beyond the tip. For the curved arrow, the head aims
    // straight down toward y 80, so its base lies near y 67.4. The points beside the tip stay
    // blank.
    const std::vector<Case> cases = {
        {"a straight arrow 4 long", Line{{50, 50}, {54, 50}}, {{46, 50}, {43, 50}, {44, 47}}, {{39, 50}, {57, 50}}},
        {"a curved arrow with its control on its end aims from its start",
         Arrow{{50, 10}, {50, 80}, {50, 80}},
         {{50, 70}, {47, 70}, {53, 70}},
         {{42, 80}, {40, 78}}},
    };
    for (const auto& c : cases) {
        Target target(100, 100);
        target.draw({make(ImageAnnotationKind::arrow, c.geometry, black, 2)});
        for (const auto& [x, y] : c.inked) {
            EXPECT_EQ(target.at(x, y), (Pixel{0, 0, 0, 255})) << c.what << " at " << x << ", " << y;
        }
        for (const auto& [x, y] : c.blank) {
            EXPECT_EQ(target.at(x, y), white) << c.what << " at " << x << ", " << y;
        }
    }
}

// Each case pairs a disc colour with the label colour the test expects.
TEST(ImageAnnotationRendererTest, CounterNumbersContrastWithTheirDisc)
{
    const Pixel blackLabel{0, 0, 0, 255};
    const Pixel whiteLabel{255, 255, 255, 255};
    // The last two cases show that near-white and translucent-white discs are still expected to
    // get a white label.
    const std::vector<std::pair<Platform::Color, Pixel>> cases = {
        {{1, 1, 1, 1}, blackLabel},
        {{0.93, 0.95, 0.99, 0.9}, blackLabel},
        {imageAnnotationSystemRed, whiteLabel},
        {{0.95, 0.95, 0.9, 1}, whiteLabel},
        {{1, 1, 1, 0.8}, whiteLabel},
    };
    for (const auto& [disc, label] : cases) {
        // A base of zero words is fully transparent, so only the counter itself is painted.
        Target target(100, 100, solid(100, 100, 0));
        target.draw({make(ImageAnnotationKind::counter, Counter{{50, 50}, 30, 8}, disc)});
        // The label is found as the box of pixels that exactly match its colour. Its area must
        // exceed 100 pixels and its centre must lie within 3 of the counter's centre at (50, 50).
        const auto ink = target.boxOf([&](Pixel p) { return p == label; });
        EXPECT_GT(ink.width * ink.height, 100) << disc.blue << " " << disc.alpha;
        EXPECT_NEAR(ink.midX(), 50, 3);
        EXPECT_NEAR(ink.midY(), 50, 3);
        // When the label is white, no pure-black pixel may appear anywhere on the target.
        if (label == whiteLabel) {
            EXPECT_EQ(target.boxOf([&](Pixel p) { return p == blackLabel; }), ImageAnnotationRect{});
        }
    }
}

TEST(ImageAnnotationRendererTest, BrushStrokesAreAlwaysFourTenthsOpaque)
{
    for (const double alpha : {1.0, 0.7}) {
        Target target(60, 60, solid(60, 60, 0));
        // The line width is 10, so the stroke covers y 25 to 35 along the three points.
        target.draw({make(ImageAnnotationKind::brush, Pen{{{10, 30}, {30, 30}, {50, 30}}}, {0, 0, 1, alpha}, 10)});
        // For both stroke alphas the result is alpha 102, which is 0.4 × 255. On a transparent
        // base this pixel is the stroke alone, and its straight blue is 255.
        EXPECT_EQ(target.at(30, 30), (Pixel{0, 0, 255, 102})) << alpha;
        // (30, 40) is 10 below a stroke of half-width 5, so it stays untouched.
        EXPECT_EQ(target.at(30, 40).alpha, 0);
    }
}

TEST(ImageAnnotationRendererTest, MosaicsOfOneSizeShareOneGrid)
{
    // Grey levels x + y: the 8 × 8 block at (16, 0) averages to 19 + 3.5.
    std::vector<std::uint32_t> pixels(40 * 40);
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) {
            // The grey level x + y is copied into red, green and blue by multiplying by 0x010101,
            // with opaque alpha. The maximum, 78, fits in a byte.
            pixels[y * 40 + x] = 0xFF000000u | std::uint32_t(x + y) * 0x010101u;
        }
    }
    Target target(40, 40, std::make_shared<const ImageAnnotationBitmap>(40, 40, std::move(pixels)));
    auto left = make(ImageAnnotationKind::mosaic, ImageAnnotationRect{0, 0, 20, 40});
    auto right = make(ImageAnnotationKind::mosaic, ImageAnnotationRect{20, 0, 20, 40});
    // Both mosaics get the same scale, so they should use one grid.
    left.style.mosaicScale = right.style.mosaicScale = 7.6;
    target.draw({left, right});
    const Pixel block{23, 23, 23, 255};
    // (16, 0) and (19, 7) lie in the left mosaic; (20, 0) and (23, 7) lie in the right one. All
    // four are expected to share one block value, so the grid is anchored to the image, not to
    // each rectangle.
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{16, 0}, {19, 7}, {20, 0}, {23, 7}}) {
        EXPECT_EQ(target.at(x, y), block) << x << ", " << y;
    }
    // x 24 starts the next block, so its value differs.
    EXPECT_NE(target.at(24, 0), block);
}

// The box is the measured line width plus 6 and the line height plus 4, so the text fits on one
// line without wrapping.
TEST(ImageAnnotationRendererTest, TextDrawsInsideItsMeasuredBoxAtEveryZoom)
{
    const auto& metrics = Platform::PangoTextMetrics::shared();
    const std::string value = "注釈 Ag";
    const double fontSize = 20;
    // Both sizes are rounded up before the padding is added, so the box is never smaller than the
    // measurement.
    const ImageAnnotationRect box{10, 10, std::ceil(metrics.lineWidth(value, fontSize)) + 6,
                                  std::ceil(metrics.lineHeight(fontSize)) + 4};
    auto text = make(ImageAnnotationKind::text, Text{box, value}, black);
    text.style.fontSize = fontSize;

    std::vector<ImageAnnotationRect> inks;
    // At scale 3 the target is 420 pixels square and the image fills it.
    for (const double scale : {1.0, 3.0}) {
        const int size = int(140 * scale);
        Target target(size, size);
        target.draw({text}, scale, {0, 0, 140 * scale, 140 * scale});
        // Ink is any pixel whose red channel is below 128, which means dark text over the white
        // base.
        const auto ink = target.boxOf([](Pixel p) { return p.red < 128; });
        // Renderer::map converts the box into target pixels, for example x 10 to 30 at scale 3.
        const auto mapped = Renderer::map(box, {0, 0, 140 * scale, 140 * scale}, scale);
        EXPECT_GE(ink.minX(), mapped.minX()) << scale;
        EXPECT_GE(ink.minY(), mapped.minY()) << scale;
        EXPECT_LE(ink.maxX(), mapped.maxX()) << scale;
        EXPECT_LE(ink.maxY(), mapped.maxY()) << scale;
        // This check ensures some ink was found. Without it, an empty box at (0, 0) would make the
        // bounds checks meaningless.
        EXPECT_EQ(ink.maxY() - ink.minY() > 0, true);
        inks.push_back(ink);
    }
    // One line at both zooms (no wrap), of the same shape three times larger.
    EXPECT_NEAR(inks[1].width, 3 * inks[0].width, 4);
    EXPECT_NEAR(inks[1].height, 3 * inks[0].height, 4);
}

// The source is straight RGBA with zero bytes in the left half, so that half is fully transparent.
TEST(ImageAnnotationRendererTest, ExportKeepsEveryPixelAtTheCanvasSize)
{
    // The left half transparent, the right half a translucent green.
    Platform::ImageCodec::Image source{60, 40, std::vector<std::uint8_t>(60 * 40 * 4, 0)};
    for (int y = 0; y < 40; ++y) {
        for (int x = 30; x < 60; ++x) {
            auto* p = &source.rgba[(y * 60 + x) * 4];
            p[1] = 200;
            p[3] = 128;
        }
    }
    ImageAnnotationDocument document("/shelf/half.png", ImageAnnotationBitmap::fromStraightRGBA(source),
                                     Platform::PangoTextMetrics::shared(), {});
    document.updateDisplayScale(3);  // the canvas shows it three times larger
    document.addAnnotation(make(ImageAnnotationKind::line, Line{{5, 20}, {25, 20}}, black, 2), "注釈を追加");

    // The document's display scale is 3, yet the expected PNG size below is the picture's own 60 ×
    // 40.
    const auto png = Renderer::pngData(document, Platform::PangoTextMetrics::shared());
    ASSERT_TRUE(png.has_value());
    const auto decoded = Platform::ImageCodec::decode(*png);
    ASSERT_TRUE(decoded.has_value());
    // The PNG decodes back to straight RGBA bytes, which the pixel lambda reads four per pixel.
    ASSERT_EQ(decoded->width, 60);
    ASSERT_EQ(decoded->height, 40);
    const auto pixel = [&](int x, int y) {
        const auto* p = &decoded->rgba[(y * 60 + x) * 4];
        return Pixel{p[0], p[1], p[2], p[3]};
    };
    // A transparent source pixel must stay fully transparent after the round trip.
    EXPECT_EQ(pixel(2, 2), (Pixel{0, 0, 0, 0}));
    // Translucent pixels pass through Cairo's premultiplied form once: within
    // its rounding.
    EXPECT_EQ(pixel(45, 10).alpha, 128);
    EXPECT_NEAR(pixel(45, 10).green, 200, 1);
    // The stored width, 2 pixels, whatever the zoom.
    EXPECT_EQ(pixel(15, 19), (Pixel{0, 0, 0, 255}));
    EXPECT_EQ(pixel(15, 20), (Pixel{0, 0, 0, 255}));
    // These rows show the line is not widened by the document's display scale of 3.
    EXPECT_EQ(pixel(15, 18).alpha, 0);
    EXPECT_EQ(pixel(15, 21).alpha, 0);
}

// The canvas size is 0.4 × 0.4, below one pixel.
TEST(ImageAnnotationRendererTest, ATinyCanvasExportsOnePixel)
{
    const auto base = solid(1, 1, 0xFF0000FFu);
    // The cache is built at the same sub-pixel size that pngData receives.
    ImageAnnotationMosaicCache cache(base, {0.4, 0.4});
    const auto png = Renderer::pngData(base, {0.4, 0.4}, {}, cache, Platform::PangoTextMetrics::shared());
    ASSERT_TRUE(png.has_value());
    const auto header = Platform::ImageCodec::inspect(*png);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->width, 1);
    EXPECT_EQ(header->height, 1);
    // This pins the user-facing message for the PNG encoding error to its exact text.
    EXPECT_EQ(description(ImageAnnotationRenderError::pngEncodingFailed), "編集済み画像をPNGへ変換できませんでした。");
}

// Every kind reachable from a tool must have exactly one drawing.
TEST(ImageAnnotationRendererTest, EveryKindHasOneDrawing)
{
    std::vector<ImageAnnotationKind> drawn;
    for (const auto* drawing : ImageAnnotationKindDrawings::all()) {
        drawn.push_back(drawing->kind());
    }
    std::vector<ImageAnnotationKind> kinds;
    // Tools whose annotationKind is empty produce no annotation and are skipped.
    for (const auto tool : ImageAnnotationTools::allCases()) {
        if (const auto kind = ImageAnnotationTools::annotationKind(tool)) {
            kinds.push_back(*kind);
        }
    }
    // Both lists are sorted and compared whole, so a kind drawn twice, or a kind with no drawing,
    // makes them differ.
    std::sort(drawn.begin(), drawn.end());
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(drawn, kinds);
    // Looking up a kind that has no drawing must throw std::out_of_range.
    EXPECT_THROW(ImageAnnotationKindDrawings::of(ImageAnnotationKind{"unlisted"}), std::out_of_range);
}

// Gradients and a fine checker, so a part sampled differently shows.
ImageAnnotationImage detailed(int width, int height)
{
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Red rises with x and green with y. Blue alternates between 0 and 230 in 2 × 2 cells;
            // for example, x 2, y 0 gives (1 + 0) % 2 × 230 = 230.
            pixels[static_cast<std::size_t>(y) * width + x] = 0xFF000000u | std::uint32_t(x * 255 / width) << 16 |
                                                              std::uint32_t(y * 255 / height) << 8 |
                                                              std::uint32_t((x / 2 + y / 2) % 2 * 230);
        }
    }
    return std::make_shared<const ImageAnnotationBitmap>(width, height, std::move(pixels));
}

// The canvas repaints only where a changed mark tells it paints: nothing of
// a mark may fall outside that, antialiasing included.
TEST(ImageAnnotationRendererTest, EveryKindPaintsWithinTheBoundsItTells)
{
    // The 300 × 200 picture at scale 1.7 spans 510 × 340 from (13.4, 9.7). It ends at (523.4,
    // 349.7), inside the 540 × 370 surface.
    const auto picture = detailed(300, 200);
    ImageAnnotationMosaicCache mosaics(picture, {300, 200});
    const auto& text = Platform::PangoTextMetrics::shared();
    const ImageAnnotationRect imageRect{13.4, 9.7, 300 * 1.7, 200 * 1.7};
    // The marks include fractional places, a rectangle given with negative width and height, a
    // six-digit counter and thick pen and brush strokes.
    const std::vector<ImageAnnotation> marks = {
        make(ImageAnnotationKind::outlineRectangle, ImageAnnotationRect{40.3, 30.6, 90, 50}, black, 9),
        make(ImageAnnotationKind::filledRectangle, ImageAnnotationRect{130, 120, -60, -40}),
        make(ImageAnnotationKind::line, Line{{30, 170}, {250, 20}}, black, 11),
        make(ImageAnnotationKind::arrow, Arrow{{40, 40}, {250, 190}, {160, 30}}, black, 3),
        make(ImageAnnotationKind::arrow, Line{{200, 100}, {20, 100}}, black, 7),
        make(ImageAnnotationKind::mosaic, ImageAnnotationRect{100.5, 50.2, 77, 61}),
        make(ImageAnnotationKind::counter, Counter{{150, 100}, 12, 123456}),
        make(ImageAnnotationKind::counter, Counter{{60, 150}, 30, 3}),
        make(ImageAnnotationKind::pen, Pen{{{20, 20}, {80, 180}, {140, 15}, {200, 190}, {280, 40}}}, black, 13),
        make(ImageAnnotationKind::brush, Pen{{{250, 180}, {260, 20}, {40, 100}}}, black, 17),
    };
    // Each mark gets a fresh transparent surface, so every painted pixel belongs to that mark.
    for (const auto& mark : marks) {
        const int width = 540;
        const int height = 370;
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        cairo_t* cr = cairo_create(surface);
        const auto& drawing = ImageAnnotationKindDrawings::of(mark.kind);
        drawing.draw({cr, imageRect, 1.7, mosaics, text}, mark);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        // Bounds are asked for with a null context, so the drawing must compute them without
        // drawing.
        const auto bounds = drawing.paintedBounds({nullptr, imageRect, 1.7, mosaics, text}, mark);
        ASSERT_TRUE(bounds) << mark.kind.name();
        // Bounds are widened by the same margin the canvas damage code adds for antialiasing.
        const double margin = ImageAnnotationCanvasDamage::antialiasingMargin;
        int outside = 0;
        int painted = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const auto* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
                if ((reinterpret_cast<const std::uint32_t*>(row)[x] >> 24) == 0) {
                    continue;
                }
                ++painted;
                // A pixel covers [x, x + 1). It counts as outside only when it lies wholly beyond
                // the widened bounds; for example, with a left edge of 50, pixel 49 is outside but
                // pixel 50 is not.
                if (x + 1 <= bounds->minX() - margin || x >= bounds->maxX() + margin ||
                    y + 1 <= bounds->minY() - margin || y >= bounds->maxY() + margin) {
                    ++outside;
                }
            }
        }
        cairo_surface_destroy(surface);
        EXPECT_GT(painted, 0) << mark.kind.name();
        // The message names the kind, so a failure shows which drawing overstepped.
        EXPECT_EQ(outside, 0) << "kind " << mark.kind.name() << " paints outside its bounds";
    }
    // A text's glyphs may reach past its box: it cannot tell, and a change to
    // it repaints the canvas.
    EXPECT_FALSE(ImageAnnotationKindDrawings::of(ImageAnnotationKind::text)
                     .paintedBounds({nullptr, imageRect, 1.7, mosaics, text},
                                    make(ImageAnnotationKind::text, Text{{10, 10, 50, 20}, "長い注釈"})));
}

// The canvas's picture comes from a copy scaled once; it must show the
// pixels of the picture scaled straight into the view, at a fractional
// place, shrunk or enlarged, partly outside the view, on a HiDPI target.
TEST(ImageAnnotationScaledPictureTest, ShowsThePixelsOfTheDirectlyScaledPictureAndScalesOncePerPlace)
{
    // The offset is a widget translation in points, and deviceScale is the HiDPI factor of the
    // target surface.
    struct Case {
        const char* name;
        int pictureWidth, pictureHeight;
        ImageAnnotationRect imageRect;
        ImageAnnotationRect visible;
        double offset;
        double deviceScale;
    };
    const Case cases[] = {
        {"shrunk", 1200, 800, {24.3, 31.7, 250.6, 167.1}, {0, 0, 300, 230}, 0, 1},
        {"enlarged", 90, 60, {10.5, 12.25, 271.4, 181.3}, {0, 0, 300, 230}, 0, 1},
        {"partly outside", 600, 400, {-140.6, -90.2, 612.8, 408.5}, {0, 0, 300, 230}, 0, 1},
        {"widget offset", 700, 500, {20.4, 18.9, 250.1, 178.6}, {0, 0, 300, 230}, 7, 1},
        {"HiDPI", 800, 600, {24.3, 20.6, 240.2, 180.1}, {0, 0, 300, 230}, 3, 2},
    };
    for (const auto& c : cases) {
        const auto picture = detailed(c.pictureWidth, c.pictureHeight);
        // Both paints run the same setup, so any difference in pixels comes from the picture
        // drawing alone.
        const auto paint = [&](const std::function<void(cairo_t*)>& drawPicture) {
            const int width = int(320 * c.deviceScale);
            const int height = int(250 * c.deviceScale);
            cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
            // The surface is created in device pixels, while drawing uses points; at device scale
            // 2 it is 640 × 500 pixels for 320 × 250 points.
            cairo_surface_set_device_scale(surface, c.deviceScale, c.deviceScale);
            cairo_t* cr = cairo_create(surface);
            // The translation shifts all drawing, which tests a picture placed at a non-zero
            // origin.
            cairo_translate(cr, c.offset, c.offset);
            // The grey background makes uncovered areas compare equal too.
            cairo_set_source_rgb(cr, 0.93, 0.93, 0.93);
            cairo_paint(cr);
            drawPicture(cr);
            cairo_destroy(cr);
            cairo_surface_flush(surface);
            std::vector<std::uint32_t> pixels;
            for (int y = 0; y < height; ++y) {
                const auto* row = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface) +
                                                                         y * cairo_image_surface_get_stride(surface));
                // Only width words are copied from each row, which skips any stride padding.
                pixels.insert(pixels.end(), row, row + width);
            }
            cairo_surface_destroy(surface);
            return pixels;
        };
        // The direct paint, as a view clipped to its bounds shows it.
        const auto direct = paint([&](cairo_t* cr) {
            // Both paints are clipped to the same visible rect, matching what a view clipped to
            // its bounds shows.
            cairo_rectangle(cr, c.visible.x, c.visible.y, c.visible.width, c.visible.height);
            cairo_clip(cr);
            Renderer::drawBaseImage(cr, *picture, c.imageRect);
        });
        ImageAnnotationScaledPicture scaled;
        const auto copied = paint([&](cairo_t* cr) {
            cairo_rectangle(cr, c.visible.x, c.visible.y, c.visible.width, c.visible.height);
            cairo_clip(cr);
            scaled.draw(cr, picture, c.imageRect, c.visible);
        });
        // Each channel of each pixel is compared. A channel differing by more than 1 counts, and
        // the worst difference is reported on failure.
        ASSERT_EQ(direct.size(), copied.size());
        int differing = 0;
        int worst = 0;
        for (std::size_t i = 0; i < direct.size(); ++i) {
            for (int shift : {0, 8, 16, 24}) {
                const int a = int(direct[i] >> shift & 0xFF);
                const int b = int(copied[i] >> shift & 0xFF);
                worst = std::max(worst, std::abs(a - b));
                differing += std::abs(a - b) > 1;
            }
        }
        EXPECT_EQ(differing, 0) << c.name << ": worst difference " << worst;
        // The first draw at a place must make exactly one scaled copy.
        EXPECT_EQ(scaled.copiesMade(), 1) << c.name;

        // The next frame at the same place reuses the copy; a zoom makes a new one.
        paint([&](cairo_t* cr) { scaled.draw(cr, picture, c.imageRect, c.visible); });
        // The same image rect and visible area reuse the copy, so the count stays at 1.
        EXPECT_EQ(scaled.copiesMade(), 1) << c.name;
        auto zoomed = c.imageRect;
        zoomed.width *= 1.1;
        zoomed.height *= 1.1;
        // A 10% larger image rect needs a new copy, so the count becomes 2.
        paint([&](cairo_t* cr) { scaled.draw(cr, picture, zoomed, c.visible); });
        EXPECT_EQ(scaled.copiesMade(), 2) << c.name;
    }
}

// Areas are whole view points. A result of std::nullopt means the whole view must be repainted.
TEST(ImageAnnotationCanvasDamageTest, AChangeRepaintsWhereItsMarksWereAndAreOrTheWholeViewWhenThatCannotBeTold)
{
    using Scene = ImageAnnotationCanvasScene;
    using Area = Platform::PixelRect;
    // An item with no bounds gets a placeholder geometry. Its painted bounds stay empty, and the
    // drawing decides whether it is drawn together.
    const auto item = [](const char* id, ImageAnnotationKind kind, std::optional<ImageAnnotationRect> bounds) {
        ImageAnnotation annotation = make(kind, bounds.value_or(ImageAnnotationRect{1, 1, 1, 1}));
        annotation.id = id;
        return Scene::Item{annotation, bounds, ImageAnnotationKindDrawings::of(kind).isDrawnTogether()};
    };
    Scene before;
    before.viewWidth = 600;
    before.viewHeight = 400;
    before.imageRect = {24, 24, 552, 352};
    // Bounds in these items are compared as view points.
    before.imageScale = 0.5;
    before.items = {item("R", ImageAnnotationKind::outlineRectangle, ImageAnnotationRect{100.5, 50.2, 40, 30}),
                    item("P", ImageAnnotationKind::pen, ImageAnnotationRect{300, 200, 20, 10})};
    // The scene is taken by value, so the original is unchanged. Both the geometry and the painted
    // bounds move to the new rect.
    const auto moved = [&](Scene scene, const char* id, ImageAnnotationRect to) {
        for (auto& it : scene.items) {
            if (it.annotation.id == id) {
                it.annotation.geometry = to;
                it.paintedBounds = to;
            }
        }
        return scene;
    };

    // Two equal scenes produce an empty list, not nullopt.
    EXPECT_EQ(ImageAnnotationCanvasDamage::changedAreas(before, before), std::vector<Area>{}) << "nothing changed";
    // The expected boxes match widening each bounds by 2 and rounding outward. For example, 100.5
    // − 2 = 98.5 floors to 98 and 140.5 + 2 = 142.5 ceils to 143, giving width 45. The new place
    // {110, 60, 40, 30} becomes {108, 58, 44, 34}.
    EXPECT_EQ(ImageAnnotationCanvasDamage::changedAreas(before, moved(before, "R", {110, 60, 40, 30})),
              (std::vector<Area>{{98, 48, 45, 35}, {108, 58, 44, 34}}))
        << "a move: where it was and where it is, with antialiasing, in whole points";

    // A removal repaints only where the removed mark was.
    auto removed = before;
    removed.items.erase(removed.items.begin());
    EXPECT_EQ(ImageAnnotationCanvasDamage::changedAreas(before, removed), (std::vector<Area>{{98, 48, 45, 35}}));
    auto decorated = before;
    decorated.decoration = {{95, 45, 8, 8}};
    // A decoration is widened the same way: {95, 45, 8, 8} becomes {93, 43, 12, 12}.
    EXPECT_EQ(ImageAnnotationCanvasDamage::changedAreas(before, decorated), (std::vector<Area>{{93, 43, 12, 12}}));
    auto offView = before;
    offView.items.push_back(item("F", ImageAnnotationKind::filledRectangle, ImageAnnotationRect{590, -30, 40, 40}));
    // The widened box {588, −32, 44, 44} is clipped to the 600 × 400 view, leaving {588, 0, 12,
    // 12}.
    EXPECT_EQ(ImageAnnotationCanvasDamage::changedAreas(before, offView), (std::vector<Area>{{588, 0, 12, 12}}));

    // The whole view: a new place or scale, another order, the first
    // highlight (it dims everything), a mark that cannot tell where it paints.
    auto zoomed = before;
    zoomed.imageScale = 0.6;
    // Any change of imageScale returns nullopt.
    EXPECT_EQ(ImageAnnotationCanvasDamage::changedAreas(before, zoomed), std::nullopt);
    auto reordered = before;
    std::swap(reordered.items[0], reordered.items[1]);
    // Swapping two items changes the drawing order, so the whole view repaints.
    EXPECT_EQ(ImageAnnotationCanvasDamage::changedAreas(before, reordered), std::nullopt);
    auto highlighted = before;
    highlighted.items.push_back(item("H", ImageAnnotationKind::highlight, ImageAnnotationRect{10, 10, 50, 50}));
    // Adding the first highlight dims everything, so the whole view repaints.
    EXPECT_EQ(ImageAnnotationCanvasDamage::changedAreas(before, highlighted), std::nullopt);
    auto secondHighlight = highlighted;
    secondHighlight.items.push_back(item("I", ImageAnnotationKind::highlight, ImageAnnotationRect{200, 10, 50, 50}));
    // Once a highlight exists, a second one repaints only its own widened box, {198, 8, 54, 54}.
    EXPECT_EQ(ImageAnnotationCanvasDamage::changedAreas(highlighted, secondHighlight),
              (std::vector<Area>{{198, 8, 54, 54}}));
    auto texted = before;
    // A text item has no painted bounds, so the whole view repaints.
    texted.items.push_back(item("T", ImageAnnotationKind::text, std::nullopt));
    EXPECT_EQ(ImageAnnotationCanvasDamage::changedAreas(before, texted), std::nullopt);
}

TEST(ImageAnnotationRendererTest, CurvesAreMeasuredAlongTheirPoints)
{
    // At t 0.5 the point is 0.25 × (0, 0) + 0.5 × (10, 20) + 0.25 × (20, 0) = (10, 10).
    EXPECT_EQ(Renderer::quadraticPoint({0, 0}, {10, 20}, {20, 0}, 0.5), (ImageAnnotationPoint{10, 10}));
    // A t of 7 is expected to give the end point, so t beyond 1 lands on the end.
    EXPECT_EQ(Renderer::quadraticPoint({0, 0}, {10, 20}, {20, 0}, 7), (ImageAnnotationPoint{20, 0}));
    // The points are collinear, so 24 segments measure exactly the straight length of 10.
    EXPECT_DOUBLE_EQ(Renderer::approximateQuadraticLength({0, 0}, {5, 0}, {10, 0}, 24), 10);
}

TEST(ImageAnnotationCanvasInteractionTest, AnnotationsOfferTheirHandlesInHitTestingOrder)
{
    using enum ImageAnnotationResizeHandle;
    using Handles = std::vector<ImageAnnotationResizeHandle>;
    // Handles are listed in hit-testing order. Corners and edges run clockwise from the top left,
    // and lines and arrows offer none.
    const std::vector<std::pair<ImageAnnotationKind, Handles>> cases = {
        {ImageAnnotationKind::counter, {topLeft, topRight, bottomRight, bottomLeft}},
        {ImageAnnotationKind::text, {right, left}},
        {ImageAnnotationKind::line, {}},
        {ImageAnnotationKind::arrow, {}},
        {ImageAnnotationKind::brush, {topLeft, top, topRight, right, bottomRight, bottom, bottomLeft, left}},
    };
    for (const auto& [kind, handles] : cases) {
        EXPECT_EQ(ImageAnnotationResizeHandles::resizeHandles(make(kind, ImageAnnotationRect{})), handles);
    }

    // For a 10 × 20 rect, the opposite of the top handle is the bottom middle, (5, 20). The
    // opposite of the right handle is the left middle, (0, 10).
    const ImageAnnotationRect r{0, 0, 10, 20};
    EXPECT_EQ(ImageAnnotationResizeHandles::oppositePoint(top, r), (ImageAnnotationPoint{5, 20}));
    EXPECT_EQ(ImageAnnotationResizeHandles::point(bottomLeft, r), (ImageAnnotationPoint{0, 20}));
    EXPECT_EQ(ImageAnnotationResizeHandles::oppositePoint(right, r), (ImageAnnotationPoint{0, 10}));
}

}  // namespace
