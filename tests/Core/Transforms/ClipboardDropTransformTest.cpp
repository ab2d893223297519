// The shelf's transform model, errors, catalogue and dispatch, with engines
// that record their calls and write outputs of chosen sizes.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CompressionCorpus.h"
#include "Core/Support/Text.h"
#include "Core/Transforms/ClipboardDropTransformError.h"
#include "Core/Transforms/ClipboardDropTransformOperation.h"
#include "Core/Transforms/ClipboardDropTransformService.h"
#include "Core/Transforms/ShelfFormatTable.h"
#include "Platform/ImageCodec.h"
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
using TestSupport::readFile;
using TestSupport::writeFile;

// --- the model -------------------------------------------------------------------

TEST(ClipboardDropTransformOperationTest, TargetsAndStrengthsInTheirOrderWithTheirNames)
{
    // One row per target, in the order allCases gives, with its raw id, shown name, file extension
    // and progress title.
    struct TargetRow {
        Target target;
        std::string id, displayName, fileExtension, progressTitle;
    };
    const std::vector<TargetRow> targets = {
        {Target::jpeg, "jpeg", "JPG", "jpg", "JPGへ変換中"},    {Target::png, "png", "PNG", "png", "PNGへ変換中"},
        {Target::webP, "webP", "WebP", "webp", "WebPへ変換中"}, {Target::mp4, "mp4", "MP4", "mp4", "MP4へ変換中"},
        {Target::gif, "gif", "GIF", "gif", "GIFへ変換中"},      {Target::m4a, "m4a", "m4a", "m4a", "m4aへ変換中"},
    };
    // Asserting the count first keeps the indexed comparisons below within range.
    ASSERT_EQ(ClipboardDropConversionTargets::allCases().size(), targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const TargetRow& row = targets[i];
        SCOPED_TRACE(row.id);
        EXPECT_EQ(ClipboardDropConversionTargets::allCases()[i], row.target);
        EXPECT_EQ(ClipboardDropConversionTargets::id(row.target), row.id);
        EXPECT_EQ(ClipboardDropConversionTargets::displayName(row.target), row.displayName);
        EXPECT_EQ(ClipboardDropConversionTargets::fileExtension(row.target), row.fileExtension);
        // fromRawValue maps back only the exact id. The loop below shows that display names,
        // extensions, other spellings and the empty string all give nullopt.
        EXPECT_EQ(ClipboardDropConversionTargets::fromRawValue(row.id), row.target);
        const Operation conversion = Operation::convert(row.target);
        EXPECT_EQ(conversion.progressTitle(), row.progressTitle);
        // A conversion's output extension comes from its target alone; the source extension passed
        // in is ignored.
        EXPECT_EQ(conversion.outputFileExtension("HEIC"), row.fileExtension) << "whatever the source";
    }
    for (const char* notRaw : {"WebP", "webp", "JPEG", "jpg", "", "PNG"}) {
        EXPECT_EQ(ClipboardDropConversionTargets::fromRawValue(notRaw), std::nullopt) << notRaw;
    }

    // The strengths with their raw id and shown name, also in allCases order.
    const std::vector<std::pair<Strength, std::pair<std::string, std::string>>> strengths = {
        {Strength::light, {"light", "弱"}},
        {Strength::standard, {"standard", "標準"}},
        {Strength::strong, {"strong", "強"}},
    };
    ASSERT_EQ(ClipboardDropCompressionStrengths::allCases().size(), strengths.size());
    for (std::size_t i = 0; i < strengths.size(); ++i) {
        const auto& [strength, names] = strengths[i];
        EXPECT_EQ(ClipboardDropCompressionStrengths::allCases()[i], strength);
        EXPECT_EQ(ClipboardDropCompressionStrengths::id(strength), names.first);
        EXPECT_EQ(ClipboardDropCompressionStrengths::displayName(strength), names.second);
        EXPECT_EQ(ClipboardDropCompressionStrengths::fromRawValue(names.first), strength);
    }
    // Raw values are case-sensitive: Light is not light.
    EXPECT_EQ(ClipboardDropCompressionStrengths::fromRawValue("Light"), std::nullopt);

    EXPECT_EQ(Operation::compress(Strength::light).progressTitle(), "圧縮中");
    EXPECT_EQ(Operation::resize(0.5).progressTitle(), "リサイズ中");
    // Compression and resizing keep the source's extension, lower-cased: HEIC becomes heic and JPG
    // becomes jpg, and an empty extension stays empty.
    EXPECT_EQ(Operation::compress(Strength::standard).outputFileExtension("HEIC"), "heic");
    EXPECT_EQ(Operation::resize(0.5).outputFileExtension("JPG"), "jpg");
    EXPECT_EQ(Operation::compress(Strength::strong).outputFileExtension(""), "");
}

TEST(ClipboardDropTransformOperationTest, TheSettingsOfEachStrength)
{
    const auto& light = ClipboardDropCompressionStrengths::settings(Strength::light);
    const auto& standard = ClipboardDropCompressionStrengths::settings(Strength::standard);
    const auto& strong = ClipboardDropCompressionStrengths::settings(Strength::strong);
    // Casting the integer settings to double lets all nine be compared as one vector per strength,
    // so a changed value shows within its strength's row.
    const auto row = [](const ClipboardDropCompressionSettings& s) {
        return std::vector<double>{
            double(s.pngQualityMax), double(s.pngSpeed),       s.jpegDistance,      s.webPQuality,     s.heicQuality,
            s.pdfImageQuality,       double(s.pdfImageMaxDPI), double(s.gifColors), double(s.gifLossy)};
    };
    EXPECT_EQ(row(light), (std::vector<double>{90, 3, 1.0, 0.88, 0.75, 0.75, 200, 256, 0}));
    EXPECT_EQ(row(standard), (std::vector<double>{82, 3, 1.5, 0.82, 0.6, 0.6, 150, 256, 30}));
    EXPECT_EQ(row(strong), (std::vector<double>{70, 1, 2.0, 0.75, 0.5, 0.38, 65, 128, 80}));
}

TEST(ClipboardDropTransformErrorTest, TheTextsTheShelfShows)
{
    // Each error paired with the text the shelf shows for it. A process failure embeds its exit
    // code as given, negative too. A platform failure shows its message unchanged, and a
    // cancellation has no text.
    const std::vector<std::pair<Error, std::string>> rows = {
        {Error::unsupportedImageEncoder("public.heic"), "public.heic の出力エンコーダが利用できません。"},
        {Error::externalImageToolUnavailable("pngquant"),
         "pngquantが見つかりません。画像を圧縮するには pngquant パッケージをインストールしてください。"},
        {Error::processFailed(-1), "外部プロセスが失敗しました。終了コード: -1"},
        {Error::processFailed(99), "外部プロセスが失敗しました。終了コード: 99"},
        {Error::unsupportedOperation(), "このファイル形式は処理できません。"},
        {Error::imageDecodeFailed(), "画像を読み込めませんでした。"},
        {Error::imageWriteFailed(), "画像を書き出せませんでした。"},
        {Error::videoExportUnavailable(), "動画を書き出せませんでした。"},
        {Error::platformFailure("No space left on device (/c/a.png)"), "No space left on device (/c/a.png)"},
        {Error::cancelled(), ""},
    };
    for (const auto& [error, text] : rows) {
        EXPECT_EQ(error.description(), text);
        // isCancelled is checked on every row, so it must be true for the cancelled code alone.
        EXPECT_EQ(error.isCancelled(), error.code == Error::Code::cancelled);
    }
}

// --- file helpers and keep-original rules -----------------------------------------

class ClipboardDropTransformFilesTest : public TestSupport::TestHomeFixture {
protected:
    // Each test's files live under one entry folder in the fixture's home.
    const fs::path folder = home.root() / "entry";
};

TEST_F(ClipboardDropTransformFilesTest, FileHelpers)
{
    writeFile(folder / "a.bin", "12345");
    // fileByteCount gives the size in bytes, or nullopt for a file that is not there.
    EXPECT_EQ(Service::fileByteCount(folder / "a.bin"), 5);
    EXPECT_EQ(Service::fileByteCount(folder / "missing"), std::nullopt);
    EXPECT_TRUE(Service::removeExistingFile(folder / "missing")) << "nothing there is no error";

    writeFile(folder / "out.bin", "old output, longer");
    // The old output is longer than the copy. Reading back exactly 12345 shows it was replaced
    // whole, with no old tail left over.
    ASSERT_TRUE(Service::copyReplacingItem(folder / "a.bin", folder / "out.bin"));
    EXPECT_EQ(readFile(folder / "out.bin"), "12345");
    ASSERT_TRUE(Service::removeExistingFile(folder / "out.bin"));
    EXPECT_FALSE(fs::exists(folder / "out.bin"));

    // A deleted entry's folder is never made again by a late copy.
    const auto late = Service::copyReplacingItem(folder / "a.bin", home.root() / "gone" / "out.bin");
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().code, Error::Code::platformFailure);
    EXPECT_NE(late.error().description().find("gone/out.bin"), std::string::npos) << late.error().description();
    EXPECT_EQ(late.error().description().find("filesystem error"), std::string::npos) << late.error().description();
    EXPECT_FALSE(fs::exists(home.root() / "gone"));
}

// A shelf file replaced by a symbolic link: keeping the original copies the
// file the link names into the shelf, never the link, and a link lying at
// the output is replaced, never written through.
TEST_F(ClipboardDropTransformFilesTest, ResultsAreRegularFilesEvenWhenTheSourceIsALink)
{
    const fs::path outside = home.root() / "outside";
    writeFile(outside / "secret.png", "outside bytes");
    writeFile(folder / "keep.txt", "untouched");
    // a.png in the shelf is a symbolic link to a file outside it.
    fs::create_symlink(outside / "secret.png", folder / "a.png");

    ASSERT_TRUE(Service::copyReplacingItem(folder / "a.png", folder / "out.png"));
    // symlink_status looks at out.png itself, so this shows a regular file was written, holding
    // the linked file's bytes.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "out.png")));
    EXPECT_EQ(readFile(folder / "out.png"), "outside bytes");

    // Through the dispatch: an output that is not smaller gives way to the source.
    Service::Engines engines;
    auto& compressImage = engines.compressors[ShelfCompressEngine::imagePlanner];
    // 100 bytes is more than the 13-byte source, so the dispatch replaces the output with a copy
    // of the source. That copy must again be a regular file.
    compressImage = [](const fs::path&, const fs::path& output, Strength, std::stop_token) {
        writeFile(output, std::string(100, 'x'));
        return Service::Result{};
    };
    fs::remove(folder / "out.png");
    ASSERT_TRUE(Service(engines).process(folder / "a.png", Operation::compress(Strength::light), folder / "out.png",
                                         std::stop_token()));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "out.png")));
    EXPECT_EQ(readFile(folder / "out.png"), "outside bytes");

    fs::remove(folder / "out.png");
    // Now the output path is itself a link to keep.txt. The copy must replace the link rather than
    // write into keep.txt.
    fs::create_symlink(folder / "keep.txt", folder / "out.png");
    writeFile(folder / "b.png", "b bytes");
    ASSERT_TRUE(Service::copyReplacingItem(folder / "b.png", folder / "out.png"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "out.png")));
    EXPECT_EQ(readFile(folder / "keep.txt"), "untouched");

    fs::create_symlink(folder / "nowhere", folder / "dangling.png");
    // A link to nothing cannot be copied, so the copy fails as a platformFailure. Afterwards
    // nothing remains at out.png, not even the regular file the previous copy left there.
    const auto dangling = Service::copyReplacingItem(folder / "dangling.png", folder / "out.png");
    ASSERT_FALSE(dangling);
    EXPECT_EQ(dangling.error().code, Error::Code::platformFailure);
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "out.png")));
}

TEST_F(ClipboardDropTransformFilesTest, ANotSmallerOrUnmeasurableOutputIsReplacedByTheSource)
{
    const std::string source(1000, 's');
    writeFile(folder / "source", source);
    struct Row {
        std::optional<std::size_t> outputBytes;  // none: no output at all
        bool kept;
    };
    // Against a 1000-byte source only a strictly smaller output stays. 999 is kept, while 1000,
    // 1500 and a missing output are all replaced by the source.
    for (const Row& row : {Row{999, true}, Row{1000, false}, Row{1500, false}, Row{std::nullopt, false}}) {
        SCOPED_TRACE(row.outputBytes ? std::to_string(*row.outputBytes) : "none");
        fs::remove(folder / "out");
        if (row.outputBytes) {
            writeFile(folder / "out", std::string(*row.outputBytes, 'o'));
        }
        // This succeeds in every row, including when there is no output to compare.
        ASSERT_TRUE(Service::replaceWithOriginalIfOutputIsNotSmaller(folder / "source", folder / "out"));
        EXPECT_EQ(readFile(folder / "out"), row.kept ? std::string(*row.outputBytes, 'o') : source);
    }

    // With the ratio 0.95 a 1,000,000-byte source keeps 949,999 bytes and not 950,000.
    writeFile(folder / "big", std::string(1'000'000, 'b'));
    // 0.95 × 1,000,000 is 950,000, and the output must fall strictly below it to be kept.
    for (const auto& [bytes, kept] : {std::pair{949'999u, true}, std::pair{950'000u, false}}) {
        writeFile(folder / "out", std::string(bytes, 'o'));
        ASSERT_TRUE(Service::replaceWithOriginalIfOutputDoesNotBeat(folder / "big", folder / "out", 0.95));
        // The int64 cast matches fileByteCount's result type. The 1,000,000 expected on
        // replacement is the big source copied over.
        EXPECT_EQ(Service::fileByteCount(folder / "out"), kept ? std::int64_t(bytes) : 1'000'000) << bytes;
    }
}

// --- the catalogue ---------------------------------------------------------------

TEST(ClipboardDropTransformCatalogueTest, TargetsAndGatesByExtension)
{
    // A service with no engines at all still answers these questions, so the catalogue rests on
    // extensions, not on which engines are present. Processing with such a service fails, as a
    // later test shows.
    const Service service{Service::Engines{}};
    struct Row {
        std::string name;
        std::vector<Target> targets;
        bool canCompress;
        bool canResize;
    };
    // Extensions match case-insensitively, as with PNG, JPEG, GIF and MOV. A name with no dot, or
    // only a leading one as in .png, has no extension in std::filesystem and so has no row.
    const std::vector<Row> rows = {
        {"a.png", {Target::jpeg, Target::webP}, true, true},
        {"photo.PNG", {Target::jpeg, Target::webP}, true, true},
        {"a.jpg", {Target::webP}, true, true},
        {"a.JPEG", {Target::webP}, true, true},
        {"a.heic", {Target::jpeg}, true, true},
        {"a.heif", {Target::jpeg}, true, true},
        {"a.webp", {Target::jpeg, Target::png}, true, true},
        {"a.gif", {Target::mp4}, true, false},
        {"a.GIF", {Target::mp4}, true, false},
        {"clip.mov", {Target::mp4, Target::m4a}, true, true},
        {"clip.MOV", {Target::mp4, Target::m4a}, true, true},
        {"clip.mp4", {Target::gif, Target::m4a}, true, true},
        {"clip.m4v", {Target::mp4, Target::m4a}, true, true},
        {"clip.3gp", {Target::mp4, Target::m4a}, true, true},
        {"clip.qt", {Target::mp4, Target::m4a}, true, true},
        // Other containers convert, but are never re-encoded under their own name.
        {"clip.mkv", {Target::mp4, Target::m4a}, false, false},
        {"clip.avi", {Target::mp4, Target::m4a}, false, false},
        {"clip.webm", {Target::mp4, Target::m4a}, false, false},
        {"scan.tiff", {}, false, true},
        {"scan.tif", {}, false, true},
        {"a.bmp", {}, false, true},
        {"a.avif", {}, false, true},
        {"drawing.svg", {}, false, false},
        {"a.pdf", {}, true, false},
        {"song.m4a", {}, false, false},
        {"readme.txt", {}, false, false},
        {"a.txt", {}, false, false},
        {"Makefile", {}, false, false},
        {"png", {}, false, false},
        {".png", {}, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Only names are looked at; /shelf/entry need not exist.
        const fs::path file = fs::path("/shelf/entry") / row.name;
        EXPECT_EQ(service.availableConversionTargets(file), row.targets);
        EXPECT_EQ(service.canCompress(file), row.canCompress);
        EXPECT_EQ(service.canResize(file), row.canResize);
    }
    // isImageFile and isMovieFile are also asked directly. tiff is an image without targets or
    // compression, and m4a is audio, not a movie.
    EXPECT_TRUE(Service::isImageFile("/a.tiff"));
    EXPECT_TRUE(Service::isMovieFile("/a.mkv"));
    EXPECT_FALSE(Service::isMovieFile("/a.m4a")) << "audio is no movie";
    EXPECT_FALSE(Service::isImageFile("/a") || Service::isMovieFile("/a"));
}

// A row is found only by the lower-cased extension without its dot, and a
// second row for the same extension would never be reached.
TEST(ClipboardDropTransformCatalogueTest, EachFormatHasOneReachableRow)
{
    // The views point into the table's own rows, which outlive the loop.
    std::set<std::string_view> seen;
    for (const ShelfFormat& format : ShelfFormatTable::rows()) {
        SCOPED_TRACE(std::string(format.extension));
        EXPECT_FALSE(format.extension.empty());
        // find is given the extension exactly as stored, so a row must be lower-case, dot-free and
        // unique to be reached at all.
        EXPECT_EQ(std::string(format.extension), Text::lowercased(std::string(format.extension)));
        EXPECT_EQ(format.extension.find('.'), std::string_view::npos);
        EXPECT_TRUE(seen.insert(format.extension).second) << "a second row";
        // find must return the address of this very row, not a different match.
        EXPECT_EQ(ShelfFormatTable::find(format.extension), &format);
        EXPECT_GT(format.maxCompressedRatio, 0.0);
        EXPECT_LE(format.maxCompressedRatio, 1.0);
    }
    // find does not lower-case for its caller, so PNG misses, and so does the empty extension.
    EXPECT_EQ(ShelfFormatTable::find("PNG"), nullptr);
    EXPECT_EQ(ShelfFormatTable::find(""), nullptr);
}

// The engines take what they need of a format from its row alone: a row that
// names an engine without it would fail only when a user tries it.
TEST(ClipboardDropTransformCatalogueTest, EachRowGivesItsEnginesWhatTheyRead)
{
    using Codec = Platform::ImageCodec::Format;
    // The still-image compression planner has paths only for these four codecs.
    const std::set<Codec> plannerCodecs{Codec::png, Codec::jpeg, Codec::heif, Codec::webp};
    for (const ShelfFormat& format : ShelfFormatTable::rows()) {
        SCOPED_TRACE(std::string(format.extension));
        if (format.compressEngine == ShelfCompressEngine::imagePlanner) {
            // An ASSERT, because the next line dereferences the codec.
            ASSERT_TRUE(format.imageCodec);
            EXPECT_TRUE(plannerCodecs.contains(*format.imageCodec)) << "the planner has no path for its codec";
        }
        // Any row with a codec or a still-image resizer needs both the codec and a type
        // identifier, since a failing encoder's error names the type, as in public.heic.
        if (format.resizeEngine == ShelfResizeEngine::stillImage || format.imageCodec) {
            EXPECT_TRUE(format.imageCodec);
            EXPECT_FALSE(format.typeIdentifier.empty()) << "an encoder's failure names its type";
        }
        // A format that a movie engine re-encodes needs its container and codecs. A row that is
        // never re-encoded must carry neither.
        const bool reencodedMovie =
            format.compressEngine == ShelfCompressEngine::movie || format.resizeEngine == ShelfResizeEngine::movie;
        EXPECT_EQ(reencodedMovie, format.container.has_value());
        EXPECT_EQ(reencodedMovie, format.codecs.has_value());
        if (format.container && format.codecs) {
            // transcodeMovieWrites must accept the row's container together with its codecs, so an
            // offered re-encode cannot rest on a pairing the writer refuses.
            EXPECT_TRUE(Platform::Media::transcodeMovieWrites(*format.container, *format.codecs))
                << "an offered row whose container does not take its codecs";
        }
        for (const ShelfConversion& conversion : format.conversions) {
            // The GIF-frame converter belongs only on rows whose codec is GIF.
            if (conversion.engine == ShelfConvertEngine::gifFrames) {
                EXPECT_EQ(format.imageCodec, Codec::gif);
            }
        }
    }
}

// The shared service holds an engine under each name a row gives, so an
// engine other than the movie's two-pass transcode must carry its code.
TEST(ClipboardDropTransformCatalogueTest, EveryEngineARowNamesCarriesItsCode)
{
    // Starts from the conversions offered for any file and then adds each row's own, so every
    // reachable conversion engine is checked below.
    std::vector<ShelfConversion> conversions(ShelfFormatTable::anyFileConversions().begin(),
                                             ShelfFormatTable::anyFileConversions().end());
    for (const ShelfFormat& format : ShelfFormatTable::rows()) {
        SCOPED_TRACE(std::string(format.extension));
        conversions.insert(conversions.end(), format.conversions.begin(), format.conversions.end());
        const ShelfCompressEngine compress = format.compressEngine;
        const ShelfResizeEngine resize = format.resizeEngine;
        // Any engine other than none or the movie's two-pass transcode must have its compress or
        // resize member set. Its name is streamed on failure.
        EXPECT_TRUE(compress == ShelfCompressEngine::none || compress == ShelfCompressEngine::movie ||
                    compress.compress)
            << compress.name;
        EXPECT_TRUE(resize == ShelfResizeEngine::none || resize == ShelfResizeEngine::movie || resize.resize)
            << resize.name;
    }
    for (const ShelfConversion& conversion : conversions) {
        EXPECT_TRUE(conversion.engine.convert) << conversion.engine.name;
    }
    for (const Target target : ClipboardDropConversionTargets::allCases()) {
        // A null row stands for a file without one, and every target still needs an engine there.
        EXPECT_NE(ShelfFormatTable::conversionEngine(nullptr, target), ShelfConvertEngine::none)
            << "every target has an engine for a file without a row";
    }
}

// Engines that note each call and write an output of the size they are told.
class ClipboardDropTransformDispatchTest : public TestSupport::TestHomeFixture {
protected:
    const fs::path folder = home.root() / "entry";
    // Each engine call's label, in order; process clears it.
    std::vector<std::string> calls;
    // The byte counts successive engine calls write; the last one repeats.
    std::vector<std::size_t> outputSizes = {10};
    // Counts the engine calls that wrote output and indexes outputSizes with it; process resets
    // it.
    std::size_t written = 0;
    // What the palette check answers for every source.
    bool paletteSource = false;
    // A default Result is success. Tests set an error here to make the palette step fail.
    Service::Result paletteOptimization;

    Service::Result write(const std::string& call, const fs::path& output)
    {
        calls.push_back(call);
        // std::min clamps the index to the last entry. With {10} every call writes 10 bytes, and
        // with {150, 100} a third call would write 100 again.
        const std::size_t size = outputSizes[std::min(written++, outputSizes.size() - 1)];
        writeFile(output, std::string(size, 'o'));
        return {};
    }

    Service::Engines engines()
    {
        using Path = Service::Path;
        Service::Engines engines;
        // Every engine captures this, so the returned Engines must not outlive the fixture.
        engines.converters[ShelfConvertEngine::stillImage] = [this](const Path&, Target target, const Path& out,
                                                                    std::stop_token) {
            // Labels carry the target or strength id, so rows can tell which engine ran and with
            // what.
            return write("convertImage " + std::string(ClipboardDropConversionTargets::id(target)), out);
        };
        const auto conversion = [this](std::string name) {
            return [this, name](const Path&, Target, const Path& out, std::stop_token) { return write(name, out); };
        };
        const auto compression = [this](std::string name) {
            return [this, name](const Path&, const Path& out, Strength, std::stop_token) { return write(name, out); };
        };
        engines.converters[ShelfConvertEngine::gifFrames] = conversion("convertGIFToMP4");
        engines.converters[ShelfConvertEngine::movieExport] = [this](const Path&, Target target, const Path& out,
                                                                     std::stop_token) {
            return write(target == Target::mp4 ? "exportVideo mp4" : "exportVideo m4a", out);
        };
        engines.converters[ShelfConvertEngine::movieToGIF] = conversion("convertVideoToGIF");
        auto& compressImage = engines.compressors[ShelfCompressEngine::imagePlanner];
        compressImage = [this](const Path&, const Path& out, Strength strength, std::stop_token) {
            return write("compressImage " + std::string(ClipboardDropCompressionStrengths::id(strength)), out);
        };
        engines.compressors[ShelfCompressEngine::pdf] = compression("compressPDF");
        engines.compressors[ShelfCompressEngine::gif] = compression("compressGIF");
        // Scale and rate are printed with two decimals, which is how rows check the values the
        // service chose.
        engines.transcodeVideo = [this](const Path&, const Path& out, double scale, double rate, std::stop_token) {
            char text[64];
            std::snprintf(text, sizeof text, "transcodeVideo %.2f %.2f", scale, rate);
            return write(text, out);
        };
        engines.resizers[ShelfResizeEngine::stillImage] = [this](const Path&, double scale, const Path& out,
                                                                 std::stop_token) {
            char text[64];
            std::snprintf(text, sizeof text, "resizeImageFile %.2f", scale);
            return write(text, out);
        };
        // Only the PNG resize path asks this, as the next test's trace shows.
        engines.shouldPreservePNGPaletteCompression = [this](const Path&) { return paletteSource; };
        engines.optimizeResizedPNG = [this](const Path&, std::stop_token) {
            calls.push_back("optimizeResizedPNG");
            return paletteOptimization;
        };
        return engines;
    }

    // Runs the operation on a source of 100 bytes named `name`.
    Service::Result process(const std::string& name, const Operation& operation)
    {
        // Resetting calls and written makes each run start at outputSizes[0]. Removing out keeps
        // an earlier run's output from passing a check.
        calls.clear();
        written = 0;
        writeFile(folder / name, std::string(100, 's'));
        fs::remove(folder / "out");
        return Service(engines()).process(folder / name, operation, folder / "out", std::stop_token());
    }
};

TEST_F(ClipboardDropTransformDispatchTest, EachOperationTakesItsRow)
{
    struct Row {
        std::string source;
        Operation operation;
        std::vector<std::string> calls;
    };
    const std::vector<Row> rows = {
        {"a.png", Operation::convert(Target::jpeg), {"convertImage jpeg"}},
        {"a.webp", Operation::convert(Target::png), {"convertImage png"}},
        {"anim.GIF", Operation::convert(Target::mp4), {"convertGIFToMP4"}},
        {"clip.mov", Operation::convert(Target::mp4), {"exportVideo mp4"}},
        {"clip.mkv", Operation::convert(Target::mp4), {"exportVideo mp4"}},
        {"clip.mkv", Operation::convert(Target::m4a), {"exportVideo m4a"}},
        {"clip.mp4", Operation::convert(Target::gif), {"convertVideoToGIF"}},
        // Pairings the popup never offers go to the target's engine for any file.
        {"clip.mp4", Operation::convert(Target::mp4), {"exportVideo mp4"}},
        {"anim.gif", Operation::convert(Target::png), {"convertImage png"}},
        {"notes.txt", Operation::convert(Target::gif), {"convertVideoToGIF"}},
        {"photo.PNG", Operation::compress(Strength::strong), {"compressImage strong"}},
        {"scan.pdf", Operation::compress(Strength::light), {"compressPDF"}},
        {"anim.gif", Operation::compress(Strength::standard), {"compressGIF"}},
        {"clip.m4v", Operation::compress(Strength::standard), {"transcodeVideo 1.00 0.62"}},
        {"a.png", Operation::resize(0.5), {"resizeImageFile 0.50"}},
        {"clip.mov", Operation::resize(0.05), {"transcodeVideo 0.10 0.86"}},
        {"clip.mov", Operation::resize(1.0), {"transcodeVideo 0.95 0.86"}},
    };
    // Movie compression starts at scale 1.00 and rate 0.62. A movie resize asks for rate 0.86, and
    // a scale of 0.05 reaches the engine as 0.10 while 1.0 reaches it as 0.95.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.source + " " + row.operation.progressTitle());
        EXPECT_TRUE(process(row.source, row.operation));
        EXPECT_EQ(calls, row.calls);
        // Every engine writes 10 bytes against a 100-byte source, so keep-original never fires and
        // the output is always the engine's.
        EXPECT_EQ(readFile(folder / "out"), std::string(10, 'o'));
    }
}

// The service looks each file's row up once and hands it on: an engine reads
// the source's and the output's formats from the files it is given.
TEST_F(ClipboardDropTransformDispatchTest, EnginesAreHandedTheRowsOfTheSourceAndTheOutput)
{
    std::vector<std::string> seen;
    // Records each step with the extension of the row handed over for the source and for the
    // output, with - for none. It then writes one byte so the step yields an output.
    const auto note = [&seen](const std::string& step, const ShelfFile& source, const ShelfFile& output) {
        const auto row = [](const ShelfFile& file) { return file.format ? std::string(file.format->extension) : "-"; };
        seen.push_back(step + " " + row(source) + ">" + row(output));
        writeFile(output.path, "o");
        return Service::Result{};
    };
    Service::Engines engines;
    engines.converters[ShelfConvertEngine::stillImage] = [&](const ShelfFile& source, Target, const ShelfFile& output,
                                                             std::stop_token) {
        return note("convert", source, output);
    };
    engines.resizers[ShelfResizeEngine::stillImage] = [&](const ShelfFile& source, double, const ShelfFile& output,
                                                          std::stop_token) { return note("resize", source, output); };
    engines.transcodeVideo = [&](const ShelfFile& source, const ShelfFile& output, double, double, std::stop_token) {
        return note("transcode", source, output);
    };
    // The palette check gets the source's row. The trace shows it is asked only after the PNG
    // resize.
    engines.shouldPreservePNGPaletteCompression = [&](const ShelfFile& source) {
        seen.push_back("palette " + std::string(source.format ? source.format->extension : "-"));
        return false;
    };
    writeFile(folder / "a.PNG", std::string(100, 's'));
    writeFile(folder / "clip.m4v", std::string(100, 's'));
    const Service service(engines);
    // a.PNG is handed the png row, so lookup lower-cases the name's extension. Each output's row
    // comes from its own name: webp for a.webp, png for a-small.png.
    ASSERT_TRUE(service.process(folder / "a.PNG", Operation::convert(Target::webP), folder / "a.webp", {}));
    ASSERT_TRUE(service.process(folder / "a.PNG", Operation::resize(0.5), folder / "a-small.png", {}));
    // Movie compression hands the transcoder the m4v row for both ends.
    ASSERT_TRUE(service.process(folder / "clip.m4v", Operation::compress(Strength::light), folder / "c.m4v", {}));
    EXPECT_EQ(seen,
              (std::vector<std::string>{"convert png>webp", "resize png>png", "palette png", "transcode m4v>m4v"}));
}

TEST_F(ClipboardDropTransformDispatchTest, WhatNoRowTakesFailsAndWritesNothing)
{
    struct Row {
        std::string source;
        Operation operation;
    };
    // Text has no compressor, mkv is never re-encoded under its own name, and webm and avi have no
    // resizer.
    for (const Row& row : {Row{"notes.txt", Operation::compress(Strength::standard)},
                           Row{"clip.mkv", Operation::compress(Strength::standard)},
                           Row{"clip.webm", Operation::resize(0.5)}, Row{"clip.avi", Operation::resize(0.5)}}) {
        SCOPED_TRACE(row.source);
        const auto result = process(row.source, row.operation);
        ASSERT_FALSE(result);
        // The failure is decided before any engine runs, so there is neither a call nor an output.
        EXPECT_EQ(result.error(), Error::unsupportedOperation());
        EXPECT_EQ(result.error().description(), "このファイル形式は処理できません。");
        EXPECT_TRUE(calls.empty());
        EXPECT_FALSE(fs::exists(folder / "out"));
    }
}

TEST_F(ClipboardDropTransformDispatchTest, CompressionKeepsTheOriginalWhenItDoesNotPay)
{
    // One byte smaller stays; the same size is replaced by the source.
    outputSizes = {99};
    ASSERT_TRUE(process("a.png", Operation::compress(Strength::standard)));
    EXPECT_EQ(fs::file_size(folder / "out"), 99u);
    outputSizes = {100};
    ASSERT_TRUE(process("a.png", Operation::compress(Strength::standard)));
    EXPECT_EQ(readFile(folder / "out"), std::string(100, 's'));
    // WebP must also save five per cent.
    outputSizes = {95};
    // 95 is not below 100 × 0.95, so the source replaces it; 94 is below and stays.
    ASSERT_TRUE(process("a.webp", Operation::compress(Strength::standard)));
    EXPECT_EQ(readFile(folder / "out"), std::string(100, 's'));
    outputSizes = {94};
    ASSERT_TRUE(process("a.webp", Operation::compress(Strength::standard)));
    EXPECT_EQ(fs::file_size(folder / "out"), 94u);

    // A movie tries 0.62, then 0.42; both not smaller end as a copy of the source.
    outputSizes = {150, 100};
    ASSERT_TRUE(process("clip.mov", Operation::compress(Strength::light)));
    EXPECT_EQ(calls, (std::vector<std::string>{"transcodeVideo 1.00 0.62", "transcodeVideo 1.00 0.42"}));
    EXPECT_EQ(readFile(folder / "out"), std::string(100, 's'));
    // 60 is smaller at once, so no second rate is tried.
    outputSizes = {60};
    ASSERT_TRUE(process("clip.mov", Operation::compress(Strength::light)));
    EXPECT_EQ(calls, (std::vector<std::string>{"transcodeVideo 1.00 0.62"}));

    // A movie resize whose two attempts are larger ends with the second result.
    outputSizes = {300, 200};
    ASSERT_TRUE(process("clip.mp4", Operation::resize(0.5)));
    EXPECT_EQ(calls, (std::vector<std::string>{"transcodeVideo 0.50 0.86", "transcodeVideo 0.50 0.55"}));
    EXPECT_EQ(fs::file_size(folder / "out"), 200u);
}

TEST_F(ClipboardDropTransformDispatchTest, EngineFailuresReachTheCallerUnchanged)
{
    Service::Engines failing = engines();
    auto& compressGIF = failing.compressors[ShelfCompressEngine::gif];
    // This engine writes a partial output before failing with exit code 1.
    compressGIF = [this](const Service::Path&, const Service::Path& out, Strength, std::stop_token) {
        writeFile(out, "partial");
        return Service::Result(std::unexpected(Error::processFailed(1)));
    };
    writeFile(folder / "anim.gif", std::string(100, 's'));
    const auto result = Service(failing).process(folder / "anim.gif", Operation::compress(Strength::strong),
                                                 folder / "out", std::stop_token());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Error::processFailed(1));
    EXPECT_FALSE(fs::exists(folder / "out")) << "neither the engine's part nor a keep-original copy";

    // The indexed-PNG step runs after a PNG resize only for a palette source.
    paletteSource = true;
    ASSERT_TRUE(process("a.png", Operation::resize(0.5)));
    EXPECT_EQ(calls, (std::vector<std::string>{"resizeImageFile 0.50", "optimizeResizedPNG"}));

    // Without its quantiser the palette step is left out and the resized
    // file kept; any other failure of it is the resize's.
    calls.clear();
    // A missing pngquant is not an error: the palette step is skipped and the 10-byte resize
    // output stays.
    paletteOptimization = std::unexpected(Error::externalImageToolUnavailable("pngquant"));
    ASSERT_TRUE(process("b.png", Operation::resize(0.5)));
    EXPECT_EQ(readFile(folder / "out"), std::string(10, 'o')) << "the resized file as it was written";
    // Any other palette failure fails the whole resize with the palette step's error.
    paletteOptimization = std::unexpected(Error::processFailed(1));
    const auto failed = process("c.png", Operation::resize(0.5));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), Error::processFailed(1));
}

TEST_F(ClipboardDropTransformDispatchTest, RowsWithoutTheirEngineAndGoneEntriesWriteNothing)
{
    // Every row here names an engine the empty Engines lacks. Each operation fails as unsupported
    // and writes nothing, though the catalogue still offers it.
    const Service unbuilt{Service::Engines{}};
    writeFile(folder / "a.png", std::string(100, 's'));
    writeFile(folder / "clip.mov", std::string(100, 's'));
    for (const auto& [source, operation] :
         {std::pair{"a.png", Operation::convert(Target::webP)},
          std::pair{"a.png", Operation::compress(Strength::light)}, std::pair{"a.png", Operation::resize(0.5)},
          std::pair{"clip.mov", Operation::convert(Target::m4a)},
          std::pair{"clip.mov", Operation::compress(Strength::light)}}) {
        SCOPED_TRACE(source + (" " + operation.progressTitle()));
        const auto result = unbuilt.process(folder / source, operation, folder / "out", std::stop_token());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), Error::unsupportedOperation());
        EXPECT_FALSE(fs::exists(folder / "out"));
    }

    // An output whose folder is gone (its entry was deleted) is never written.
    ASSERT_TRUE(process("a.png", Operation::convert(Target::jpeg)));
    const auto gone = Service(engines()).process(folder / "a.png", Operation::convert(Target::jpeg),
                                                 home.root() / "deleted" / "a.jpg", std::stop_token());
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().code, Error::Code::platformFailure);
    // calls still holds only the first run's entry, so the second run failed before any engine
    // ran.
    EXPECT_EQ(calls, (std::vector<std::string>{"convertImage jpeg"})) << "no engine ran for the gone entry";
    EXPECT_FALSE(fs::exists(home.root() / "deleted"));
}

// Real engines that fail after writing part of their result: gifsicle on a
// GIF cut short, the movie writer on an MP4 whose media data is cut short.
// Nothing is left at the output.
TEST_F(ClipboardDropTransformFilesTest, AFailedTransformLeavesNothingAtItsOutput)
{
    // The fixture generators are given this folder to write into, so it is created first.
    fs::create_directories(folder);
    ASSERT_TRUE(TestSupport::generateHostileFixtures("gen_gifs.py", folder));
    ASSERT_TRUE(
        TestSupport::generateHostileFixtures("gen_videos.sh", folder, {folder.string(), "mp4_truncated_mdat.mp4"}));
    for (const auto& [source, operation] : {std::pair{"gif_truncated.gif", Operation::compress(Strength::standard)},
                                            std::pair{"mp4_truncated_mdat.mp4", Operation::convert(Target::mp4)}}) {
        SCOPED_TRACE(source);
        const fs::path output = folder / ("result-of-" + std::string(source));
        const auto result = Service::shared().process(folder / source, operation, output, std::stop_token());
        ASSERT_FALSE(result);
        EXPECT_FALSE(fs::exists(output));
    }
}

// The shared service's compress row for still images is the compression
// planner with this machine's encoders: a screenshot comes back as a palette PNG.
TEST_F(ClipboardDropTransformFilesTest, TheSharedServiceCompressesImagesWithThePlanner)
{
    const auto screenshot = Platform::ImageCodec::encodePNG(TestSupport::screenshotImage(640, 400));
    ASSERT_TRUE(screenshot);
    writeFile(folder / "screen.png", *screenshot);
    ASSERT_TRUE(Service::shared().process(folder / "screen.png", Operation::compress(Strength::standard),
                                          folder / "out.png", std::stop_token()));
    const std::string output = readFile(folder / "out.png");
    // A PNG's colour type byte sits at offset 25, after the 8-byte signature and the IHDR chunk's
    // length, type, width, height and bit depth. At least 26 bytes are needed to read it.
    ASSERT_GT(output.size(), 26u);
    EXPECT_LT(output.size(), screenshot->size());
    // Colour type 3 is indexed colour.
    EXPECT_EQ(output[25], 3) << "a palette";
}

// Names as long as a file name can be (250 bytes of Latin letters, 81
// Japanese characters) go through every still-image transform: no encoder's
// or writer's temporary name may push a step past the file system's limit.
TEST_F(ClipboardDropTransformFilesTest, LongNamesGoThroughEveryStillImageTransform)
{
    const auto screenshot = Platform::ImageCodec::encodePNG(TestSupport::screenshotImage(320, 200));
    const auto photo = Platform::ImageCodec::encodeJPEG(TestSupport::photoImage(320, 200), 98);
    ASSERT_TRUE(screenshot && photo);
    // 81 copies of a three-byte UTF-8 character make 243 bytes, or 247 with .png.
    std::string japanese;
    for (int i = 0; i < 81; ++i) {
        japanese += "\u3042";
    }
    // The shelf's own result name: the base cut so that "(1)" and the extension still fit.
    const auto resultName = [](std::string base, const std::string& extension) {
        // Leaves room for "(1)." and the extension within 255 bytes; for png that is 255 − 4 − 3 =
        // 248.
        std::size_t end = std::min(base.size(), 255 - std::string("(1).").size() - extension.size());
        // A cut that lands on a UTF-8 continuation byte (10xxxxxx) steps back to the start of that
        // character, so no character is split. These rows need no cut: 246 Latin bytes plus
        // (1).png make 253.
        while (end < base.size() && (static_cast<unsigned char>(base[end]) & 0xC0) == 0x80) {
            --end;
        }
        base.resize(end);
        return base + "(1)." + extension;
    };
    struct Row {
        std::string base;
        std::string extension;
        const std::string* bytes;
        Operation operation;
        std::string outputExtension;
    };
    // 246 Latin letters plus .png or .jpg make the 250-byte source name.
    const std::string latin(246, 'm');
    const std::vector<Row> rows{
        {latin, "png", &*screenshot, Operation::compress(Strength::standard), "png"},
        {japanese, "png", &*screenshot, Operation::compress(Strength::standard), "png"},
        {latin, "jpg", &*photo, Operation::compress(Strength::standard), "jpg"},
        {latin, "png", &*screenshot, Operation::convert(Target::jpeg), "jpg"},
        {japanese, "png", &*screenshot, Operation::convert(Target::webP), "webp"},
        {latin, "png", &*screenshot, Operation::resize(0.5), "png"},
        {japanese, "jpg", &*photo, Operation::resize(0.5), "jpg"},
    };
    for (const Row& row : rows) {
        // A fresh folder for each row, so the listing at the end sees only this row's files.
        const fs::path entry = folder / Text::makeUUID();
        fs::create_directories(entry);
        const fs::path source = entry / (row.base + "." + row.extension);
        const fs::path output = entry / resultName(row.base, row.outputExtension);
        // The two traces tell a failing row apart by its name length and its operation.
        SCOPED_TRACE(source.filename().string().size());
        SCOPED_TRACE(row.operation.progressTitle());
        // The result name itself must fit, so any failure below comes from the transform's own
        // steps.
        ASSERT_LE(output.filename().string().size(), 255u);
        writeFile(source, *row.bytes);
        const auto processed = Service::shared().process(source, row.operation, output, std::stop_token());
        ASSERT_TRUE(processed) << processed.error().description();
        const std::string result = readFile(output);
        const auto decoded = Platform::ImageCodec::decode(result);
        ASSERT_TRUE(decoded);
        // A copy of the source is what keep-original would leave, so this shows the transform's
        // own output was kept.
        EXPECT_FALSE(result == *row.bytes) << "an actual result, not a copy of the source";
        if (std::holds_alternative<Operation::Resize>(row.operation.value)) {
            // Half of the 320-pixel width.
            EXPECT_EQ(decoded->width, 160);
        } else {
            // Conversions and compressions must both come out smaller than these sources.
            EXPECT_LT(result.size(), row.bytes->size());
        }
        std::vector<std::string> left;
        for (const auto& item : fs::directory_iterator(entry)) {
            left.push_back(item.path().filename().string());
        }
        // Any temporary file left by an encoder or writer would show up as a third entry.
        EXPECT_EQ(left.size(), 2u) << "nothing but the source and the result";
    }
}

}  // namespace
