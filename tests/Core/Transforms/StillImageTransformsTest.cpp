// Converting and resizing still images made here, through the transform
// service's engines, with the encoders this machine has; every result is read
// back with the application's decoder.
#include "Core/Transforms/StillImageTransforms.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "CompressionCorpus.h"
#include "Core/Transforms/ClipboardDropTransformService.h"
#include "ImageFixtures.h"
#include "TestFiles.h"
#include "TestHome.h"

namespace {

namespace fs = std::filesystem;
namespace Codec = Platform::ImageCodec;
using Error = ClipboardDropTransformError;
using Image = Codec::Image;
using Operation = ClipboardDropTransformOperation;
using Target = ClipboardDropConversionTarget;
using TestSupport::readFile;
using TestSupport::writeFile;

// Encodes the image's RGB samples as a quality-92 JPEG. When an exif segment is given, it is
// written as the APP1 segment, which is how the tests attach an orientation tag.
std::string jpegOf(const Image& image, std::string exif = {})
{
    return TestSupport::writeJPEG({.width = image.width,
                                   .height = image.height,
                                   .samples = TestSupport::rgbSamples(image),
                                   .quality = 92,
                                   .app1 = std::move(exif)});
}

// Left half red, right half blue: which way is up shows in the result.
Image halvesImage(int width, int height)
{
    // The image starts solid red. Every column from width / 2 onward then has red cleared and blue
    // set, with green left at 0. For an odd width such as 5, columns 2 to 4 turn blue, so the
    // middle column falls in the blue half.
    Image image = TestSupport::solidImage(width, height, {255, 0, 0});
    for (int y = 0; y < height; ++y) {
        for (int x = width / 2; x < width; ++x) {
            // Pixels are stored row by row, four bytes each, in RGBA order. For width 60, the
            // pixel at x 30, y 1 starts at byte (1 × 60 + 30) × 4 = 360.
            std::uint8_t* pixel = &image.rgba[(std::size_t(y) * width + x) * 4];
            pixel[0] = 0;
            pixel[2] = 255;
        }
    }
    return image;
}

const std::uint8_t* pixelAt(const Image& image, int x, int y)
{
    // Uses the same row-major RGBA layout and returns a pointer to the red byte, so [1], [2] and
    // [3] are green, blue and alpha. There is no bounds check, so callers must keep x and y inside
    // the image.
    return &image.rgba[(std::size_t(y) * image.width + x) * 4];
}

class StillImageTransformsTest : public TestSupport::TestHomeFixture {
protected:
    // Every input and output file lives in the fixture home's temporary folder.
    fs::path folder() const { return home.temporary(); }

    fs::path write(const std::string& name, const std::string& bytes) const
    {
        // create_directories does nothing when the folder already exists, so each write can call
        // it without first checking.
        fs::create_directories(folder());
        writeFile(folder() / name, bytes);
        return folder() / name;
    }

    ClipboardDropTransformService::Result process(const fs::path& source, const Operation& operation,
                                                  const fs::path& output) const
    {
        // A default-constructed std::stop_token has no stop state, so these runs cannot be
        // cancelled.
        return ClipboardDropTransformService::shared().process(source, operation, output, {});
    }

    Image readBack(const fs::path& file, Codec::Format format) const
    {
        const std::string bytes = readFile(file);
        // The header must name the expected format before decoding counts. A file with the right
        // pixels but the wrong container therefore still fails.
        const auto header = Codec::inspect(bytes);
        EXPECT_TRUE(header && header->format == format) << file;
        auto image = Codec::decode(bytes);
        EXPECT_TRUE(image) << file;
        // A failed decode yields an empty Image, so the caller's width and height checks report
        // the failure.
        return image.value_or(Image{});
    }
};

TEST_F(StillImageTransformsTest, PNGToWebPIsLossyAndToJPEGLaysTransparencyOnWhite)
{
    const fs::path png = write("a.png", Codec::encodePNG(TestSupport::photoImage(320, 200)).value());
    ASSERT_TRUE(process(png, Operation::convert(Target::webP), folder() / "a.webp"));
    const std::string webp = readFile(folder() / "a.webp");
    // In the WebP container, a "VP8 " chunk holds the lossy bitstream and "VP8L" holds the
    // lossless one. Finding the first and not the second shows the conversion chose lossy
    // encoding.
    EXPECT_NE(webp.find("VP8 "), std::string::npos);
    EXPECT_EQ(webp.find("VP8L"), std::string::npos);
    const Image converted = readBack(folder() / "a.webp", Codec::Format::webp);
    EXPECT_EQ(converted.width, 320);
    EXPECT_EQ(converted.height, 200);

    // Fully transparent black and half-transparent black.
    Image clear = TestSupport::solidImage(40, 20, {0, 0, 0, 0});
    for (int y = 0; y < 20; ++y) {
        for (int x = 20; x < 40; ++x) {
            // Only the alpha byte of the right half changes, to 128. The colour stays black, and
            // the left half keeps alpha 0.
            clear.rgba[(std::size_t(y) * 40 + x) * 4 + 3] = 128;
        }
    }
    const fs::path transparent = write("clear.png", Codec::encodePNG(clear).value());
    ASSERT_TRUE(process(transparent, Operation::convert(Target::jpeg), folder() / "clear.jpg"));
    const Image flattened = readBack(folder() / "clear.jpg", Codec::Format::jpeg);
    // A fully transparent pixel laid on white must come out white, whatever its stored colour was.
    EXPECT_GE(pixelAt(flattened, 5, 10)[0], 250);
    EXPECT_GE(pixelAt(flattened, 5, 10)[2], 250);
    // Black at alpha 128 over white gives 0 × 128/255 + 255 × 127/255 = 127 in each channel. The
    // tolerance of 6 covers JPEG loss.
    EXPECT_NEAR(pixelAt(flattened, 35, 10)[1], 127, 6);
}

TEST_F(StillImageTransformsTest, RotatedJPEGBecomesAnUprightWebPWithoutOrientation)
{
    // Stored 60 × 40 with orientation 6 (a quarter turn clockwise): upright
    // it is 40 × 60, red on top.
    const fs::path jpeg = write("turned.jpg", jpegOf(halvesImage(60, 40), TestSupport::exifOrientationSegment(6)));
    ASSERT_TRUE(process(jpeg, Operation::convert(Target::webP), folder() / "turned.webp"));
    const std::string webp = readFile(folder() / "turned.webp");
    // Without an EXIF chunk, a viewer has no orientation to apply a second time, so the turn must
    // already be in the pixels.
    EXPECT_EQ(webp.find("EXIF"), std::string::npos);
    const Image upright = readBack(folder() / "turned.webp", Codec::Format::webp);
    ASSERT_EQ(upright.width, 40);
    ASSERT_EQ(upright.height, 60);
    // Turning the stored image a quarter clockwise moves its red left half to the top and its blue
    // right half to the bottom.
    EXPECT_GT(pixelAt(upright, 20, 5)[0], 200);
    EXPECT_GT(pixelAt(upright, 20, 55)[2], 200);

    // Resizing the same tagged JPEG also uprights it. The upright 40 × 60 at 0.5 gives 20 × 30,
    // still with red at the top.
    ASSERT_TRUE(process(jpeg, Operation::resize(0.5), folder() / "half.jpg"));
    const Image half = readBack(folder() / "half.jpg", Codec::Format::jpeg);
    EXPECT_EQ(half.width, 20);
    EXPECT_EQ(half.height, 30);
    EXPECT_GT(pixelAt(half, 10, 2)[0], 200);
}

TEST_F(StillImageTransformsTest, HEICToJPEGKeepsItsSize)
{
    if (!Codec::canEncodeHEIC()) {
        GTEST_SKIP() << "this machine's libheif has no HEVC encoder";
    }
    // Quality 80 is passed to the HEIC encoder. The test then checks only that the 300 × 180 size
    // survives conversion to JPEG.
    const fs::path heic = write("a.HEIC", Codec::encodeHEIC(TestSupport::photoImage(300, 180), 80).value());
    ASSERT_TRUE(process(heic, Operation::convert(Target::jpeg), folder() / "a.jpg"));
    const Image converted = readBack(folder() / "a.jpg", Codec::Format::jpeg);
    EXPECT_EQ(converted.width, 300);
    EXPECT_EQ(converted.height, 180);
}

TEST_F(StillImageTransformsTest, TranslucentWebPKeepsItsAlphaAsPNGAndLiesOnWhiteAsJPEG)
{
    // Left half opaque green, right half a quarter opaque red.
    Image image = TestSupport::solidImage(40, 20, {0, 200, 0, 255});
    for (int y = 0; y < 20; ++y) {
        for (int x = 20; x < 40; ++x) {
            std::uint8_t* pixel = &image.rgba[(std::size_t(y) * 40 + x) * 4];
            // Each right-half pixel becomes red at alpha 64. Blue was already 0, so only red,
            // green and alpha are written.
            pixel[0] = 255;
            pixel[1] = 0;
            pixel[3] = 64;
        }
    }
    // The WebP is lossless, so the exact alpha of 64 and the red of 255 can be expected back from
    // the PNG.
    const fs::path webp = write("a.webp", Codec::encodeWebP(image, {.lossless = true}).value());

    ASSERT_TRUE(process(webp, Operation::convert(Target::png), folder() / "a.png"));
    const Image png = readBack(folder() / "a.png", Codec::Format::png);
    ASSERT_EQ(png.width, 40);
    EXPECT_EQ(pixelAt(png, 5, 10)[3], 255);
    EXPECT_EQ(pixelAt(png, 35, 10)[3], 64);
    EXPECT_EQ(pixelAt(png, 35, 10)[0], 255);

    ASSERT_TRUE(process(webp, Operation::convert(Target::jpeg), folder() / "a.jpg"));
    const Image jpeg = readBack(folder() / "a.jpg", Codec::Format::jpeg);
    // The left half is opaque, so flattening leaves its green untouched apart from JPEG loss.
    EXPECT_LE(pixelAt(jpeg, 5, 10)[0], 20);
    EXPECT_GE(pixelAt(jpeg, 5, 10)[1], 180);
    // 255 × 64/255 + 255 × 191/255 red, 191 green and blue.
    EXPECT_GE(pixelAt(jpeg, 35, 10)[0], 245);
    // Green comes only from the white showing through: 255 × 191/255 = 191, with 8 of slack for
    // JPEG loss.
    EXPECT_NEAR(pixelAt(jpeg, 35, 10)[1], 191, 8);
}

// A picture without a transparent pixel is written without an alpha channel,
// with the very pixels the source decodes to; one transparent pixel keeps it.
TEST_F(StillImageTransformsTest, WebPToPNGWritesAlphaOnlyWhenSomePixelIsNotOpaque)
{
    // A photo-like gradient with grain, lossy as cameras' WebPs are.
    Image photo = TestSupport::solidImage(64, 48, {0, 0, 0, 255});
    for (int y = 0; y < photo.height; ++y) {
        for (int x = 0; x < photo.width; ++x) {
            std::uint8_t* pixel = &photo.rgba[(std::size_t(y) * photo.width + x) * 4];
            // Red runs 0 to 252 across the width and green 0 to 235 down the height. Blue wraps
            // modulo 256 so that neighbouring pixels differ.
            pixel[0] = std::uint8_t(x * 4);
            pixel[1] = std::uint8_t(y * 5);
            pixel[2] = std::uint8_t((x * 7 + y * 13) % 256);
        }
    }
    Image holed = photo;
    // Only the pixel at x 20, y 10 loses its alpha. That single pixel must be enough to make the
    // PNG keep an alpha channel.
    holed.rgba[(std::size_t(10) * holed.width + 20) * 4 + 3] = 0;

    struct Row {
        std::string name;
        std::string webp;
        std::uint8_t pngColourType;  // 2: RGB, 6: RGBA
    };
    const std::vector<Row> rows = {
        {"opaque", Codec::encodeWebP(photo, {}).value(), 2},
        {"one-transparent-pixel", Codec::encodeWebP(holed, {.lossless = true}).value(), 6},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path webp = write(row.name + ".webp", row.webp);
        const fs::path png = folder() / (row.name + ".png");
        ASSERT_TRUE(process(webp, Operation::convert(Target::png), png));
        const std::string bytes = readFile(png);
        ASSERT_GT(bytes.size(), 25u);
        // In a PNG, byte 25 is the IHDR colour type. It follows the 8-byte signature, the 4-byte
        // chunk length, "IHDR", 4-byte width, 4-byte height and 1-byte bit depth: 8 + 4 + 4 + 4 +
        // 4 + 1 = 25.
        EXPECT_EQ(std::uint8_t(bytes[25]), row.pngColourType) << "the colour type in the PNG header";
        const Image source = Codec::decode(row.webp).value();
        const Image written = readBack(png, Codec::Format::png);
        EXPECT_EQ(written.width, source.width);
        EXPECT_EQ(written.height, source.height);
        // PNG is lossless, so the written pixels must equal the source's decode byte for byte,
        // alpha included.
        EXPECT_TRUE(written.rgba == source.rgba) << "the pixels are the source's";
    }
}

TEST_F(StillImageTransformsTest, ConversionsOutsideTheTableWriteNothing)
{
    const fs::path png = write("a.png", Codec::encodePNG(TestSupport::photoImage(20, 20)).value());
    // MP4 is not an image target. The refusal must come with unsupportedOperation and leave no
    // output file behind.
    const auto result = StillImageTransforms::convertImage(png, Target::mp4, folder() / "a.mp4", {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, Error::Code::unsupportedOperation);
    EXPECT_FALSE(fs::exists(folder() / "a.mp4"));

    // The bytes open with a valid PNG signature but carry no chunks, so the failure must be
    // reported as a decode failure rather than an unsupported format.
    const fs::path damaged = write("broken.png", "\x89PNG\r\n\x1a\n and nothing else");
    const auto broken = StillImageTransforms::convertImage(damaged, Target::jpeg, folder() / "broken.jpg", {});
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().code, Error::Code::imageDecodeFailed);
}

TEST_F(StillImageTransformsTest, ScaleIsHeldBetweenATenthAndNinetyFivePercent)
{
    struct Row {
        int longerSide;
        double scale;
        int expected;
    };
    // Worked rows: 4000 at 0.05 is raised to a tenth and gives 400. 4000 at 1.0 is capped at 0.95
    // and gives 3800. Tiny sides still give 1 and 2, never 0.
    for (const Row& row : {Row{4000, 0.5, 2000}, Row{4000, 0.05, 400}, Row{4000, 1.0, 3800}, Row{5, 0.1, 1},
                           Row{1000, 0.1, 100}, Row{15, 0.1, 2}}) {
        EXPECT_EQ(StillImageTransforms::targetLongerSide(row.longerSide, row.scale), row.expected)
            << row.longerSide << " at " << row.scale;
    }
}

TEST_F(StillImageTransformsTest, LargeJPEGShrinksByTheScale)
{
    // Only the longer side is scaled: 4000 at 0.5 gives 2000, and the height keeps the 4:3 aspect,
    // 3000 becoming 1500.
    const fs::path jpeg = write("big.jpg", jpegOf(TestSupport::photoImage(4000, 3000)));
    ASSERT_TRUE(process(jpeg, Operation::resize(0.5), folder() / "big-half.jpg"));
    const Image half = readBack(folder() / "big-half.jpg", Codec::Format::jpeg);
    EXPECT_EQ(half.width, 2000);
    EXPECT_EQ(half.height, 1500);
}

TEST_F(StillImageTransformsTest, EveryResizableFormatKeepsItsFormat)
{
    const Image photo = TestSupport::photoImage(200, 120);
    struct Row {
        std::string name;
        std::optional<std::string> bytes;
        Codec::Format format;
    };
    std::vector<Row> rows{
        {"a.png", Codec::encodePNG(photo), Codec::Format::png},
        {"a.webp", Codec::encodeWebP(photo, {}), Codec::Format::webp},
        {"a.tiff", Codec::encodeTIFF(photo), Codec::Format::tiff},
        {"a.bmp", Codec::encodeBMP(photo), Codec::Format::bmp},
    };
    std::string missing;
    // The AVIF and HEIC rows are added only when this machine can encode them. Their names are
    // collected so the skip at the end can say which rows never ran.
    if (Codec::canEncodeAVIF()) {
        rows.push_back({"a.avif", Codec::encodeAVIF(photo), Codec::Format::avif});
    } else {
        missing += " AVIF";
    }
    if (Codec::canEncodeHEIC()) {
        rows.push_back({"a.heic", Codec::encodeHEIC(photo, 80), Codec::Format::heif});
    } else {
        missing += " HEIC";
    }
    for (const Row& row : rows) {
        ASSERT_TRUE(row.bytes) << row.name;
        const fs::path source = write(row.name, *row.bytes);
        const fs::path output = folder() / ("small-" + row.name);
        // A quarter of 200 × 120 is 50 × 30, and each format must stay its own.
        ASSERT_TRUE(process(source, Operation::resize(0.25), output)) << row.name;
        const Image small = readBack(output, row.format);
        EXPECT_EQ(small.width, 50) << row.name;
        EXPECT_EQ(small.height, 30) << row.name;
    }

    // Only the six-byte GIF header is written. The refusal depends on the format, not on decoding
    // the image.
    const fs::path gif = write("a.gif", "GIF89a");
    const auto refused = StillImageTransforms::resizeImageFile(gif, 0.5, folder() / "small.gif", {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, Error::Code::unsupportedOperation);
    if (!missing.empty()) {
        // The skip comes after every other row has run and passed. A machine without these
        // encoders marks the test skipped instead of silently passing it.
        GTEST_SKIP() << "libheif cannot encode" << missing << " here: those rows did not run";
    }
}

TEST_F(StillImageTransformsTest, OnlyAnIndexedPNGGetsThePalettePassAfterResizing)
{
    const fs::path indexed = write("photo.PNG", TestSupport::hugeOneColourPNG(400, 300, {30, 120, 200}));
    const fs::path truecolour = write("true.png", Codec::encodePNG(TestSupport::photoImage(400, 300)).value());
    // This file holds a JPEG under a .png name, so the extension alone must not make it count as
    // indexed.
    const fs::path jpegInside = write("x.png", jpegOf(TestSupport::photoImage(40, 30)));
    // The file is 18 bytes: the signature plus ten bytes of 3, which is the indexed colour type.
    // It ends before byte 25, where the colour type would be read, so it must not count as
    // indexed.
    const fs::path shortFile = write("short.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(10, '\3'));
    EXPECT_TRUE(StillImageTransforms::shouldPreservePNGPaletteCompression(indexed));
    EXPECT_FALSE(StillImageTransforms::shouldPreservePNGPaletteCompression(truecolour));
    EXPECT_FALSE(StillImageTransforms::isIndexedPNG(jpegInside));
    EXPECT_FALSE(StillImageTransforms::isIndexedPNG(shortFile));
    EXPECT_FALSE(StillImageTransforms::isIndexedPNG(folder() / "missing.png"));

    // The indexed PNG must come back indexed after halving. The truecolour one below must not gain
    // a palette.
    ASSERT_TRUE(process(indexed, Operation::resize(0.5), folder() / "indexed-half.png"));
    EXPECT_TRUE(StillImageTransforms::isIndexedPNG(folder() / "indexed-half.png"));
    EXPECT_EQ(readBack(folder() / "indexed-half.png", Codec::Format::png).width, 200);

    ASSERT_TRUE(process(truecolour, Operation::resize(0.5), folder() / "true-half.png"));
    EXPECT_FALSE(StillImageTransforms::isIndexedPNG(folder() / "true-half.png"));
    EXPECT_EQ(readBack(folder() / "true-half.png", Codec::Format::png).width, 200);

    // rfind with position 0 tests only for a prefix. No file in the temporary folder may start
    // with the resized-PNG prefix once the resizes are done.
    for (const auto& entry : fs::directory_iterator(home.appPaths().temporaryDirectory())) {
        EXPECT_EQ(entry.path().filename().string().rfind(StillImageTransforms::resizedPNGPrefix, 0), std::string::npos);
    }
}

TEST_F(StillImageTransformsTest, CancelledBeforeTheStartWritesNothing)
{
    const fs::path png = write("a.png", Codec::encodePNG(TestSupport::photoImage(20, 20)).value());
    std::stop_source stop;
    // The stop is requested before either call, so both must end cancelled without creating their
    // outputs.
    stop.request_stop();
    const auto converted = StillImageTransforms::convertImage(png, Target::jpeg, folder() / "a.jpg", stop.get_token());
    const auto resized = StillImageTransforms::resizeImageFile(png, 0.5, folder() / "b.png", stop.get_token());
    ASSERT_FALSE(converted);
    ASSERT_FALSE(resized);
    EXPECT_TRUE(converted.error().isCancelled());
    EXPECT_TRUE(resized.error().isCancelled());
    EXPECT_FALSE(fs::exists(folder() / "a.jpg"));
    EXPECT_FALSE(fs::exists(folder() / "b.png"));
}

}  // namespace
