/*
 * Tests the clipboard drop shelf's cache on real files under the test home. They cover three
 * groups: ClipboardDropItem's derived values, equality and hashing; the static name helpers
 * normalizedDownloadFileName and uniqueDestinationURL; and the service's reserve, rename, remove,
 * wipe and measure operations. Each service is built over the caches folder and keeps one entry
 * folder per item, named by the item's id, inside caches/ClipboardDropShelf. The fixture's
 * measured helper checks that itemWithUpdatedFileMetadata answers later, from the main loop, on
 * the calling thread. The images are built in memory with exact sizes and markers, so every
 * expected dimension is known in advance.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>
#include <unordered_set>

#include <gtest/gtest.h>
#include <jpeglib.h>

#include "Core/DropShelf/ClipboardDropCacheService.h"
#include "Core/DropShelf/ClipboardDropItem.h"
#include "Core/Support/Text.h"
#include "ImageFixtures.h"
#include "MainLoopSpin.h"
#include "Platform/ImageCodec.h"
#include "TestFiles.h"
#include "TestHome.h"

namespace {

namespace fs = std::filesystem;
using TestSupport::pngOf;
using TestSupport::readFile;
using TestSupport::writeFile;

// Matches an uppercase canonical UUID and its trailing hyphen at the start of a name, which is the
// form of the fallback name tested below.
const std::regex uuidPrefix("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}-");

// An Exif block (big-endian TIFF) whose only tag is the orientation.
std::string exifWithOrientation(int orientation)
{
    const unsigned char bytes[] = {'E',  'x',
                                   'i',  'f',
                                   0,    0,  //
                                   'M',  'M',
                                   0,    42,
                                   0,    0,
                                   0,    8,  // TIFF header
                                   0,    1,  // one entry
                                   0x01, 0x12,
                                   0,    3,
                                   0,    0,
                                   0,    1,  // orientation, SHORT, 1
                                   0,    static_cast<unsigned char>(orientation),
                                   0,    0,  // value
                                   0,    0,
                                   0,    0};  // no next directory
    // The length comes from the array, so the zero bytes inside the payload stay in the string
    // rather than ending it.
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// A grey JPEG of width × height stored pixels; `markers` are written before
// the frame header as (marker, payload) pairs.
std::string jpegOf(int width, int height, const std::vector<std::pair<int, std::string>>& markers = {})
{
    // A uniform grey fills every pixel, so the test files differ only in their dimensions and
    // markers.
    const auto grey = TestSupport::rgbSamples(TestSupport::solidImage(width, height, {128, 128, 128}));
    return TestSupport::writeJPEG(
        {.width = width, .height = height, .samples = grey, .quality = 75, .markers = markers});
}

class ClipboardDropCacheServiceTest : public TestSupport::TestHomeFixture {
protected:
    // The service is given only caches. The tests expect it to put its entries in this subfolder.
    const fs::path caches = home.cacheHome() / "quorvelai";
    const fs::path root = caches / "ClipboardDropShelf";
    ClipboardDropCacheService service{caches};

    ClipboardDropItem measured(ClipboardDropItem item)
    {
        std::optional<ClipboardDropItem> result;
        std::thread::id completedOn;
        service.itemWithUpdatedFileMetadata(std::move(item), [&](ClipboardDropItem updated) {
            completedOn = std::this_thread::get_id();
            result = std::move(updated);
        });
        // The result must still be empty right after the call, which proves the completion does
        // not run synchronously.
        EXPECT_FALSE(result.has_value()) << "the completion comes later, from the main loop";
        EXPECT_TRUE(TestSupport::spinMainLoopUntil([&] { return result.has_value(); }));
        EXPECT_EQ(completedOn, std::this_thread::get_id());
        // If the spin times out, an empty item comes back, so the caller's later checks fail
        // rather than read a missing value.
        return result.value_or(ClipboardDropItem{});
    }
};

// ---------------------------------------------------------------------------

TEST(ClipboardDropItemTest, DerivedValues)
{
    // Both literals use U+00D7 between the numbers, with no spaces around it.
    EXPECT_EQ(formattedPixelSize(Platform::PixelSize{3024, 4032}), "3024\u00D74032");
    EXPECT_EQ(formattedPixelSize(Platform::PixelSize{1920, 1080}), "1920×1080");

    // The test program runs in the C locale: GLib's own English wording, in
    // decimal units, a no-break space before the unit.
    const std::vector<std::pair<std::optional<std::int64_t>, std::optional<std::string>>> sizes = {
        {std::nullopt, std::nullopt}, {0, "0 bytes"},          {1, "1 byte"}, {1500, "1.5\u00A0kB"},
        {3'200'000, "3.2\u00A0MB"},   {-1500, "-1.5\u00A0kB"},
    };
    for (const auto& [count, text] : sizes) {
        // An absent count gives no text. A count of 1 gets the singular "byte". 1500 gives "1.5
        // kB", using decimal units, and negative counts are formatted the same way.
        EXPECT_EQ((ClipboardDropFile{"F", "a", "/a", count, std::nullopt}.formattedByteCount()), text)
            << (count ? std::to_string(*count) : "none");
    }

    // The constructor arguments are id, files, cache folder, isConverted and processing state, in
    // that order.
    ClipboardDropItem ready{"A", {}, "/c/A", false, ClipboardDropItemProcessingState::ready()};
    ClipboardDropItem saving = ready;
    saving.processingState = ClipboardDropItemProcessingState::processing("画像を保存中");
    EXPECT_FALSE(ready.isProcessing());
    EXPECT_EQ(ready.processingTitle(), std::nullopt);
    EXPECT_TRUE(saving.isProcessing());
    // processingTitle holds a value only while the item is processing.
    EXPECT_EQ(saving.processingTitle(), "画像を保存中");

    ClipboardDropItem converted = ready;
    converted.isConverted = true;
    ClipboardDropItem otherTitle = saving;
    otherTitle.processingState = ClipboardDropItemProcessingState::processing("圧縮中");
    // Equality compares isConverted and the processing title as well, not just the id.
    EXPECT_NE(converted, ready);
    EXPECT_NE(otherTitle, saving);
    EXPECT_NE(saving, ready);

    // Equal entries hash alike; the entries here differ in one field each.
    const std::hash<ClipboardDropItem> hash;
    EXPECT_EQ(hash(ClipboardDropItem(saving)), hash(saving));
    const std::unordered_set<ClipboardDropItem> distinct = {ready, saving, converted, otherTitle};
    // The set's size depends on equality, so four elements prove that every pair of these items
    // compares unequal.
    EXPECT_EQ(distinct.size(), 4u);
    EXPECT_NE(std::hash<ClipboardDropFile>{}(ClipboardDropFile{"F", "a", "/a", 0, std::nullopt}),
              std::hash<ClipboardDropFile>{}(ClipboardDropFile{"F", "a", "/a", std::nullopt, std::nullopt}))
        << "an absent byte count is not a count of 0";
}

TEST(ClipboardDropCacheNamingTest, NormalisedDownloadNames)
{
    const std::string longBase(300, 'a');
    // 100 three-byte characters make 300 bytes, past the 255-byte limit.
    std::string longJapanese;
    for (int i = 0; i < 100; ++i) {
        longJapanese += "あ";  // three bytes each
    }
    struct Row {
        std::string suggested;
        std::string expected;
    };
    // Trimming also removes U+3000. Only the last path component is kept. Names that end up empty,
    // "." or ".." become "download". C0, DEL and C1 control characters are removed, while U+00A0
    // and U+00C2 stay. Long names keep their extension: 251 + ".txt" makes 255 bytes. For the
    // Japanese name, 255 − 5 leaves 250 bytes, cut back to 249 so no character is split. When the
    // "extension" is itself too long, the name is simply cut to its first 255 bytes.
    const std::vector<Row> rows = {
        {"report.pdf", "report.pdf"},
        {"  report.pdf \n", "report.pdf"},
        {"\u3000写真.png\t", "写真.png"},
        {"a/b/c.txt", "c.txt"},
        {"dir/", "dir"},
        {"../../etc/passwd", "passwd"},
        {"", "download"},
        {" \n\t ", "download"},
        {"/", "download"},
        {"//", "download"},
        {".", "download"},
        {"..", "download"},
        {"a/..", "download"},
        {"...", "..."},
        {".bashrc", ".bashrc"},
        {"写真テスト\t_v2.png", "写真テスト_v2.png"},
        {"line\nbreak.txt", "linebreak.txt"},
        {std::string("nul\0name.txt", 12), "nulname.txt"},
        {"del\x7F.txt", "del.txt"},
        {"\x1B[31mred.txt", "[31mred.txt"},
        {"c1\u0085\u009Fx.txt", "c1x.txt"},
        {"k\u00A0ept\u00C2.txt", "k\u00A0ept\u00C2.txt"},
        {"\t\x01.\x02", "download"},
        {"a/\tb", "b"},
        {longBase + ".txt", std::string(251, 'a') + ".txt"},
        {longBase, std::string(255, 'a')},
        {longJapanese + ".jpeg", longJapanese.substr(0, 249) + ".jpeg"},
        {longJapanese, longJapanese.substr(0, 255)},
        {"x." + longBase, ("x." + longBase).substr(0, 255)},
        // Bytes that start no character: shortening leaves nothing.
        {std::string(300, '\x8B'), "download"},
        // ... and a dot or two before them are left alone: no name for a file.
        {".." + std::string(300, '\x8B'), "download"},
        {"." + std::string(300, '\x8B'), "download"},
    };
    for (const auto& row : rows) {
        const std::string name = ClipboardDropCacheService::normalizedDownloadFileName(row.suggested);
        EXPECT_EQ(name, row.expected) << "suggested: \"" << row.suggested << "\"";
        EXPECT_LE(name.size(), 255u);
        // These two checks hold for every row: at most 255 bytes and valid UTF-8.
        EXPECT_TRUE(Text::isValidUTF8(name)) << row.suggested;
    }
}

TEST_F(ClipboardDropCacheServiceTest, UniqueDiskNamesNumberBeforeTheLastExtension)
{
    const fs::path folder = home.root() / "entry";
    struct Row {
        std::vector<std::string> taken;
        std::string name;
        std::string expected;
    };
    const std::string longName = std::string(251, 'b') + ".txt";
    // " N" goes before the last extension. Numbering starts at 2 and takes the first free number,
    // so with "report 3" taken the result is "report 2". A name with no extension, one that starts
    // with a dot, or one that ends in a bare dot gets " N" at its end. The long name drops two
    // characters so that 249 + " 2.txt" stays at 255 bytes.
    const std::vector<Row> rows = {
        {{}, "report.pdf", "report.pdf"},
        {{"other.pdf"}, "report.pdf", "report.pdf"},
        {{"report.pdf"}, "report.pdf", "report 2.pdf"},
        {{"report.pdf", "report 2.pdf"}, "report.pdf", "report 3.pdf"},
        {{"report.pdf", "report 3.pdf"}, "report.pdf", "report 2.pdf"},
        {{"Makefile"}, "Makefile", "Makefile 2"},
        {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar 2.gz"},
        {{".bashrc"}, ".bashrc", ".bashrc 2"},
        {{"a."}, "a.", "a. 2"},
        {{"写真.png"}, "写真.png", "写真 2.png"},
        {{longName}, longName, std::string(249, 'b') + " 2.txt"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from an empty folder, so files from earlier rows take no names.
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (const auto& taken : row.taken) {
            writeFile(folder / taken, "x");
        }
        EXPECT_EQ(ClipboardDropCacheService::uniqueDestinationURL(row.name, folder), folder / row.expected);
    }

    // A folder and a link that leads nowhere hold their names too.
    fs::remove_all(folder);
    fs::create_directories(folder / "shot.png");
    fs::create_symlink(home.root() / "nowhere", folder / "link.txt");
    EXPECT_EQ(ClipboardDropCacheService::uniqueDestinationURL("shot.png", folder), folder / "shot 2.png");
    // Names are checked without following links: a dangling symlink still takes its name, and so
    // does a folder.
    EXPECT_EQ(ClipboardDropCacheService::uniqueDestinationURL("link.txt", folder), folder / "link 2.txt");
}

TEST_F(ClipboardDropCacheServiceTest, AfterNineHundredNinetyNineTheNameGetsAUUID)
{
    const fs::path folder = home.root() / "entry";
    writeFile(folder / "report.pdf", "x");
    for (int n = 2; n <= 998; ++n) {
        writeFile(folder / ("report " + std::to_string(n) + ".pdf"), "x");
    }
    // The base name and 2 to 998 are taken, so 999 is the last number tried.
    EXPECT_EQ(ClipboardDropCacheService::uniqueDestinationURL("report.pdf", folder), folder / "report 999.pdf");

    writeFile(folder / "report 999.pdf", "x");
    const std::string fallback = ClipboardDropCacheService::uniqueDestinationURL("report.pdf", folder).filename();
    EXPECT_TRUE(std::regex_search(fallback, uuidPrefix)) << fallback;
    EXPECT_TRUE(fallback.ends_with("-report.pdf")) << fallback;
    // Once 999 is taken as well, the name becomes a 36-character UUID, a hyphen and the original
    // name.
    EXPECT_EQ(fallback.size(), 36 + std::string("-report.pdf").size());
}

TEST_F(ClipboardDropCacheServiceTest, AReservationIsANewEmptyEntryFolderWithOneNamedFile)
{
    // The whole caches tree is removed first, so the reservation has to create every folder
    // itself.
    fs::remove_all(caches);

    // The suggested name is normalised first: it is trimmed and cut to its last component, "Report
    // 2024.pdf".
    const auto first = service.reserveDownloadedDropItem("  ../outside/Report 2024.pdf\n");
    const auto second = service.reserveDownloadedDropItem("");

    const ClipboardDropItem& item = first.item;
    EXPECT_EQ(Text::canonicalUUID(item.id), item.id);
    EXPECT_EQ(item.cacheDirectoryURL, root / item.id);
    EXPECT_TRUE(fs::is_directory(item.cacheDirectoryURL));
    // Only the folder is created. The caller writes the file at destinationURL.
    EXPECT_TRUE(fs::is_empty(item.cacheDirectoryURL)) << "a reservation writes no file";
    EXPECT_FALSE(item.isConverted);
    EXPECT_FALSE(item.isProcessing());
    ASSERT_EQ(item.files.size(), 1u);
    const ClipboardDropFile& file = item.files[0];
    EXPECT_EQ(Text::canonicalUUID(file.id), file.id);
    EXPECT_NE(file.id, item.id);
    EXPECT_EQ(file.originalName, "Report 2024.pdf");
    EXPECT_EQ(file.cachedURL, item.cacheDirectoryURL / "Report 2024.pdf");
    EXPECT_EQ(first.destinationURL, file.cachedURL);
    // The byte count and pixel size stay unknown until the item is measured.
    EXPECT_EQ(file.byteCount, std::nullopt);
    EXPECT_EQ(file.pixelSize, std::nullopt);

    ASSERT_EQ(second.item.files.size(), 1u);
    EXPECT_EQ(second.item.files[0].originalName, "download");
    EXPECT_EQ(second.destinationURL, root / second.item.id / "download");
    EXPECT_NE(second.item.id, item.id);

    // A name that shortens to nothing is no clash: "download", not " 2".
    const auto third = service.reserveDownloadedDropItem(std::string(300, '\x8B'));
    EXPECT_EQ(third.destinationURL, root / third.item.id / "download");

    std::vector<fs::path> entries(fs::directory_iterator(root), fs::directory_iterator{});
    std::ranges::sort(entries);
    std::vector<fs::path> expected = {item.cacheDirectoryURL, second.item.cacheDirectoryURL,
                                      third.item.cacheDirectoryURL};
    std::ranges::sort(expected);
    // Only the three entry folders exist under root, so the "../outside" prefix created nothing
    // elsewhere.
    EXPECT_EQ(entries, expected) << "nothing outside the entry folders";
}

TEST_F(ClipboardDropCacheServiceTest, AReservationFailsWhenTheShelfFolderCannotBeMade)
{
    fs::create_directories(caches.parent_path());
    // A regular file at the caches path makes folder creation fail.
    writeFile(caches, "a file where the caches folder should be");

    try {
        (void)service.reserveDownloadedDropItem("report.pdf");
        ADD_FAILURE() << "no error";
    } catch (const fs::filesystem_error& error) {
        EXPECT_TRUE(error.code());
        const std::string text = error.what();
        // The thrown filesystem_error carries the OS error, and its message names the shelf
        // folder. The blocking file is left untouched.
        EXPECT_NE(text.find(error.code().message()), std::string::npos) << text;
        EXPECT_NE(text.find("ClipboardDropShelf"), std::string::npos) << text;
    }
    EXPECT_EQ(readFile(caches), "a file where the caches folder should be");
}

TEST_F(ClipboardDropCacheServiceTest, RenamingMovesTheFileInsideItsFolder)
{
    const auto reservation = service.reserveDownloadedDropItem("a.png");
    ClipboardDropItem item = reservation.item;
    const fs::path folder = item.cacheDirectoryURL;
    writeFile(reservation.destinationURL, "picture");
    writeFile(folder / "b.png", "another file");
    item.files[0].byteCount = 7;
    item.files[0].pixelSize = Platform::PixelSize{3, 4};
    const std::string fileID = item.files[0].id;

    struct Row {
        std::string newName;
        std::string expected;  // the file's disk name and display name afterwards
    };
    // The rows run in sequence, each renaming the previous result. They show a rename to the same
    // name, trimming, a clash that gives "b 2.png", stripped path parts, ".." becoming "download",
    // and a rename that changes only letter case.
    const std::vector<Row> rows = {
        {"a.png", "a.png"}, {" c.png ", "c.png"}, {"b.png", "b 2.png"}, {"../../escape.png", "escape.png"},
        {"..", "download"}, {"A.png", "A.png"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.newName);
        const ClipboardDropItem renamed = service.renamedDropItem(item, fileID, row.newName);

        ClipboardDropItem expected = item;
        expected.files[0].originalName = row.expected;
        expected.files[0].cachedURL = folder / row.expected;
        // Apart from the file's name and path, the item is unchanged, including the byte count 7
        // and the pixel size 3×4.
        EXPECT_EQ(renamed, expected);
        EXPECT_EQ(readFile(folder / row.expected), "picture");
        if (item.files[0].cachedURL != folder / row.expected) {
            // When the name changes, the old path must be gone, so the file was moved and not
            // copied.
            EXPECT_FALSE(fs::exists(item.files[0].cachedURL));
        }
        EXPECT_EQ(readFile(folder / "b.png"), "another file");
        item = renamed;
    }

    // A file id that is not in the item gives back the item unchanged and moves nothing.
    EXPECT_EQ(service.renamedDropItem(item, Text::makeUUID(), "z.png"), item) << "an unknown file";
    EXPECT_TRUE(fs::exists(item.files[0].cachedURL));
}

TEST_F(ClipboardDropCacheServiceTest, AFailedRenameThrowsAndChangesNothing)
{
    const auto reservation = service.reserveDownloadedDropItem("a.png");
    // The download never arrived: there is no file to move.
    try {
        (void)service.renamedDropItem(reservation.item, reservation.item.files[0].id, "b.png");
        ADD_FAILURE() << "no error";
    } catch (const fs::filesystem_error& error) {
        // With no file to move, the rename throws ENOENT, and the message includes the OS text.
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
        EXPECT_NE(std::string(error.what()).find(error.code().message()), std::string::npos) << error.what();
    }
    // The entry folder is still empty afterwards, so no partial file was left.
    EXPECT_TRUE(fs::is_empty(reservation.item.cacheDirectoryURL));
}

TEST_F(ClipboardDropCacheServiceTest, RemovingDeletesTheEntryFolderOnly)
{
    const auto kept = service.reserveDownloadedDropItem("kept.txt");
    const auto removed = service.reserveDownloadedDropItem("gone.txt");
    writeFile(kept.destinationURL, "kept");
    writeFile(removed.destinationURL, "gone");
    writeFile(removed.item.cacheDirectoryURL / "nested" / ".hidden", "gone too");

    service.removeDropItem(removed.item);
    service.removeDropItem(removed.item);  // already gone: nothing to report

    EXPECT_FALSE(fs::exists(removed.item.cacheDirectoryURL));
    EXPECT_EQ(readFile(kept.destinationURL), "kept");

    // An entry whose folder is not one of the shelf's is not the shelf's to delete.
    const fs::path foreign = home.root() / "Documents";
    writeFile(foreign / "thesis.txt", "precious");
    const fs::path foreignUUID = home.root() / Text::makeUUID();
    writeFile(foreignUUID / "thesis.txt", "precious");
    // None of these folders is an entry directly under root. They are: an outside folder, an
    // outside folder with a UUID name, root itself, root's parent, and a ".." path that leads back
    // to root. All of them must survive.
    for (const fs::path& folder : {foreign, foreignUUID, root, root / "..", root / kept.item.id / ".."}) {
        ClipboardDropItem stranger = kept.item;
        stranger.cacheDirectoryURL = folder;
        service.removeDropItem(stranger);
    }
    EXPECT_EQ(readFile(foreign / "thesis.txt"), "precious");
    EXPECT_EQ(readFile(foreignUUID / "thesis.txt"), "precious");
    EXPECT_EQ(readFile(kept.destinationURL), "kept");
}

TEST_F(ClipboardDropCacheServiceTest, MeasuringReadsSizesAndDisplayedPixelSizesAgain)
{
    const fs::path folder = root / Text::makeUUID();
    const std::string bigOutsideFile(1000, 'x');
    writeFile(home.root() / "outside.bin", bigOutsideFile);

    // Image headers past the first mebibyte: twenty large blocks before the frame header.
    std::vector<std::pair<int, std::string>> bulky;
    for (int i = 0; i < 20; ++i) {
        // Twenty blocks of 60000 bytes make 1,200,000 bytes of APP2 data, which puts the frame
        // header past 1,048,576 bytes.
        bulky.emplace_back(JPEG_APP0 + 2, std::string(60000, char('a' + i)));
    }

    struct Row {
        std::string name;
        std::optional<Platform::PixelSize> pixelSize;
        std::optional<std::int64_t> byteCount;  // the file's own size when absent here and the file exists
    };
    writeFile(folder / "upright.jpg", jpegOf(40, 30));
    writeFile(folder / "exif1.jpg", jpegOf(40, 30, {{JPEG_APP0 + 1, exifWithOrientation(1)}}));
    writeFile(folder / "exif3.jpg", jpegOf(40, 30, {{JPEG_APP0 + 1, exifWithOrientation(3)}}));
    writeFile(folder / "exif5.jpg", jpegOf(40, 30, {{JPEG_APP0 + 1, exifWithOrientation(5)}}));
    writeFile(folder / "exif6.jpg", jpegOf(40, 30, {{JPEG_APP0 + 1, exifWithOrientation(6)}}));
    writeFile(folder / "exif8.jpg", jpegOf(40, 30, {{JPEG_APP0 + 1, exifWithOrientation(8)}}));
    writeFile(folder / "bulky.jpg", jpegOf(64, 48, bulky));
    writeFile(folder / "shot.png", pngOf(50, 10));
    writeFile(folder / "no extension", pngOf(7, 9));
    writeFile(folder / "notes.txt", "twelve bytes");
    writeFile(folder / "zeros.bin", std::string(1536 * 1024, '\0'));
    writeFile(folder / "broken.png", pngOf(50, 10).substr(0, 12));
    writeFile(folder / "tree" / "a.bin", std::string(100, 'a'));
    writeFile(folder / "tree" / ".hidden", std::string(20, 'h'));
    writeFile(folder / "tree" / "sub" / "deeper" / "b.bin", std::string(7, 'b'));
    fs::create_directories(folder / "tree" / "empty");
    fs::create_symlink(home.root() / "outside.bin", folder / "tree" / "link.bin");
    fs::create_directory_symlink(home.root(), folder / "tree" / "sub" / "home-link");
    fs::create_directories(folder / "empty folder" / "nothing");
    // Exif orientations 5, 6 and 8 swap the stored 40×30 to 30×40, while 1 and 3 keep it. A
    // truncated PNG or a non-image gets no pixel size. A folder counts the regular files below it,
    // 100 + 20 + 7 = 127, and skips its two links. A missing file gets neither value.
    const std::vector<Row> rows = {
        {"upright.jpg", Platform::PixelSize{40, 30}, std::nullopt},
        {"exif1.jpg", Platform::PixelSize{40, 30}, std::nullopt},
        {"exif3.jpg", Platform::PixelSize{40, 30}, std::nullopt},
        {"exif5.jpg", Platform::PixelSize{30, 40}, std::nullopt},
        {"exif6.jpg", Platform::PixelSize{30, 40}, std::nullopt},
        {"exif8.jpg", Platform::PixelSize{30, 40}, std::nullopt},
        {"bulky.jpg", Platform::PixelSize{64, 48}, std::nullopt},
        {"shot.png", Platform::PixelSize{50, 10}, std::nullopt},
        {"no extension", Platform::PixelSize{7, 9}, std::nullopt},
        {"notes.txt", std::nullopt, 12},
        {"zeros.bin", std::nullopt, 1536 * 1024},
        {"broken.png", std::nullopt, 12},
        {"tree", std::nullopt, 127},
        {"empty folder", std::nullopt, 0},
        {"missing.png", std::nullopt, std::nullopt},
    };

    // isConverted and the processing state are set so the test can check below that measuring
    // passes them through unchanged.
    ClipboardDropItem item{Text::makeUUID(), {}, folder, true, ClipboardDropItemProcessingState::processing("圧縮中")};
    for (const auto& row : rows) {
        // Values from before are never kept: each is read anew.
        item.files.push_back(ClipboardDropFile{Text::makeUUID(), row.name + " (shown)", folder / row.name, 999,
                                               Platform::PixelSize{1, 1}});
    }

    const ClipboardDropItem updated = measured(item);

    ASSERT_EQ(updated.files.size(), rows.size());
    EXPECT_EQ(updated.id, item.id);
    EXPECT_EQ(updated.cacheDirectoryURL, item.cacheDirectoryURL);
    EXPECT_TRUE(updated.isConverted);
    EXPECT_EQ(updated.processingState, item.processingState);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        const ClipboardDropFile& file = updated.files[i];
        EXPECT_EQ(file.id, item.files[i].id);
        EXPECT_EQ(file.originalName, item.files[i].originalName);
        EXPECT_EQ(file.cachedURL, item.files[i].cachedURL);
        EXPECT_EQ(file.pixelSize, row.pixelSize);
        const bool isFile = fs::is_regular_file(file.cachedURL);
        // A row with no stated count expects the file's own size on disk. Folders and missing
        // files use the row's value.
        const auto expectedBytes =
            row.byteCount || !isFile ? row.byteCount : std::optional<std::int64_t>(fs::file_size(file.cachedURL));
        EXPECT_EQ(file.byteCount, expectedBytes);
    }
}

TEST_F(ClipboardDropCacheServiceTest, TheCacheIsEmptiedOncePerServiceBeforeItsFirstEntry)
{
    writeFile(root / Text::makeUUID() / "old.png", "from the last launch");
    // The first wipe empties root, removing the entry left from an earlier launch.
    service.prepareTemporaryCache();
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_TRUE(fs::is_empty(root));

    const auto reservation = service.reserveDownloadedDropItem("report.pdf");
    writeFile(reservation.destinationURL, "downloading");
    service.prepareTemporaryCache();
    // A second call on the same service removes nothing.
    EXPECT_EQ(readFile(reservation.destinationURL), "downloading") << "a second wipe removes nothing";

    // A service whose first entry comes before any wipe empties the cache
    // first, and its later wipe leaves that entry alone.
    ClipboardDropCacheService early{caches};
    const auto first = early.reserveDownloadedDropItem("early.txt");
    // This service reserved before any wipe, so the wipe ran first and the other service's entry
    // is gone.
    EXPECT_FALSE(fs::exists(reservation.item.cacheDirectoryURL));
    writeFile(first.destinationURL, "kept");
    early.prepareTemporaryCache();
    EXPECT_EQ(readFile(first.destinationURL), "kept");
}

TEST_F(ClipboardDropCacheServiceTest, ARootThatIsNotAnAbsolutePathIsNeverWiped)
{
    const fs::path workingFolder = fs::current_path();
    // The working folder changes so that "relative" resolves under the test home. It is restored
    // before the checks.
    fs::current_path(home.root());
    writeFile(home.root() / "relative" / "ClipboardDropShelf" / "keep.txt", "not ours to remove");

    ClipboardDropCacheService relative{"relative"};
    relative.prepareTemporaryCache();
    fs::current_path(workingFolder);

    // The relative root is left unwiped even though its folder exists there.
    EXPECT_EQ(readFile(home.root() / "relative" / "ClipboardDropShelf" / "keep.txt"), "not ours to remove");
}

TEST_F(ClipboardDropCacheServiceTest, AProcessedReservationIsAConvertedEntryBeingProduced)
{
    // The name is trimmed but keeps its parentheses, and the title becomes the entry's processing
    // title.
    const auto reservation = service.reserveProcessedDropItem(" photo(1).png ", "圧縮中");
    const ClipboardDropItem& item = reservation.item;
    EXPECT_EQ(item.cacheDirectoryURL, root / item.id);
    EXPECT_TRUE(fs::is_empty(item.cacheDirectoryURL));
    // A processed reservation is marked converted from the start, unlike a download reservation.
    EXPECT_TRUE(item.isConverted);
    EXPECT_EQ(item.processingTitle(), "圧縮中");
    ASSERT_EQ(item.files.size(), 1u);
    EXPECT_EQ(item.files[0].originalName, "photo(1).png");
    EXPECT_EQ(item.files[0].cachedURL, reservation.destinationURL);
    EXPECT_EQ(reservation.destinationURL, item.cacheDirectoryURL / "photo(1).png");
    EXPECT_EQ(item.files[0].byteCount, std::nullopt);
}

TEST_F(ClipboardDropCacheServiceTest, VideosAreMeasuredOnlyUnderAMovieNameAndWithoutAnImageSize)
{
    std::vector<std::string> asked;
    // The probe records each file it is asked about and always answers 16×32.
    ClipboardDropCacheService withVideo{caches, [&asked](const fs::path& file) {
                                            asked.push_back(file.filename().string());
                                            return std::optional(Platform::PixelSize{16, 32});
                                        }};
    const fs::path folder = root / Text::makeUUID();
    writeFile(folder / "clip.mp4", "a movie's bytes");
    writeFile(folder / "clip.MOV", "a movie's bytes");
    writeFile(folder / "clip.txt", "a movie's bytes under a text name");
    writeFile(folder / "song.m4a", "audio only");
    writeFile(folder / "shot.png", pngOf(5, 4));
    fs::create_directories(folder / "folder.mkv");
    ClipboardDropItem item{Text::makeUUID(), {}, folder, false, ClipboardDropItemProcessingState::ready()};
    for (const char* name : {"clip.mp4", "clip.MOV", "clip.txt", "song.m4a", "shot.png", "folder.mkv"}) {
        item.files.push_back(ClipboardDropFile{Text::makeUUID(), name, folder / name, std::nullopt, std::nullopt});
    }

    std::optional<ClipboardDropItem> result;
    withVideo.itemWithUpdatedFileMetadata(item, [&](ClipboardDropItem updated) { result = std::move(updated); });
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return result.has_value(); }));

    const std::vector<std::optional<Platform::PixelSize>> sizes = {Platform::PixelSize{16, 32},
                                                                   Platform::PixelSize{16, 32},
                                                                   std::nullopt,
                                                                   std::nullopt,
                                                                   Platform::PixelSize{5, 4},
                                                                   std::nullopt};
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(result->files[i].pixelSize, sizes[i]) << result->files[i].originalName;
    }
    // The probe is asked only about regular files with movie extensions, matched regardless of
    // case. It is not asked about the .txt holding movie bytes, the .m4a audio, the PNG (measured
    // as an image) or the folder named .mkv.
    EXPECT_EQ(asked, (std::vector<std::string>{"clip.mp4", "clip.MOV"}));
}

}  // namespace
