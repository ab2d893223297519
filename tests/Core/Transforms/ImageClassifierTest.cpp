// The photo-or-graphic decision and the WebP encoder it feeds, on images
// made here.
#include "Core/Transforms/ImageClassifier.h"

#include <cstdint>
#include <filesystem>

#include <gtest/gtest.h>

#include "CompressionCorpus.h"
#include "Core/Transforms/WebPImageEncoder.h"
#include "ImageFixtures.h"
#include "TestFiles.h"
#include "TestHome.h"

namespace {

namespace fs = std::filesystem;
using Image = Platform::ImageCodec::Image;
using ImageClassifier::VisualClass;

// 256 × 256 pixels whose colours come from `colourAt(x, y)`, opaque.
template <typename ColourAt>
Image imageOf(int width, int height, ColourAt colourAt)
{
    // Every byte starts at 255 and only red, green and blue are written, so alpha stays opaque.
    Image image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4, 255)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // colourAt may return any three-member aggregate; each value is cast to uint8_t.
            const auto [r, g, b] = colourAt(x, y);
            std::uint8_t* p = &image.rgba[(std::size_t(y) * width + x) * 4];
            p[0] = std::uint8_t(r);
            p[1] = std::uint8_t(g);
            p[2] = std::uint8_t(b);
        }
    }
    return image;
}

struct RGB {
    int r, g, b;
};

TEST(ImageClassifierTest, TheWorkingCopyIsAtMost256PixelsOnItsLongerSide)
{
    using Size = Platform::PixelSize;
    // The longer side becomes 256 and the other is scaled and truncated: 1000 × 256 / 3000 = 85.33
    // gives 85.
    EXPECT_EQ(ImageClassifier::workingSize(3000, 1000), (Size{256, 85}));
    EXPECT_EQ(ImageClassifier::workingSize(1000, 3000), (Size{85, 256}));
    EXPECT_EQ(ImageClassifier::workingSize(100, 80), (Size{100, 80}));
    EXPECT_EQ(ImageClassifier::workingSize(256, 256), (Size{256, 256}));
    EXPECT_EQ(ImageClassifier::workingSize(100000, 1), (Size{256, 1}));
    // A zero-sized image still gets a 1 × 1 working copy.
    EXPECT_EQ(ImageClassifier::workingSize(0, 0), (Size{1, 1}));
}

// x*24/256 takes 24 values and y*25/256 takes 25, which is 600 colours in all. Only the
// arrangement differs between the two images.
TEST(ImageClassifierTest, ColoursAndEdgesDecide)
{
    // 600 colours: 24 × 25 values of red and green, one per pixel of a 256 × 256 copy.
    const auto smooth600 = imageOf(256, 256, [](int x, int y) {
        // Neighbours differ by at most one step in one channel: a gentle gradient.
        return RGB{x * 24 / 256, y * 25 / 256, 0};
    });
    // x % 24 times 10 jumps by 10 from one pixel to the next and falls back every 24 pixels,
    // giving hard edges everywhere.
    const auto sharp600 = imageOf(256, 256, [](int x, int y) {
        // The same 600 colours in stripes that jump from pixel to pixel.
        return RGB{(x % 24) * 10, (y * 25 / 256) * 10, 0};
    });
    struct Row {
        const char* name;
        Image image;
        VisualClass expected;
    };
    const Row rows[] = {
        {"one pixel", TestSupport::solidImage(1, 1, {10, 20, 30}), VisualClass::graphic},
        {"fully transparent", TestSupport::solidImage(300, 200, {255, 0, 0, 0}), VisualClass::graphic},
        {"512 colours",
         imageOf(256, 256,
                 [](int x, int y) {
                     // x % 32 and y % 16 give 32 × 16 = 512 colours.
                     return RGB{x % 32, y % 16, 0};
                 }),
         VisualClass::graphic},
        {"600 colours, smooth", smooth600, VisualClass::photo},
        {"600 colours, sharp", sharp600, VisualClass::graphic},
        {"photograph", TestSupport::photoImage(1200, 800), VisualClass::photo},
        {"screenshot", TestSupport::screenshotImage(1200, 800), VisualClass::graphic},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ImageClassifier::classify(row.image), row.expected) << row.name;
    }
}

class WebPImageEncoderTest : public TestSupport::TestHomeFixture {};

TEST_F(WebPImageEncoderTest, LosslessKeepsEveryPixelAndLossyIsVP8)
{
    // Quality 0–1 is scaled to libwebp's 0–100 and clamped: 1.3 gives 100 and -0.1 gives 0.
    EXPECT_EQ(WebPImageEncoder::libwebpQuality(0.82), 82.0f);
    EXPECT_EQ(WebPImageEncoder::libwebpQuality(1.3), 100.0f);
    EXPECT_EQ(WebPImageEncoder::libwebpQuality(-0.1), 0.0f);

    // A graphic with a semi-transparent pixel and a fully transparent one
    // that still has a colour.
    Image graphic = TestSupport::solidImage(64, 48, {20, 120, 220});
    const std::uint8_t translucent[4] = {200, 100, 50, 128};
    const std::uint8_t invisible[4] = {90, 80, 70, 0};
    // Pixels 10 and 11 start at bytes 40 and 44 of the RGBA buffer.
    std::copy(translucent, translucent + 4, graphic.rgba.begin() + 4 * 10);
    std::copy(invisible, invisible + 4, graphic.rgba.begin() + 4 * 11);
    const fs::path lossless = home.root() / "graphic.webp";
    ASSERT_TRUE(WebPImageEncoder::writeLossless(graphic, lossless, 0.82, {}));
    const std::string losslessBytes = TestSupport::readFile(lossless);
    // Bytes 12–15 of a WebP file name its first chunk: "VP8L" for lossless, "VP8 " for lossy.
    EXPECT_EQ(losslessBytes.substr(12, 4), "VP8L");
    const auto decoded = Platform::ImageCodec::decode(losslessBytes);
    ASSERT_TRUE(decoded);
    // The whole buffer must match, including the invisible pixel's colour, which a lossless
    // encoder could otherwise drop.
    EXPECT_EQ(decoded->rgba, graphic.rgba);

    const fs::path lossy = home.root() / "photo.webp";
    ASSERT_TRUE(WebPImageEncoder::write(TestSupport::photoImage(320, 240), lossy, 0.82, {}));
    EXPECT_EQ(TestSupport::readFile(lossy).substr(12, 4), "VP8 ");
}

TEST_F(WebPImageEncoderTest, AFailedOrCancelledEncodeLeavesTheFileAlone)
{
    const fs::path existing = home.root() / "existing.webp";
    TestSupport::writeFile(existing, "before");
    std::stop_source stop;
    stop.request_stop();
    // Stop is requested before the call, so the encode must report cancellation.
    const auto cancelled = WebPImageEncoder::write(TestSupport::photoImage(32, 32), existing, 0.8, stop.get_token());
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().isCancelled());
    // Beyond libwebp's 16383-pixel side: refused before any encode.
    const auto tooWide =
        WebPImageEncoder::writeLossless(TestSupport::solidImage(20000, 1, {1, 2, 3}), existing, 0.8, {});
    ASSERT_FALSE(tooWide);
    EXPECT_EQ(tooWide.error().code, ClipboardDropTransformError::Code::imageTooLargeForFormat);
    EXPECT_EQ(tooWide.error().exitStatus, 16383);
    // Neither the cancelled nor the refused write may touch the existing file.
    EXPECT_EQ(TestSupport::readFile(existing), "before");
}

}  // namespace
