// SVG documents drawn through the SVG engine at a preview's size.
#include <filesystem>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "ImageFixtures.h"
#include "Platform/SvgPictures.h"
#include "TestFiles.h"
#include "TestHome.h"

namespace {

namespace fs = std::filesystem;
using namespace Platform;

// Returns the four RGBA bytes of pixel (x, y) in a tightly packed, row-major buffer, without
// bounds checks; at width 96, pixel (48, 16) starts at byte (16 × 96 + 48) × 4 = 6336.
const std::uint8_t* pixelAt(const ImageCodec::Image& image, int x, int y)
{
    return &image.rgba[(std::size_t(y) * image.width + x) * 4];
}

TEST(SvgPicturesTest, OnlyADocumentWhoseFirstElementIsSvgLooksLikeOne)
{
    struct Row {
        std::string bytes;
        bool svg;
    };
    // Only the root element's name decides. A prolog, doctype and comment may come before it, but
    // svgx, svg nested in html, an empty string and an svg tag after 5000 spaces are all rejected.
    const std::vector<Row> rows = {
        {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>", true},
        {"<svg/>", true},
        {"<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>", true},
        {"<?xml version=\"1.0\"?>\n<!DOCTYPE svg>\n<!-- a picture -->\n<svg>\n</svg>", true},
        {"<svgx></svgx>", false},
        {"<html><svg></svg></html>", false},
        {"%PDF-1.7", false},
        {"", false},
        {std::string(5000, ' ') + "<svg>", false},  // beyond the first few kilobytes
    };
    for (const Row& row : rows) {
        // The message is cut to 60 characters so the 5000-space row stays readable.
        EXPECT_EQ(SvgPictures::looksLikeSVG(row.bytes), row.svg) << row.bytes.substr(0, 60);
    }
}

TEST(SvgPicturesTest, DrawsToFitTheSquareKeepingItsProportions)
{
    struct Row {
        std::string name;
        std::string attributes;
        int width;
        int height;
    };
    // The longer side goes to 96 and the other follows in proportion: 300×100 gives 96×32 and a
    // 10×40 view box gives 24×96. A document with no size, or an absurdly large one, becomes a 96
    // square.
    const std::vector<Row> rows = {
        {"wide", "width=\"300\" height=\"100\"", 96, 32},
        {"tall by its view box", "viewBox=\"0 0 10 40\"", 24, 96},
        {"no size at all", "", 96, 96},
        {"a huge size", "width=\"100000000\" height=\"100000000\"", 96, 96},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The stretched full-size red rect covers the whole picture, so the centre pixel is red
        // whatever size comes out.
        const std::string svg =
            "<svg xmlns=\"http://www.w3.org/2000/svg\" " + row.attributes +
            " preserveAspectRatio=\"none\"><rect width=\"100%\" height=\"100%\" fill=\"#ff0000\"/></svg>";
        const auto image = SvgPictures::render(svg, 96);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, row.width);
        EXPECT_EQ(image->height, row.height);
        const std::uint8_t* centre = pixelAt(*image, image->width / 2, image->height / 2);
        // An opaque red centre shows the document was really drawn, not just measured.
        EXPECT_EQ(std::vector<int>(centre, centre + 4), (std::vector<int>{255, 0, 0, 255}));
    }
    // A truncated document or text that is not XML gives an empty result rather than a picture.
    EXPECT_FALSE(SvgPictures::render("<svg><rect", 96)) << "a broken document";
    EXPECT_FALSE(SvgPictures::render("not xml at all", 96));
}

// A copied document names a picture on this machine: nothing outside the
// bytes is read, so that part stays empty.
TEST(SvgPicturesTest, APictureNamedByTheDocumentIsNotLoaded)
{
    TestSupport::TestHome home;
    const fs::path picture = home.temporary() / "secret.png";
    fs::create_directories(picture.parent_path());
    const std::string png = TestSupport::pngOf(8, 8, {0, 0, 255, 255});
    TestSupport::writeFile(picture, png);
    // Builds a 20×20 document whose only content is one image filling it from the given URI, drawn
    // at 20 px.
    const auto drawnFrom = [](const std::string& uri) {
        const std::string svg =
            "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
            "width=\"20\" height=\"20\"><image width=\"20\" height=\"20\" xlink:href=\"" +
            uri + "\"/></svg>";
        return SvgPictures::render(svg, 20);
    };
    const auto outside = drawnFrom("file://" + picture.string());
    ASSERT_TRUE(outside);
    // The document still renders, but a transparent centre shows the file URI was not followed.
    EXPECT_EQ(pixelAt(*outside, 10, 10)[3], 0) << "the file was read";

    // The same picture inside the document is drawn.
    gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(png.data()), png.size());
    const auto inside = drawnFrom(std::string("data:image/png;base64,") + base64);
    g_free(base64);
    ASSERT_TRUE(inside);
    // Opaque, with the blue channel full, because the fixture PNG is solid {0, 0, 255, 255}.
    EXPECT_EQ(pixelAt(*inside, 10, 10)[3], 255);
    EXPECT_EQ(pixelAt(*inside, 10, 10)[2], 255);
}

}  // namespace
