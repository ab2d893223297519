// GIF to MP4 on GIFs written here with giflib: the movie's size and pixel
// format, its duration, its pictures at the frames' times against canvases
// composed here over white, a frame that does not decode, and GIFs without a
// frame to show. FFmpeg's programs read the movies back.
#include "Core/Transforms/GIFToMP4Converter.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Transforms/ClipboardDropTransformService.h"
#include "GifFixtures.h"
#include "MovieFixtures.h"
#include "TestFiles.h"
#include "TestHome.h"

namespace fs = std::filesystem;
using TestSupport::GifFrameFixture;
using TestSupport::gifOf;

namespace {

struct Rgb {
    int r = 255;
    int g = 255;
    int b = 255;
};

// The fixtures' palette: 0 black, 1 red, 2 green, 3 blue.
const Rgb palette[] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};

// The canvases a viewer shows, frame by frame, composed over white straight
// from the fixtures: the previous frame's disposal (2: its rectangle white;
// 3: the canvas as it was before it), then the frame's opaque pixels.
std::vector<std::vector<Rgb>> composedCanvases(int width, int height, const std::vector<GifFrameFixture>& frames)
{
    std::vector<Rgb> canvas(std::size_t(width) * height);
    std::vector<Rgb> beforePrevious;
    const GifFrameFixture* previous = nullptr;
    std::vector<std::vector<Rgb>> shown;
    for (const auto& frame : frames) {
        if (previous != nullptr && previous->disposal == 2) {
            for (int y = previous->top; y < previous->top + previous->height; ++y) {
                for (int x = previous->left; x < previous->left + previous->width; ++x) {
                    canvas[std::size_t(y) * width + x] = Rgb();
                }
            }
        } else if (previous != nullptr && previous->disposal == 3) {
            canvas = beforePrevious;
        }
        if (frame.undecodable) {
            continue;
        }
        beforePrevious = canvas;
        for (int y = 0; y < frame.height; ++y) {
            for (int x = 0; x < frame.width; ++x) {
                const int index = frame.pixels.empty() ? frame.fill : frame.pixels[std::size_t(y) * frame.width + x];
                if (index != frame.transparentIndex) {
                    canvas[std::size_t(frame.top + y) * width + frame.left + x] = palette[index];
                }
            }
        }
        shown.push_back(canvas);
        previous = &frame;
    }
    return shown;
}

// The canvas as the movie's grey picture: padded with white to the even
// size, each pixel's luma by the BT.601 weights.
std::vector<int> greyOf(const std::vector<Rgb>& canvas, int width, int height, int paddedWidth, int paddedHeight)
{
    std::vector<int> grey(std::size_t(paddedWidth) * paddedHeight, 255);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgb& c = canvas[std::size_t(y) * width + x];
            grey[std::size_t(y) * paddedWidth + x] = int(std::lround(0.299 * c.r + 0.587 * c.g + 0.114 * c.b));
        }
    }
    return grey;
}

// Pixels whose grey differs by more than a coding error can explain.
int differingPixels(const std::vector<unsigned char>& picture, const std::vector<int>& expected)
{
    if (picture.size() != expected.size()) {
        return int(expected.size());
    }
    int count = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        count += std::abs(int(picture[i]) - expected[i]) > 40 ? 1 : 0;
    }
    return count;
}

double durationOf(const fs::path& movie)
{
    const auto probe = TestSupport::probeMovie(movie);
    return probe.contains("format") ? std::atof(probe["format"].value("duration", "0").c_str()) : 0;
}

class GIFToMP4ConverterTest : public TestSupport::TestHomeFixture {
protected:
    void SetUp() override { fs::create_directories(folder); }

    fs::path writeGIF(const std::string& name, const std::string& bytes) const
    {
        const fs::path file = folder / name;
        TestSupport::writeFile(file, bytes);
        return file;
    }

    // The movie's pictures, one for each frame that decodes, at the sum of
    // the delays before it, against the canvases composed here.
    static void expectPicturesMatch(const fs::path& movie, int width, int height,
                                    const std::vector<GifFrameFixture>& frames)
    {
        const int paddedWidth = width + width % 2;
        const int paddedHeight = height + height % 2;
        const auto canvases = composedCanvases(width, height, frames);
        const auto movieFrames = TestSupport::everyGreyPicture(movie, paddedWidth, paddedHeight);
        ASSERT_EQ(movieFrames.pictures.size(), canvases.size());
        ASSERT_EQ(movieFrames.times.size(), canvases.size());
        double start = 0;
        std::size_t shown = 0;
        for (const auto& frame : frames) {
            if (frame.undecodable) {
                continue;
            }
            EXPECT_NEAR(movieFrames.times[shown], start, 0.5 / 600) << "frame " << shown;
            const auto expected = greyOf(canvases[shown], width, height, paddedWidth, paddedHeight);
            // Coding error rings along the colour edges; a misplaced or missing
            // region of 12 × 12 pixels or more is above this.
            EXPECT_LE(differingPixels(movieFrames.pictures[shown], expected), paddedWidth * paddedHeight / 50)
                << "frame " << shown;
            start += frame.delayHundredths / 100.0;
            ++shown;
        }
    }

    fs::path folder = home.temporary() / "gif-to-mp4";
};

TEST(GIFToMP4BitrateTest, FiveBitsAPixelAboveTheFloor)
{
    EXPECT_EQ(GIFToMP4Converter::averageBitrate({102, 76}), 600000);
    EXPECT_EQ(GIFToMP4Converter::averageBitrate({400, 300}), 600000);
    EXPECT_EQ(GIFToMP4Converter::averageBitrate({402, 300}), 603000);
    EXPECT_EQ(GIFToMP4Converter::averageBitrate({1000, 1000}), 5000000);
}

TEST_F(GIFToMP4ConverterTest, FramesAreComposedOverWhiteOnAnEvenCanvasAndTimedByTheirDelays)
{
    // 101 × 75: a red frame with a transparent left half, cleared to the
    // background (2); a green frame at an offset, restored to what was before
    // it (3); a blue frame kept (1); a black frame reaching the canvas's
    // bottom-right corner, shown half a second.
    std::vector<GifPixelType> halfTransparent;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 60; ++x) {
            halfTransparent.push_back(x < 30 ? 0 : 1);
        }
    }
    const std::vector<GifFrameFixture> frames = {
        {.left = 10,
         .top = 5,
         .width = 60,
         .height = 40,
         .disposal = 2,
         .delayHundredths = 20,
         .transparentIndex = 0,
         .pixels = halfTransparent},
        {.left = 50, .top = 30, .width = 40, .height = 40, .disposal = 3, .delayHundredths = 30, .fill = 2},
        {.width = 30, .height = 30, .disposal = 1, .delayHundredths = 25, .fill = 3},
        {.left = 81, .top = 55, .width = 20, .height = 20, .delayHundredths = 50, .fill = 0},
    };
    const fs::path source = writeGIF("anim.gif", gifOf(101, 75, frames));
    const fs::path output = folder / "anim.mp4";
    TestSupport::writeFile(output, "an older result");

    ASSERT_TRUE(GIFToMP4Converter::convertGIFToMP4(source, output, {}));

    const auto video = TestSupport::firstStream(TestSupport::probeMovie(output), "video");
    ASSERT_TRUE(video.is_object());
    EXPECT_EQ(video.value("codec_name", ""), "h264");
    EXPECT_EQ(video.value("width", 0), 102);
    EXPECT_EQ(video.value("height", 0), 76);
    EXPECT_EQ(video.value("pix_fmt", ""), "yuv420p");
    EXPECT_NEAR(durationOf(output), 1.25, 0.02) << "the last frame lasts its own delay";
    expectPicturesMatch(output, 101, 75, frames);
}

TEST_F(GIFToMP4ConverterTest, AFrameThatDoesNotDecodeLeavesTheFrameBeforeItUntilTheNextOne)
{
    // Red over the whole canvas, cleared to the background (2); a frame that
    // does not decode, whose delay does not count; a green square on the
    // cleared canvas.
    const std::vector<GifFrameFixture> frames = {
        {.width = 40, .height = 30, .disposal = 2, .delayHundredths = 30},
        {.width = 40, .height = 30, .delayHundredths = 40, .undecodable = true},
        {.left = 10, .top = 10, .width = 10, .height = 10, .delayHundredths = 20, .fill = 2},
    };
    const fs::path source = writeGIF("damaged.gif", gifOf(40, 30, frames));
    const fs::path output = folder / "damaged.mp4";

    ASSERT_TRUE(GIFToMP4Converter::convertGIFToMP4(source, output, {}));

    EXPECT_NEAR(durationOf(output), 0.5, 0.02);
    expectPicturesMatch(output, 40, 30, frames);
}

TEST_F(GIFToMP4ConverterTest, ALongGIFBecomesAMovieOfAllItsFrames)
{
    // 1,000 frames of 400 × 300 hold 120 million pixels, above the budget a
    // preview reads; a conversion still takes every frame: 20 s, not 16.66.
    std::vector<GifFrameFixture> frames(1000, {.width = 400, .height = 300, .delayHundredths = 2});
    for (std::size_t i = 0; i < frames.size(); ++i) {
        frames[i].fill = GifPixelType(1 + i % 3);
    }
    const fs::path source = writeGIF("long.gif", gifOf(400, 300, frames));
    const fs::path output = folder / "long.mp4";

    ASSERT_TRUE(GIFToMP4Converter::convertGIFToMP4(source, output, {}));

    EXPECT_NEAR(durationOf(output), 20.0, 0.02);
}

TEST(GIFToMP4PlannedRateTest, TheTypicalDelayGivesTheRateTheEncoderPlansWith)
{
    using std::chrono::milliseconds;
    for (const auto& [delay, rate] : std::vector<std::pair<milliseconds, int>>{{milliseconds(100), 10},
                                                                               {milliseconds(20), 50},
                                                                               {milliseconds(30), 33},
                                                                               {milliseconds(70), 14},
                                                                               {milliseconds(5000), 1},
                                                                               {milliseconds(655350), 1},
                                                                               {milliseconds(0), 10}}) {
        EXPECT_EQ(GIFToMP4Converter::plannedFrameRate(delay), rate) << delay.count() << " ms";
    }
}

// A detailed first frame (8 × 8 blocks in the four colours) keeps its detail:
// the encoder spends on it what its bit rate gives a frame at the GIF's own
// rate, not at the pictures' 1/600 s grid.
TEST_F(GIFToMP4ConverterTest, TheFirstKeyFrameOfADetailedGIFIsNotStarved)
{
    const int width = 320;
    const int height = 240;
    std::vector<GifFrameFixture> frames(20, {.width = width, .height = height, .delayHundredths = 10});
    unsigned state = 12345;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        auto& pixels = frames[i].pixels;
        pixels.resize(std::size_t(width) * height);
        for (int by = 0; by < height; by += 8) {
            for (int bx = 0; bx < width; bx += 8) {
                state = state * 1103515245u + 12345u;
                const auto colour = GifPixelType((state >> 16) % 4);
                for (int y = by; y < by + 8; ++y) {
                    for (int x = bx; x < bx + 8; ++x) {
                        pixels[std::size_t(y) * width + x] = colour;
                    }
                }
            }
        }
    }
    const fs::path source = writeGIF("detailed.gif", gifOf(width, height, frames));
    const fs::path output = folder / "detailed.mp4";

    ASSERT_TRUE(GIFToMP4Converter::convertGIFToMP4(source, output, {}));

    EXPECT_GE(TestSupport::firstPictureSSIM(output, source, width, height), 0.9);
    EXPECT_NEAR(durationOf(output), 2.0, 0.02) << "the pictures keep their own times";
}

TEST_F(GIFToMP4ConverterTest, AGIFWithoutAFrameToShowFailsToDecodeAndLeavesNoMovie)
{
    const std::vector<std::pair<std::string, std::string>> sources = {
        {"only-damaged.gif", gifOf(40, 30, {{.width = 40, .height = 30, .undecodable = true}})},
        {"no-frames.gif", gifOf(40, 30, {})},
        {"not-a-gif.gif", "not a GIF at all"},
    };
    for (const auto& [name, bytes] : sources) {
        const fs::path output = folder / (name + ".mp4");
        TestSupport::writeFile(output, "an older result");
        const auto result = GIFToMP4Converter::convertGIFToMP4(writeGIF(name, bytes), output, {});
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error(), ClipboardDropTransformError::imageDecodeFailed()) << name;
        EXPECT_FALSE(fs::exists(output)) << name;
    }
    const auto missing = GIFToMP4Converter::convertGIFToMP4(folder / "missing.gif", folder / "missing.mp4", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), ClipboardDropTransformError::imageDecodeFailed());
}

TEST_F(GIFToMP4ConverterTest, TheShelfConvertsAnUpperCaseGIFToAMovieAndAStopCancels)
{
    const fs::path source = writeGIF("anim.GIF", gifOf(8, 8, {{.width = 8, .height = 8}, {.width = 4, .fill = 3}}));
    const fs::path output = folder / "anim.mp4";
    const auto& service = ClipboardDropTransformService::shared();
    const auto toMP4 = ClipboardDropTransformOperation::convert(ClipboardDropConversionTarget::mp4);

    ASSERT_TRUE(service.process(source, toMP4, output, {}));
    EXPECT_NEAR(durationOf(output), 0.2, 0.02);

    std::stop_source stop;
    stop.request_stop();
    const auto stopped = service.process(source, toMP4, output, stop.get_token());
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().isCancelled());
}

}  // namespace
