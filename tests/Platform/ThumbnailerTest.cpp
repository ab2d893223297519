#include "Platform/Thumbnailer.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ImageFixtures.h"
#include "TestFiles.h"

namespace fs = std::filesystem;
using Platform::PixelSize;

namespace {

class ThumbnailerTest : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/quorvelai-thumbnails-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }

    void TearDown() override { fs::remove_all(folder); }

    fs::path write(const std::string& name, const std::string& bytes)
    {
        TestSupport::writeFile(folder / name, bytes);
        return folder / name;
    }

    fs::path folder;
};

TEST_F(ThumbnailerTest, ImagesShrinkToFitKeepingTheirShape)
{
    const auto wide = Platform::ImageCodec::encodeTIFF(TestSupport::solidImage(400, 200, {10, 200, 30}));
    const auto tall = Platform::ImageCodec::encodeBMP(TestSupport::solidImage(60, 180, {10, 200, 30}));
    ASSERT_TRUE(wide && tall);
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
        ASSERT_EQ(image.has_value(), c.size.has_value());
        if (image) {
            EXPECT_EQ((PixelSize{image->width, image->height}), *c.size);
            EXPECT_EQ(image->rgba.size(), std::size_t(image->width) * image->height * 4);
        }
    }
}

}  // namespace
