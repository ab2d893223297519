// Images whose headers claim sizes far beyond the pixel budget: every reader
// refuses them from the header, before its library sizes a buffer by them.
// Each read runs in a child whose peak memory is measured. Its address space
// is left large enough for what a library reserves by such a header (a
// tighter one would only turn the reservation into a quick failure and hide
// it), so the peak shows whether the library went on to touch it.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "Platform/ImageCodec.h"
#include "Platform/Thumbnailer.h"
#include "ResourceCeiling.h"
#include "TestFiles.h"

namespace fs = std::filesystem;
namespace ImageCodec = Platform::ImageCodec;

namespace {

// Well above what reading a header and a few rows of a refused image takes,
// far below what sizing a buffer by these headers does.
constexpr std::int64_t peakCeiling = 160 << 20;

std::string contents(const fs::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), {}};
}

class HostileImageHeadersTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(TestSupport::generateHostileFixtures("gen_images.py", folder));
        ASSERT_TRUE(TestSupport::generateHostileFixtures("gen_gifs.py", folder));
    }

    TestSupport::TemporaryFolder scratch{"quorvelai-hostile-images-"};
    const fs::path folder = scratch.path();
};

TEST_F(HostileImageHeadersTest, EveryReaderRefusesAnOversizedHeaderBeforeAllocating)
{
    const char* const files[] = {
        "png_intmax_wide.png",    "png_100k_header.png",         "jpeg_65500_header.jpg",
        "webp_16384_header.webp", "tiff_100k_header.tif",        "bmp_100k_header.bmp",
        "bmp_intmin_height.bmp",  "gif_65535_screen_1frame.gif", "gif_frame_beyond_screen.gif",
    };
    const struct {
        const char* name;
        int (*read)(const fs::path& file);
    } readers[] = {
        {"decode", [](const fs::path& file) { return ImageCodec::decode(contents(file)) ? 1 : 0; }},
        {"decodeInSRGB", [](const fs::path& file) { return ImageCodec::decodeInSRGB(contents(file)) ? 1 : 0; }},
        {"decodePreview", [](const fs::path& file) { return ImageCodec::decodePreview(contents(file), 96) ? 1 : 0; }},
        {"decodeScaled",
         [](const fs::path& file) { return ImageCodec::decodeScaled(contents(file), 640, 480) ? 1 : 0; }},
        {"thumbnail",
         [](const fs::path& file) {
             return Platform::Thumbnailer::system().thumbnail(file, Platform::PixelSize{96, 96}) ? 1 : 0;
         }},
        {"animation",
         [](const fs::path& file) {
             return Platform::Thumbnailer::system().animation(file, Platform::PixelSize{96, 96}) ? 1 : 0;
         }},
    };
    for (const char* name : files) {
        ASSERT_TRUE(fs::exists(folder / name)) << name;
        for (const auto& reader : readers) {
            SCOPED_TRACE(std::string(name) + " through " + reader.name);
            const auto outcome = TestSupport::runUnderCeiling(
                {.addressSpaceBytes = std::uint64_t(32) << 30, .cpuSeconds = 30, .wallSeconds = 60},
                [&] { return reader.read(folder / name); });
            EXPECT_TRUE(outcome.exitedWith(0)) << outcome.describe();
            EXPECT_LT(outcome.peakResidentBytes, peakCeiling) << outcome.describe();
        }
    }
}

}  // namespace
