#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Annotation/ImageAnnotationDocument.h"
#include "Features/ImageAnnotation/ImageAnnotationCanvasInteraction.h"
#include "Features/ImageAnnotation/ImageAnnotationRenderer.h"
#include "Features/ImageAnnotation/Kinds/ImageAnnotationKindDrawings.h"
#include "Platform/ImageCodec.h"
#include "Platform/PangoTextMetrics.h"

namespace {

using namespace ImageAnnotationShapes;
namespace Renderer = ImageAnnotationRenderer;

struct Pixel {
    int red, green, blue, alpha;
    bool operator==(const Pixel&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Pixel& p)
{
    return out << "(" << p.red << ", " << p.green << ", " << p.blue << ", " << p.alpha << ")";
}

ImageAnnotationImage solid(int width, int height, std::uint32_t pixel)
{
    return std::make_shared<const ImageAnnotationBitmap>(
        width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height, pixel));
}

// A Cairo target the tests draw into and read back, premultiplied pixels
// returned straight.
class Target {
public:
    Target(int width, int height, ImageAnnotationImage base = nullptr)
        : width_(width),
          height_(height),
          surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)),
          cr_(cairo_create(surface_)),
          cache_(base ? base : solid(width, height, 0xFFFFFFFFu), {double(width), double(height)})
    {
        Renderer::drawBaseImage(cr_, *cache_.baseImage(), {0, 0, double(width), double(height)});
    }
    ~Target()
    {
        cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
    }

    void draw(const std::vector<ImageAnnotation>& annotations, double scale = 1,
              ImageAnnotationRect imageRect = {0, 0, 0, 0})
    {
        if (imageRect.width == 0)
            imageRect = {0, 0, width_ / scale * scale, height_ / scale * scale};
        Renderer::drawAnnotations(cr_, annotations, imageRect, scale, cache_, Platform::PangoTextMetrics::shared());
    }

    Pixel at(int x, int y)
    {
        cairo_surface_flush(surface_);
        const auto* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
        const std::uint32_t word = reinterpret_cast<const std::uint32_t*>(row)[x];
        const int alpha = word >> 24;
        const auto straight = [&](int c) { return alpha == 0 ? 0 : (c * 255 + alpha / 2) / alpha; };
        return {straight((word >> 16) & 0xFF), straight((word >> 8) & 0xFF), straight(word & 0xFF), alpha};
    }

    // The smallest box holding every pixel that matches.
    ImageAnnotationRect boxOf(const std::function<bool(Pixel)>& matches)
    {
        int left = width_, top = height_, right = -1, bottom = -1;
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x)
                if (matches(at(x, y))) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        return right < 0 ? ImageAnnotationRect{} : ImageAnnotationRect{double(left), double(top),
                                                                        double(right - left + 1),
                                                                        double(bottom - top + 1)};
    }

private:
    int width_;
    int height_;
    cairo_surface_t* surface_;
    cairo_t* cr_;
    ImageAnnotationMosaicCache cache_;
};

ImageAnnotation make(ImageAnnotationKind kind, ImageAnnotationGeometry geometry,
                     ImageAnnotationColor color = ImageAnnotationColor::systemRed(), double lineWidth = 4)
{
    ImageAnnotationStyle style;
    style.strokeColor = color;
    style.lineWidth = lineWidth;
    style.fillOpacity = 1;
    return {"A", kind, std::move(geometry), style};
}

const ImageAnnotationColor black{0, 0, 0, 1};
const Pixel white{255, 255, 255, 255};
const Pixel dimmedWhite{168, 168, 168, 255};  // under one black fill at alpha 0.34

TEST(ImageAnnotationRendererTest, HighlightsDimEverythingOutsideThemOnce)
{
    Target target(100, 100);
    target.draw({
        make(ImageAnnotationKind::highlight, ImageAnnotationRect{10, 10, 40, 40}),
        make(ImageAnnotationKind::filledRectangle, ImageAnnotationRect{80, 80, 15, 15}, {0, 0, 1, 1}),
        make(ImageAnnotationKind::highlight, ImageAnnotationRect{30, 30, 40, 40}),
    });
    EXPECT_EQ(target.at(5, 5), dimmedWhite);
    EXPECT_EQ(target.at(40, 40), dimmedWhite) << "the overlap of two highlights";
    EXPECT_EQ(target.at(15, 15), white) << "inside the first highlight only";
    EXPECT_EQ(target.at(65, 65), white) << "inside the second highlight only";
    EXPECT_EQ(target.at(85, 85), (Pixel{0, 0, 168, 255})) << "a rectangle listed after a highlight";

    Target plain(100, 100);
    plain.draw({make(ImageAnnotationKind::filledRectangle, ImageAnnotationRect{80, 80, 15, 15}, {0, 0, 1, 1})});
    EXPECT_EQ(plain.at(5, 5), white);
    EXPECT_EQ(plain.at(85, 85), (Pixel{0, 0, 255, 255}));
}

TEST(ImageAnnotationRendererTest, ArrowHeadsKeepTheirFullSize)
{
    // Line width 2: the head is 14 long, its base about 12.6 behind the tip.
    struct Case {
        const char* what;
        ImageAnnotationGeometry geometry;
        std::vector<std::pair<int, int>> inked;
        std::vector<std::pair<int, int>> blank;
    };
    const std::vector<Case> cases = {
        {"a straight arrow 4 long",
         Line{{50, 50}, {54, 50}},
         {{46, 50}, {43, 50}, {44, 47}},
         {{39, 50}, {57, 50}}},
        {"a curved arrow with its control on its end aims from its start",
         Arrow{{50, 10}, {50, 80}, {50, 80}},
         {{50, 70}, {47, 70}, {53, 70}},
         {{42, 80}, {40, 78}}},
    };
    for (const auto& c : cases) {
        Target target(100, 100);
        target.draw({make(ImageAnnotationKind::arrow, c.geometry, black, 2)});
        for (const auto& [x, y] : c.inked)
            EXPECT_EQ(target.at(x, y), (Pixel{0, 0, 0, 255})) << c.what << " at " << x << ", " << y;
        for (const auto& [x, y] : c.blank)
            EXPECT_EQ(target.at(x, y), white) << c.what << " at " << x << ", " << y;
    }
}

TEST(ImageAnnotationRendererTest, CounterNumbersContrastWithTheirDisc)
{
    const Pixel blackLabel{0, 0, 0, 255};
    const Pixel whiteLabel{255, 255, 255, 255};
    const std::vector<std::pair<ImageAnnotationColor, Pixel>> cases = {
        {{1, 1, 1, 1}, blackLabel},
        {{0.93, 0.95, 0.99, 0.9}, blackLabel},
        {ImageAnnotationColor::systemRed(), whiteLabel},
        {{0.95, 0.95, 0.9, 1}, whiteLabel},
        {{1, 1, 1, 0.8}, whiteLabel},
    };
    for (const auto& [disc, label] : cases) {
        Target target(100, 100, solid(100, 100, 0));
        target.draw({make(ImageAnnotationKind::counter, Counter{{50, 50}, 30, 8}, disc)});
        const auto ink = target.boxOf([&](Pixel p) { return p == label; });
        EXPECT_GT(ink.width * ink.height, 100) << disc.blue << " " << disc.alpha;
        EXPECT_NEAR(ink.midX(), 50, 3);
        EXPECT_NEAR(ink.midY(), 50, 3);
        if (label == whiteLabel) {
            EXPECT_EQ(target.boxOf([&](Pixel p) { return p == blackLabel; }), ImageAnnotationRect{});
        }
    }
}

TEST(ImageAnnotationRendererTest, BrushStrokesAreAlwaysFourTenthsOpaque)
{
    for (const double alpha : {1.0, 0.7}) {
        Target target(60, 60, solid(60, 60, 0));
        target.draw({make(ImageAnnotationKind::brush, Pen{{{10, 30}, {30, 30}, {50, 30}}}, {0, 0, 1, alpha}, 10)});
        EXPECT_EQ(target.at(30, 30), (Pixel{0, 0, 255, 102})) << alpha;
        EXPECT_EQ(target.at(30, 40).alpha, 0);
    }
}

TEST(ImageAnnotationRendererTest, MosaicsOfOneSizeShareOneGrid)
{
    // Grey levels x + y: the 8 × 8 block at (16, 0) averages to 19 + 3.5.
    std::vector<std::uint32_t> pixels(40 * 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            pixels[y * 40 + x] = 0xFF000000u | std::uint32_t(x + y) * 0x010101u;
    Target target(40, 40, std::make_shared<const ImageAnnotationBitmap>(40, 40, std::move(pixels)));
    auto left = make(ImageAnnotationKind::mosaic, ImageAnnotationRect{0, 0, 20, 40});
    auto right = make(ImageAnnotationKind::mosaic, ImageAnnotationRect{20, 0, 20, 40});
    left.style.mosaicScale = right.style.mosaicScale = 7.6;
    target.draw({left, right});
    const Pixel block{23, 23, 23, 255};
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{16, 0}, {19, 7}, {20, 0}, {23, 7}})
        EXPECT_EQ(target.at(x, y), block) << x << ", " << y;
    EXPECT_NE(target.at(24, 0), block);
}

TEST(ImageAnnotationRendererTest, TextDrawsInsideItsMeasuredBoxAtEveryZoom)
{
    const auto& metrics = Platform::PangoTextMetrics::shared();
    const std::string value = "注釈 Ag";
    const double fontSize = 20;
    const ImageAnnotationRect box{10, 10, std::ceil(metrics.lineWidth(value, fontSize)) + 6,
                                  std::ceil(metrics.lineHeight(fontSize)) + 4};
    auto text = make(ImageAnnotationKind::text, Text{box, value}, black);
    text.style.fontSize = fontSize;

    std::vector<ImageAnnotationRect> inks;
    for (const double scale : {1.0, 3.0}) {
        const int size = int(140 * scale);
        Target target(size, size);
        target.draw({text}, scale, {0, 0, 140 * scale, 140 * scale});
        const auto ink = target.boxOf([](Pixel p) { return p.red < 128; });
        const auto mapped = Renderer::map(box, {0, 0, 140 * scale, 140 * scale}, scale);
        EXPECT_GE(ink.minX(), mapped.minX()) << scale;
        EXPECT_GE(ink.minY(), mapped.minY()) << scale;
        EXPECT_LE(ink.maxX(), mapped.maxX()) << scale;
        EXPECT_LE(ink.maxY(), mapped.maxY()) << scale;
        EXPECT_EQ(ink.maxY() - ink.minY() > 0, true);
        inks.push_back(ink);
    }
    // One line at both zooms (no wrap), of the same shape three times larger.
    EXPECT_NEAR(inks[1].width, 3 * inks[0].width, 4);
    EXPECT_NEAR(inks[1].height, 3 * inks[0].height, 4);
}

TEST(ImageAnnotationRendererTest, ExportKeepsEveryPixelAtTheCanvasSize)
{
    // The left half transparent, the right half a translucent green.
    Platform::ImageCodec::Image source{60, 40, std::vector<std::uint8_t>(60 * 40 * 4, 0)};
    for (int y = 0; y < 40; ++y)
        for (int x = 30; x < 60; ++x) {
            auto* p = &source.rgba[(y * 60 + x) * 4];
            p[1] = 200;
            p[3] = 128;
        }
    ImageAnnotationDocument document("/shelf/half.png", ImageAnnotationBitmap::fromStraightRGBA(source),
                                     Platform::PangoTextMetrics::shared(), {});
    document.updateDisplayScale(3);  // the canvas shows it three times larger
    document.addAnnotation(make(ImageAnnotationKind::line, Line{{5, 20}, {25, 20}}, black, 2), "注釈を追加");

    const auto png = Renderer::pngData(document, Platform::PangoTextMetrics::shared());
    ASSERT_TRUE(png.has_value());
    const auto decoded = Platform::ImageCodec::decode(*png);
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->width, 60);
    ASSERT_EQ(decoded->height, 40);
    const auto pixel = [&](int x, int y) {
        const auto* p = &decoded->rgba[(y * 60 + x) * 4];
        return Pixel{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(pixel(2, 2), (Pixel{0, 0, 0, 0}));
    // Translucent pixels pass through Cairo's premultiplied form once: within
    // its rounding.
    EXPECT_EQ(pixel(45, 10).alpha, 128);
    EXPECT_NEAR(pixel(45, 10).green, 200, 1);
    // The stored width, 2 pixels, whatever the zoom.
    EXPECT_EQ(pixel(15, 19), (Pixel{0, 0, 0, 255}));
    EXPECT_EQ(pixel(15, 20), (Pixel{0, 0, 0, 255}));
    EXPECT_EQ(pixel(15, 18).alpha, 0);
    EXPECT_EQ(pixel(15, 21).alpha, 0);
}

TEST(ImageAnnotationRendererTest, ATinyCanvasExportsOnePixel)
{
    const auto base = solid(1, 1, 0xFF0000FFu);
    ImageAnnotationMosaicCache cache(base, {0.4, 0.4});
    const auto png = Renderer::pngData(base, {0.4, 0.4}, {}, cache, Platform::PangoTextMetrics::shared());
    ASSERT_TRUE(png.has_value());
    const auto header = Platform::ImageCodec::inspect(*png);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->width, 1);
    EXPECT_EQ(header->height, 1);
    EXPECT_EQ(description(ImageAnnotationRenderError::pngEncodingFailed), "編集済み画像をPNGへ変換できませんでした。");
}

TEST(ImageAnnotationRendererTest, EveryKindHasOneDrawing)
{
    std::vector<ImageAnnotationKind> drawn;
    for (const auto* drawing : ImageAnnotationKindDrawings::all())
        drawn.push_back(drawing->kind());
    std::vector<ImageAnnotationKind> kinds;
    for (const auto tool : ImageAnnotationTools::allCases)
        if (const auto kind = ImageAnnotationTools::annotationKind(tool))
            kinds.push_back(*kind);
    std::sort(drawn.begin(), drawn.end());
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(drawn, kinds);
}

TEST(ImageAnnotationRendererTest, CurvesAreMeasuredAlongTheirPoints)
{
    EXPECT_EQ(Renderer::quadraticPoint({0, 0}, {10, 20}, {20, 0}, 0.5), (ImageAnnotationPoint{10, 10}));
    EXPECT_EQ(Renderer::quadraticPoint({0, 0}, {10, 20}, {20, 0}, 7), (ImageAnnotationPoint{20, 0}));
    EXPECT_DOUBLE_EQ(Renderer::approximateQuadraticLength({0, 0}, {5, 0}, {10, 0}, 24), 10);
}

TEST(ImageAnnotationCanvasInteractionTest, AnnotationsOfferTheirHandlesInHitTestingOrder)
{
    using enum ImageAnnotationResizeHandle;
    using Handles = std::vector<ImageAnnotationResizeHandle>;
    const std::vector<std::pair<ImageAnnotationKind, Handles>> cases = {
        {ImageAnnotationKind::counter, {topLeft, topRight, bottomRight, bottomLeft}},
        {ImageAnnotationKind::text, {right, left}},
        {ImageAnnotationKind::line, {}},
        {ImageAnnotationKind::arrow, {}},
        {ImageAnnotationKind::brush, {topLeft, top, topRight, right, bottomRight, bottom, bottomLeft, left}},
    };
    for (const auto& [kind, handles] : cases)
        EXPECT_EQ(ImageAnnotationResizeHandles::resizeHandles(make(kind, ImageAnnotationRect{})), handles);

    const ImageAnnotationRect r{0, 0, 10, 20};
    EXPECT_EQ(ImageAnnotationResizeHandles::oppositePoint(top, r), (ImageAnnotationPoint{5, 20}));
    EXPECT_EQ(ImageAnnotationResizeHandles::point(bottomLeft, r), (ImageAnnotationPoint{0, 20}));
    EXPECT_EQ(ImageAnnotationResizeHandles::oppositePoint(right, r), (ImageAnnotationPoint{0, 10}));
}

}  // namespace
