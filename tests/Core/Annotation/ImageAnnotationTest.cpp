/*
 * Tests the annotation model without a document. It covers bounding boxes, resize and move
 * transforms and equality of annotations, plus the tool and kind tables and how they map to one
 * another. It also tests the mosaic cache, which computes block-averaged images keyed by rounded
 * block size and evicts entries to stay within a byte budget, and the conversion between straight
 * and premultiplied RGBA bitmaps. A gradient helper gives pixel values that can be worked out by
 * hand, so block averages can be checked exactly.
 */
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Annotation/ImageAnnotation.h"
#include "Core/Annotation/ImageAnnotationBitmap.h"
#include "Core/Annotation/ImageAnnotationMosaicCache.h"
#include "Core/Annotation/Kinds/ImageAnnotationKinds.h"

namespace {

using namespace ImageAnnotationShapes;

// Every annotation made here has id "A" and the default style except for its line width, so the
// tests that follow compare only geometry unless they say otherwise.
ImageAnnotation annotation(ImageAnnotationKind kind, ImageAnnotationGeometry geometry, double lineWidth = 4)
{
    ImageAnnotationStyle style;
    style.lineWidth = lineWidth;
    return {"A", kind, std::move(geometry), style};
}

TEST(ImageAnnotationModelTest, BoundsOfEveryGeometry)
{
    struct Case {
        const char* what;
        ImageAnnotation annotation;
        ImageAnnotationRect bounds;
    };
    // The bounds are normalised to a positive size and, for stroked shapes, grown by the full line
    // width on every side. For example, the arrow with width 2 spans x 10…30 and y 10…50, giving
    // {8, 8, 24, 44}. Counters use only their radius, and a pen with no points has empty bounds.
    const std::vector<Case> cases = {
        {"rectangle drawn from bottom right to top left",
         annotation(ImageAnnotationKind::outlineRectangle, ImageAnnotationRect{50, 40, -30, -20}),
         {20, 20, 30, 20}},
        {"line grown by its width", annotation(ImageAnnotationKind::line, Line{{10, 10}, {30, 10}}), {6, 6, 28, 8}},
        {"arrow holds its control point",
         annotation(ImageAnnotationKind::arrow, Arrow{{10, 10}, {20, 50}, {30, 10}}, 2),
         {8, 8, 24, 44}},
        {"counter ignores its line width",
         annotation(ImageAnnotationKind::counter, Counter{{100, 100}, 20, 1}, 9),
         {80, 80, 40, 40}},
        {"pen without points", annotation(ImageAnnotationKind::pen, Pen{}), {0, 0, 0, 0}},
        {"pen of one point", annotation(ImageAnnotationKind::pen, Pen{{{5, 5}}}, 3), {2, 2, 6, 6}},
        {"text box in standard form",
         annotation(ImageAnnotationKind::text, Text{{10, 10, -4, 6}, "あ"}),
         {6, 10, 4, 6}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.annotation.bounds(), c.bounds) << c.what;
    }
}

TEST(ImageAnnotationModelTest, ResizingMapsOneBoxOntoAnother)
{
    const auto counter = annotation(ImageAnnotationKind::counter, Counter{{10, 10}, 10, 7});
    // The centre maps from (10, 10) to (50, 20) under scales of 5 and 2. The radius doubles to 20,
    // which matches the smaller of the two scales.
    const auto wide = counter.resizing({0, 0, 20, 20}, {0, 0, 100, 40});
    EXPECT_EQ(wide.geometry, ImageAnnotationGeometry(Counter{{50, 20}, 20, 7}));
    // The centre maps to 10 + 10 × 0.2 = 12. The expected radius is 6 rather than 10 × 0.2 = 2, so
    // very small targets do not shrink the counter below that.
    const auto tiny = counter.resizing({0, 0, 20, 20}, {10, 10, 4, 4});
    EXPECT_EQ(tiny.geometry, ImageAnnotationGeometry(Counter{{12, 12}, 6, 7}));

    // A box narrower than one unit counts as one unit wide.
    const auto line = annotation(ImageAnnotationKind::line, Line{{0, 0}, {0.5, 1}});
    // The 0.5-wide source box counts as width 1, so the x-scale is 10 / 1 and the point at x = 0.5
    // lands on 5.
    EXPECT_EQ(line.resizing({0, 0, 0.5, 1}, {0, 0, 10, 1}).geometry, ImageAnnotationGeometry(Line{{0, 0}, {5, 1}}));

    const auto text = annotation(ImageAnnotationKind::text, Text{{0, 0, 10, 10}, "メモ"});
    // A target with negative width is normalised first, from {30, 20, -10, 5} to {20, 20, 10, 5},
    // and the style passes through unchanged.
    const auto resized = text.resizing({0, 0, 10, 10}, {30, 20, -10, 5});
    EXPECT_EQ(resized.geometry, ImageAnnotationGeometry(Text{{20, 20, 10, 5}, "メモ"}));
    EXPECT_EQ(resized.style, text.style);
}

TEST(ImageAnnotationModelTest, MovingKeepsShapeAndIdentityRestsOnTheId)
{
    const auto arrow = annotation(ImageAnnotationKind::arrow, Arrow{{1, 2}, {3, 4}, {5, 6}});
    const auto moved = arrow.movingBy(10, -2);
    EXPECT_EQ(moved.geometry, ImageAnnotationGeometry(Arrow{{11, 0}, {13, 2}, {15, 4}}));
    EXPECT_EQ(moved.id, arrow.id);

    auto twin = arrow;
    EXPECT_EQ(twin, arrow);
    twin.id = "B";
    // Equality compares the id and the style as well as the geometry, so a copy with another id is
    // a different annotation.
    EXPECT_NE(twin, arrow);
    auto recoloured = arrow;
    // This differs from the default stroke colour only in its alpha, 0.999; colours are compared
    // exactly.
    recoloured.style.strokeColor = Platform::Color{1.0, 59.0 / 255.0, 48.0 / 255.0, 0.999};
    EXPECT_NE(recoloured, arrow);
}

TEST(ImageAnnotationModelTest, EveryToolHasATitleAndASymbol)
{
    EXPECT_EQ(ImageAnnotationTools::title(ImageAnnotationTool::mosaic), "モザイク");
    EXPECT_EQ(ImageAnnotationTools::title(ImageAnnotationTool::select), "選択／移動");
    EXPECT_EQ(ImageAnnotationTools::annotationKind(ImageAnnotationTool::select), std::nullopt);
    for (const auto tool : ImageAnnotationTools::allCases()) {
        EXPECT_FALSE(ImageAnnotationTools::title(tool).empty());
        EXPECT_FALSE(ImageAnnotationTools::symbolName(tool).empty());
    }
}

TEST(ImageAnnotationModelTest, EveryDrawingToolMakesOneListedKindAndEveryListedKindHasItsTool)
{
    std::vector<ImageAnnotationKind> made;
    for (const auto tool : ImageAnnotationTools::allCases()) {
        if (tool == ImageAnnotationTool::select) {
            continue;
        }
        // Every tool except select must have a kind entry that points back to it, and behavior()
        // must return that same entry.
        const auto* kind = ImageAnnotationKinds::forTool(tool);
        ASSERT_NE(kind, nullptr) << "no kind listed for tool " << tool.name();
        EXPECT_EQ(kind->tool(), tool);
        EXPECT_EQ(ImageAnnotationTools::annotationKind(tool), kind->kind());
        EXPECT_EQ(&ImageAnnotationKinds::behavior(kind->kind()), kind);
        made.push_back(kind->kind());
    }
    std::vector<ImageAnnotationKind> listed;
    for (const auto* kind : ImageAnnotationKinds::all()) {
        listed.push_back(kind->kind());
    }
    using Kind = ImageAnnotationKind;
    const std::vector<Kind> kindsInOrder = {
        Kind::outlineRectangle, Kind::filledRectangle, Kind::line,    Kind::arrow, Kind::text,
        Kind::mosaic,           Kind::highlight,       Kind::counter, Kind::pen,   Kind::brush};
    // all() must list each kind exactly once, in the kind order given here.
    EXPECT_EQ(listed, kindsInOrder) << "listed once each, in the order of the kinds";
    std::sort(made.begin(), made.end());
    EXPECT_EQ(std::adjacent_find(made.begin(), made.end()), made.end()) << "two tools make one kind";
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, made) << "every listed kind has its tool";
}

// The tools' order comes from the places the kinds' rows give them; two
// rows taking one place would leave the order to the table.
TEST(ImageAnnotationModelTest, TheToolsStandInTheEditorsOrderEachInAPlaceOfItsOwn)
{
    using Tool = ImageAnnotationTool;
    EXPECT_EQ(ImageAnnotationTools::allCases(),
              (std::vector<Tool>{Tool::select, Tool::outlineRectangle, Tool::filledRectangle, Tool::line, Tool::arrow,
                                 Tool::mosaic, Tool::highlight, Tool::counter, Tool::pen, Tool::brush, Tool::text}));
    std::vector<int> places;
    std::vector<std::string_view> names;
    for (const auto* kind : ImageAnnotationKinds::all()) {
        places.push_back(kind->toolOrder());
        names.push_back(kind->kind().name());
    }
    std::ranges::sort(places);
    std::ranges::sort(names);
    // Sorting followed by adjacent_find finds any duplicate. Duplicate places would leave the tool
    // order undecided, and duplicate names would give one kind two entries.
    EXPECT_EQ(std::ranges::adjacent_find(places), places.end()) << "two tools in one place";
    EXPECT_EQ(std::ranges::adjacent_find(names), names.end()) << "two rows name one kind";
}

TEST(ImageAnnotationModelTest, AKindWithoutARowHasNoBehaviourAndNoTool)
{
    const ImageAnnotationKind unlisted{"unlisted"};
    // An unknown kind makes the lookups throw out_of_range instead of falling back to the select
    // tool.
    EXPECT_THROW(ImageAnnotationKinds::behavior(unlisted), std::out_of_range);
    const ImageAnnotationTool tool(unlisted);
    EXPECT_EQ(ImageAnnotationKinds::forTool(tool), nullptr);
    EXPECT_EQ(ImageAnnotationTools::annotationKind(tool), std::nullopt);
    EXPECT_THROW(ImageAnnotationTools::title(tool), std::out_of_range) << "never the pointer tool's title";
    EXPECT_THROW(ImageAnnotationTools::symbolName(tool), std::out_of_range);
}

// Opaque pixels whose grey level is the sum of their coordinates.
ImageAnnotationImage gradient(int width, int height)
{
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Grey is (x + y) mod 256 in all three colour channels with full alpha, so any block
            // average can be worked out by hand.
            const std::uint32_t grey = (x + y) % 256;
            pixels[static_cast<std::size_t>(y) * width + x] = 0xFF000000u | grey << 16 | grey << 8 | grey;
        }
    }
    return std::make_shared<const ImageAnnotationBitmap>(width, height, std::move(pixels));
}

TEST(ImageAnnotationMosaicCacheTest, KeysAreWholeBlockSizesOfAtLeastTwo)
{
    // Keys are rounded with halves going up and are never below 2: 2.5 gives 3, 17.5 gives 18, and
    // 0.6 and −4 both give 2.
    const std::vector<std::pair<double, int>> cases = {{0.6, 2}, {1, 2}, {2, 2}, {2.5, 3}, {17.5, 18}, {-4, 2}};
    for (const auto& [scale, key] : cases) {
        EXPECT_EQ(ImageAnnotationMosaicCache::key(scale), key) << scale;
    }
}

TEST(ImageAnnotationMosaicCacheTest, BlocksAverageOneGridFromTheOrigin)
{
    ImageAnnotationMosaicCache cache(gradient(5, 3), {5, 3});
    const auto* mosaic = cache.mosaicImage(2.4);
    ASSERT_NE(mosaic, nullptr);
    EXPECT_EQ(mosaic->blockSize, 2);
    // A 5 × 3 image with 2-pixel blocks gives ceil(5 / 2) × ceil(3 / 2) = 3 × 2 blocks, with the
    // grid starting at the top-left corner.
    ASSERT_EQ(mosaic->blocks->width(), 3);
    ASSERT_EQ(mosaic->blocks->height(), 2);
    // Block (0, 0) holds greys 0, 1, 1, 2; the edge blocks are cut short:
    // (2, 0) holds 4, 5; (2, 1) only 6.
    EXPECT_EQ(mosaic->blocks->pixel(0, 0), 0xFF010101u);
    // Greys 4 and 5 average to 4.5, which is expected as 5.
    EXPECT_EQ(mosaic->blocks->pixel(2, 0), 0xFF050505u);
    EXPECT_EQ(mosaic->blocks->pixel(2, 1), 0xFF060606u);

    // Asked again, the same computed image comes back.
    EXPECT_EQ(cache.mosaicImage(1.6)->blocks, mosaic->blocks);
}

TEST(ImageAnnotationMosaicCacheTest, StaysWithinItsBudgetAndRecomputesWhatItDropped)
{
    const auto photo = gradient(4000, 3000);  // 12 MP
    const std::size_t budget = 2u * 1024 * 1024;
    // The budget is 2 MiB. At block size 6, the 4000 × 3000 photo gives 667 × 500 blocks of 4
    // bytes, about 1.3 MB, so only a few sizes fit at once.
    ImageAnnotationMosaicCache cache(photo, {4000, 3000}, budget);
    const auto firstBlocks = cache.mosaicImage(6)->blocks;
    const auto firstPixels = firstBlocks->pixels();
    for (int size = 6; size <= 64; ++size) {
        ASSERT_NE(cache.mosaicImage(size), nullptr);
        EXPECT_LE(cache.byteCount(), budget) << "after size " << size;
    }
    const auto again = cache.mosaicImage(6)->blocks;
    // Compared as pointers, the blocks are new objects; their pixels still match the first
    // computation.
    EXPECT_NE(again, firstBlocks);  // dropped on the way, computed anew
    EXPECT_EQ(again->pixels(), firstPixels);
}

TEST(ImageAnnotationMosaicCacheTest, AnImageWithoutPixelsHasNoMosaic)
{
    ImageAnnotationMosaicCache cache(std::make_shared<const ImageAnnotationBitmap>(0, 0, std::vector<std::uint32_t>{}),
                                     {1, 1});
    // With no pixels there is nothing to average, so the cache gives null and holds no bytes.
    EXPECT_EQ(cache.mosaicImage(8), nullptr);
    EXPECT_EQ(cache.byteCount(), 0u);
}

TEST(ImageAnnotationBitmapTest, StraightAndPremultipliedPixelsConvertBothWays)
{
    Platform::ImageCodec::Image image{3, 1, {255, 0, 0, 255, 200, 100, 50, 128, 9, 9, 9, 0}};
    const auto bitmap = ImageAnnotationBitmap::fromStraightRGBA(image);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->pixel(0, 0), 0xFFFF0000u);
    // Straight 200, 100, 50 at alpha 128 are premultiplied by 128 / 255 to 100, 50, 25 (0x64,
    // 0x32, 0x19), packed with alpha in the top byte.
    EXPECT_EQ(bitmap->pixel(1, 0), 0x80643219u);  // 200, 100, 50 at alpha 128/255
    EXPECT_EQ(bitmap->pixel(2, 0), 0u);
    const auto back = bitmap->toStraightRGBA();
    // Going back divides by 128 / 255: 100 → 199, 50 → 100, 25 → 50, so one channel is off by one.
    // At alpha 0 the colour is lost and comes back as zeros.
    EXPECT_EQ(back.rgba, (std::vector<std::uint8_t>{255, 0, 0, 255, 199, 100, 50, 128, 0, 0, 0, 0}));
}

}  // namespace
