/*
 * Tests Thumbnailer::system() against files written into a temporary folder per test, all fitted
 * into a 96×96 box. Images are recognised by name or header, keep their proportions, are never
 * enlarged and come back as tight RGBA buffers. Text, broken files, folders and missing paths give
 * nothing. PDFs show their first page on white, with portrait pages cut from the top to the box's
 * shape, and movies made with ffmpeg show their first picture.
 */
#include "Platform/Thumbnailer.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ImageFixtures.h"
#include "Platform/ProcessRunner.h"
#include "TestFiles.h"

namespace fs = std::filesystem;
using Platform::PixelSize;

namespace {

class ThumbnailerTest : public testing::Test {
protected:
    // Writes the bytes to a file of that name in the test folder and returns its path.
    fs::path write(const std::string& name, const std::string& bytes)
    {
        TestSupport::writeFile(folder / name, bytes);
        return folder / name;
    }

    // Declared before folder, so that reference binds to an already constructed folder, since
    // members initialise in declaration order.
    TestSupport::TemporaryFolder temporary{"quorvelai-thumbnails-"};
    const fs::path& folder = temporary.path();
};

TEST_F(ThumbnailerTest, ImagesShrinkToFitKeepingTheirShape)
{
    const auto wide = Platform::ImageCodec::encodeTIFF(TestSupport::solidImage(400, 200, {10, 200, 30}));
    const auto tall = Platform::ImageCodec::encodeBMP(TestSupport::solidImage(60, 180, {10, 200, 30}));
    ASSERT_TRUE(wide && tall);
    // Each file with the size expected in a 96 box, or nullopt when nothing should come back.
    // 400×200 gives 96×48, 60×180 gives 32×96, and 20×10 stays as it is.
    const struct {
        fs::path file;
        std::optional<PixelSize> size;
    } cases[] = {
        {write("scan.tiff", *wide), PixelSize{96, 48}},
        {write("scan without type", *wide), PixelSize{96, 48}},  // known by its header
        {write("tall.bmp", *tall), PixelSize{32, 96}},
        {write("small.png", TestSupport::pngOf(20, 10)), PixelSize{20, 10}},  // never enlarged
        {write("notes.txt", "plain words"), std::nullopt},
        {write("broken.png", "\x89PNG\r\n\x1a\n and then nothing"), std::nullopt},
        {folder, std::nullopt},
        {folder / "missing.png", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        const auto image = Platform::Thumbnailer::system().thumbnail(c.file, PixelSize{96, 96});
        // Success or failure must match first, so that *c.size is only read when both have a
        // value.
        ASSERT_EQ(image.has_value(), c.size.has_value());
        if (image) {
            EXPECT_EQ((PixelSize{image->width, image->height}), *c.size);
            // No row padding: exactly four bytes per pixel.
            EXPECT_EQ(image->rgba.size(), std::size_t(image->width) * image->height * 4);
        }
    }
}

TEST_F(ThumbnailerTest, PDFsShowTheirFirstPageAndMoviesTheirFirstPicture)
{
    // A page of 200 × 100 points; poppler finds the objects without a cross-reference table.
    const fs::path pdf = write("page.pdf", "%PDF-1.4\n1 0 obj <</Type/Catalog/Pages 2 0 R>> endobj\n"
                                           "2 0 obj <</Type/Pages/Kids[3 0 R]/Count 1>> endobj\n"
                                           "3 0 obj <</Type/Page/Parent 2 0 R/MediaBox[0 0 200 100]>> endobj\n"
                                           "trailer <</Root 1 0 R>>\n%%EOF\n");
    const fs::path movie = folder / "clip.mp4";
    Platform::ProcessRequest request;
    // A 64×32 solid red clip of three frames made by ffmpeg, which must be on the PATH, with a
    // 60-second limit.
    request.arguments = {
        "ffmpeg",    "-nostdin", "-v",   "error", "-y",          "-f", "lavfi", "-i", "color=c=red:size=64x32:rate=5",
        "-frames:v", "3",        "-c:v", "mpeg4", movie.string()};
    request.timeout = std::chrono::seconds(60);
    const auto run = Platform::ProcessRunner::run(request);
    ASSERT_TRUE(run && run->succeeded());

    const auto page = Platform::Thumbnailer::system().thumbnail(pdf, PixelSize{96, 96});
    ASSERT_TRUE(page);
    // 200×100 points scaled into the box gives 96×48.
    EXPECT_EQ((PixelSize{page->width, page->height}), (PixelSize{96, 48}));
    EXPECT_EQ(page->rgba[0], 255) << "drawn on white";

    // A portrait page keeps its top, where a title stands, cut to the box's
    // proportions: the shelf's square frame fills from the middle.
    const fs::path portrait =
        write("portrait.pdf", "%PDF-1.4\n1 0 obj <</Type/Catalog/Pages 2 0 R>> endobj\n"
                              "2 0 obj <</Type/Pages/Kids[3 0 R]/Count 1>> endobj\n"
                              "3 0 obj <</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]/Contents 4 0 R>> endobj\n"
                              "4 0 obj <</Length 21>> stream\n0 g 0 782 595 60 re f\nendstream endobj\n"
                              "trailer <</Root 1 0 R>>\n%%EOF\n");
    // Scaled to 96 wide, the 60-point band at the top of an 842-point page is about 9.7 rows tall;
    // the square crop keeps the top, so row 2 is dark and row 60 is paper.
    const auto top = Platform::Thumbnailer::system().thumbnail(portrait, PixelSize{96, 96});
    ASSERT_TRUE(top);
    ASSERT_EQ((PixelSize{top->width, top->height}), (PixelSize{96, 96}));
    // Reads the red byte at column 48 of row y in the 96-wide result.
    const auto grey = [&](int y) { return top->rgba[(std::size_t(y) * 96 + 48) * 4]; };
    EXPECT_LT(grey(2), 40) << "the band along the page's top edge";
    EXPECT_EQ(grey(60), 255) << "the paper below it";

    const auto picture = Platform::Thumbnailer::system().thumbnail(movie, PixelSize{96, 96});
    ASSERT_TRUE(picture);
    // 64×32 already fits the box, so it keeps its size.
    EXPECT_EQ((PixelSize{picture->width, picture->height}), (PixelSize{64, 32})) << "never enlarged";
    // Pixel (32, 16): mostly red, little green, opaque, as the ffmpeg source was solid red.
    const std::uint8_t* middle = &picture->rgba[(std::size_t(16) * 64 + 32) * 4];
    EXPECT_GT(middle[0], 200);
    EXPECT_LT(middle[1], 60);
    EXPECT_EQ(middle[3], 255);

    // A movie's name on something else gives nothing.
    EXPECT_FALSE(Platform::Thumbnailer::system().thumbnail(write("fake.mov", "not a movie"), PixelSize{96, 96}));
}

}  // namespace
