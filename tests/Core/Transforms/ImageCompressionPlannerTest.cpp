// The compression planner on images made here: with the encoders this
// machine has (pngquant, optipng, libjpeg-turbo, libwebp, libheif) and with
// stub encoders that record their arguments, in folders of the test's own.
#include "Core/Transforms/ImageCompressionPlanner.h"
#include "Core/Transforms/StaleWorkingFiles.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <lcms2.h>
#include <zlib.h>

#include "CompressionCorpus.h"
#include "Core/Transforms/ClipboardDropTransformService.h"
#include "Core/Transforms/PNGPaletteForecast.h"
#include "FakeClock.h"
#include "ImageFixtures.h"
#include "Platform/ProcessRunner.h"
#include "TestFiles.h"
#include "TestHome.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Error = ClipboardDropTransformError;
using Image = Platform::ImageCodec::Image;
using Planner = ImageCompressionPlanner;
using Strength = ClipboardDropCompressionStrength;
using TestSupport::readFile;
using TestSupport::writeFile;

std::uint32_t bigEndian32(std::string_view bytes, std::size_t at)
{
    return std::uint32_t(std::uint8_t(bytes[at])) << 24 | std::uint32_t(std::uint8_t(bytes[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(bytes[at + 2])) << 8 | std::uint8_t(bytes[at + 3]);
}

// The chunk types of a PNG file, in order.
std::vector<std::string> pngChunks(std::string_view png)
{
    std::vector<std::string> chunks;
    for (std::size_t at = 8; at + 8 <= png.size(); at += 12 + bigEndian32(png, at)) {
        chunks.emplace_back(png.substr(at + 4, 4));
    }
    return chunks;
}

// A PNG chunk with its length and CRC.
std::string pngChunk(const std::string& type, const std::string& data)
{
    std::uint32_t crc = 0xffffffffu;
    for (const char c : type + data) {
        crc ^= std::uint8_t(c);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
    }
    const auto bigEndian = [](std::uint32_t value) {
        return std::string{char(value >> 24), char(value >> 16 & 0xff), char(value >> 8 & 0xff), char(value & 0xff)};
    };
    return bigEndian(std::uint32_t(data.size())) + type + data + bigEndian(~crc);
}

std::string jpegOf(const Image& image, int quality, std::string exif = {})
{
    return TestSupport::writeJPEG({.width = image.width,
                                   .height = image.height,
                                   .samples = TestSupport::rgbSamples(image),
                                   .quality = quality,
                                   .fullChroma = true,
                                   .app1 = std::move(exif)});
}

// Whether a JPEG holds an APP1 (Exif) segment before its frame.
bool hasExifSegment(std::string_view jpeg)
{
    for (std::size_t at = 2; at + 4 <= jpeg.size() && std::uint8_t(jpeg[at]) == 0xff;) {
        const auto marker = std::uint8_t(jpeg[at + 1]);
        if (marker == 0xe1) {
            return true;
        }
        if (marker == 0xda) {
            break;
        }
        at += 2 + (std::uint8_t(jpeg[at + 2]) << 8 | std::uint8_t(jpeg[at + 3]));
    }
    return false;
}

void appendLE(std::string& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out.push_back(char(value >> (8 * i) & 0xff));
    }
}

// A simple (VP8L) WebP file moved into an extended container with an XMP
// chunk after the image, as an editor would save it.
std::string withXMPChunk(const std::string& simple, int width, int height, const std::string& xmp)
{
    std::string body = "WEBPVP8X";
    appendLE(body, 10, 4);
    appendLE(body, 0x04 | 0x10, 4);  // XMP and alpha flags, three reserved bytes
    appendLE(body, std::uint32_t(width - 1), 3);
    appendLE(body, std::uint32_t(height - 1), 3);
    body += simple.substr(12);  // the VP8L chunk
    body += "XMP ";
    appendLE(body, std::uint32_t(xmp.size()), 4);
    body += xmp;
    if (xmp.size() % 2 != 0) {
        body.push_back('\0');
    }
    std::string file = "RIFF";
    appendLE(file, std::uint32_t(body.size()), 4);
    return file + body;
}

// Display P3 as an ICC profile lcms2 writes.
std::string displayP3Profile()
{
    const cmsCIExyY whitePoint{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE p3{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    cmsToneCurve* srgbCurve = cmsBuildParametricToneCurve(
        nullptr, 4, std::array<cmsFloat64Number, 5>{2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}.data());
    cmsToneCurve* curves[3] = {srgbCurve, srgbCurve, srgbCurve};
    cmsHPROFILE displayP3 = cmsCreateRGBProfile(&whitePoint, &p3, curves);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(displayP3, nullptr, &size);
    std::string profile(size, '\0');
    cmsSaveProfileToMem(displayP3, profile.data(), &size);
    cmsCloseProfile(displayP3);
    cmsFreeToneCurve(srgbCurve);
    return profile;
}

// A wallpaper of smooth shades: upright bands, each its own colour growing
// lighter from top to bottom by less than a level a row, in RGBA.
Image smoothBands(int width, int height)
{
    Image image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4, 255)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int band = x / 96;
            std::uint8_t* p = &image.rgba[(std::size_t(y) * width + x) * 4];
            p[0] = std::uint8_t(30 + band * 17 % 90 + y * 100 / height);
            p[1] = std::uint8_t(60 + band * 29 % 70 + y * 80 / height);
            p[2] = std::uint8_t(120 + band * 11 % 60 + y * 60 / height);
        }
    }
    return image;
}

// A diagonal sweep of one hue, every pixel a shade of its neighbours.
Image smoothSweep(int width, int height)
{
    Image image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4, 255)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &image.rgba[(std::size_t(y) * width + x) * 4];
            const int t = (x + y) * 200 / (width + height);
            p[0] = std::uint8_t(20 + t);
            p[1] = std::uint8_t(40 + t * 3 / 4);
            p[2] = std::uint8_t(90 + t / 2);
        }
    }
    return image;
}

// A graphic of six even colours in blocks, one of them translucent.
Image sixColourBlocks(int width, int height)
{
    Image graphic{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    const std::uint8_t colours[6][4] = {{250, 250, 250, 255}, {30, 90, 200, 255}, {220, 40, 40, 255},
                                        {20, 160, 80, 255},   {240, 200, 0, 255}, {0, 0, 0, 128}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::copy_n(colours[(x / 40 + y / 60) % 6], 4, &graphic.rgba[(std::size_t(y) * width + x) * 4]);
        }
    }
    return graphic;
}

// A 16 × 16 icon, a disc and a ring on a transparent ground: about a hundred bytes.
Image tinyIcon()
{
    Image icon{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 0)};
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const int distance = (2 * x - 15) * (2 * x - 15) + (2 * y - 15) * (2 * y - 15);
            std::uint8_t* p = &icon.rgba[std::size_t(y * 16 + x) * 4];
            if (distance <= 196) {
                const std::uint8_t colour[4] = {40, 60, 120, 255};
                const std::uint8_t ring[4] = {230, 230, 240, 255};
                std::copy_n(distance <= 100 ? colour : ring, 4, p);
            }
        }
    }
    return icon;
}

bool runTool(std::vector<std::string> arguments)
{
    Platform::ProcessRequest request;
    request.arguments = std::move(arguments);
    const auto result = Platform::ProcessRunner::run(request);
    return result && result->succeeded();
}

// The file the PNG path wrote when pngquant was tried on every source, with
// the machine's pngquant and optipng run by hand: the palette, optimised
// unless it is twice the source's size, where it is smaller than the source;
// else the source through optipng where that is smaller and shows the same
// pixels; else the source.
std::string paletteFirstResult(const std::string& source, Strength strength, const fs::path& work)
{
    const auto& settings = ClipboardDropCompressionStrengths::settings(strength);
    const auto pixels = Platform::ImageCodec::decodeInSRGB(source);
    if (!pixels) {
        return {};
    }
    const fs::path input = work / "by-hand-input.png";
    const fs::path palette = work / "by-hand-palette.png";
    const fs::path lossless = work / "by-hand-lossless.png";
    writeFile(input, *Platform::ImageCodec::encodePNG(*pixels, Platform::ImageCodec::PNGCompression::fastest));
    fs::remove(palette);
    std::string candidate = source;
    if (runTool({"/usr/bin/pngquant", "--force", "--quality=0-" + std::to_string(settings.pngQualityMax),
                 "--speed=" + std::to_string(settings.pngSpeed), "--strip", "--output", palette.string(), "--",
                 input.string()})) {
        if (fs::file_size(palette) < 2 * source.size()) {
            runTool({"/usr/bin/optipng", "-o2", "-strip", "all", palette.string()});
        }
        candidate = readFile(palette);
    }
    if (candidate.size() < source.size()) {
        return candidate;
    }
    writeFile(lossless, source);
    runTool({"/usr/bin/optipng", "-o2", "-strip", "all", lossless.string()});
    const std::string optimised = readFile(lossless);
    const auto optimisedPixels = Platform::ImageCodec::decodeInSRGB(optimised);
    if (optimised.size() < source.size() && optimisedPixels && optimisedPixels->rgba == pixels->rgba) {
        return optimised;
    }
    return source;
}

class ImageCompressionPlannerTest : public TestSupport::TestHomeFixture {
protected:
    fs::path stubs = home.root() / "stub-bin";
    fs::path folder = home.root() / "shelf";
    fs::path log = home.root() / "encoders.log";
    TestSupport::FakeClock clock;
    // Stub encoders only: nothing of this machine's is found.
    ExternalImageEncoderRunner stubRunner{{stubs}, clock};
    // The real encoders this machine has, on the real clock.
    ExternalImageEncoderRunner machineRunner{{"/usr/local/bin", "/usr/bin"}, Platform::Clock::system()};

    // What the stub encoders write: small whole images, and their first halves.
    fs::path tinyPNG = home.root() / "tiny.png";
    fs::path tinyJPEG = home.root() / "tiny.jpg";
    fs::path cutPNG = home.root() / "cut.png";
    fs::path cutJPEG = home.root() / "cut.jpg";

    void SetUp() override
    {
        fs::create_directories(stubs);
        fs::create_directories(folder);
        fs::create_directories(home.temporary());
        const auto png = Platform::ImageCodec::encodePNG(TestSupport::photoImage(8, 8));
        const std::string jpeg = jpegOf(TestSupport::photoImage(8, 8), 80);
        writeFile(tinyPNG, *png);
        writeFile(tinyJPEG, jpeg);
        writeFile(cutPNG, png->substr(0, png->size() / 2));
        writeFile(cutJPEG, jpeg.substr(0, jpeg.size() / 2));
    }

    // A stub named after an encoder that logs its name and arguments, then runs `body`.
    void addStub(const std::string& name, const std::string& body = "exit 0")
    {
        const fs::path file = stubs / name;
        writeFile(file, "#!/bin/sh\necho \"" + name + " $*\" >>'" + log.string() + "'\n" + body + "\n");
        ::chmod(file.c_str(), 0755);
    }

    // A stub pngquant that copies `written` to its --output.
    void addQuantiser(const fs::path& written, const std::string& then = "exit 0")
    {
        addStub("pngquant", "while [ $# -gt 0 ]; do [ \"$1\" = --output ] && out=$2; shift; done\n"
                            "cp '" +
                                written.string() + "' \"$out\"\n" + then);
    }

    // Processors free for every second line of work, or none free.
    static constexpr Platform::FreeProcessors::Reading quietMachine{.usableProcessors = 8, .loadAverage = 0.5};
    static constexpr Platform::FreeProcessors::Reading busyMachine{.usableProcessors = 3, .loadAverage = 24};

    Planner planner(Strength strength, const ExternalImageEncoderRunner& runner,
                    Platform::FreeProcessors::Reading processors = quietMachine) const
    {
        return Planner(strength, runner, home.temporary(), [processors] { return processors; });
    }

    bool workingFoldersLeft() const { return !TestSupport::namesIn(home.temporary()).empty(); }
};

TEST_F(ImageCompressionPlannerTest, AScreenshotBecomesAStrippedPaletteAtMostTwoFifthsTheSize)
{
    const auto plain = Platform::ImageCodec::encodePNG(TestSupport::screenshotImage(1280, 800));
    ASSERT_TRUE(plain);
    // A text and an Exif chunk after the header, as screenshot tools write them.
    const std::optional<std::string> source =
        plain->substr(0, 33) + pngChunk("tEXt", std::string("Software\0screenshot tool", 24)) +
        pngChunk("eXIf", TestSupport::exifOrientationSegment(1).substr(6)) + plain->substr(33);
    ASSERT_EQ(Platform::ImageCodec::decode(*source)->rgba, Platform::ImageCodec::decode(*plain)->rgba);
    ASSERT_EQ(pngChunks(*source)[1], "tEXt");
    ASSERT_EQ(pngChunks(*source)[2], "eXIf");
    writeFile(folder / "screen.PNG", *source);

    ASSERT_TRUE(planner(Strength::standard, machineRunner).compress(folder / "screen.PNG", folder / "out.png", {}));

    const std::string output = readFile(folder / "out.png");
    ASSERT_GT(output.size(), 33u);
    EXPECT_EQ(output[25], 3) << "colour type";
    EXPECT_EQ(bigEndian32(output, 16), 1280u);
    EXPECT_EQ(bigEndian32(output, 20), 800u);
    EXPECT_LE(output.size() * 10, source->size() * 4) << output.size() << " of " << source->size();
    for (const std::string& chunk : pngChunks(output)) {
        EXPECT_TRUE(chunk != "tEXt" && chunk != "zTXt" && chunk != "iTXt" && chunk != "eXIf") << chunk;
    }
    EXPECT_FALSE(workingFoldersLeft());
}

TEST_F(ImageCompressionPlannerTest, ATurnedJpegComesOutUprightWithoutOrientation)
{
    // 4000 × 3000 stored, orientation 6: 3000 × 4000 as shown.
    const std::string source = jpegOf(TestSupport::photoImage(4000, 3000), 95, TestSupport::exifOrientationSegment(6));
    writeFile(folder / "photo.jpg", source);

    ASSERT_TRUE(planner(Strength::standard, stubRunner).compress(folder / "photo.jpg", folder / "out.jpg", {}));

    const std::string output = readFile(folder / "out.jpg");
    EXPECT_LT(output.size(), source.size());
    EXPECT_FALSE(hasExifSegment(output));
    const auto header = Platform::ImageCodec::inspect(output);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->format, Platform::ImageCodec::Format::jpeg);
    EXPECT_EQ(header->width, 3000);
    EXPECT_EQ(header->height, 4000);
    EXPECT_FALSE(fs::exists(log)) << "nothing external ran";
}

TEST_F(ImageCompressionPlannerTest, WebPIsLosslessForGraphicsLossyForPhotosAndKeptUnlessItSavesFivePercent)
{
    // A photograph saved at the highest lossy quality shrinks as VP8.
    const auto photo = Platform::ImageCodec::encodeWebP(TestSupport::photoImage(640, 480), {.quality = 100});
    ASSERT_TRUE(photo);
    writeFile(folder / "photo.webp", *photo);
    ASSERT_TRUE(planner(Strength::standard, stubRunner).compress(folder / "photo.webp", folder / "photo-out.webp", {}));
    const std::string photoOut = readFile(folder / "photo-out.webp");
    EXPECT_EQ(photoOut.substr(12, 4), "VP8 ");
    EXPECT_LT(double(photoOut.size()), 0.95 * double(photo->size()));

    // A graphic already lossless gains nothing: the result is the source itself.
    Image graphic = TestSupport::screenshotImage(400, 300);
    const auto lossless = Platform::ImageCodec::encodeWebP(graphic, {.lossless = true, .quality = 82});
    ASSERT_TRUE(lossless);
    writeFile(folder / "graphic.webp", *lossless);
    ASSERT_TRUE(
        planner(Strength::standard, stubRunner).compress(folder / "graphic.webp", folder / "graphic-out.webp", {}));
    EXPECT_EQ(readFile(folder / "graphic-out.webp"), *lossless);

    // A graphic that carries a large metadata chunk sheds it: VP8L, pixel
    // for pixel, the semi-transparent one too.
    Image bands = TestSupport::solidImage(200, 150, {250, 250, 250});
    for (std::size_t i = 0; i < bands.rgba.size(); i += 4) {
        bands.rgba[i] = std::uint8_t((i / 4 % 200) / 50 * 60);
    }
    bands.rgba[4 * 1234 + 3] = 128;
    const std::string withMetadata =
        withXMPChunk(*Platform::ImageCodec::encodeWebP(bands, {.lossless = true}), 200, 150, std::string(40000, 'm'));
    writeFile(folder / "bands.webp", withMetadata);
    ASSERT_TRUE(planner(Strength::light, stubRunner).compress(folder / "bands.webp", folder / "bands-out.webp", {}));
    const std::string bandsOut = readFile(folder / "bands-out.webp");
    EXPECT_EQ(bandsOut.substr(12, 4), "VP8L");
    EXPECT_LT(bandsOut.size(), withMetadata.size() / 2);
    const auto decoded = Platform::ImageCodec::decode(bandsOut);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->rgba, bands.rgba);
    EXPECT_FALSE(workingFoldersLeft());
}

TEST_F(ImageCompressionPlannerTest, PngPathRunsItsEncodersWithAbsolutePathsOnly)
{
    writeFile(folder / "source.png", *Platform::ImageCodec::encodePNG(TestSupport::photoImage(64, 64)));
    addQuantiser(tinyPNG);
    addStub("optipng");
    const fs::path cwd = fs::current_path();
    fs::current_path(folder);
    const auto result = planner(Strength::standard, stubRunner).compress("source.png", "out.png", {});
    fs::current_path(cwd);
    ASSERT_TRUE(result) << result.error().description();

    // The encoders work in the working folder; the output gets their checked result.
    const std::string workingFolder =
        home.temporary().string() +
        "/QuorvelAIImageCompression-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}";
    const std::regex expected("pngquant --force --quality=0-82 --speed=3 --strip --output " + workingFolder +
                              "/pngquant-output.png -- " + workingFolder +
                              "/pngquant-input.png\n"
                              "optipng -o2 -strip all " +
                              workingFolder + "/pngquant-output.png\n");
    EXPECT_TRUE(std::regex_match(readFile(log), expected)) << readFile(log);
    EXPECT_EQ(readFile(folder / "out.png"), readFile(tinyPNG));
    EXPECT_FALSE(workingFoldersLeft());

    // oxipng, when found, is preferred with its own command line.
    fs::remove(log);
    addStub("oxipng");
    ASSERT_TRUE(planner(Strength::strong, stubRunner).compress(folder / "source.png", folder / "out.png", {}));
    const std::string lines = readFile(log);
    EXPECT_NE(lines.find("pngquant --force --quality=0-70 --speed=1 --strip"), std::string::npos) << lines;
    EXPECT_TRUE(
        std::regex_search(lines, std::regex("\noxipng -o 2 --strip safe " + workingFolder + "/pngquant-output.png\n")))
        << lines;
    EXPECT_EQ(lines.find("optipng"), std::string::npos) << lines;
}

TEST_F(ImageCompressionPlannerTest, FailuresOfThePngPath)
{
    const std::string source = *Platform::ImageCodec::encodePNG(TestSupport::photoImage(64, 64));
    writeFile(folder / "source.png", source);
    const fs::path output = folder / "out.png";

    // No quantiser anywhere: the user is told, nothing is copied.
    auto missing = planner(Strength::light, stubRunner).compress(folder / "source.png", output, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), Error::externalImageToolUnavailable("pngquant"));
    EXPECT_FALSE(fs::exists(output));
    EXPECT_FALSE(workingFoldersLeft());

    // pngquant alone: its output is the result.
    addQuantiser(tinyPNG);
    ASSERT_TRUE(planner(Strength::light, stubRunner).compress(folder / "source.png", output, {}));
    EXPECT_EQ(readFile(output), readFile(tinyPNG));

    // A quantiser that fails, whose result is not smaller, or that exits 0
    // after writing half a file (a full disk): the source, silently.
    const fs::path larger = home.root() / "larger.png";
    writeFile(larger, source + "x");
    struct Row {
        const char* name;
        fs::path written;
        std::string then;
    };
    const Row rows[] = {{"exit 99", tinyPNG, "exit 99"},
                        {"crash", tinyPNG, "kill -SEGV $$"},
                        {"larger", larger, "exit 0"},
                        {"cut short", cutPNG, "exit 0"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        addQuantiser(row.written, row.then);
        ASSERT_TRUE(planner(Strength::light, stubRunner).compress(folder / "source.png", output, {}));
        EXPECT_EQ(readFile(output), source);
        EXPECT_FALSE(workingFoldersLeft());
    }
}

// A flat graphic of six colours stored as RGBA: the palette gains nothing
// over it (the quantiser hands back a busier picture, larger even after the
// lossless step), while the lossless step alone on the source turns it into
// a palette of the same pixels.
TEST_F(ImageCompressionPlannerTest, APaletteThatDoesNotGainGivesWayToTheLosslessSourceWithTheSamePixels)
{
    Platform::ImageCodec::Image graphic{480, 320, std::vector<std::uint8_t>(480 * 320 * 4)};
    const std::uint8_t colours[6][4] = {{250, 250, 250, 255}, {30, 90, 200, 255}, {220, 40, 40, 255},
                                        {20, 160, 80, 255},   {240, 200, 0, 255}, {0, 0, 0, 128}};
    for (int y = 0; y < graphic.height; ++y) {
        for (int x = 0; x < graphic.width; ++x) {
            const int band = (x / 40 + y / 60) % 6;
            std::copy_n(colours[band], 4, &graphic.rgba[(std::size_t(y) * graphic.width + x) * 4]);
        }
    }
    const std::string source = *Platform::ImageCodec::encodePNG(graphic);
    writeFile(folder / "flat.png", source);
    const fs::path output = folder / "out.png";
    const fs::path busy = home.root() / "busy.png";
    writeFile(busy, *Platform::ImageCodec::encodePNG(TestSupport::photoImage(graphic.width, graphic.height)));
    addQuantiser(busy);
    fs::create_symlink("/usr/bin/optipng", stubs / "optipng");

    ASSERT_TRUE(planner(Strength::standard, stubRunner).compress(folder / "flat.png", output, {}));

    const std::string optimised = readFile(output);
    EXPECT_LT(optimised.size(), source.size());
    const auto pixels = Platform::ImageCodec::decode(optimised);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->width, graphic.width);
    EXPECT_EQ(pixels->height, graphic.height);
    EXPECT_TRUE(pixels->rgba == graphic.rgba) << "the same pixels, alpha included";
    EXPECT_FALSE(workingFoldersLeft());

    // A lossless step whose smaller result shows other pixels is not taken:
    // the source comes back.
    fs::remove(stubs / "optipng");
    addStub("optipng", "for last; do :; done\n"
                       "case \"$last\" in */lossless.png) cp '" +
                           tinyPNG.string() + "' \"$last\";; esac");
    fs::remove(log);
    ASSERT_TRUE(planner(Strength::standard, stubRunner).compress(folder / "flat.png", output, {}));
    EXPECT_EQ(readFile(output), source);
    EXPECT_TRUE(std::regex_search(readFile(log), std::regex("(^|\n)optipng -o2 -strip all /.*/lossless.png\n")))
        << readFile(log);
    EXPECT_FALSE(workingFoldersLeft());
}

// When the palette alone is no smaller than the source, the lossless step on
// the source runs beside the palette's optimisation, not after it: each
// optimiser notes whether it saw the other running. A picture this small
// costs the encoders more in start-up than in work: the two run side by side
// even where the load leaves no processor free.
TEST_F(ImageCompressionPlannerTest, TheLosslessSourceStepRunsBesideThePalettesOptimisation)
{
    for (const auto processors : {quietMachine, busyMachine}) {
        fs::remove(log);
        const std::string source = *Platform::ImageCodec::encodePNG(TestSupport::photoImage(240, 160));
        writeFile(folder / "source.png", source);
        writeFile(home.root() / "source-sized.png", source);
        addQuantiser(home.root() / "source-sized.png");
        // Each waits up to five seconds for the other's line in the log.
        addStub("optipng", "for last; do :; done\n"
                           "case \"$last\" in */lossless.png) other=pngquant-output;; *) other=lossless;; esac\n"
                           "i=0; while [ $i -lt 100 ] && ! grep -q \"optipng.*$other\" '" +
                               log.string() +
                               "'; do\n"
                               "  sleep 0.05; i=$((i + 1)); done\n"
                               "grep -q \"optipng.*$other\" '" +
                               log.string() + "' && echo \"together $last\" >>'" + log.string() + "'\nexit 0");

        ASSERT_TRUE(planner(Strength::standard, stubRunner, processors)
                        .compress(folder / "source.png", folder / "out.png", {}));

        const std::string lines = readFile(log);
        EXPECT_TRUE(std::regex_search(lines, std::regex("together /.*/pngquant-output.png\n"))) << lines;
        EXPECT_TRUE(std::regex_search(lines, std::regex("together /.*/lossless.png\n"))) << lines;
        // Neither optimiser shrank anything: the source comes back.
        EXPECT_EQ(readFile(folder / "out.png"), source);
        EXPECT_FALSE(workingFoldersLeft());
    }
}

// A flat source (its PNG a small share of its pixels' bytes), where the
// palette seldom gains, has its lossless step started beside pngquant: the
// quantiser waits for it (up to five seconds) and notes that it saw it.
TEST_F(ImageCompressionPlannerTest, AFlatSourcesLosslessStepRunsBesidePngquant)
{
    const std::string source = *Platform::ImageCodec::encodePNG(TestSupport::screenshotImage(240, 160));
    ASSERT_LE(source.size() * 16, std::size_t(240 * 160 * 4));
    writeFile(folder / "flat.png", source);
    writeFile(home.root() / "source-sized.png", source);
    addQuantiser(home.root() / "source-sized.png",
                 "i=0; while [ $i -lt 100 ] && ! grep -q 'optipng.*lossless' '" + log.string() +
                     "'; do\n"
                     "  sleep 0.05; i=$((i + 1)); done\n"
                     "grep -q 'optipng.*lossless' '" +
                     log.string() + "' && echo 'together pngquant' >>'" + log.string() + "'\nexit 0");
    addStub("optipng");

    ASSERT_TRUE(planner(Strength::standard, stubRunner).compress(folder / "flat.png", folder / "out.png", {}));

    EXPECT_NE(readFile(log).find("together pngquant"), std::string::npos) << readFile(log);
    EXPECT_EQ(readFile(folder / "out.png"), source);
    EXPECT_FALSE(workingFoldersLeft());
}

// A palette at least twice the source's size cannot come below it through
// the optimiser: it is not optimised, and the lossless step decides.
TEST_F(ImageCompressionPlannerTest, APaletteTwiceTheSourcesSizeIsLeftToTheLosslessStep)
{
    const std::string source = *Platform::ImageCodec::encodePNG(TestSupport::photoImage(64, 64));
    writeFile(folder / "source.png", source);
    const fs::path larger = home.root() / "larger.png";
    writeFile(larger, *Platform::ImageCodec::encodePNG(TestSupport::photoImage(240, 160)));
    ASSERT_GE(fs::file_size(larger), 2 * source.size());
    addQuantiser(larger);
    addStub("optipng");

    ASSERT_TRUE(planner(Strength::standard, stubRunner).compress(folder / "source.png", folder / "out.png", {}));

    const std::string lines = readFile(log);
    EXPECT_TRUE(std::regex_search(lines, std::regex("(^|\n)optipng -o2 -strip all /.*/lossless.png\n"))) << lines;
    EXPECT_FALSE(std::regex_search(lines, std::regex("optipng .*/pngquant-output.png"))) << lines;
    // Neither the palette nor the (unchanged) lossless copy is smaller: the source comes back.
    EXPECT_EQ(readFile(folder / "out.png"), source);
    EXPECT_FALSE(workingFoldersLeft());
}

// A palette that the optimiser brings below the source wins: the lossless
// step started beside it is interrupted, and its file never reaches the output.
TEST_F(ImageCompressionPlannerTest, APaletteThatGainsAfterAllStopsTheLosslessStepBesideIt)
{
    const std::string source = *Platform::ImageCodec::encodePNG(TestSupport::photoImage(64, 64));
    writeFile(folder / "source.png", source);
    writeFile(home.root() / "source-sized.png", source);
    addQuantiser(home.root() / "source-sized.png");
    // The palette's optimiser gains only once the lossless step is waiting
    // to be interrupted (up to five seconds), however slowly that step starts.
    addStub("optipng", "for last; do :; done\n"
                       "case \"$last\" in\n"
                       "*/lossless.png) trap 'echo interrupted >>\"" +
                           log.string() +
                           "\"; exit 1' INT\n"
                           "  echo waiting >>'" +
                           log.string() +
                           "'\n"
                           "  while :; do sleep 0.05; done;;\n"
                           "*) i=0; while [ $i -lt 100 ] && ! grep -q '^waiting' '" +
                           log.string() +
                           "'; do\n"
                           "    sleep 0.05; i=$((i + 1)); done\n"
                           "  cp '" +
                           tinyPNG.string() +
                           "' \"$last\";;\n"
                           "esac");

    ASSERT_TRUE(planner(Strength::standard, stubRunner).compress(folder / "source.png", folder / "out.png", {}));

    EXPECT_EQ(readFile(folder / "out.png"), readFile(tinyPNG));
    EXPECT_NE(readFile(log).find("interrupted"), std::string::npos) << readFile(log);
    EXPECT_FALSE(workingFoldersLeft());
}

TEST_F(ImageCompressionPlannerTest, CancellingWhilePngquantRunsStopsItAndStartsNothingAfter)
{
    writeFile(folder / "source.png", *Platform::ImageCodec::encodePNG(TestSupport::photoImage(64, 64)));
    // It notes the interrupt and shrugs off the terminate: only the kill ends it.
    addStub("pngquant", "trap 'echo interrupted >>\"" + log.string() +
                            "\"' INT\ntrap '' TERM\n"
                            "while :; do sleep 0.05 >/dev/null 2>&1; done");
    addStub("oxipng");
    std::stop_source stop;
    auto run = std::async(std::launch::async, [&] {
        return planner(Strength::standard, stubRunner)
            .compress(folder / "source.png", folder / "out.png", stop.get_token());
    });
    for (int i = 0; i < 1000 && readFile(log).find("pngquant") == std::string::npos; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    stop.request_stop();
    // The interrupt is sent once the later signals are timed on the clock.
    for (int i = 0; i < 1000 && readFile(log).find("interrupted") == std::string::npos; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    clock.advance(1600ms);

    ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
    const auto result = run.get();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().isCancelled());
    EXPECT_EQ(readFile(log).find("oxipng"), std::string::npos);
    EXPECT_FALSE(workingFoldersLeft());
}

TEST_F(ImageCompressionPlannerTest, JpegPathUsesCjpegliWhenItIsThere)
{
    EXPECT_EQ(Planner::distanceArgument(1.0), "1.0");
    EXPECT_EQ(Planner::distanceArgument(1.5), "1.5");
    EXPECT_EQ(Planner::distanceArgument(2.0), "2.0");
    EXPECT_EQ(Planner::distanceArgument(0.1), "0.1");
    EXPECT_EQ(Planner::jpegQualityForDistance(1.0), 90);
    EXPECT_EQ(Planner::jpegQualityForDistance(1.5), 84);
    EXPECT_EQ(Planner::jpegQualityForDistance(2.0), 79);

    writeFile(folder / "a.jpeg", jpegOf(TestSupport::photoImage(64, 48), 95));
    addStub("cjpegli", "cp '" + tinyJPEG.string() + "' \"$2\"");
    ASSERT_TRUE(planner(Strength::light, stubRunner).compress(folder / "a.jpeg", folder / "out.jpeg", {}));
    const std::string workingFolder = home.temporary().string() + "/QuorvelAIImageCompression-[-0-9A-F]{36}";
    const std::regex expected("cjpegli " + workingFolder + "/cjpegli-input.png " + workingFolder +
                              "/cjpegli-output.jpg --distance=1.0 --chroma_subsampling=420 --progressive_level=2\n");
    EXPECT_TRUE(std::regex_match(readFile(log), expected)) << readFile(log);
    EXPECT_EQ(readFile(folder / "out.jpeg"), readFile(tinyJPEG));

    // Half a JPEG with exit status 0 is a failed path: the source takes its place.
    addStub("cjpegli", "cp '" + cutJPEG.string() + "' \"$2\"");
    ASSERT_TRUE(planner(Strength::light, stubRunner).compress(folder / "a.jpeg", folder / "out.jpeg", {}));
    EXPECT_EQ(readFile(folder / "out.jpeg"), readFile(folder / "a.jpeg"));
}

// Working files of a run killed in the middle go at the next launch: only
// ours, only older than the launch, links removed and never followed.
TEST_F(ImageCompressionPlannerTest, ALaunchRemovesStaleWorkingFiles)
{
    const fs::path temporary = home.temporary();
    const fs::path outside = home.root() / "outside";
    writeFile(outside / "kept.png", "kept");
    writeFile(temporary / "QuorvelAIImageCompression-0F1E2D3C-0000-4000-8000-000000000001/pngquant-input.png", "old");
    writeFile(temporary / "QuorvelAIResizedPNG-0F1E2D3C-0000-4000-8000-000000000002.png", "old");
    fs::create_symlink(outside, temporary / "QuorvelAIImageCompression-link");
    writeFile(temporary / "SomeoneElse-1/file", "not ours");
    writeFile(temporary / "QuorvelAIImageCompression-", "prefix alone");
    const auto launch = std::chrono::system_clock::now();
    const auto before = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& entry : fs::directory_iterator(temporary)) {
        if (!fs::is_symlink(entry.symlink_status())) {
            fs::last_write_time(entry.path(), before);
        }
    }
    timeval old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ::lutimes((temporary / "QuorvelAIImageCompression-link").c_str(), old);
    // A run of this launch, begun after it.
    writeFile(temporary / "QuorvelAIImageCompression-0F1E2D3C-0000-4000-8000-000000000003/pngquant-input.png", "new");
    fs::last_write_time(temporary / "QuorvelAIImageCompression-0F1E2D3C-0000-4000-8000-000000000003",
                        fs::file_time_type::clock::now() + std::chrono::seconds(5));

    StaleWorkingFiles::remove(temporary, launch);
    EXPECT_EQ(
        TestSupport::namesIn(temporary),
        (std::set<std::string>{"QuorvelAIImageCompression-",
                               "QuorvelAIImageCompression-0F1E2D3C-0000-4000-8000-000000000003", "SomeoneElse-1"}));
    EXPECT_EQ(readFile(outside / "kept.png"), "kept");
}

// Another instance launched while a compression runs (another session, or
// a second start) leaves that run's working folder alone: the run ends with
// its own result, not with a copy of the source for want of its folder.
TEST_F(ImageCompressionPlannerTest, ALaunchLeavesTheWorkingFolderOfARunningCompression)
{
    writeFile(folder / "source.png", *Platform::ImageCodec::encodePNG(TestSupport::photoImage(64, 64)));
    const fs::path gate = home.root() / "gate";
    // A quantiser that waits at the gate before it writes into the folder.
    addStub("pngquant", "while [ ! -e '" + gate.string() +
                            "' ]; do sleep 0.05; done\n"
                            "while [ $# -gt 0 ]; do [ \"$1\" = --output ] && out=$2; shift; done\n"
                            "cp '" +
                            tinyPNG.string() + "' \"$out\"");
    auto running = std::async(std::launch::async, [&] {
        return planner(Strength::light, stubRunner).compress(folder / "source.png", folder / "out.png", {});
    });
    // The quantiser has started: the folder is there and in use.
    for (int i = 0; i < 1200 && !fs::exists(log); ++i) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(fs::exists(log));
    ASSERT_TRUE(workingFoldersLeft());

    // A launch an hour later still finds it in use.
    StaleWorkingFiles::remove(home.temporary(), std::chrono::system_clock::now() + 1h);
    EXPECT_TRUE(workingFoldersLeft());
    writeFile(gate, "");
    const auto result = running.get();
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_TRUE(readFile(folder / "out.png") == readFile(tinyPNG)) << "the source's copy, not the palette";
    EXPECT_FALSE(workingFoldersLeft());
}

TEST_F(ImageCompressionPlannerTest, WhatIsNotACompressibleImageIsRefused)
{
    writeFile(folder / "anim.gif", "GIF89a");
    auto gif = planner(Strength::standard, stubRunner).compress(folder / "anim.gif", folder / "out.gif", {});
    ASSERT_FALSE(gif);
    EXPECT_EQ(gif.error(), Error::unsupportedOperation());

    // 12,000 × 12,000 pixels in 150 KB: more pixels than any decode may hold.
    writeFile(folder / "bomb.png", TestSupport::hugeOneColourPNG(12000, 12000, {1, 2, 3}));
    writeFile(folder / "broken.jpg", "\xff\xd8\xff not really");
    for (const char* name : {"bomb.png", "broken.jpg"}) {
        const auto result = planner(Strength::standard, machineRunner).compress(folder / name, folder / "out", {});
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error(), Error::imageDecodeFailed()) << name;
        EXPECT_FALSE(fs::exists(folder / "out")) << name;
    }
    EXPECT_FALSE(workingFoldersLeft());

    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(planner(Strength::standard, stubRunner).compress(folder / "bomb.png", folder / "out", stop.get_token()),
              std::unexpected(Error::cancelled()));
}

TEST_F(ImageCompressionPlannerTest, HeicIsEncodedAgainAtTheStrengthsQuality)
{
    if (!Platform::ImageCodec::canEncodeHEIC()) {
        GTEST_SKIP() << "this libheif has no HEVC encoder";
    }
    const auto source = Platform::ImageCodec::encodeHEIC(TestSupport::photoImage(640, 480), 95);
    ASSERT_TRUE(source);
    writeFile(folder / "photo.HEIC", *source);
    ASSERT_TRUE(planner(Strength::strong, stubRunner).compress(folder / "photo.HEIC", folder / "out.heic", {}));
    const std::string output = readFile(folder / "out.heic");
    EXPECT_LT(output.size(), source->size());
    const auto header = Platform::ImageCodec::inspect(output);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->format, Platform::ImageCodec::Format::heif);
    EXPECT_EQ(header->width, 640);
}

// Display P3 carried into sRGB, from a JPEG and a PNG: a neutral grey stays, a saturated green
// loses red, as the wider gamut's colour is written in sRGB's terms.
TEST_F(ImageCompressionPlannerTest, AnEmbeddedProfileIsCarriedIntoSRGB)
{
    const std::string profile = displayP3Profile();

    // JPEG carries its profile in APP2 segments.
    Image pixels = TestSupport::solidImage(32, 16, {128, 128, 128});
    for (int i = 0; i < 16 * 16; ++i) {
        const int x = i % 16 + 16;
        const int y = i / 16;
        std::uint8_t* p = &pixels.rgba[(std::size_t(y) * 32 + x) * 4];
        p[0] = 100;
        p[1] = 200;
        p[2] = 100;
    }
    const std::string app2 = std::string("ICC_PROFILE\0\x01\x01", 14) + profile;
    const std::string jpeg = TestSupport::writeJPEG({.width = 32,
                                                     .height = 16,
                                                     .samples = TestSupport::rgbSamples(pixels),
                                                     .quality = 100,
                                                     .fullChroma = true,
                                                     .markers = {{0xe2, app2}}});
    // PNG carries it compressed in an iCCP chunk after the header.
    std::string compressed(compressBound(uLong(profile.size())), '\0');
    uLongf compressedSize = uLongf(compressed.size());
    ASSERT_EQ(compress(reinterpret_cast<Bytef*>(compressed.data()), &compressedSize,
                       reinterpret_cast<const Bytef*>(profile.data()), uLong(profile.size())),
              Z_OK);
    compressed.resize(compressedSize);
    const std::string plainPNG = *Platform::ImageCodec::encodePNG(pixels);
    const std::string png =
        plainPNG.substr(0, 33) + pngChunk("iCCP", std::string("Display P3\0\0", 12) + compressed) + plainPNG.substr(33);

    for (const auto& [name, file] : {std::pair{"JPEG", jpeg}, std::pair{"PNG", png}}) {
        SCOPED_TRACE(name);
        const auto plain = Platform::ImageCodec::decode(file);
        const auto converted = Platform::ImageCodec::decodeInSRGB(file);
        ASSERT_TRUE(plain && converted);
        const auto at = [](const Image& image, int x, int c) {
            return int(image.rgba[(std::size_t(8) * 32 + x) * 4 + c]);
        };
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(at(*converted, 4, c), at(*plain, 4, c), 2) << "grey, channel " << c;
        }
        EXPECT_LT(at(*converted, 24, 0), at(*plain, 24, 0) - 25) << "red of the green";
        EXPECT_NEAR(at(*converted, 24, 1), at(*plain, 24, 1), 12) << "green of the green";
    }
    // Without a profile, or with an sRGB one, the pixels stay as they are.
    EXPECT_EQ(Platform::ImageCodec::decodeInSRGB(plainPNG)->rgba, pixels.rgba);
}

// Without cjpegli the source is decoded straight into libjpeg-turbo's encoder;
// what it writes is exactly the encode of the whole decoded image, carried
// into sRGB, at the strength's quality.
TEST_F(ImageCompressionPlannerTest, TheInProcessJpegPathWritesTheEncodeOfTheDecodedSource)
{
    const Image photo = TestSupport::photoImage(640, 480);
    const std::string app2 = std::string("ICC_PROFILE\0\x01\x01", 14) + displayP3Profile();
    const std::string plain = jpegOf(photo, 98);
    const std::string wide = TestSupport::writeJPEG({.width = 640,
                                                     .height = 480,
                                                     .samples = TestSupport::rgbSamples(photo),
                                                     .quality = 98,
                                                     .markers = {{0xe2, app2}}});
    ASSERT_NE(Platform::ImageCodec::decodeInSRGB(wide)->rgba, Platform::ImageCodec::decode(wide)->rgba);
    const std::pair<Strength, int> strengths[] = {{Strength::light, 90}, {Strength::strong, 79}};
    for (const auto& [name, source] : {std::pair{"sRGB", plain}, std::pair{"Display P3", wide}}) {
        for (const auto& [strength, quality] : strengths) {
            SCOPED_TRACE(std::string(name) + ", quality " + std::to_string(quality));
            writeFile(folder / "photo.jpg", source);
            ASSERT_TRUE(planner(strength, stubRunner).compress(folder / "photo.jpg", folder / "out.jpg", {}));
            const auto expected =
                Platform::ImageCodec::encodeJPEG(*Platform::ImageCodec::decodeInSRGB(source), quality);
            EXPECT_TRUE(readFile(folder / "out.jpg") == *expected);
        }
    }
    // A source with no picture in it is no image, and leaves nothing.
    writeFile(folder / "empty.jpg", plain.substr(0, 200));
    const auto empty = planner(Strength::light, stubRunner).compress(folder / "empty.jpg", folder / "none.jpg", {});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), Error::imageDecodeFailed());
    EXPECT_FALSE(fs::exists(folder / "none.jpg"));
    EXPECT_FALSE(workingFoldersLeft());
}

}  // namespace

namespace {

// Which sources the palette is forecast to lose on: flat pictures of smooth
// shades. Screenshots (flat, of even areas and hard edges), graphics of a
// few even colours, a plain picture, an icon and photographs keep the attempt.
TEST(PNGPaletteForecastTest, OnlyFlatSmoothShadesSkipThePalette)
{
    Image plain{300, 200, std::vector<std::uint8_t>(300 * 200 * 4, 200)};
    const struct {
        const char* name;
        Image image;
        bool mayGain;
    } cases[] = {
        {"smooth bands", smoothBands(960, 540), false},
        {"smooth sweep", smoothSweep(640, 400), false},
        {"screenshot", TestSupport::screenshotImage(1440, 900), true},
        {"small screenshot", TestSupport::screenshotImage(240, 160), true},
        {"six colours", sixColourBlocks(480, 320), true},
        {"one colour", plain, true},
        {"icon", tinyIcon(), true},
        {"photograph", TestSupport::photoImage(320, 240), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string png = *Platform::ImageCodec::encodePNG(c.image);
        EXPECT_EQ(PNGPaletteForecast::paletteMayGain(png.size(), c.image), c.mayGain);
    }
    // Smooth shades stored loosely (not flat) are left to the palette.
    const Image bands = smoothBands(960, 540);
    EXPECT_TRUE(PNGPaletteForecast::paletteMayGain(bands.rgba.size() / 4, bands));
}

}  // namespace

// The choice made before the palette is attempted changes no file: on each
// source of the table the machine's encoders give what they gave when the
// palette was tried on every source, on a quiet machine and a busy one.
TEST_F(ImageCompressionPlannerTest, TheForecastGivesTheFileThePaletteAttemptGave)
{
    const struct {
        const char* name;
        Image image;
    } cases[] = {
        {"smooth-bands", smoothBands(960, 540)},
        {"smooth-sweep", smoothSweep(640, 400)},
        {"screenshot", TestSupport::screenshotImage(480, 300)},
        {"six-colours", sixColourBlocks(480, 320)},
        {"icon", tinyIcon()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = *Platform::ImageCodec::encodePNG(c.image);
        const fs::path sourceFile = folder / (std::string(c.name) + ".png");
        writeFile(sourceFile, source);
        const std::string expected = paletteFirstResult(source, Strength::standard, home.root());
        ASSERT_FALSE(expected.empty());
        for (const auto processors : {quietMachine, busyMachine}) {
            const fs::path output = folder / (std::string(c.name) + "-out.png");
            ASSERT_TRUE(planner(Strength::standard, machineRunner, processors).compress(sourceFile, output, {}));
            EXPECT_TRUE(readFile(output) == expected) << readFile(output).size() << " against " << expected.size();
        }
    }
    EXPECT_FALSE(workingFoldersLeft());
}

// A flat source of smooth shades never reaches pngquant: the lossless step
// alone decides, and its smaller file of the same pixels is the result.
TEST_F(ImageCompressionPlannerTest, ASmoothFlatSourceIsNotGivenToPngquant)
{
    const Image bands = smoothBands(960, 540);
    const std::string source = *Platform::ImageCodec::encodePNG(bands);
    writeFile(folder / "bands.png", source);
    addQuantiser(tinyPNG);
    addStub("optipng", "for last; do :; done\nexec /usr/bin/optipng \"$@\"");

    for (const auto processors : {quietMachine, busyMachine}) {
        fs::remove(log);
        ASSERT_TRUE(
            planner(Strength::standard, stubRunner, processors).compress(folder / "bands.png", folder / "out.png", {}));
        const std::string lines = readFile(log);
        EXPECT_EQ(lines.find("pngquant"), std::string::npos) << lines;
        EXPECT_TRUE(std::regex_search(lines, std::regex("(^|\n)optipng -o2 -strip all /.*/lossless.png\n"))) << lines;
        const std::string written = readFile(folder / "out.png");
        EXPECT_LT(written.size(), source.size());
        const auto pixels = Platform::ImageCodec::decode(written);
        ASSERT_TRUE(pixels);
        EXPECT_TRUE(pixels->rgba == bands.rgba);
    }
    // Without pngquant the user is told, as before.
    fs::remove(stubs / "pngquant");
    const auto missing = planner(Strength::standard, stubRunner).compress(folder / "bands.png", folder / "out.png", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, Error::Code::externalImageToolUnavailable);
    EXPECT_FALSE(workingFoldersLeft());
}

// Without free processors, no encoder runs beside another: pngquant, the
// palette's optimisation and the lossless step on the source each start
// once the one before has ended, for a flat source and for a busy one alike.
TEST_F(ImageCompressionPlannerTest, WithoutFreeProcessorsTheEncodersRunOneAfterAnother)
{
    const std::string logged =
        "echo \"start $last\" >>'" + log.string() + "'; sleep 0.4; echo \"end $last\" >>'" + log.string() + "'";
    addStub("optipng", "for last; do :; done\n" + logged);
    for (const auto& [name, image] : {std::pair{"flat", TestSupport::screenshotImage(320, 240)},
                                      std::pair{"busy", TestSupport::photoImage(320, 240)}}) {
        SCOPED_TRACE(name);
        const std::string source = *Platform::ImageCodec::encodePNG(image);
        writeFile(folder / "source.png", source);
        writeFile(home.root() / "source-sized.png", source);
        addQuantiser(home.root() / "source-sized.png", "last=pngquant\n" + logged);
        fs::remove(log);

        ASSERT_TRUE(planner(Strength::standard, stubRunner, busyMachine)
                        .compress(folder / "source.png", folder / "out.png", {}));

        std::vector<std::string> events;
        const std::string lines = readFile(log);
        const std::regex event("(start|end) (\\S+)");
        for (auto it = std::sregex_iterator(lines.begin(), lines.end(), event); it != std::sregex_iterator(); ++it) {
            events.push_back((*it)[1].str() + " " + fs::path((*it)[2].str()).filename().string());
        }
        const std::vector<std::string> oneAfterAnother{
            "start pngquant",          "end pngquant",       "start pngquant-output.png",
            "end pngquant-output.png", "start lossless.png", "end lossless.png"};
        EXPECT_EQ(events, oneAfterAnother) << lines;
        EXPECT_EQ(readFile(folder / "out.png"), source);
    }
    EXPECT_FALSE(workingFoldersLeft());
}
