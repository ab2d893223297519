// Hostile files through the shelf's transforms, thumbnails and preview, each
// in a child process under a ceiling: made by the generators of
// tests/hostile-files at test time, into a temporary folder. A child that a ceiling
// ends, or whose peak memory passes its case's bound, fails its case; so does
// a refused transform that should have succeeded, and a "success" that
// should have been refused.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/main.h>

#include "Core/Transforms/ClipboardDropTransformService.h"
#include "Features/DropShelf/PreviewWindow.h"
#include "MainLoopSpin.h"
#include "Platform/Thumbnailer.h"
#include "ResourceCeiling.h"
#include "TestFiles.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Operation = ClipboardDropTransformOperation;
using Strength = ClipboardDropCompressionStrength;
using Target = ClipboardDropConversionTarget;

// int64 keeps products like 2 * GiB from overflowing a 32-bit int.
constexpr std::int64_t MiB = 1 << 20;
constexpr std::int64_t GiB = std::int64_t(1) << 30;

// eitherWay marks files where refusing and succeeding are both fine. Only ending within the
// ceiling and the memory bound is checked for them.
enum class Expect { succeeds, fails, eitherWay };

struct TransformCase {
    const char* file;
    Operation operation;
    Expect expect;
    // Upper bound on the child's peak resident memory in bytes; the measured peak must be strictly
    // below it.
    std::int64_t peakBound;
};

// What a child answers.
enum ChildAnswer { succeeded = 0, refused = 1 };

class HostileShelfFilesTest : public testing::Test {
protected:
    // A fatal assertion in a helper returns only from the helper. A failed generator is then also
    // caught by run()'s check that each source exists.
    void generate(const char* generator) { ASSERT_TRUE(TestSupport::generateHostileFixtures(generator, folder)); }

    // Each case in a child of its own, under the ceiling; its output goes to
    // a fresh name in the folder.
    void run(const std::vector<TransformCase>& cases, const TestSupport::ResourceCeiling& ceiling)
    {
        // The running index gives each case its own output name: result-0, result-1, and so on.
        int index = 0;
        for (const auto& c : cases) {
            const fs::path source = folder / c.file;
            // The first missing fixture ends the whole run, not just its case.
            ASSERT_TRUE(fs::exists(source)) << c.file;
            const fs::path output = folder / ("result-" + std::to_string(index++));
            SCOPED_TRACE(c.file);
            // The lambda runs in the child. It maps the service's answer to the child's result, 0
            // for success and 1 for a refusal.
            const auto outcome = TestSupport::runUnderCeiling(ceiling, [&] {
                const auto result = ClipboardDropTransformService::shared().process(source, c.operation, output, {});
                return result ? succeeded : refused;
            });
            // Every case prints its measurements to stderr, whatever the outcome, so the peaks can
            // be read from the log.
            std::fprintf(stderr, "MEASURE %s %s\n", c.file, outcome.describe().c_str());
            // A nonzero signal means the child was killed, by a ceiling or a crash, rather than
            // returning an answer.
            EXPECT_EQ(outcome.signal, 0) << "ended by a ceiling: " << outcome.describe();
            if (c.expect == Expect::succeeds) {
                EXPECT_EQ(outcome.exitStatus, succeeded) << outcome.describe();
            } else if (c.expect == Expect::fails) {
                EXPECT_EQ(outcome.exitStatus, refused) << outcome.describe();
            } else {
                EXPECT_TRUE(outcome.exitStatus == succeeded || outcome.exitStatus == refused) << outcome.describe();
            }
            EXPECT_LT(outcome.peakResidentBytes, c.peakBound) << outcome.describe();
        }
    }

    // The folder is taken from scratch, which is declared before it and so built first.
    TestSupport::TemporaryFolder scratch{"quorvelai-hostile-shelf-"};
    const fs::path folder = scratch.path();
};

// Frames of 8192 × 8192 and 10000 × 10000 pixels, within the pixel budget:
// each run stays within 2 GB.
TEST_F(HostileShelfFilesTest, HugeFramesAreEncodedWithinTwoGigabytes)
{
    // The generators write the fixtures into the folder at test time. Frames this large may use up
    // to 8 GiB of address space and 600 s.
    generate("gen_videos.sh");
    generate("gen_gifs.py");
    run(
        {
            {"mp4_8192_real.mp4", Operation::compress(Strength::standard), Expect::succeeds, 2 * GiB},
            {"mp4_8192_real.mp4", Operation::resize(0.5), Expect::succeeds, 2 * GiB},
            {"gif_lzw_bomb_10k.gif", Operation::convert(Target::mp4), Expect::succeeds, 2 * GiB},
            {"gif_lzw_bomb_8k_x25.gif", Operation::convert(Target::mp4), Expect::eitherWay, 2 * GiB},
        },
        {.addressSpaceBytes = std::uint64_t(8) << 30, .cpuSeconds = 600, .wallSeconds = 600});
}

TEST_F(HostileShelfFilesTest, HostileMoviesEndWithinTheirCeiling)
{
    generate("gen_videos.sh");
    run(
        {
            {"mp4_claims_65535.mp4", Operation::compress(Strength::standard), Expect::eitherWay, 1 * GiB},
            {"mp4_truncated_mdat.mp4", Operation::compress(Strength::standard), Expect::eitherWay, 1 * GiB},
            {"mp4_faststart_truncated.mp4", Operation::resize(0.5), Expect::eitherWay, 1 * GiB},
            {"hls_passwd.mp4", Operation::compress(Strength::standard), Expect::fails, 256 * MiB},
            {"hls_real.mp4", Operation::convert(Target::gif), Expect::fails, 256 * MiB},
            {"concat_passwd.mov", Operation::convert(Target::mp4), Expect::fails, 256 * MiB},
            {"mp4_dref_external.mp4", Operation::convert(Target::m4a), Expect::eitherWay, 1 * GiB},
            {"mp4_duration_10h.mp4", Operation::convert(Target::gif), Expect::eitherWay, 1 * GiB},
            {"mp4_timescale1.mp4", Operation::compress(Strength::strong), Expect::eitherWay, 1 * GiB},
            {"audio_only.mp4", Operation::resize(0.5), Expect::fails, 256 * MiB},
            {"mp4_2x2.mp4", Operation::convert(Target::gif), Expect::succeeds, 512 * MiB},
            {"mp4_4x4.mp4", Operation::convert(Target::gif), Expect::succeeds, 512 * MiB},
        },
        {.addressSpaceBytes = std::uint64_t(8) << 30, .cpuSeconds = 300, .wallSeconds = 300});
}

TEST_F(HostileShelfFilesTest, HostileImagesAndDocumentsEndWithinTheirCeiling)
{
    generate("gen_images.py");
    generate("gen_pdfs.py");
    // This bound is for the one bomb that fits the pixel budget, since it is decoded in full.
    const std::int64_t decodeBound = 1536 * MiB;  // 100 Mpx of RGBA and a copy's worth besides
    run(
        {
            {"png_intmax_wide.png", Operation::resize(0.5), Expect::fails, 256 * MiB},
            {"png_100k_header.png", Operation::compress(Strength::standard), Expect::fails, 256 * MiB},
            {"png_10001x10000_over_budget.png", Operation::convert(Target::jpeg), Expect::fails, 256 * MiB},
            {"png_1x1_huge_ztxt.png", Operation::convert(Target::webP), Expect::eitherWay, 512 * MiB},
            {"png_1x1_huge_iccp.png", Operation::convert(Target::jpeg), Expect::eitherWay, 512 * MiB},
            {"png_truncated.png", Operation::resize(0.5), Expect::eitherWay, 256 * MiB},
            {"jpeg_65500_header.jpg", Operation::resize(0.5), Expect::fails, 256 * MiB},
            {"jpeg_progressive_20000_scans.jpg", Operation::convert(Target::png), Expect::eitherWay, 512 * MiB},
            {"webp_16384_header.webp", Operation::convert(Target::png), Expect::fails, 256 * MiB},
            {"tiff_100k_header.tif", Operation::convert(Target::png), Expect::fails, 256 * MiB},
            {"tiff_ifd_loop.tif", Operation::convert(Target::jpeg), Expect::eitherWay, 256 * MiB},
            {"bmp_intmin_height.bmp", Operation::convert(Target::png), Expect::fails, 256 * MiB},
            {"text_named.heic", Operation::convert(Target::jpeg), Expect::fails, 256 * MiB},
            {"empty.png", Operation::compress(Strength::light), Expect::fails, 256 * MiB},
            {"png_10k_bomb_in_budget.png", Operation::resize(0.5), Expect::eitherWay, decodeBound},
            {"pdf_form_fanout.pdf", Operation::compress(Strength::standard), Expect::eitherWay, 512 * MiB},
            {"pdf_cyclic_forms.pdf", Operation::compress(Strength::standard), Expect::eitherWay, 512 * MiB},
            {"pdf_flate_1g_content.pdf", Operation::compress(Strength::strong), Expect::eitherWay, 1 * GiB},
            {"pdf_image_flate_2g.pdf", Operation::compress(Strength::strong), Expect::eitherWay, 1 * GiB},
            {"pdf_cyclic_pagetree.pdf", Operation::compress(Strength::light), Expect::eitherWay, 512 * MiB},
            {"pdf_garbage.pdf", Operation::compress(Strength::light), Expect::fails, 256 * MiB},
        },
        {.addressSpaceBytes = std::uint64_t(4) << 30, .cpuSeconds = 120, .wallSeconds = 180});
}

// The thumbnail of every hostile file, and its preview, each in a child:
// they end (a picture, an icon's fallback or the file's facts) within the
// ceiling.
TEST_F(HostileShelfFilesTest, ThumbnailsAndPreviewsOfHostileFilesEnd)
{
    generate("gen_images.py");
    generate("gen_gifs.py");
    generate("gen_pdfs.py");
    generate("gen_videos.sh");
    std::vector<fs::path> files;
    // A directory_iterator lists in no set order, so the files are sorted to give a fixed order of
    // cases.
    for (const auto& entry : fs::directory_iterator(folder)) {
        files.push_back(entry.path());
    }
    std::ranges::sort(files);
    // Thumbnails and previews share one ceiling of 6 GiB of address space, 60 s of CPU and 90 s of
    // wall time.
    const TestSupport::ResourceCeiling ceiling{
        .addressSpaceBytes = std::uint64_t(6) << 30, .cpuSeconds = 60, .wallSeconds = 90};
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        // The child exits 0 whatever the thumbnailer returns. Only ending normally and the peak
        // memory are checked.
        const auto thumbnail = TestSupport::runUnderCeiling(ceiling, [&] {
            Platform::Thumbnailer::system().thumbnail(file, Platform::PixelSize{96, 96});
            Platform::Thumbnailer::system().animation(file, Platform::PixelSize{96, 96});
            return 0;
        });
        EXPECT_TRUE(thumbnail.exitedWith(0)) << "thumbnail: " << thumbnail.describe();
        EXPECT_LT(thumbnail.peakResidentBytes, 1536 * MiB) << "thumbnail: " << thumbnail.describe();

        const auto preview = TestSupport::runUnderCeiling(ceiling, [&] {
            // Status 2 marks a child that could not open GTK, kept apart from 3, a preview that
            // never settled.
            if (!gtk_init_check(nullptr, nullptr)) {
                return 2;
            }
            Gtk::Main::init_gtkmm_internals();
            PreviewWindow window;
            window.show(file);
            // The 80 s wait is under the 90 s wall ceiling, so a preview that hangs shows up as
            // status 3 rather than as a signal.
            return TestSupport::spinMainLoopUntil([&] { return window.contentKind().has_value(); }, 80s) ? 0 : 3;
        });
        EXPECT_TRUE(preview.exitedWith(0)) << "preview: " << preview.describe();
        EXPECT_LT(preview.peakResidentBytes, 1536 * MiB) << "preview: " << preview.describe();
    }
}

}  // namespace
