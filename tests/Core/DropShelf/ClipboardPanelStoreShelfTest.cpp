// The clipboard panel store's drop shelf: names unique on the shelf,
// downloads, renaming, deleting, transforms' names and saved annotations.
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ClipboardPanelStoreFixture.h"
#include "Core/Clipboard/ClipboardPanelStore.h"
#include "Core/Support/Text.h"
#include "ImageFixtures.h"
#include "TestFiles.h"

namespace {

namespace fs = std::filesystem;

using ClipboardTest::ClipboardPanelStoreTest;

// Each row checks the shelf's naming rules. The proposed name is trimmed and cut to its last path
// component, and it becomes "file" when nothing is left. When its lower-cased key is taken, the
// trailing "(n)" groups are stripped and numbers from 1 upward are tried before the last
// extension. For example, "a(1).png" with a(1) and a(2) taken gives the base "a", and then a(1)
// and a(2) are both taken, so the result is a(3).png.
TEST(ClipboardPanelStoreNamingTest, UniqueDisplayNames)
{
    // `taken` holds keys, not display names. This makes the comparison case-insensitive:
    // "Photo.PNG" against "photo.png" gives "Photo(1).PNG", keeping the proposal's own case in the
    // result.
    struct Row {
        std::string proposed;
        std::set<std::string> taken;  // keys, lower-cased
        std::string expected;
    };
    // Edge cases in the rows. "a(2)(3).png" loses every trailing group and so restarts at a(1). A
    // space before the group stays part of the base, as in "a (2).png". "a(x)" is no number and
    // gets "(1)" appended. A fullwidth digit group is stripped like an ASCII one. A name made only
    // of groups, such as "(3).png", keeps them. Only the last extension moves behind the number:
    // archive.tar(1).gz. A leading-dot name like ".env" counts as having no extension.
    const std::vector<Row> rows = {
        {"  report.pdf \n", {}, "report.pdf"},
        {"a/b.png", {}, "b.png"},
        {"dir/", {}, "dir"},
        {"", {}, "file"},
        {" \t\n", {}, "file"},
        {"/", {}, "file"},
        {"a.png", {"b.png"}, "a.png"},
        {"a.png", {"a.png"}, "a(1).png"},
        {"a.png", {"a.png", "a(1).png", "a(2).png"}, "a(3).png"},
        {"a(1).png", {"a(1).png"}, "a(2).png"},
        {"a(1).png", {"a(1).png", "a(2).png"}, "a(3).png"},
        {"a(2)(3).png", {"a(2)(3).png"}, "a(1).png"},
        {"a (1).png", {"a (1).png"}, "a (2).png"},
        {"a(x).png", {"a(x).png"}, "a(x)(1).png"},
        {"a(１).png", {"a(１).png"}, "a(1).png"},
        {"(3).png", {"(3).png"}, "(3)(1).png"},
        {"(1)(2)", {"(1)(2)"}, "(1)(2)(1)"},
        {"Photo.PNG", {"photo.png"}, "Photo(1).PNG"},
        {"Photo.PNG", {"photo.png", "photo(1).png"}, "Photo(2).PNG"},
        {"ÄRZTE.pdf", {"ärzte.pdf"}, "ÄRZTE(1).pdf"},
        {"notes", {"notes"}, "notes(1)"},
        {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar(1).gz"},
        {".env", {".env"}, ".env(1)"},
    };
    // The proposal is printed in quotes so that rows differing only in whitespace can be told
    // apart in a failure.
    for (const auto& row : rows) {
        EXPECT_EQ(ClipboardPanelStore::uniqueDisplayFileName(row.proposed, row.taken), row.expected)
            << "\"" << row.proposed << "\"";
    }

    // With a.png and a(1) through a(998) taken, "A(5).png" strips to "A" and the first free number
    // is 999. Once 999 is taken too, the numbers stop there. The name then becomes the base, a
    // hyphen and an upper-case hex UUID in 8-4-4-4-12 form, keeping ".png".
    std::set<std::string> taken = {"a.png"};
    for (int k = 1; k <= 998; ++k) {
        taken.insert("a(" + std::to_string(k) + ").png");
    }
    EXPECT_EQ(ClipboardPanelStore::uniqueDisplayFileName("A(5).png", taken), "A(999).png");
    taken.insert("a(999).png");
    const std::string fallback = ClipboardPanelStore::uniqueDisplayFileName("A(5).png", taken);
    EXPECT_TRUE(
        std::regex_match(fallback, std::regex("A-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.png")))
        << fallback;
}

// normalizedOutputBaseName drops the last extension and every trailing "(n)" group, so
// "shot(2)(10).png" becomes "shot". A name that would be left empty stays whole: "(3).png" keeps
// "(3)", ".png" stays ".png", and "" becomes "file". A trailing space before a group survives, as
// in "report ", and a non-numeric group like "a(b)" is kept.
TEST(ClipboardPanelStoreNamingTest, OutputBaseNames)
{
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"photo.PNG", "photo"}, {"photo(1).png", "photo"},         {"shot(2)(10).png", "shot"}, {"(3).png", "(3)"},
        {"(1)(2)", "(1)(2)"},   {"archive.tar.gz", "archive.tar"}, {"Makefile", "Makefile"},    {".png", ".png"},
        {"", "file"},           {"report (2).pdf", "report "},     {"a(b).txt", "a(b)"},
    };
    for (const auto& [name, base] : rows) {
        EXPECT_EQ(ClipboardPanelStore::normalizedOutputBaseName(name), base) << "\"" << name << "\"";
    }
}

// Counts every emission of the shelf's two change signals, so the tests can check that each add or
// delete announces itself once and that a failure or a no-op announces nothing.
class ClipboardPanelStoreDropTest : public ClipboardPanelStoreTest {
protected:
    int dropItemChanges = 0;
    int dropErrorChanges = 0;

    void SetUp() override
    {
        panel().signalDropItemsChanged().connect([this] { ++dropItemChanges; });
        panel().signalDropErrorMessageChanged().connect([this] { ++dropErrorChanges; });
    }

    // A finished download, as the chat browser hands it over.
    ClipboardDropItem downloaded(const std::string& suggestedName, const std::string& contents)
    {
        // The reservation gives both the entry and the path its file must be written to. Writing
        // the contents there makes the item's cachedURL a real file, as a finished download would.
        const auto reservation = dropCache.reserveDownloadedDropItem(suggestedName);
        TestSupport::writeFile(reservation.destinationURL, contents);
        return reservation.item;
    }

    // Flattens the display names of every file of every entry in shelf order, newest entry first.
    std::vector<std::string> shownNames()
    {
        std::vector<std::string> names;
        for (const auto& item : panel().dropItems()) {
            for (const auto& file : item.files) {
                names.push_back(file.originalName);
            }
        }
        return names;
    }
};

// Each add puts its entry at index 0. A clash is renamed as the entry goes on, keeping the entry's
// own case: "report.PDF" meets the key report.pdf and becomes report(1).PDF. Then "report.pdf"
// finds both report.pdf and report(1).pdf taken and becomes report(2).pdf. The first entry's free
// name is left untouched.
TEST_F(ClipboardPanelStoreDropTest, DownloadsGoOnTopWithNamesUniqueOnTheShelf)
{
    const ClipboardDropItem first = downloaded("Report.pdf", "first");
    EXPECT_TRUE(panel().addDownloadedDropItem(first));
    ASSERT_EQ(panel().dropItems().size(), 1u);
    EXPECT_EQ(panel().dropItems()[0], first) << "a free name is kept as it is";

    const ClipboardDropItem second = downloaded("report.PDF", "second");
    EXPECT_TRUE(panel().addDownloadedDropItem(second));
    const ClipboardDropItem third = downloaded("report.pdf", "third");
    EXPECT_TRUE(panel().addDownloadedDropItem(third));

    EXPECT_EQ(shownNames(), (std::vector<std::string>{"report(2).pdf", "report(1).PDF", "Report.pdf"}));
    ASSERT_EQ(panel().dropItems().size(), 3u);
    EXPECT_EQ(panel().dropItems()[0].id, third.id);
    EXPECT_EQ(panel().dropItems()[1].id, second.id);
    EXPECT_EQ(panel().dropItems()[2].id, first.id);
    // One item-change signal for each of the three adds, and no error signal because no add
    // failed.
    EXPECT_EQ(dropItemChanges, 3);
    EXPECT_EQ(dropErrorChanges, 0);
    EXPECT_EQ(panel().dropErrorMessage(), std::nullopt);

    // Renamed on disk as well, inside the entry's own folder.
    const ClipboardDropFile& renamed = panel().dropItems()[1].files[0];
    EXPECT_EQ(renamed.id, second.files[0].id);
    EXPECT_EQ(renamed.cachedURL, second.cacheDirectoryURL / "report(1).PDF");
    EXPECT_EQ(TestSupport::readFile(renamed.cachedURL), "second");
    EXPECT_FALSE(fs::exists(second.files[0].cachedURL));
    EXPECT_EQ(TestSupport::readFile(panel().dropItems()[0].files[0].cachedURL), "third");

    // displayFileNameKeys returns the lower-cased keys of every shelf file except those of the
    // given entry. Passing nullopt, or an id that is not on the shelf, leaves out nothing, which
    // is why an unknown id still yields all three keys.
    EXPECT_EQ(panel().displayFileNameKeys(std::nullopt),
              (std::set<std::string>{"report.pdf", "report(1).pdf", "report(2).pdf"}));
    EXPECT_EQ(panel().displayFileNameKeys(second.id), (std::set<std::string>{"report.pdf", "report(2).pdf"}));
    EXPECT_EQ(panel().displayFileNameKeys(Text::makeUUID()).size(), 3u);
}

// "が" composed and decomposed: two names that look the same are one, and
// the later file is kept under a numbered variant.
TEST_F(ClipboardPanelStoreDropTest, NamesThatDifferOnlyInUnicodeCompositionAreOneName)
{
    // The two spellings differ byte for byte but give one key, so the later one, which is put on
    // top, is numbered. It keeps its own decomposed form, with "(1)" before the extension.
    const std::string composed = "\u304C\u304E\u5199\u771F.png";                // がぎ写真.png
    const std::string decomposed = "\u304B\u3099\u304D\u3099\u5199\u771F.png";  // the same, か and ゛ apart
    const ClipboardDropItem first = downloaded(composed, "composed");
    const ClipboardDropItem second = downloaded(decomposed, "decomposed");
    EXPECT_TRUE(panel().addDownloadedDropItem(first));
    EXPECT_TRUE(panel().addDownloadedDropItem(second));

    EXPECT_EQ(shownNames(), (std::vector<std::string>{"\u304B\u3099\u304D\u3099\u5199\u771F(1).png", composed}));
    EXPECT_EQ(TestSupport::readFile(panel().dropItems()[0].files[0].cachedURL), "decomposed");
    EXPECT_EQ(TestSupport::readFile(panel().dropItems()[1].files[0].cachedURL), "composed");
}

// Both files of the entry are named "a.png", while the shelf already holds the key a(1).png. The
// first file keeps "a.png". The second must avoid both its sibling's name and the shelf's, so it
// becomes a(2).png, and its stored file "a 2.png" is moved to that name on disk.
TEST_F(ClipboardPanelStoreDropTest, FilesOfOneEntryAvoidEachOthersNames)
{
    // Two files dropped together under one name: stored as a.png and a 2.png.
    ClipboardDropItem item = downloaded("a.png", "one");
    // Three bytes, to match the byteCount of 3 given in the file record below, which the add must
    // carry over unchanged.
    std::ofstream(item.cacheDirectoryURL / "a 2.png") << "two";
    item.files.push_back(
        ClipboardDropFile{Text::makeUUID(), "a.png", item.cacheDirectoryURL / "a 2.png", 3, std::nullopt});
    EXPECT_TRUE(panel().addDownloadedDropItem(downloaded("A(1).png", "on the shelf")));

    EXPECT_TRUE(panel().addDownloadedDropItem(item));

    EXPECT_EQ(shownNames(), (std::vector<std::string>{"a.png", "a(2).png", "A(1).png"}));
    const auto& files = panel().dropItems()[0].files;
    EXPECT_EQ(files[1].id, item.files[1].id);
    EXPECT_EQ(files[1].byteCount, 3);
    EXPECT_EQ(TestSupport::readFile(item.cacheDirectoryURL / "a.png"), "one");
    EXPECT_EQ(TestSupport::readFile(item.cacheDirectoryURL / "a(2).png"), "two");
    EXPECT_FALSE(fs::exists(item.cacheDirectoryURL / "a 2.png"));
}

// The clashing "data.csv" has to be renamed on disk, and that move fails because the entry's
// folder is gone. The add then returns false, the shelf and its item signal are untouched, and the
// error carries the system's text for a missing file.
TEST_F(ClipboardPanelStoreDropTest, ADownloadThatCannotBeRenamedIsNotAdded)
{
    EXPECT_TRUE(panel().addDownloadedDropItem(downloaded("data.csv", "on the shelf")));
    const auto shelf = panel().dropItems();
    dropItemChanges = 0;

    // Its folder is gone before it could be added: the clashing name cannot be moved.
    const ClipboardDropItem vanished = downloaded("data.csv", "lost");
    fs::remove_all(vanished.cacheDirectoryURL);

    EXPECT_FALSE(panel().addDownloadedDropItem(vanished));
    EXPECT_EQ(panel().dropItems(), shelf);
    EXPECT_EQ(dropItemChanges, 0);
    ASSERT_TRUE(panel().dropErrorMessage().has_value());
    EXPECT_NE(panel().dropErrorMessage()->find(std::make_error_code(std::errc::no_such_file_or_directory).message()),
              std::string::npos)
        << *panel().dropErrorMessage();
    EXPECT_EQ(dropErrorChanges, 1);

    // Failing again with the same text sets the same message, and the error signal fires only when
    // the message changes.
    const auto message = panel().dropErrorMessage();
    EXPECT_FALSE(panel().addDownloadedDropItem(vanished));
    EXPECT_EQ(dropErrorChanges, 1) << "the same text again is no change";

    // A later success leaves the last error as it was.
    EXPECT_TRUE(panel().addDownloadedDropItem(downloaded("other.csv", "fine")));
    EXPECT_EQ(panel().dropErrorMessage(), message);
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"other.csv", "data.csv"}));
}

// removeDropItem deletes the entry's folder on disk but leaves the shelf's list as it was, and it
// keeps the shared ClipboardDropShelf folder under caches.
TEST_F(ClipboardPanelStoreDropTest, RemovingDeletesTheFolderButNotTheEntry)
{
    const ClipboardDropItem item = downloaded("photo.jpg", "bytes");
    ASSERT_TRUE(panel().addDownloadedDropItem(item));
    const auto shelf = panel().dropItems();

    panel().removeDropItem(item);

    EXPECT_FALSE(fs::exists(item.cacheDirectoryURL));
    EXPECT_EQ(panel().dropItems(), shelf);
    EXPECT_TRUE(fs::is_directory(caches / "ClipboardDropShelf"));
}

// Constructing another store over the same cache service must not delete a reservation whose file
// is still being written.
TEST_F(ClipboardPanelStoreDropTest, ASecondStoreOnTheSameServiceLeavesAReservationInPlace)
{
    const auto reservation = dropCache.reserveDownloadedDropItem("report.pdf");
    TestSupport::writeFile(reservation.destinationURL, "downloading");

    ClipboardPanelStore second(*preferences, pasteboard, dropCache, transformService);

    EXPECT_EQ(TestSupport::readFile(reservation.destinationURL), "downloading");
}

TEST_F(ClipboardPanelStoreDropTest, RenamingKeepsTheExtensionAndNamesUniqueOnTheShelf)
{
    ASSERT_TRUE(panel().addDownloadedDropItem(downloaded("b.png", "other")));
    const ClipboardDropItem item = downloaded("a.png", "picture");
    ASSERT_TRUE(panel().addDownloadedDropItem(item));
    const fs::path folder = item.cacheDirectoryURL;

    struct Row {
        std::string baseName;
        std::string expected;  // the display name and the name on disk afterwards
    };
    const std::vector<Row> rows = {
        {"  c  ", "c.png"},
        {"b.txt", "b.txt.png"},
        {"B", "B(1).png"},
        {"B", "B(1).png"},  // its own current name: nothing moves
        {" \n\t", "B(1).png"},
        {"", "B(1).png"},
        {"\x01", "B(1).png"},
        {"写真テスト\t_v2", "写真テスト_v2.png"},
        {"写真テスト_v2", "写真テスト_v2.png"},  // already its name: nothing moves
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("\"" + row.baseName + "\"");
        // The fixture records thumbnail transfers. A rename that moves the file must carry its
        // picture from the old path to the new one exactly once, and one that moves nothing must
        // transfer nothing.
        thumbnailTransfers.clear();
        const fs::path before = panel().dropItems()[0].files[0].cachedURL;
        panel().renameDropItem(item.id, row.baseName);
        const ClipboardDropFile& file = panel().dropItems()[0].files[0];
        EXPECT_EQ(file.originalName, row.expected);
        EXPECT_EQ(file.cachedURL, folder / row.expected);
        EXPECT_EQ(TestSupport::readFile(file.cachedURL), "picture");
        EXPECT_EQ(file.id, item.files[0].id);
        if (before != file.cachedURL) {
            EXPECT_EQ(thumbnailTransfers, (std::vector<std::pair<fs::path, fs::path>>{{before, file.cachedURL}}));
        } else {
            EXPECT_TRUE(thumbnailTransfers.empty());
        }
    }
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"写真テスト_v2.png", "b.png"}));
    EXPECT_EQ(panel().dropErrorMessage(), std::nullopt);

    // A move that fails leaves the entry as it was and says why.
    fs::remove(folder / "写真テスト_v2.png");
    const auto shelf = panel().dropItems();
    panel().renameDropItem(item.id, "d");
    EXPECT_EQ(panel().dropItems(), shelf);
    ASSERT_TRUE(panel().dropErrorMessage().has_value());
    EXPECT_NE(panel().dropErrorMessage()->find("写真テスト_v2.png"), std::string::npos) << *panel().dropErrorMessage();
}

// The entries are added as several, processing, single, so the shelf shows single, processing,
// several. Only the single ready file may be renamed or transformed. For a GIF that means
// conversion to MP4 only and compression, but no resizing.
TEST_F(ClipboardPanelStoreDropTest, OnlyAReadyEntryOfOneFileIsRenamedOrTransformed)
{
    ClipboardDropItem several = downloaded("a.gif", "one");
    TestSupport::writeFile(several.cacheDirectoryURL / "b.gif", "two");
    several.files.push_back(
        ClipboardDropFile{Text::makeUUID(), "b.gif", several.cacheDirectoryURL / "b.gif", 3, std::nullopt});
    // A reserved processed entry whose file was never written; it goes on the shelf as processing.
    ClipboardDropItem processing = dropCache.reserveProcessedDropItem("c.gif", "圧縮中").item;
    const ClipboardDropItem single = downloaded("anim.GIF", "gif");
    for (const auto& item : {several, processing, single}) {
        ASSERT_TRUE(panel().addDownloadedDropItem(item));
    }

    const auto& shelf = panel().dropItems();
    const ClipboardDropItem& shownSingle = shelf[0];
    EXPECT_EQ(panel().transformableFile(shownSingle), shownSingle.files[0]);
    EXPECT_TRUE(panel().canRenameDropItem(shownSingle));
    EXPECT_EQ(panel().conversionTargets(shownSingle),
              std::vector<ClipboardDropConversionTarget>{ClipboardDropConversionTarget::mp4});
    EXPECT_TRUE(panel().canCompressDropItem(shownSingle));
    EXPECT_FALSE(panel().canResizeDropItem(shownSingle)) << "GIF in any case";

    // For the processing entry and the two-file entry, every transform query is empty or false,
    // and renaming neither changes the shelf nor sets an error.
    for (const ClipboardDropItem* item : {&shelf[1], &shelf[2]}) {
        SCOPED_TRACE(item->files[0].originalName);
        EXPECT_EQ(panel().transformableFile(*item), std::nullopt);
        EXPECT_FALSE(panel().canRenameDropItem(*item));
        EXPECT_TRUE(panel().conversionTargets(*item).empty());
        EXPECT_FALSE(panel().canCompressDropItem(*item));
        EXPECT_FALSE(panel().canResizeDropItem(*item));
        const auto before = panel().dropItems();
        panel().renameDropItem(item->id, "renamed");
        EXPECT_EQ(panel().dropItems(), before);
    }
    EXPECT_EQ(panel().dropErrorMessage(), std::nullopt);

    // A resizable still image under any other name.
    ASSERT_TRUE(panel().addDownloadedDropItem(downloaded("scan.TIFF", "tiff")));
    EXPECT_TRUE(panel().canResizeDropItem(panel().dropItems()[0]));
    EXPECT_FALSE(panel().canCompressDropItem(panel().dropItems()[0]));
}

// deleteDropItem with an unknown id changes nothing and sends no signal. With a known id it
// removes that entry, deletes its folder and sends one signal, and the other entry's file stays
// readable.
TEST_F(ClipboardPanelStoreDropTest, DeletingTakesTheEntryOffAndItsFolderAway)
{
    const ClipboardDropItem kept = downloaded("kept.txt", "kept");
    const ClipboardDropItem deleted = downloaded("gone.txt", "gone");
    ASSERT_TRUE(panel().addDownloadedDropItem(kept));
    ASSERT_TRUE(panel().addDownloadedDropItem(deleted));
    dropItemChanges = 0;

    panel().deleteDropItem(Text::makeUUID());
    EXPECT_EQ(panel().dropItems().size(), 2u) << "an unknown id does nothing";
    EXPECT_EQ(dropItemChanges, 0);

    panel().deleteDropItem(deleted.id);
    EXPECT_EQ(panel().dropItems(), std::vector<ClipboardDropItem>{kept});
    EXPECT_FALSE(fs::exists(deleted.cacheDirectoryURL));
    EXPECT_EQ(TestSupport::readFile(kept.files[0].cachedURL), "kept");
    EXPECT_EQ(dropItemChanges, 1);
    EXPECT_EQ(panel().dropErrorMessage(), std::nullopt);
}

TEST_F(ClipboardPanelStoreDropTest, GeneratedNamesAreUniqueOverTheWholeShelf)
{
    using Operation = ClipboardDropTransformOperation;
    ASSERT_TRUE(panel().addDownloadedDropItem(downloaded("photo.PNG", "png")));
    ASSERT_TRUE(panel().addDownloadedDropItem(downloaded("a.png", "png")));

    struct Row {
        std::string source;
        Operation operation;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"photo.PNG", Operation::compress(ClipboardDropCompressionStrength::standard), "photo(1).png"},
        {"photo.png", Operation::convert(ClipboardDropConversionTarget::jpeg), "photo.jpg"},
        {"photo.PNG", Operation::resize(0.5), "photo(1).png"},
        {"a.png", Operation::compress(ClipboardDropCompressionStrength::light), "a(1).png"},
        {"a.png", Operation::convert(ClipboardDropConversionTarget::webP), "a.webp"},
        {"clip.mkv", Operation::convert(ClipboardDropConversionTarget::m4a), "clip.m4a"},
        {"Makefile", Operation::compress(ClipboardDropCompressionStrength::strong), "Makefile"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(panel().generatedFileName(row.source, row.operation), row.expected) << row.source;
    }

    // Once photo(1).png is on the shelf, compressing it strips to "photo" again. photo.png and
    // photo(1).png are both taken, so the result is photo(2).png.
    ASSERT_TRUE(panel().addDownloadedDropItem(downloaded("photo(1).png", "png")));
    EXPECT_EQ(panel().generatedFileName("photo(1).png", Operation::compress(ClipboardDropCompressionStrength::light)),
              "photo(2).png");

    // Annotation outputs always end in "-edited.png". The base is normalized first, so
    // "shot(2).jpg" gives shot-edited.png, and ".png" keeps itself as its base.
    EXPECT_EQ(ClipboardPanelStore::generatedImageAnnotationFileName("shot.png"), "shot-edited.png");
    EXPECT_EQ(ClipboardPanelStore::generatedImageAnnotationFileName("shot(2).jpg"), "shot-edited.png");
    EXPECT_EQ(ClipboardPanelStore::generatedImageAnnotationFileName(".png"), ".png-edited.png");
}

// A reserved annotation output is not on the shelf, yet its name is already made unique against
// it. It is marked converted and processing until added. Adding it clears both flags and reads the
// image's pixel size before the call returns.
TEST_F(ClipboardPanelStoreDropTest, ASavedAnnotationEntersTheShelfReadyAndMeasured)
{
    const auto reservation = panel().reserveImageAnnotationOutput("shot.png");
    EXPECT_TRUE(panel().dropItems().empty()) << "the reservation is not on the shelf";
    EXPECT_EQ(reservation.item.files.at(0).originalName, "shot-edited.png");
    EXPECT_EQ(reservation.item.processingTitle(), "画像を保存中");
    EXPECT_TRUE(reservation.item.isConverted);
    TestSupport::writeFile(reservation.destinationURL, TestSupport::pngOf(6, 4));

    EXPECT_TRUE(panel().addCompletedImageAnnotationDropItem(reservation.item).has_value());
    ASSERT_EQ(panel().dropItems().size(), 1u) << "on the shelf, measured, once the call returns";
    const ClipboardDropItem& added = panel().dropItems()[0];
    EXPECT_EQ(added.id, reservation.item.id);
    EXPECT_FALSE(added.isConverted);
    EXPECT_FALSE(added.isProcessing());
    EXPECT_EQ(added.files[0].originalName, "shot-edited.png");
    EXPECT_EQ(added.files[0].pixelSize, (Platform::PixelSize{6, 4}));

    // The next save of the same image; then one whose file never arrived,
    // named like the first while neither was on the shelf.
    const auto next = panel().reserveImageAnnotationOutput("shot.png");
    EXPECT_EQ(next.item.files.at(0).originalName, "shot-edited(1).png");
    // This reservation bypasses the panel, so it takes the plain name, which now clashes with the
    // shelf. Adding it needs a rename of a file that was never written. The add fails and returns
    // the reason as a non-empty string, the shelf keeps one entry, and the reserved folder is
    // deleted.
    const auto lost = dropCache.reserveProcessedDropItem("shot-edited.png", "画像を保存中");
    const auto published = panel().addCompletedImageAnnotationDropItem(lost.item);
    ASSERT_FALSE(published.has_value()) << "the renaming of a missing file fails";
    EXPECT_FALSE(published.error().empty()) << "the reason is handed to the editor";
    EXPECT_EQ(panel().dropItems().size(), 1u);
    EXPECT_FALSE(fs::exists(lost.item.cacheDirectoryURL)) << "its folder is deleted";
}

}  // namespace
