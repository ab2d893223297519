// The GIF frame reader on GIFs written here with giflib's encoder: frames
// composed with their offsets, disposal and transparency, frames that do not
// decode passed over, the delay floor, and the pixel budget against huge
// canvases and countless frames.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GifFixtures.h"
#include "Platform/ImageCodec/GifFrameReader.h"
#include "Platform/Thumbnailer.h"
#include "TestFiles.h"
#include "TestHome.h"

namespace {

using Platform::ImageCodec::GifFrameReader;
using namespace std::chrono_literals;

using TestSupport::GifFrameFixture;
using TestSupport::gifOf;

// The canvas's pixel at (x, y) as r, g, b, a.
std::vector<int> pixelAt(const Platform::ImageCodec::Image& image, int x, int y)
{
    const std::uint8_t* p = &image.rgba[(std::size_t(y) * image.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

const std::vector<int> red{255, 0, 0, 255};
const std::vector<int> green{0, 255, 0, 255};
const std::vector<int> blue{0, 0, 255, 255};
const std::vector<int> clear{0, 0, 0, 0};

TEST(GifFrameReaderTest, ComposesFramesWithOffsetsDisposalAndTransparency)
{
    // A 4 × 2 canvas: a red frame on the whole canvas kept (1); a green 2 × 1
    // frame at (2, 1) later cleared to the background (2); a blue frame at
    // (0, 0) restored to what was before it (3); a last frame whose
    // transparent pixel shows what lies below.
    const std::string bytes =
        gifOf(4, 2,
              {
                  {.width = 4, .height = 2, .disposal = 1, .fill = 1},
                  {.left = 2, .top = 1, .width = 2, .height = 1, .disposal = 2, .fill = 2},
                  {.width = 1, .height = 1, .disposal = 3, .fill = 3},
                  {.left = 0, .top = 0, .width = 2, .height = 1, .transparentIndex = 0, .pixels = {0, 3}},
              });
    const auto reader = GifFrameReader::open(bytes);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->canvasWidth(), 4);
    EXPECT_EQ(reader->canvasHeight(), 2);

    // Each canvas as the frame leaves it.
    const auto next = [&reader]() -> std::optional<Platform::ImageCodec::Image> {
        const auto frame = reader->nextFrame();
        return frame ? std::optional(frame->canvas) : std::nullopt;
    };
    auto frame = next();
    ASSERT_TRUE(frame);
    EXPECT_EQ(pixelAt(*frame, 3, 1), red);

    frame = next();
    ASSERT_TRUE(frame);
    EXPECT_EQ(pixelAt(*frame, 2, 1), green) << "drawn at its offset";
    EXPECT_EQ(pixelAt(*frame, 1, 1), red);

    frame = next();
    ASSERT_TRUE(frame);
    EXPECT_EQ(pixelAt(*frame, 2, 1), clear) << "the green frame went back to the background";
    EXPECT_EQ(pixelAt(*frame, 0, 0), blue);

    frame = next();
    ASSERT_TRUE(frame);
    EXPECT_EQ(pixelAt(*frame, 0, 0), red) << "the blue frame was restored, and index 0 is transparent";
    EXPECT_EQ(pixelAt(*frame, 1, 0), blue);

    EXPECT_FALSE(next());
}

TEST(GifFrameReaderTest, PassesOverAFrameThatDoesNotDecode)
{
    // Red on the whole 2 × 1 canvas, cleared to the background (2); a frame
    // whose pixels break off at once; a green frame on the right half.
    const auto reader = GifFrameReader::open(gifOf(2, 1,
                                                   {
                                                       {.width = 2, .disposal = 2, .delayHundredths = 30},
                                                       {.width = 2, .delayHundredths = 40, .undecodable = true},
                                                       {.left = 1, .delayHundredths = 20, .fill = 2},
                                                   }));
    ASSERT_TRUE(reader);
    const auto first = reader->nextFrame();
    ASSERT_TRUE(first);
    EXPECT_EQ(pixelAt(first->canvas, 0, 0), red);
    const auto third = reader->nextFrame();
    ASSERT_TRUE(third) << "the frame after the damaged one is read";
    EXPECT_EQ(third->delay, 200ms);
    EXPECT_EQ(pixelAt(third->canvas, 0, 0), clear) << "the red frame's disposal, and nothing of the damaged frame";
    EXPECT_EQ(pixelAt(third->canvas, 1, 0), green);
    EXPECT_FALSE(reader->nextFrame());
}

TEST(GifFrameReaderTest, RaisesShortDelaysToTheFloor)
{
    const struct {
        int hundredths;
        std::chrono::milliseconds shown;
    } cases[] = {{0, 20ms}, {1, 20ms}, {2, 20ms}, {3, 30ms}, {50, 500ms}};
    for (const auto& c : cases) {
        const auto reader = GifFrameReader::open(gifOf(1, 1, {{.delayHundredths = c.hundredths}}));
        ASSERT_TRUE(reader);
        const auto frame = reader->nextFrame();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->delay, c.shown) << c.hundredths;
    }
}

TEST(GifFrameReaderTest, ClipsFramesThatReachPastTheCanvas)
{
    const auto reader = GifFrameReader::open(gifOf(2, 2, {{.left = 1, .top = 1, .width = 3, .height = 3, .fill = 3}}));
    ASSERT_TRUE(reader);
    const auto frame = reader->nextFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(pixelAt(frame->canvas, 1, 1), blue);
    EXPECT_EQ(pixelAt(frame->canvas, 0, 0), clear);
}

// A survey counts the canvas and the frames without composing anything, tells
// whether every frame's data is there (decoded, when asked) and the trailer
// ends the file, and stops at the first bound a hostile file breaks.
TEST(GifFrameReaderTest, SurveysFramesTheirPixelsAndWhetherTheFileIsWhole)
{
    using Survey = GifFrameReader::Survey;
    using Data = GifFrameReader::FrameData;
    const std::string whole = gifOf(40, 30,
                                    {{.width = 40, .height = 30},
                                     {.left = 5, .top = 5, .width = 10, .height = 10, .fill = 2},
                                     {.width = 20, .height = 30}});
    ASSERT_EQ(whole.back(), ';');
    // The last frame's data cut short, and the file without its trailer.
    const std::string cut = whole.substr(0, whole.size() - 12);
    const std::string noTrailer = whole.substr(0, whole.size() - 1);
    const std::string beyond = gifOf(4, 4, {{.width = 50, .height = 50}});
    const std::string undecodable =
        gifOf(8, 8, {{.width = 8, .height = 8}, {.width = 8, .height = 8, .undecodable = true}});
    struct Row {
        const char* what;
        const std::string* bytes;
        Data data;
        std::int64_t budget;
        std::int64_t frameTotal;
        std::int64_t frames;
        std::int64_t pixels;
        bool withinBudget;
        bool complete;
    };
    const std::vector<Row> rows{
        {"whole, walked", &whole, Data::skipped, 10'000, 10'000, 3, 1200 + 100 + 600, true, true},
        {"whole, decoded", &whole, Data::decoded, 10'000, 10'000, 3, 1900, true, true},
        {"data cut short", &cut, Data::decoded, 10'000, 10'000, 3, 1900, true, false},
        {"data cut short, walked", &cut, Data::skipped, 10'000, 10'000, 3, 1900, true, false},
        {"no trailer", &noTrailer, Data::decoded, 10'000, 10'000, 3, 1900, true, false},
        {"a frame that does not decode", &undecodable, Data::decoded, 10'000, 10'000, 2, 128, true, false},
        {"canvas above the budget", &whole, Data::skipped, 1199, 10'000, 0, 0, false, false},
        {"frames just within the total", &whole, Data::decoded, 10'000, 1900, 3, 1900, true, true},
        {"frames above the total", &whole, Data::decoded, 10'000, 1899, 3, 1900, false, false},
        {"a frame past the canvas, above the budget", &beyond, Data::decoded, 100, 10'000, 1, 2500, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::optional<Survey> survey = GifFrameReader::survey(*row.bytes, row.data, row.budget, row.frameTotal);
        ASSERT_TRUE(survey);
        EXPECT_EQ(survey->frameCount, row.frames);
        EXPECT_EQ(survey->framePixels, row.pixels);
        EXPECT_EQ(survey->withinBudget, row.withinBudget);
        EXPECT_EQ(survey->complete, row.complete);
    }
    EXPECT_FALSE(GifFrameReader::survey("GIF89a", Data::skipped)) << "no screen descriptor";
    EXPECT_FALSE(GifFrameReader::survey("\x89PNG\r\n\x1a\n", Data::skipped));
}

TEST(GifFrameReaderTest, SurveysTheMedianDelayWithShortDelaysRaised)
{
    using std::chrono::milliseconds;
    const auto delays = [](std::vector<int> hundredths) {
        std::vector<TestSupport::GifFrameFixture> frames;
        for (const int delay : hundredths) {
            frames.push_back({.width = 4, .height = 4, .delayHundredths = delay});
        }
        return GifFrameReader::survey(gifOf(4, 4, frames), GifFrameReader::FrameData::skipped)->typicalDelay;
    };
    EXPECT_EQ(delays({10, 0, 3, 10, 50}), milliseconds(100));
    EXPECT_EQ(delays({1, 0, 1, 7}), milliseconds(20)) << "0 and 1 shown for 20 ms";
    EXPECT_EQ(delays({2, 8}), milliseconds(20)) << "the lower of two";
    EXPECT_EQ(delays({}), milliseconds(0));
}

TEST(GifFrameReaderTest, RefusesACanvasAboveTheBudget)
{
    // A logical screen of 65535 × 65535 and nothing else.
    std::string bytes = "GIF89a";
    bytes += std::string("\xff\xff\xff\xff\x00\x00\x00", 7);
    bytes += ";";
    EXPECT_FALSE(GifFrameReader::open(bytes));
    EXPECT_FALSE(GifFrameReader::open(gifOf(300, 300, {{}}), 300 * 300 - 1));
    EXPECT_TRUE(GifFrameReader::open(gifOf(300, 300, {{}}), 300 * 300));
}

TEST(GifFrameReaderTest, CountlessFramesEndWhenTheirPixelsSpendTheBudget)
{
    // 100,000 frames of 10 × 10: ten million pixels in all, a tenth of them allowed.
    const std::string bytes =
        gifOf(10, 10, std::vector<GifFrameFixture>(100'000, GifFrameFixture{.width = 10, .height = 10}));
    const auto reader = GifFrameReader::open(bytes, 1'000'000);
    ASSERT_TRUE(reader);
    int frames = 0;
    while (reader->nextFrame()) {
        ++frames;
    }
    EXPECT_EQ(frames, 10'000);
}

TEST(GifFrameReaderTest, AReaderWithoutAFrameTotalReadsEveryFrameYetNoFrameAboveTheBudget)
{
    using Total = GifFrameReader::FrameTotal;
    const auto count = [](const std::string& bytes) {
        const auto reader = GifFrameReader::open(bytes, 1'000, Total::unbounded);
        int frames = 0;
        while (reader && reader->nextFrame()) {
            ++frames;
        }
        return frames;
    };
    // 300 frames of 10 × 10: thirty times the budget in all.
    EXPECT_EQ(count(gifOf(10, 10, std::vector<GifFrameFixture>(300, GifFrameFixture{.width = 10, .height = 10}))), 300);
    // A frame of 40 × 40 on that canvas is above the budget by itself: the reading ends before it.
    EXPECT_EQ(count(gifOf(10, 10, {{.width = 10, .height = 10}, {.width = 40, .height = 40}, {}})), 1);
}

TEST(GifFrameReaderTest, AnimatedThumbnailsKeepTheirFramesWithinTheirBudget)
{
    TestSupport::TestHome home;
    const auto file = home.temporary() / "many.gif";
    std::filesystem::create_directories(file.parent_path());
    TestSupport::writeFile(file, gifOf(40, 40, std::vector<GifFrameFixture>(100'000, GifFrameFixture{})));

    const auto animation = Platform::Thumbnailer::system().animation(file, Platform::PixelSize{34, 34});
    ASSERT_TRUE(animation);
    ASSERT_FALSE(animation->frames.empty());
    EXPECT_EQ(animation->frames.size(), animation->delays.size());
    EXPECT_EQ(animation->frames.front().width, 34);
    EXPECT_LE(std::int64_t(animation->frames.size()) * 34 * 34, Platform::Thumbnailer::animationPixelBudget);
    EXPECT_LT(animation->frames.size(), 100'000u);

    const auto still = home.temporary() / "still.png";
    TestSupport::writeFile(still, "not a gif");
    EXPECT_FALSE(Platform::Thumbnailer::system().animation(still, Platform::PixelSize{34, 34}));
}

}  // namespace
