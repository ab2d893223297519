// A movie's frames picked at requested times from clips whose frames carry
// their number as a grey level, and animated GIFs written a frame at a time,
// read back with the application's GIF reader.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/ImageCodec/AnimatedGifWriter.h"
#include "Platform/ImageCodec/GifFrameReader.h"
#include "Platform/VideoFrameSource.h"
#include "PrivateXServer.h"
#include "TestFiles.h"
#include "TestHome.h"

namespace {

namespace fs = std::filesystem;
using Platform::ImageCodec::AnimatedGifWriter;
using Platform::ImageCodec::Image;
using std::chrono::microseconds;

class MovieFramesTest : public TestSupport::SuiteHomeFixture {
protected:
    // `count` frames at `rate` a second, losslessly coded, frame n a grey of
    // luma 16 + 8n.
    static fs::path numberedClip(int rate, int count)
    {
        const fs::path file = suiteFolder() / ("numbered-" + std::to_string(rate) + ".mp4");
        if (!fs::exists(file)) {
            const auto made = TestSupport::runCommand(
                {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                 "nullsrc=size=64x48:rate=" + std::to_string(rate) + ",format=yuv420p,geq=lum='16+8*N':cb=128:cr=128",
                 "-frames:v", std::to_string(count), "-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv420p",
                 file.string()});
            EXPECT_TRUE(made.succeeded()) << made.standardError;
        }
        return file;
    }

    // The frame number a picture's grey stands for.
    static int frameNumber(const Image& image)
    {
        const double luma = image.rgba[0] * 219.0 / 255.0;  // full-range grey back to luma above 16
        return int(std::lround(luma / 8));
    }
};

TEST_F(MovieFramesTest, AFrameIsNeverFromBeforeTheTimeAndAtMost50MillisecondsAfter)
{
    struct Row {
        int rate;
        int count;
        std::vector<std::pair<int, int>> millisecondsToFrame;
    };
    const std::vector<Row> rows{
        // Frames every 200 ms: none starts within 50 ms of 100 ms, so the one
        // on screen then (frame 0) stays; 200 ms is frame 1 exactly, and
        // frame 2 (400 ms) is taken from 350 ms on.
        {5, 10, {{0, 0}, {100, 0}, {200, 1}, {300, 1}, {349, 1}, {350, 2}, {1800, 9}, {2500, 9}}},
        // Frames every 41.7 ms: the first starting at or after the time.
        {24, 24, {{0, 0}, {100, 3}, {200, 5}, {500, 12}, {501, 13}, {958, 23}, {1000, 23}}},
    };
    for (const Row& row : rows) {
        const auto source = Platform::Media::openVideoFrameSource(numberedClip(row.rate, row.count), 720);
        ASSERT_TRUE(source) << row.rate;
        EXPECT_NEAR(double(source->duration().count()), double(row.count) * 1'000'000 / row.rate, 1000) << row.rate;
        for (const auto& [milliseconds, frame] : row.millisecondsToFrame) {
            const auto picture = source->frameAt(microseconds(milliseconds * 1000));
            ASSERT_TRUE(picture) << row.rate << " fps at " << milliseconds << " ms";
            EXPECT_EQ(frameNumber(*picture), frame) << row.rate << " fps at " << milliseconds << " ms";
            EXPECT_EQ(picture->width, 64);
            EXPECT_EQ(picture->height, 48);
        }
    }
}

TEST_F(MovieFramesTest, TheFrameBufferIsReusedOnlyOnceTheCallerLetsGo)
{
    const auto source = Platform::Media::openVideoFrameSource(numberedClip(24, 24), 32);
    ASSERT_TRUE(source);

    auto first = source->frameAt(microseconds(0));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width, 32);  // 64 × 48 fitted in 32 × 32
    EXPECT_EQ(first->height, 24);
    const Image* firstBuffer = first.get();
    first.reset();

    const auto second = source->frameAt(microseconds(100'000));
    ASSERT_TRUE(second);
    EXPECT_EQ(second.get(), firstBuffer);
    const auto third = source->frameAt(microseconds(200'000));
    ASSERT_TRUE(third);
    EXPECT_NE(third.get(), second.get());
    const auto frameOf = [](const Image& image) { return int(std::lround(image.rgba[0] * 219.0 / 255.0 / 8)); };
    EXPECT_EQ(frameOf(*second), 3);
    EXPECT_EQ(frameOf(*third), 5);
}

// A smooth ramp from left to right and top to bottom, shifted by `phase`.
Image ramp(int width, int height, int phase)
{
    Image image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* pixel = &image.rgba[(std::size_t(y) * width + x) * 4];
            pixel[0] = std::uint8_t((x * 255 / (width - 1) + phase) % 256);
            pixel[1] = std::uint8_t(y * 255 / (height - 1));
            pixel[2] = std::uint8_t(128 + phase);
            pixel[3] = 255;
        }
    }
    return image;
}

double meanDifference(const Image& a, const Image& b)
{
    double sum = 0;
    for (std::size_t i = 0; i < a.rgba.size(); ++i) {
        sum += std::abs(int(a.rgba[i]) - int(b.rgba[i]));
    }
    return sum / double(a.rgba.size());
}

TEST_F(MovieFramesTest, AnAnimatedGIFReadsBackAsItsFramesLoopingForever)
{
    const fs::path gif = suiteFolder() / "ramps.gif";
    const std::vector<Image> frames{ramp(120, 90, 0), ramp(120, 90, 60)};
    const auto writer = AnimatedGifWriter::create(gif, {.width = 120, .height = 90});
    ASSERT_TRUE(writer);
    for (const Image& frame : frames) {
        ASSERT_TRUE(writer->addFrame(frame, 10));
    }
    ASSERT_TRUE(writer->finish());
    EXPECT_EQ(writer->bytesWritten(), std::int64_t(fs::file_size(gif)));

    const std::string bytes = TestSupport::readFile(gif);
    const std::size_t loop = bytes.find("NETSCAPE2.0");
    ASSERT_NE(loop, std::string::npos);
    EXPECT_EQ(bytes.substr(loop + 11, 4), std::string("\x03\x01\x00\x00", 4));
    const auto reader = Platform::ImageCodec::GifFrameReader::open(bytes);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->canvasWidth(), 120);
    EXPECT_EQ(reader->canvasHeight(), 90);
    for (const Image& frame : frames) {
        const auto read = reader->nextFrame();
        ASSERT_TRUE(read);
        EXPECT_EQ(read->delay, std::chrono::milliseconds(100));
        EXPECT_LT(meanDifference(read->canvas, frame), 4.0);
    }
    EXPECT_FALSE(reader->nextFrame());
}

TEST_F(MovieFramesTest, LaterFramesWriteOnlyWhatChangedAndReadBackWhole)
{
    // A still ramp with a square that moves, then stops; the codec's noise
    // (a level or two) on the still part is not a change.
    const std::vector<int> squareLefts{10, 30, 30};
    std::vector<Image> frames;
    for (const int squareLeft : squareLefts) {
        Image frame = ramp(160, 120, 0);
        for (std::size_t i = 0; i < frame.rgba.size(); i += 4) {
            frame.rgba[i + 1] = std::uint8_t(std::min(255, frame.rgba[i + 1] + int(frames.size()) * 2));
        }
        for (int y = 40; y < 60; ++y) {
            for (int x = squareLeft; x < squareLeft + 20; ++x) {
                std::uint8_t* pixel = &frame.rgba[(std::size_t(y) * 160 + x) * 4];
                pixel[0] = 255;
                pixel[1] = 255;
                pixel[2] = 255;
            }
        }
        frames.push_back(frame);
    }
    const fs::path gif = suiteFolder() / "moving.gif";
    const auto writer = AnimatedGifWriter::create(gif, {.width = 160, .height = 120});
    ASSERT_TRUE(writer);
    std::vector<std::int64_t> sizes;
    for (const Image& frame : frames) {
        const std::int64_t before = writer->bytesWritten();
        ASSERT_TRUE(writer->addFrame(frame, 10));
        sizes.push_back(writer->bytesWritten() - before);
    }
    ASSERT_TRUE(writer->finish());
    EXPECT_LT(sizes[1] * 4, sizes[0]);  // the square's path only
    EXPECT_LT(sizes[2], 60);            // nothing moved: one transparent pixel

    const auto reader = Platform::ImageCodec::GifFrameReader::open(TestSupport::readFile(gif));
    ASSERT_TRUE(reader);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto read = reader->nextFrame();
        ASSERT_TRUE(read);
        EXPECT_LT(meanDifference(read->canvas, frames[i]), 5.0) << i;
        const auto blueAt = [&](int x) { return read->canvas.rgba[(std::size_t(50) * 160 + x) * 4 + 2]; };
        EXPECT_GT(blueAt(squareLefts[i] + 5), 200) << i;              // the square where it is now
        EXPECT_LT(blueAt(squareLefts[i] == 10 ? 45 : 15), 200) << i;  // and not where it is not
    }
}

// Frames quantised on several threads land in the file in their order, as
// the same bytes a writer with one thread makes; a frame that passes the
// byte limit fails the writer at a later call or at the latest at finish.
TEST_F(MovieFramesTest, FramesQuantisedInParallelGiveTheSameFileAndTheSameLimit)
{
    // A ramp that shifts, with a square that moves over it and a frame where
    // nothing changes: whole frames, partial ones and a one-pixel one.
    std::vector<Image> frames;
    for (int i = 0; i < 14; ++i) {
        Image frame = ramp(160, 120, i < 7 ? i * 9 : 63);
        const int left = i == 13 ? 12 * 7 : i * 7;
        for (int y = 30; y < 70; ++y) {
            for (int x = left; x < left + 30; ++x) {
                std::uint8_t* pixel = &frame.rgba[(std::size_t(y) * 160 + x) * 4];
                pixel[0] = 250;
                pixel[1] = std::uint8_t(20 * i);
                pixel[2] = 40;
            }
        }
        frames.push_back(frame);
    }
    const auto write = [&](const fs::path& gif, int parallelFrames) {
        const auto writer =
            AnimatedGifWriter::create(gif, {.width = 160, .height = 120, .parallelFrames = parallelFrames});
        EXPECT_TRUE(writer);
        if (!writer) {
            return std::string();
        }
        for (const Image& frame : frames) {
            EXPECT_TRUE(writer->addFrame(frame, 7)) << parallelFrames;
        }
        EXPECT_TRUE(writer->finish()) << parallelFrames;
        EXPECT_EQ(writer->bytesWritten(), std::int64_t(fs::file_size(gif))) << parallelFrames;
        return TestSupport::readFile(gif);
    };
    const std::string alone = write(suiteFolder() / "alone.gif", 1);
    for (const int parallelFrames : {2, 5}) {
        const std::string together =
            write(suiteFolder() / ("together-" + std::to_string(parallelFrames) + ".gif"), parallelFrames);
        EXPECT_EQ(together, alone) << parallelFrames;
    }
    const auto reader = Platform::ImageCodec::GifFrameReader::open(alone);
    ASSERT_TRUE(reader);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto read = reader->nextFrame();
        ASSERT_TRUE(read) << i;
        EXPECT_EQ(read->delay, std::chrono::milliseconds(70)) << i;
        EXPECT_LT(meanDifference(read->canvas, frames[i]), 5.0) << i;
    }
    EXPECT_FALSE(reader->nextFrame());

    const fs::path limitedFile = suiteFolder() / "limited-parallel.gif";
    const auto limited =
        AnimatedGifWriter::create(limitedFile, {.width = 160, .height = 120, .maxBytes = 3000, .parallelFrames = 3});
    ASSERT_TRUE(limited);
    std::size_t accepted = 0;
    while (accepted < frames.size() && limited->addFrame(frames[accepted], 7)) {
        ++accepted;
    }
    EXPECT_FALSE(limited->finish());
    EXPECT_LE(fs::file_size(limitedFile), 3000u);
    if (accepted < frames.size()) {
        EXPECT_FALSE(limited->addFrame(frames[accepted], 7));  // nothing more after a failure
    }
    EXPECT_FALSE(AnimatedGifWriter::create(limitedFile, {.width = 160, .height = 120, .parallelFrames = 0}));
}

TEST_F(MovieFramesTest, TheWriterRefusesAFrameOfAnotherSizeAndOneThatPassesItsByteLimit)
{
    const fs::path gif = suiteFolder() / "refused.gif";
    const auto sized = AnimatedGifWriter::create(gif, {.width = 120, .height = 90});
    ASSERT_TRUE(sized);
    EXPECT_FALSE(sized->addFrame(ramp(90, 120, 0), 10));
    EXPECT_FALSE(sized->addFrame(ramp(120, 90, 0), 10));  // nothing more after a failure
    EXPECT_FALSE(sized->finish());

    const auto limited = AnimatedGifWriter::create(gif, {.width = 120, .height = 90, .maxBytes = 2000});
    ASSERT_TRUE(limited);
    EXPECT_FALSE(limited->addFrame(ramp(120, 90, 0), 10));
    EXPECT_LE(fs::file_size(gif), 2000u);
    EXPECT_FALSE(limited->finish());

    EXPECT_FALSE(AnimatedGifWriter::create(suiteFolder() / "none" / "x.gif", {.width = 120, .height = 90}));
    EXPECT_FALSE(AnimatedGifWriter::create(gif, {.width = 0, .height = 90}));
}

}  // namespace
