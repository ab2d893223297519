// The GIF compressor with a stub gifsicle that records its arguments, and
// with the real gifsicle on animated GIFs that FFmpeg makes here.
#include "Core/Transforms/GIFCompressor.h"

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Core/Transforms/ClipboardDropTransformService.h"
#include "FakeClock.h"
#include "GifFixtures.h"
#include "PrivateXServer.h"
#include "TestFiles.h"
#include "TestHome.h"

namespace {

namespace fs = std::filesystem;
using Error = ClipboardDropTransformError;
using Strength = ClipboardDropCompressionStrength;
using TestSupport::readFile;
using TestSupport::writeFile;

// Writes each argument on a line of its own next to itself, then copies its
// input (the argument before "--output") where "--output" says.
constexpr const char* recordingGifsicle = R"(#!/bin/sh
log="$(dirname "$0")/arguments.log"
: >"$log"
for argument in "$@"; do printf '%s\n' "$argument" >>"$log"; done
while [ $# -gt 1 ]; do
    if [ "$1" = --output ]; then cp "$input" "$2"; fi
    input="$1"
    shift
done
)";

// A small animated GIF, whole.
const std::string smallGIF =
    TestSupport::gifOf(16, 8, {{.width = 16, .height = 8}, {.width = 8, .height = 8, .fill = 2}});

// Fixture with a bin folder for a stub gifsicle and a folder whose name holds a space. stubRunner
// is built from bin and the fake clock, and FailuresReachTheCaller relies on it reporting the tool
// unavailable until a stub is written there.
class GIFCompressorTest : public TestSupport::TestHomeFixture {
protected:
    fs::path bin = home.root() / "bin";
    // The space in the folder name checks that each path reaches gifsicle as one argument: the
    // expected lists below hold sourceText and outputText as single entries.
    fs::path folder = home.root() / "with space";
    TestSupport::FakeClock clock;
    ExternalImageEncoderRunner stubRunner{{bin}, clock};

    void SetUp() override
    {
        // Both folders must exist before installGifsicle and writeFile write into them.
        fs::create_directories(bin);
        fs::create_directories(folder);
    }

    // Writes the script as bin/gifsicle with mode 0755 so the runner can execute it. A later call
    // replaces the earlier stub.
    void installGifsicle(const std::string& script) const
    {
        writeFile(bin / "gifsicle", script);
        ::chmod((bin / "gifsicle").c_str(), 0755);
    }

    // Reads back the stub's arguments.log, one entry for each line the recording stub printed.
    std::vector<std::string> recordedArguments() const
    {
        std::vector<std::string> lines;
        std::string text = readFile(bin / "arguments.log");
        // Only text ending in a newline counts: "a\nb\n" gives {"a", "b"}. An argument that itself
        // held a newline would come back as two entries.
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }

    // An animated GIF of ten frames that loops forever.
    fs::path animatedGIF() const
    {
        // ffmpeg makes one second of testsrc2 at 10 frames per second, which gives ten frames.
        // "-loop 0" asks for endless looping, and "-y" overwrites the file on a repeat call.
        const fs::path gif = folder / "anim.gif";
        const auto made =
            TestSupport::runCommand({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=200x150:rate=10",
                                     "-t", "1", "-loop", "0", "-y", gif.string()});
        // EXPECT rather than ASSERT because the function returns a value. A failure shows ffmpeg's
        // standard error and the caller goes on with the path.
        EXPECT_TRUE(made.succeeded()) << made.standardError;
        return gif;
    }

    static std::string gifInfo(const fs::path& gif)
    {
        // The text of "gifsicle --info", in which the tests look for the frame count and the loop.
        return TestSupport::runCommand({"gifsicle", "--info", gif.string()}).standardOutput;
    }
};

// Each strength's full argument list is compared in order. Light has no --lossy, standard adds
// --lossy=30, and strong drops to 128 colours with --lossy=80.
TEST_F(GIFCompressorTest, GifsicleGetsExactlyItsArgumentsAtEveryStrength)
{
    installGifsicle(recordingGifsicle);
    const fs::path source = folder / "a b.gif";
    const fs::path output = folder / "out.gif";
    writeFile(source, smallGIF);
    const std::string sourceText = source.string();
    const std::string outputText = output.string();
    struct Row {
        Strength strength;
        std::vector<std::string> expected;
    };
    const std::vector<Row> rows{
        {Strength::light,
         {"-O3", "--no-comments", "--no-names", "--no-extensions", "--colors", "256", sourceText, "--output",
          outputText}},
        {Strength::standard,
         {"-O3", "--no-comments", "--no-names", "--no-extensions", "--colors", "256", "--lossy=30", sourceText,
          "--output", outputText}},
        {Strength::strong,
         {"-O3", "--no-comments", "--no-names", "--no-extensions", "--colors", "128", "--lossy=80", sourceText,
          "--output", outputText}},
    };
    for (const Row& row : rows) {
        // Refilling the output with "stale" for each row shows that the copy checked below was
        // written on this run and not left from the row before.
        writeFile(output, "stale");
        ASSERT_TRUE(GIFCompressor::compress(source, output, row.strength, {}, stubRunner));
        EXPECT_EQ(recordedArguments(), row.expected);
        // The recording stub copies the source unchanged, so the output must equal smallGIF byte
        // for byte.
        EXPECT_EQ(readFile(output), smallGIF);
    }
}

// Three failures in turn. With no gifsicle in bin, the tool is unavailable. A stub that exits 0
// without writing gives imageWriteFailed. A stop requested before the call cancels and leaves an
// existing output as it was.
TEST_F(GIFCompressorTest, FailuresReachTheCaller)
{
    const fs::path source = folder / "a.gif";
    writeFile(source, smallGIF);

    const auto missing = GIFCompressor::compress(source, folder / "o.gif", Strength::light, {}, stubRunner);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, Error::Code::externalImageToolUnavailable);

    // Exit status 0 alone is not accepted: the output must also have been written.
    installGifsicle("#!/bin/sh\nexit 0\n");
    const auto nothingWritten = GIFCompressor::compress(source, folder / "o.gif", Strength::light, {}, stubRunner);
    ASSERT_FALSE(nothingWritten);
    EXPECT_EQ(nothingWritten.error().code, Error::Code::imageWriteFailed);

    std::stop_source stop;
    stop.request_stop();
    writeFile(folder / "kept.gif", "kept");
    const auto cancelled =
        GIFCompressor::compress(source, folder / "kept.gif", Strength::light, stop.get_token(), stubRunner);
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().isCancelled());
    EXPECT_EQ(readFile(folder / "kept.gif"), "kept");
}

// A GIF that declares a canvas or frames beyond the budget never reaches
// gifsicle, and gifsicle's exit status 0 is not enough: half a GIF (a full
// disk), or one that ends without its trailer, fails the transform.
TEST_F(GIFCompressorTest, HostileSourcesAndDamagedResultsFail)
{
    // The recording stub is in place so that arguments.log would appear if gifsicle were started
    // for a refused source.
    installGifsicle(recordingGifsicle);
    struct Source {
        const char* what;
        std::string bytes;
    };
    const std::vector<Source> refused{
        {"65535 x 65535 canvas (68 bytes)", TestSupport::gifOf(65535, 65535, {{.width = 1, .height = 1}})},
        // No GIF at all: said as an unreadable picture, not as gifsicle's exit.
        {"an empty file", ""},
        {"a movie named .gif", std::string("\0\0\0\x20"
                                           "ftypisom\0\0\x02\0isomiso2avc1mp41",
                                           32)},
        {"the signature alone", "GIF89a"},
    };
    for (const Source& source : refused) {
        SCOPED_TRACE(source.what);
        // The log is removed before each case, so its absence afterwards belongs to that case
        // alone.
        fs::remove(bin / "arguments.log");
        writeFile(folder / "hostile.gif", source.bytes);
        const auto result =
            GIFCompressor::compress(folder / "hostile.gif", folder / "o.gif", Strength::light, {}, stubRunner);
        ASSERT_FALSE(result);
        // Each refused source is reported as an unreadable picture, not as gifsicle's failure.
        EXPECT_EQ(result.error().code, Error::Code::imageDecodeFailed);
        EXPECT_FALSE(fs::exists(bin / "arguments.log")) << "gifsicle never started";
    }

    writeFile(folder / "a.gif", smallGIF);
    // Results that gifsicle "writes" with exit status 0 but which are cut short must still fail
    // the transform.
    const std::vector<Source> damaged{
        {"cut at half", smallGIF.substr(0, smallGIF.size() / 2)},
        {"no trailer", smallGIF.substr(0, smallGIF.size() - 1)},
    };
    for (const Source& written : damaged) {
        SCOPED_TRACE(written.what);
        writeFile(home.root() / "written.gif", written.bytes);
        // This stub ignores its input. It copies written.gif to the path after --output and exits
        // 0, so only the compressor's check of the result can catch the damage.
        installGifsicle("#!/bin/sh\nwhile [ $# -gt 1 ]; do [ \"$1\" = --output ] && cp '" +
                        (home.root() / "written.gif").string() + "' \"$2\"; shift; done\nexit 0\n");
        const auto result =
            GIFCompressor::compress(folder / "a.gif", folder / "o.gif", Strength::light, {}, stubRunner);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, Error::Code::imageWriteFailed);
        // The user-facing description is checked word for word.
        EXPECT_EQ(result.error().description(), "画像を書き出せませんでした。");
    }
}

// Runs the real gifsicle on ffmpeg's ten-frame GIF. The frame count and endless loop must survive,
// and the file must shrink at both the mildest and the strongest setting.
TEST_F(GIFCompressorTest, RealGifsicleKeepsFramesAndLoopAndShrinks)
{
    const fs::path source = animatedGIF();
    for (const Strength strength : {Strength::light, Strength::strong}) {
        // The same output path is reused, so the second strength overwrites the first result.
        const fs::path output = folder / "small.gif";
        // No runner is passed here, unlike in the stub tests.
        ASSERT_TRUE(GIFCompressor::compress(source, output, strength, {}));
        const std::string info = gifInfo(output);
        EXPECT_NE(info.find(" 10 images"), std::string::npos) << info;
        EXPECT_NE(info.find("loop forever"), std::string::npos) << info;
        EXPECT_LT(fs::file_size(output), fs::file_size(source));
    }

    // Through the service, which the shared engines give a GIF row.
    ASSERT_TRUE(ClipboardDropTransformService::shared().process(
        source, ClipboardDropTransformOperation::compress(Strength::standard), folder / "service.gif", {}));
    EXPECT_LT(fs::file_size(folder / "service.gif"), fs::file_size(source));
}

TEST_F(GIFCompressorTest, DamagedGIFFailsWithGifsicleStatus)
{
    const fs::path damaged = folder / "bad.gif";
    // Fifteen bytes that start with the GIF signature but are not a whole GIF.
    writeFile(damaged, std::string("GIF89a\x10\x00garbage", 15));
    const auto result = GIFCompressor::compress(damaged, folder / "o.gif", Strength::light, {});
    ASSERT_FALSE(result);
    // Unlike "the signature alone", this source gets past the check before gifsicle. The failure
    // then comes from the real gifsicle and is reported as processFailed with its exit status, 1.
    EXPECT_EQ(result.error().code, Error::Code::processFailed);
    EXPECT_EQ(result.error().exitStatus, 1);
}

}  // namespace
