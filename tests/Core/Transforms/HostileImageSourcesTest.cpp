// Sources too big to hold, with the shelf's real transforms and its real
// drop copy: refused before they are read, or copied as the sparse files
// they are, and no allocation failure ever leaves a transform.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Core/DropShelf/ClipboardDropCacheService.h"
#include "Core/Transforms/ClipboardDropTransformError.h"
#include "Core/Transforms/ClipboardDropTransformService.h"
#include "HostileImages.h"
#include "ImageFixtures.h"
#include "MainLoopSpin.h"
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

// Every test here works in a "shelf" folder under the home's temporary folder, which SetUp creates
// before each test body runs.
class HostileImageSourcesTest : public TestSupport::TestHomeFixture {
protected:
    // A file of `bytes` that is one hole: nothing of it is on the disk.
    fs::path sparseFile(const std::string& name, std::uintmax_t bytes)
    {
        // Creating the file empty and then extending it with resize_file adds length without
        // writing any data. On a filesystem that keeps holes, a 50 GB source therefore costs
        // almost no disk.
        const fs::path file = folder / name;
        TestSupport::writeFile(file, "");
        fs::resize_file(file, bytes);
        return file;
    }

    // Reports the space the file really takes, not its length: st_blocks counts 512-byte units. A
    // file that cannot be stat'ed reads as 0 bytes.
    static std::uintmax_t bytesOnDisk(const fs::path& file)
    {
        struct stat info {};
        return ::stat(file.c_str(), &info) == 0 ? std::uintmax_t(info.st_blocks) * 512 : 0;
    }

    // The base fixture's home is built before this member, so home.temporary() is usable here.
    const fs::path folder = home.temporary() / "shelf";
    void SetUp() override { fs::create_directories(folder); }
};

// Each case pairs one format with one operation, covering compress at all three strengths, resize,
// and convert to an image or a movie. The service must answer sourceTooLarge, and no output may
// appear.
TEST_F(HostileImageSourcesTest, ImagesTooLargeToHoldAreRefusedBeforeTheyAreRead)
{
    // 50 << 30 is 53,687,091,200 bytes, far past the 512 MB limit named in the expected message.
    constexpr std::uintmax_t fiftyGigabytes = std::uintmax_t(50) << 30;
    const struct {
        const char* name;
        Operation operation;
    } cases[] = {
        {"huge.png", Operation::compress(Strength::standard)},
        {"huge.jpg", Operation::compress(Strength::strong)},
        {"huge.webp", Operation::compress(Strength::light)},
        {"huge.gif", Operation::compress(Strength::standard)},
        {"huge.png", Operation::resize(0.5)},
        {"huge.jpg", Operation::resize(0.25)},
        {"huge.tiff", Operation::convert(Target::png)},
        {"huge.gif", Operation::convert(Target::mp4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.operation.progressTitle());
        const fs::path source = sparseFile(c.name, fiftyGigabytes);
        // This is the source's extension without its dot ("huge.png" gives "png"), from which the
        // operation names its output file.
        const std::string extension = fs::path(c.name).extension().string().substr(1);
        const fs::path output = folder / ("out." + c.operation.outputFileExtension(extension));
        // A default-constructed stop_token can never be asked to stop, so only the size check can
        // end the call early.
        const auto result = Service::shared().process(source, c.operation, output, std::stop_token());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, Error::Code::sourceTooLarge);
        EXPECT_EQ(result.error().description(), "ファイルが大きすぎるため処理できません（上限 512 MB）。");
        // Refusing must happen before anything is written, so not even a copy of the source may
        // exist.
        EXPECT_FALSE(fs::exists(output)) << "not even a copy of the source";
        // Removing the source keeps at most one 50 GB file in the folder at a time. A later case
        // with the same name makes it afresh.
        fs::remove(source);
    }
}

// Engines are replaced by stubs that throw std::bad_alloc. The service must turn that into an
// outOfMemory error and must not let the exception escape process().
TEST_F(HostileImageSourcesTest, MemoryATransformCannotHaveEndsTheTransformNotTheApp)
{
    Service::Engines engines;
    // Taking a reference into the map means the assignment below replaces the image-planner
    // compressor in this copy of the engines.
    auto& compressImage = engines.compressors[ShelfCompressEngine::imagePlanner];
    compressImage = [](const fs::path&, const fs::path& output, Strength, std::stop_token) -> Service::Result {
        // The stub writes to the output before throwing, so the test also proves that a partial
        // result is deleted.
        TestSupport::writeFile(output, "half a result");
        throw std::bad_alloc();
    };
    engines.resizers[ShelfResizeEngine::stillImage] =
        [](const fs::path&, double, const fs::path&, std::stop_token) -> Service::Result { throw std::bad_alloc(); };
    TestSupport::writeFile(folder / "a.png", "source");
    // Compressing and resizing a .png are the two cases meant to reach the two stubs above. Each
    // case builds a new Service from the same engines.
    for (const Operation& operation : {Operation::compress(Strength::light), Operation::resize(0.5)}) {
        SCOPED_TRACE(operation.progressTitle());
        const auto result = Service(engines).process(folder / "a.png", operation, folder / "out.png", {});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, Error::Code::outOfMemory);
        EXPECT_EQ(result.error().description(), "メモリが足りないため処理できませんでした。");
        EXPECT_FALSE(fs::exists(folder / "out.png")) << "what it wrote is no result";
    }
}

TEST_F(HostileImageSourcesTest, ADroppedSparseFileIsCopiedWithItsHoles)
{
    // A gigabyte long, a hole but for a few bytes of data in the middle and
    // at the end: the copy writes those, never a gigabyte of zeros.
    const std::uintmax_t length = std::uintmax_t(1) << 30;
    const fs::path source = sparseFile("sparse.png", length);
    // Opening with in|out keeps the existing length; out alone would truncate the gigabyte file to
    // nothing.
    const auto writeAt = [&](std::uintmax_t offset, const std::string& text) {
        std::fstream file(source, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(std::streamoff(offset));
        file.write(text.data(), std::streamsize(text.size()));
    };
    // "middle" lands at 512 MiB. "end" fills the last three bytes, so the file still ends with
    // data and its length stays 2^30.
    writeAt(length / 2, "middle");
    writeAt(length - 3, "end");

    ClipboardDropCacheService dropCache{home.cacheHome() / "quorvelai"};
    // The temporary cache is prepared before any drop is copied into it.
    dropCache.prepareTemporaryCache();
    std::optional<ClipboardDropCacheService::CopyDropResult> result;
    dropCache.copyDrop({source}, [&](ClipboardDropCacheService::CopyDropResult value) { result = value; });
    // The result arrives only through the callback, so the main loop is spun until it is set, for
    // up to 120 s.
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return result.has_value(); }, 120s));
    ASSERT_TRUE(*result) << result->error();
    ASSERT_EQ((*result)->files.size(), 1u);
    const fs::path copy = (*result)->files[0].cachedURL;
    EXPECT_EQ(fs::file_size(copy), length);
    // 16 MiB is 1/64 of the length, so a copy that wrote the zeros out could not pass this check.
    EXPECT_LT(bytesOnDisk(copy), std::uintmax_t(16) << 20) << "the holes stay holes";
    std::ifstream in(copy, std::ios::binary);
    std::string middle(6, '\0');
    in.seekg(std::streamoff(length / 2));
    in.read(middle.data(), 6);
    EXPECT_EQ(middle, "middle");
    std::string end(3, '\0');
    in.seekg(std::streamoff(length - 3));
    in.read(end.data(), 3);
    EXPECT_EQ(end, "end");
    // The buffer starts as 'x', so a short or failed read cannot pass as zeros. Offset length/4
    // (256 MiB) lies inside a hole.
    std::string zeros(4096, 'x');
    in.seekg(std::streamoff(length / 4));
    in.read(zeros.data(), std::streamsize(zeros.size()));
    EXPECT_EQ(zeros, std::string(4096, '\0'));
}

// Per the checks below, the source has 24 frames of 80 ms each. The compressed WebP must keep
// every frame and the total of 1920 ms, and come in under 95 % of the source's size.
TEST_F(HostileImageSourcesTest, AnAnimatedWebPIsCompressedIntoAnAnimation)
{
    const std::string source = TestSupport::animatedWebP(24, 96, 64, 80);
    ASSERT_EQ(TestSupport::webpAnimation(source).frames, 24);
    TestSupport::writeFile(folder / "moving.webp", source);

    const auto result = Service::shared().process(folder / "moving.webp", Operation::compress(Strength::standard),
                                                  folder / "out.webp", std::stop_token());
    ASSERT_TRUE(result) << result.error().description();
    const std::string compressed = TestSupport::readFile(folder / "out.webp");
    const auto animation = TestSupport::webpAnimation(compressed);
    EXPECT_EQ(animation.frames, 24) << "every frame kept";
    EXPECT_EQ(animation.milliseconds, 24 * 80) << "and its timing";
    EXPECT_LT(compressed.size(), source.size() * 95 / 100) << "lossless frames encoded lossy again";
}

// Each case would drop all frames of an animation but one, so it must be refused with
// animationUnsupported and leave no output.
TEST_F(HostileImageSourcesTest, TransformsThatWouldKeepOneFrameOfAnAnimationRefuseIt)
{
    const std::string webp = TestSupport::animatedWebP(6, 32, 32, 100);
    const std::string png = TestSupport::animatedPNG(32, 32, 6);
    const std::string avif = TestSupport::sequenceBrandedAVIF();
    const struct {
        const char* name;
        // The cases hold references to the strings above, which outlive the loop.
        const std::string& bytes;
        Operation operation;
    } cases[] = {
        {"moving.webp", webp, Operation::resize(0.5)},
        {"moving.webp", webp, Operation::convert(Target::png)},
        {"moving.webp", webp, Operation::convert(Target::jpeg)},
        {"moving.png", png, Operation::compress(Strength::standard)},
        {"moving.png", png, Operation::resize(0.5)},
        {"moving.png", png, Operation::convert(Target::webP)},
        {"moving.avif", avif, Operation::resize(0.5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.operation.progressTitle());
        // sequenceBrandedAVIF gives an empty string when it cannot build the file, and that case
        // is then skipped.
        if (c.bytes.empty()) {
            continue;  // no AV1 encoder to make the sequence with
        }
        TestSupport::writeFile(folder / c.name, c.bytes);
        const std::string extension = fs::path(c.name).extension().string().substr(1);
        const fs::path output = folder / ("out." + c.operation.outputFileExtension(extension));
        const auto result = Service::shared().process(folder / c.name, c.operation, output, std::stop_token());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, Error::Code::animationUnsupported);
        EXPECT_EQ(result.error().description(), "アニメーション画像はこの処理に対応していません。");
        EXPECT_FALSE(fs::exists(output));
    }
    // The same pictures still, through the same transforms.
    TestSupport::writeFile(folder / "still.png", TestSupport::pngOf(32, 32));
    // The same resize on a still PNG succeeds, so the refusals come from the animation, not from
    // the operation.
    EXPECT_TRUE(Service::shared().process(folder / "still.png", Operation::resize(0.5), folder / "out.png", {}));
}

}  // namespace
