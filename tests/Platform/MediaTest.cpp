#include <algorithm>
#include <sys/stat.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include "Platform/Media.h"
#include "Platform/ProcessRunner.h"
#include "Platform/VideoFrameSource.h"
#include "TestFiles.h"

namespace fs = std::filesystem;
using Platform::PixelSize;

namespace {

// Everything FFmpeg logs, down to its debug lines: opening a decoder to read
// stream parameters shows there as avformat_find_stream_info.
std::mutex logMutex;
std::string logged;

void keepLog(void* context, int level, const char* format, va_list arguments)
{
    char line[1024];
    int prefix = 1;
    av_log_format_line(context, level, format, arguments, line, sizeof line, &prefix);
    const std::lock_guard lock(logMutex);
    logged += line;
}

class MediaTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = TestSupport::makeUniqueFolder(TestSupport::temporaryDirectory(), "quorvelai-media-");
    }

    static void TearDownTestSuite() { fs::remove_all(folder); }

    void SetUp() override
    {
        av_log_set_callback(keepLog);
        av_log_set_level(AV_LOG_DEBUG);
        clearLog();
    }

    void TearDown() override
    {
        av_log_set_callback(av_log_default_callback);
        av_log_set_level(AV_LOG_INFO);
    }

    // The test file of that name, made with the ffmpeg program on first use.
    // MPEG-4 Part 2 and MPEG-2 are FFmpeg's own encoders.
    static fs::path fixture(const std::string& name)
    {
        const fs::path file = folder / name;
        if (fs::exists(file) || name == "missing.mp4") {
            return file;
        }
        const std::vector<std::string> picture = {"-f", "lavfi", "-i", "testsrc=size=32x16:rate=5", "-frames:v", "3"};
        const std::vector<std::string> tone = {"-f", "lavfi", "-i", "sine=duration=0.2"};
        const std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> recipes = {
            {"plain.mp4", {picture, {"-c:v", "mpeg4"}}},
            // Debian 12's ffmpeg writes a display matrix from the rotate tag when it copies the stream.
            {"turned.mp4", {{"-i", (folder / "plain.mp4").string()}, {"-c", "copy", "-metadata:s:v:0", "rotate=90"}}},
            {"plain.mkv", {picture, {"-c:v", "mpeg4"}}},
            {"stream.m2ts", {picture, {"-c:v", "mpeg2video", "-f", "mpegts"}}},
            {"raw.avi", {picture, {"-c:v", "rawvideo", "-pix_fmt", "bgr24"}}},
            {"song.m4a", {tone, {"-c:a", "aac"}}},
            {"sound-only.mp4", {tone, {"-c:a", "aac"}}},
            // Pictures narrower than one of the scaler's SIMD blocks.
            {"tiny-2.mp4", {tinyPicture(2), {"-c:v", "libx264", "-pix_fmt", "yuv420p"}}},
            {"tiny-4.mp4", {tinyPicture(4), {"-c:v", "libx264", "-pix_fmt", "yuv420p"}}},
            {"tiny-1.mkv", {tinyPicture(1), {"-c:v", "ffv1"}}},
            {"tiny-3.mkv", {tinyPicture(3), {"-c:v", "ffv1"}}},
        };
        if (name == "turned.mp4" || name == "clip.txt") {
            fixture("plain.mp4");
        }
        if (name == "clip.txt") {
            fs::copy_file(folder / "plain.mp4", file);
            return file;
        }
        const auto& [input, output] = recipes.at(name);
        Platform::ProcessRequest request;
        request.arguments = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
        request.arguments.insert(request.arguments.end(), input.begin(), input.end());
        request.arguments.insert(request.arguments.end(), output.begin(), output.end());
        request.arguments.push_back(file.string());
        request.timeout = std::chrono::seconds(60);
        const auto run = Platform::ProcessRunner::run(request);
        EXPECT_TRUE(run && run->succeeded()) << name << ": " << (run ? run->standardError : run.error().detail);
        return file;
    }

    static std::vector<std::string> tinyPicture(int side)
    {
        // 4:2:0 has no odd sides: those are scaled in RGB from an even source.
        const std::string size = std::to_string(side);
        const std::string source =
            side % 2 == 0 ? "color=c=red:size=" + size + "x" + size + ":rate=10:duration=1"
                          : "color=c=red:size=2x2:rate=10:duration=1,format=rgb24,scale=" + size + ":" + size;
        return {"-f", "lavfi", "-i", source};
    }

    static void clearLog()
    {
        const std::lock_guard lock(logMutex);
        logged.clear();
    }

    static bool decoderOpened()
    {
        const std::lock_guard lock(logMutex);
        return logged.find("avformat_find_stream_info") != std::string::npos;
    }

    // raw.avi with its main header and its stream's bitmap header rewritten
    // to claim width × height.
    static fs::path aviClaiming(int width, int height)
    {
        std::string avi = TestSupport::readFile(fixture("raw.avi"));
        const auto put = [&](std::size_t at, std::uint32_t value) {
            for (int i = 0; i < 4; ++i) {
                avi.at(at + i) = char(value >> (8 * i) & 0xff);
            }
        };
        const std::size_t mainHeader = avi.find("avih") + 8;
        put(mainHeader + 32, std::uint32_t(width));
        put(mainHeader + 36, std::uint32_t(height));
        const std::size_t bitmapHeader = avi.find("strf") + 8;
        put(bitmapHeader + 4, std::uint32_t(width));
        put(bitmapHeader + 8, std::uint32_t(height));
        const fs::path file = folder / ("claims-" + std::to_string(width) + ".avi");
        TestSupport::writeFile(file, avi);
        return file;
    }

    static inline fs::path folder;
};

TEST_F(MediaTest, VideosMeasureTheirFirstStreamTurnedByItsDisplayMatrix)
{
    const struct {
        const char* name;
        std::optional<PixelSize> size;
    } cases[] = {
        {"plain.mp4", PixelSize{32, 16}},   {"turned.mp4", PixelSize{16, 32}},
        {"plain.mkv", PixelSize{32, 16}},   {"raw.avi", PixelSize{32, 16}},
        {"stream.m2ts", PixelSize{32, 16}}, {"song.m4a", std::nullopt},  // not a movie type
        {"sound-only.mp4", std::nullopt},                                // a movie type without video
        {"clip.txt", std::nullopt},                                      // a video under a name that is no movie type
        {"missing.mp4", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Platform::Media::videoPixelSize(fixture(c.name)), c.size);
    }
}

// A thumbnail's picture stands as the movie is shown: the 32 × 16 pictures
// of a stream turned a quarter clockwise by its display matrix become 16 × 32,
// every pixel where the turn puts it.
TEST_F(MediaTest, TheFirstPictureIsTurnedByTheDisplayMatrix)
{
    const auto plain = Platform::Media::firstVideoPicture(fixture("plain.mp4"), PixelSize{64, 64});
    const auto turned = Platform::Media::firstVideoPicture(fixture("turned.mp4"), PixelSize{64, 64});
    ASSERT_TRUE(plain && turned);
    ASSERT_EQ(plain->width, 32);
    ASSERT_EQ(plain->height, 16);
    ASSERT_EQ(turned->width, 16);
    ASSERT_EQ(turned->height, 32);
    int misplaced = 0;
    for (int y = 0; y < turned->height; ++y) {
        for (int x = 0; x < turned->width; ++x) {
            // A rotate tag of 90 is shown a quarter anticlockwise (ffprobe's
            // display matrix of 90°): the plain picture's top-right corner
            // lands at the top-left.
            const auto* shown = &turned->rgba[(std::size_t(y) * turned->width + x) * 4];
            const auto* source = &plain->rgba[(std::size_t(x) * plain->width + (plain->width - 1 - y)) * 4];
            misplaced += !std::equal(shown, shown + 4, source);
        }
    }
    EXPECT_EQ(misplaced, 0);

    // Fitted into the box once turned.
    const auto small = Platform::Media::firstVideoPicture(fixture("turned.mp4"), PixelSize{8, 8});
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 4);
    EXPECT_EQ(small->height, 8);
}

// A movie of a few pixels a side: its thumbnail and its frames for a GIF
// come out whole, red as filmed, with nothing written past the picture (the
// sanitized run catches a scaler writing beyond a packed row).
TEST_F(MediaTest, MoviesOfAFewPixelsGiveWholePictures)
{
    for (const std::string name : {"tiny-1.mkv", "tiny-2.mp4", "tiny-3.mkv", "tiny-4.mp4"}) {
        const auto isRed = [&](const Platform::ImageCodec::Image& image, int side) {
            EXPECT_EQ(image.width, side) << name;
            EXPECT_EQ(image.height, side) << name;
            ASSERT_EQ(image.rgba.size(), std::size_t(side) * side * 4) << name;
            for (std::size_t at = 0; at < image.rgba.size(); at += 4) {
                EXPECT_GT(image.rgba[at], 200) << name << " at byte " << at;
                EXPECT_LT(image.rgba[at + 1], 60) << name << " at byte " << at;
            }
        };
        const int side = name[5] - '0';
        const auto thumbnail = Platform::Media::firstVideoPicture(fixture(name), PixelSize{96, 96});
        ASSERT_TRUE(thumbnail) << name;
        isRed(*thumbnail, side);

        const auto source = Platform::Media::openVideoFrameSource(fixture(name), 720);
        ASSERT_TRUE(source) << name;
        for (const int milliseconds : {0, 450, 900}) {
            const auto frame = source->frameAt(std::chrono::milliseconds(milliseconds));
            ASSERT_TRUE(frame) << name << " at " << milliseconds << " ms";
            isRed(*frame, side);
        }
    }
}

TEST_F(MediaTest, ASizeAboveTheBudgetIsRefusedBeforeAnyDecoderOpens)
{
    // The MPEG transport stream carries its size only in the stream itself:
    // reading it opens a decoder, and the log shows it.
    ASSERT_EQ(Platform::Media::videoPixelSize(fixture("stream.m2ts")), (PixelSize{32, 16}));
    EXPECT_TRUE(decoderOpened());

    // The same crafted header is believed within the budget (9000 × 9000) and
    // refused above it, both from the header alone.
    clearLog();
    EXPECT_EQ(Platform::Media::videoPixelSize(aviClaiming(9000, 9000)), (PixelSize{9000, 9000}));
    EXPECT_FALSE(decoderOpened());
    clearLog();
    EXPECT_EQ(Platform::Media::videoPixelSize(aviClaiming(100000, 100000)), std::nullopt);
    EXPECT_FALSE(decoderOpened());
}

TEST_F(MediaTest, OnlyRegularFilesInRealContainersAreOpened)
{
    // A playlist that names a real video, under a movie-typed name.
    const fs::path playlist = folder / "list.mp4";
    TestSupport::writeFile(playlist, "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + fixture("plain.mp4").string() +
                                         "\n#EXT-X-ENDLIST\n");
    const fs::path concat = folder / "joined.mkv";
    TestSupport::writeFile(concat, "ffconcat version 1.0\nfile '" + fixture("plain.mp4").string() + "'\n");
    const fs::path fifo = folder / "pipe.mp4";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& file : {playlist, concat, fifo, folder}) {
        SCOPED_TRACE(file.filename().string());
        EXPECT_EQ(Platform::Media::videoPixelSize(file), std::nullopt);
    }
    EXPECT_TRUE(Platform::Media::isMovieFile("clip.MOV"));
    EXPECT_FALSE(Platform::Media::isMovieFile("clip"));
}

}  // namespace
