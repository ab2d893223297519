// Pictures of a few bytes within the pixel budget that cost gigabytes to a
// reader holding too much of them at once (gen_image_budgets.py): a
// preview holds what its library needs and the preview, never a canvas of
// the stored size per frame, nor a copy of a decoded picture. Each read runs
// in a child whose peak memory is measured.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "HostileImages.h"
#include "Platform/ImageCodec.h"
#include "Platform/Thumbnailer.h"
#include "ResourceCeiling.h"
#include "TestFiles.h"

namespace fs = std::filesystem;
namespace ImageCodec = Platform::ImageCodec;

namespace {

class HostileImageBudgetsTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(TestSupport::generateHostileFixtures("gen_image_budgets.py", folder)); }

    TestSupport::TemporaryFolder scratch{"quorvelai-hostile-budgets-"};
    const fs::path folder = scratch.path();
};

// The thumbnail's middle pixel, as the child's exit status: 1 + its green
// channel, 0 for no thumbnail (the type's icon), 255 for one of another size.
int middleGreenOfThumbnail(const fs::path& file)
{
    const auto picture = Platform::Thumbnailer::system().thumbnail(file, Platform::PixelSize{96, 96});
    if (!picture) {
        return 0;
    }
    if (picture->width != 96 || picture->height != 96) {
        return 255;
    }
    const std::size_t middle = (std::size_t(48) * 96 + 48) * 4;
    return picture->rgba[middle + 3] == 0 ? 1 : 1 + picture->rgba[middle + 1] % 200;
}

TEST_F(HostileImageBudgetsTest, AnAnimatedWebPsThumbnailDecodesItsFirstFrameAloneAtThePreviewsSize)
{
    // Frame 1 is (0, 120, 200), the whole canvas; the small frames are 16 ×
    // 16 at the corner of the 10000² canvas, less than a pixel of the
    // thumbnail, which stays transparent there.
    const struct {
        const char* name;
        int middle;  // middleGreenOfThumbnail()
        std::int64_t ceiling;
    } cases[] = {
        // libwebp's lossless decoder holds the 10000² frame (400 MB), nothing more.
        {"webp_anim_10k_2frames.webp", 1 + 120, std::int64_t(600) << 20},
        {"webp_anim_10k_20frames.webp", 1 + 120, std::int64_t(600) << 20},
        {"webp_anim_10k_small_frames.webp", 1, std::int64_t(64) << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = TestSupport::runUnderCeiling({.cpuSeconds = 60, .wallSeconds = 120},
                                                          [&] { return middleGreenOfThumbnail(folder / c.name); });
        EXPECT_TRUE(outcome.exitedWith(c.middle)) << outcome.describe();
        EXPECT_LT(outcome.peakResidentBytes, c.ceiling) << outcome.describe();
    }
}

TEST_F(HostileImageBudgetsTest, AWebPPreviewIsScaledByLibwebpAsTheWholePictureShrunkWouldBe)
{
    // A still (four flat quarters) and an animation (noise) of 40 × 20: their
    // previews at 10 × 5 match the first picture decoded whole and shrunk,
    // within the rounding of two scalers.
    ImageCodec::Image quarters{40, 20, std::vector<std::uint8_t>(40 * 20 * 4)};
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 40; ++x) {
            std::uint8_t* pixel = &quarters.rgba[(std::size_t(y) * 40 + x) * 4];
            pixel[0] = std::uint8_t(x < 20 ? 250 : 10);
            pixel[1] = std::uint8_t(y < 8 ? 200 : 30);
            pixel[2] = 90;
            pixel[3] = std::uint8_t(x < 8 ? 255 : 128);
        }
    }
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"still", ImageCodec::encodeWebP(quarters, {.lossless = true}).value_or("")},
        {"animation", TestSupport::animatedWebP(3, 40, 20, 100)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto preview = ImageCodec::decodePreview(c.bytes, 5);
        const auto decoded = ImageCodec::decode(c.bytes);
        ASSERT_TRUE(preview && decoded);
        ASSERT_EQ(preview->width, 10);
        ASSERT_EQ(preview->height, 5);
        const auto whole = ImageCodec::resized(*decoded, 10, 5);
        for (std::size_t i = 0; i < whole.rgba.size(); ++i) {
            EXPECT_NEAR(preview->rgba[i], whole.rgba[i], 3) << "sample " << i;
        }
    }
}

}  // namespace
