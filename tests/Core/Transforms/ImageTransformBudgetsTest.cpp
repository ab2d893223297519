// Pictures of a few bytes within the pixel budget that cost gigabytes to a
// transform (gen_image_budgets.py), through the shelf's real transforms in
// a child whose memory and time are measured; and the in-process encoders
// held to the external encoders' deadline.
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "CompressionCorpus.h"
#include "Core/Transforms/ClipboardDropTransformError.h"
#include "Core/Transforms/ClipboardDropTransformService.h"
#include "Core/Transforms/ImageCompressionPlanner.h"
#include "FakeClock.h"
#include "ImageFixtures.h"
#include "ResourceCeiling.h"
#include "TestFiles.h"
#include "TestHome.h"

namespace {

namespace fs = std::filesystem;
using Error = ClipboardDropTransformError;
using Operation = ClipboardDropTransformOperation;
using Service = ClipboardDropTransformService;
using Strength = ClipboardDropCompressionStrength;
using Target = ClipboardDropConversionTarget;
using namespace std::chrono_literals;

class ImageTransformBudgetsTest : public TestSupport::TestHomeFixture {
protected:
    void SetUp() override
    {
        fs::create_directories(folder);
        fs::create_directories(home.temporary());
        ASSERT_TRUE(TestSupport::generateHostileFixtures("gen_image_budgets.py", folder));
    }

    const fs::path folder = home.temporary() / "shelf";
};

// The transform in a child: its exit status is 0 for a result, else 1 + the
// error's code.
int exitStatusOf(const Service::Result& result)
{
    return result ? 0 : 1 + int(result.error().code);
}

TEST_F(ImageTransformBudgetsTest, ATransformOfAFewBytesStaysWithinAGigabyteAndEndsSoon)
{
    const struct {
        const char* name;
        Operation operation;
        std::optional<Error> refusal;  // none: done, its result a copy of the source
        std::int64_t ceiling;
    } cases[] = {
        // Animations on a 10000² canvas: past the canvas libwebp's animation
        // encoder is given, so the path fails at once and leaves the source.
        {"webp_anim_10k_2frames.webp", Operation::compress(Strength::standard), std::nullopt, std::int64_t(256) << 20},
        {"webp_anim_10k_20frames.webp", Operation::compress(Strength::strong), std::nullopt, std::int64_t(256) << 20},
        // Strips of 10^8 pixels: refused from their headers, before anything is decoded.
        {"png_strip_1e8x1_grey.png", Operation::resize(0.5), Error::resizeTooLarge(), std::int64_t(256) << 20},
        {"png_strip_1e8x1_grey.png", Operation::resize(0.1), Error::resizeTooLarge(), std::int64_t(256) << 20},
        {"png_strip_1x1e8_grey.png", Operation::resize(0.5), Error::resizeTooLarge(), std::int64_t(256) << 20},
        {"tiff_strip_1x1e8_grey.tif", Operation::resize(0.5), Error::resizeTooLarge(), std::int64_t(256) << 20},
        // Wider than any WebP: said at once, from the header.
        {"jpeg_65500x1500_wide.jpg", Operation::convert(Target::webP), Error::imageTooLargeForFormat("WebP", 16383),
         std::int64_t(128) << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.operation.progressTitle());
        const fs::path source = folder / c.name;
        const std::string extension = source.extension().string().substr(1);
        const fs::path output = folder / ("out." + c.operation.outputFileExtension(extension));
        const auto outcome = TestSupport::runUnderCeiling({.cpuSeconds = 60, .wallSeconds = 90}, [&] {
            return exitStatusOf(Service::shared().process(source, c.operation, output, {}));
        });
        EXPECT_TRUE(outcome.exitedWith(c.refusal ? exitStatusOf(std::unexpected(*c.refusal)) : 0))
            << outcome.describe();
        EXPECT_LT(outcome.peakResidentBytes, c.ceiling) << outcome.describe();
        if (c.refusal) {
            EXPECT_FALSE(fs::exists(output));
        } else {
            EXPECT_EQ(TestSupport::readFile(output), TestSupport::readFile(source));
        }
        fs::remove(output);
    }
    EXPECT_EQ(Error::resizeTooLarge().description(), "画像が大きすぎるため、リサイズできません。");
    EXPECT_EQ(Error::imageTooLargeForFormat("WebP", 16383).description(),
              "WebP の画像は縦横とも 16383 ピクセルまでのため、この画像は変換できません。");
}

TEST_F(ImageTransformBudgetsTest, InProcessEncodersStopAtTheExternalEncodersDeadline)
{
    // Photographs the in-process encoders take a while over: libwebp for a
    // WebP, libjpeg-turbo for a JPEG where cjpegli is not found (the runner
    // finds nothing). Past a deadline of a millisecond the path fails and the
    // output is the source's copy; with the usual one, a smaller file.
    namespace Codec = Platform::ImageCodec;
    const Codec::Image photo = TestSupport::photoImage(2400, 1800);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"photo.webp", Codec::encodeWebP(photo, {.lossless = false, .quality = 100}).value_or("")},
        {"photo.jpg", Codec::encodeJPEG(photo, 100).value_or("")},
    };
    TestSupport::FakeClock clock;
    const ExternalImageEncoderRunner usual({}, clock);
    const ExternalImageEncoderRunner hurried({}, clock, {.deadline = 1ms});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        const fs::path source = folder / c.name;
        TestSupport::writeFile(source, c.bytes);
        const fs::path output = folder / (std::string("out-") + c.name);
        ASSERT_TRUE(ImageCompressionPlanner(Strength::standard, usual, home.temporary()).compress(source, output, {}));
        EXPECT_LT(fs::file_size(output), c.bytes.size()) << "compressed in time";
        ASSERT_TRUE(
            ImageCompressionPlanner(Strength::standard, hurried, home.temporary()).compress(source, output, {}));
        EXPECT_TRUE(TestSupport::readFile(output) == c.bytes)
            << "past the deadline the source's copy, not " << fs::file_size(output) << " bytes";
    }
}

}  // namespace
