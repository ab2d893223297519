#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ClipboardTestDoubles.h"
#include "Core/Clipboard/ClipboardColorCode.h"
#include "Core/Clipboard/ClipboardPanelScrollResetCenter.h"
#include "Core/Clipboard/ClipboardPanelStore.h"
#include "Core/Support/Text.h"
#include "ImageFixtures.h"
#include "MainLoopSpin.h"
#include "TestFiles.h"
#include "TestHome.h"

namespace {

namespace fs = std::filesystem;

const std::string idA = "11111111-1111-4111-8111-111111111111";
const std::string idB = "22222222-2222-4222-8222-222222222222";
const std::string idC = "33333333-3333-4333-8333-333333333333";
const std::string idD = "44444444-4444-4444-8444-444444444444";

class ClipboardPanelStoreTest : public TestSupport::TestHomeFixture {
protected:
    const fs::path preferencesFile = home.configHome() / "quorvelai" / "quorvelai.conf";
    const fs::path caches = home.cacheHome() / "quorvelai";
    std::unique_ptr<Platform::Preferences> preferences = std::make_unique<Platform::Preferences>(preferencesFile);
    ClipboardTest::FakePasteboard pasteboard;
    ClipboardDropCacheService dropCache{caches};
    ClipboardDropTransformService transformService{ClipboardDropTransformService::Engines{}};
    // The thumbnails carried over to renamed files, as (from, to).
    std::vector<std::pair<fs::path, fs::path>> thumbnailTransfers;
    int snippetChanges = 0;

    ClipboardPanelStore& panel()
    {
        if (!store_) {
            store_ = std::make_unique<ClipboardPanelStore>(
                *preferences, pasteboard, dropCache, transformService,
                [this](const fs::path& from, const fs::path& to) { thumbnailTransfers.emplace_back(from, to); });
            store_->signalRegisteredItemsChanged().connect([this] { ++snippetChanges; });
        }
        return *store_;
    }
    // As at the next launch: preferences read again from their file, a new store.
    void restart()
    {
        store_.reset();
        preferences = std::make_unique<Platform::Preferences>(preferencesFile);
    }

    std::vector<std::string> texts()
    {
        std::vector<std::string> result;
        for (const auto& item : panel().registeredItems()) {
            result.push_back(item.text);
        }
        return result;
    }
    std::optional<std::string> stored() const { return preferences->getString(ClipboardPanelStore::registeredItemsKey); }
    std::vector<ClipboardRegisteredItem> storedItems() const
    {
        const auto text = stored();
        return text ? ClipboardRegisteredItem::decodeList(*text).value_or(std::vector<ClipboardRegisteredItem>{})
                    : std::vector<ClipboardRegisteredItem>{};
    }

private:
    std::unique_ptr<ClipboardPanelStore> store_;
};

TEST_F(ClipboardPanelStoreTest, SavingAddsAtTheTopOrEditsInPlace)
{
    panel().saveRegisteredItem(std::nullopt, "  first \n");
    panel().saveRegisteredItem(std::nullopt, "second");
    ASSERT_EQ(texts(), (std::vector<std::string>{"second", "first"}));
    const std::string second = panel().registeredItems()[0].id;
    const std::string first = panel().registeredItems()[1].id;
    EXPECT_EQ(first, Text::canonicalUUID(first).value_or("")) << "an upper-case UUID";
    EXPECT_NE(first, second);
    EXPECT_EQ(stored(), R"([{"id":")" + second + R"(","text":"second"},{"id":")" + first + R"(","text":"first"}])");

    panel().saveRegisteredItem(first, "\tchanged\u3000");
    EXPECT_EQ(panel().registeredItems(),
              (std::vector<ClipboardRegisteredItem>{{second, "second"}, {first, "changed"}}));
    EXPECT_EQ(storedItems(), panel().registeredItems());
    EXPECT_EQ(snippetChanges, 3);

    const auto storedBefore = stored();
    panel().saveRegisteredItem(std::nullopt, " \n\u3000\t");
    panel().saveRegisteredItem(first, "   ");
    EXPECT_EQ(texts(), (std::vector<std::string>{"second", "changed"})) << "blanks save nothing";
    EXPECT_EQ(stored(), storedBefore);
    EXPECT_EQ(snippetChanges, 3);

    const std::string unknown = Text::makeUUID();
    panel().saveRegisteredItem(unknown, "third");
    panel().deleteRegisteredItem(second);
    panel().saveRegisteredItem(second, "fourth");
    EXPECT_EQ(texts(), (std::vector<std::string>{"fourth", "third", "changed"}));
    const auto& items = panel().registeredItems();
    EXPECT_NE(items[0].id, second) << "a deleted id is not brought back";
    EXPECT_NE(items[1].id, unknown) << "an unknown id is not adopted";
    EXPECT_NE(items[0].id, items[1].id);
    EXPECT_EQ(storedItems(), items);
}

TEST_F(ClipboardPanelStoreTest, MovingPutsTheSnippetWhereTheOtherOneWas)
{
    const std::string abcd = ClipboardRegisteredItem::encodeList({{idA, "A"}, {idB, "B"}, {idC, "C"}, {idD, "D"}});
    const auto name = [](const std::string& id) -> std::string {
        return id == idA ? "A" : id == idB ? "B" : id == idC ? "C" : id == idD ? "D" : "an unknown id";
    };
    struct Row {
        std::string moved;
        std::string near;
        std::vector<std::string> expected;
    };
    const std::vector<Row> rows = {
        {idA, idC, {"B", "C", "A", "D"}},
        {idD, idB, {"A", "D", "B", "C"}},
        {idA, idB, {"B", "A", "C", "D"}},
        {idC, idA, {"C", "A", "B", "D"}},
        {idB, idB, {"A", "B", "C", "D"}},
        {idB, Text::makeUUID(), {"A", "B", "C", "D"}},
        {Text::makeUUID(), idB, {"A", "B", "C", "D"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(name(row.moved) + " near " + name(row.near));
        restart();
        preferences->setString(ClipboardPanelStore::registeredItemsKey, abcd);
        ASSERT_EQ(texts(), (std::vector<std::string>{"A", "B", "C", "D"}));
        snippetChanges = 0;

        panel().moveRegisteredItem(row.moved, row.near);

        EXPECT_EQ(texts(), row.expected);
        EXPECT_EQ(storedItems(), panel().registeredItems());
        if (row.expected == std::vector<std::string>{"A", "B", "C", "D"}) {
            EXPECT_EQ(stored(), abcd) << "nothing written";
            EXPECT_EQ(snippetChanges, 0);
        }
    }
}

TEST_F(ClipboardPanelStoreTest, AnUnreadableStoredListStartsEmptyAndIsReplacedAtTheNextSave)
{
    const std::vector<std::string> values = {
        "",
        "not json",
        R"({"id":")" + idA + R"(","text":"a"})",
        R"([{"id":"not-a-uuid","text":"a"}])",
        R"([{"id":")" + idA + R"("}])",
        R"([{"id":")" + idA + R"(","text":5}])",
        R"([{"id":")" + idA + R"(","text":"a"},1])",
        R"([{"id":")" + idA + R"(","text":"a","x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}]",
    };
    for (const auto& value : values) {
        SCOPED_TRACE(value);
        restart();
        preferences->setString(ClipboardPanelStore::registeredItemsKey, value);

        EXPECT_TRUE(panel().registeredItems().empty());
        panel().saveRegisteredItem(std::nullopt, "fresh");

        ASSERT_EQ(storedItems().size(), 1u);
        EXPECT_EQ(storedItems(), panel().registeredItems());
        EXPECT_EQ(storedItems().front().text, "fresh");
    }
}

TEST_F(ClipboardPanelStoreTest, SnippetsSurviveARestart)
{
    panel().saveRegisteredItem(std::nullopt, "住所: 東京都\n電話 03-1234-5678");
    panel().saveRegisteredItem(std::nullopt, "{\"quote\": \"a/b\\\\c\"}");
    const auto before = panel().registeredItems();

    restart();

    EXPECT_EQ(panel().registeredItems(), before);
}

TEST_F(ClipboardPanelStoreTest, CreatingTheStoreEmptiesTheDropShelfOnly)
{
    const fs::path shelf = caches / "ClipboardDropShelf";
    fs::create_directories(shelf / Text::makeUUID() / "nested");
    std::ofstream(shelf / "loose.txt") << "old drop";
    fs::create_directories(caches / "ClipboardHistoryImageDrag");
    std::ofstream(caches / "ClipboardHistoryImageDrag" / "keep.png") << "not the shelf's";

    panel();

    EXPECT_TRUE(fs::is_directory(shelf));
    EXPECT_TRUE(fs::is_empty(shelf));
    EXPECT_TRUE(fs::exists(caches / "ClipboardHistoryImageDrag" / "keep.png"));
    EXPECT_TRUE(panel().dropItems().empty());
}

TEST_F(ClipboardPanelStoreTest, CopyPutsTheSnippetTextOnTheClipboard)
{
    panel().saveRegisteredItem(std::nullopt, "  snippet text  ");
    const long before = pasteboard.changeCount();

    panel().copyRegisteredItemToPasteboard(panel().registeredItems().front());

    EXPECT_EQ(pasteboard.writtenTexts, std::vector<std::string>{"snippet text"});
    EXPECT_EQ(pasteboard.changeCount(), before + 1);
}

// --- drop shelf names and downloads --------------------------------------------

TEST(ClipboardPanelStoreNamingTest, UniqueDisplayNames)
{
    struct Row {
        std::string proposed;
        std::set<std::string> taken;  // keys, lower-cased
        std::string expected;
    };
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
    for (const auto& row : rows) {
        EXPECT_EQ(ClipboardPanelStore::uniqueDisplayFileName(row.proposed, row.taken), row.expected)
            << "\"" << row.proposed << "\"";
    }

    std::set<std::string> taken = {"a.png"};
    for (int k = 1; k <= 998; ++k) {
        taken.insert("a(" + std::to_string(k) + ").png");
    }
    EXPECT_EQ(ClipboardPanelStore::uniqueDisplayFileName("A(5).png", taken), "A(999).png");
    taken.insert("a(999).png");
    const std::string fallback = ClipboardPanelStore::uniqueDisplayFileName("A(5).png", taken);
    EXPECT_TRUE(std::regex_match(
        fallback, std::regex("A-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.png")))
        << fallback;
}

TEST(ClipboardPanelStoreNamingTest, OutputBaseNames)
{
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"photo.PNG", "photo"},       {"photo(1).png", "photo"}, {"shot(2)(10).png", "shot"},
        {"(3).png", "(3)"},           {"(1)(2)", "(1)(2)"},      {"archive.tar.gz", "archive.tar"},
        {"Makefile", "Makefile"},     {".png", ".png"},          {"", "file"},
        {"report (2).pdf", "report "}, {"a(b).txt", "a(b)"},
    };
    for (const auto& [name, base] : rows) {
        EXPECT_EQ(ClipboardPanelStore::normalizedOutputBaseName(name), base) << "\"" << name << "\"";
    }
}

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
        const auto reservation = dropCache.reserveDownloadedDropItem(suggestedName);
        TestSupport::writeFile(reservation.destinationURL, contents);
        return reservation.item;
    }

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

    EXPECT_EQ(panel().displayFileNameKeys(std::nullopt),
              (std::set<std::string>{"report.pdf", "report(1).pdf", "report(2).pdf"}));
    EXPECT_EQ(panel().displayFileNameKeys(second.id), (std::set<std::string>{"report.pdf", "report(2).pdf"}));
    EXPECT_EQ(panel().displayFileNameKeys(Text::makeUUID()).size(), 3u);
}

// "が" composed and decomposed: two names that look the same are one, and
// the later file is kept under a numbered variant.
TEST_F(ClipboardPanelStoreDropTest, NamesThatDifferOnlyInUnicodeCompositionAreOneName)
{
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

TEST_F(ClipboardPanelStoreDropTest, FilesOfOneEntryAvoidEachOthersNames)
{
    // Two files dropped together under one name: stored as a.png and a 2.png.
    ClipboardDropItem item = downloaded("a.png", "one");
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

    const auto message = panel().dropErrorMessage();
    EXPECT_FALSE(panel().addDownloadedDropItem(vanished));
    EXPECT_EQ(dropErrorChanges, 1) << "the same text again is no change";

    // A later success leaves the last error as it was.
    EXPECT_TRUE(panel().addDownloadedDropItem(downloaded("other.csv", "fine")));
    EXPECT_EQ(panel().dropErrorMessage(), message);
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"other.csv", "data.csv"}));
}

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

// ---------------------------------------------------------------------------

// A text and the colour bytes it reads as; none for no colour code.
struct ColorCodeCase {
    std::optional<std::string> text;
    std::optional<std::array<int, 3>> bytes;
};

void expectColorCodes(const std::vector<ColorCodeCase>& cases)
{
    for (const auto& row : cases) {
        const auto text = row.text ? std::optional<std::string_view>(*row.text) : std::nullopt;
        const auto colour = ClipboardColorCode::fromText(text);
        std::string name = row.text.value_or("<absent>");
        if (name.size() > 40) {
            name = name.substr(0, 40) + "… (" + std::to_string(name.size()) + " bytes)";
        }
        ASSERT_EQ(colour.has_value(), row.bytes.has_value()) << name;
        if (colour) {
            EXPECT_DOUBLE_EQ(colour->red, (*row.bytes)[0] / 255.0) << name;
            EXPECT_DOUBLE_EQ(colour->green, (*row.bytes)[1] / 255.0) << name;
            EXPECT_DOUBLE_EQ(colour->blue, (*row.bytes)[2] / 255.0) << name;
        }
    }
}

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

TEST_F(ClipboardPanelStoreDropTest, OnlyAReadyEntryOfOneFileIsRenamedOrTransformed)
{
    ClipboardDropItem several = downloaded("a.gif", "one");
    TestSupport::writeFile(several.cacheDirectoryURL / "b.gif", "two");
    several.files.push_back(
        ClipboardDropFile{Text::makeUUID(), "b.gif", several.cacheDirectoryURL / "b.gif", 3, std::nullopt});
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

    ASSERT_TRUE(panel().addDownloadedDropItem(downloaded("photo(1).png", "png")));
    EXPECT_EQ(panel().generatedFileName("photo(1).png", Operation::compress(ClipboardDropCompressionStrength::light)),
              "photo(2).png");

    EXPECT_EQ(ClipboardPanelStore::generatedImageAnnotationFileName("shot.png"), "shot-edited.png");
    EXPECT_EQ(ClipboardPanelStore::generatedImageAnnotationFileName("shot(2).jpg"), "shot-edited.png");
    EXPECT_EQ(ClipboardPanelStore::generatedImageAnnotationFileName(".png"), ".png-edited.png");
}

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
    EXPECT_EQ(added.files[0].pixelSize, (ClipboardDropPixelSize{6, 4}));

    // The next save of the same image; then one whose file never arrived,
    // named like the first while neither was on the shelf.
    const auto next = panel().reserveImageAnnotationOutput("shot.png");
    EXPECT_EQ(next.item.files.at(0).originalName, "shot-edited(1).png");
    const auto lost = dropCache.reserveProcessedDropItem("shot-edited.png", "画像を保存中");
    const auto published = panel().addCompletedImageAnnotationDropItem(lost.item);
    ASSERT_FALSE(published.has_value()) << "the renaming of a missing file fails";
    EXPECT_FALSE(published.error().empty()) << "the reason is handed to the editor";
    EXPECT_EQ(panel().dropItems().size(), 1u);
    EXPECT_FALSE(fs::exists(lost.item.cacheDirectoryURL)) << "its folder is deleted";
}

TEST(ClipboardColorCodeTest, ReadsHexAndRGBNotationsOnly)
{
    expectColorCodes({
        {"#1A2B3C", {{26, 43, 60}}},
        {"1a2b3c", {{26, 43, 60}}},
        {"  #1a2b3c\n", {{26, 43, 60}}},
        {"#abc", {{0xaa, 0xbb, 0xcc}}},
        {"bad", {{0xbb, 0xaa, 0xdd}}},
        {"123", {{17, 34, 51}}},
        {"decade", {{0xde, 0xca, 0xde}}},
        {"#000000", {{0, 0, 0}}},
        {"#FFFFFF", {{255, 255, 255}}},
        {"#abcd", std::nullopt},
        {"##abc", std::nullopt},
        {"#12345g", std::nullopt},
        {"# abc", std::nullopt},
        {"#", std::nullopt},
        {"#1a2b3c4", std::nullopt},
        {"rgb(255, 0, 0)", {{255, 0, 0}}},
        {"RGB( 255 ,0,0 )", {{255, 0, 0}}},
        {"Rgb (255,0,0)", {{255, 0, 0}}},
        {"rgb(001, 002, 003)", {{1, 2, 3}}},
        {"\trgb(26, 43, 60)\n", {{26, 43, 60}}},
        {"rgb(256, 0, 0)", std::nullopt},
        {"rgb(0255, 0, 0)", std::nullopt},
        {"rgba(1, 2, 3)", std::nullopt},
        {"rgb(1, 2)", std::nullopt},
        {"rgb(1, 2, 3, 4)", std::nullopt},
        {"rgb(1, 2, 3);", std::nullopt},
        {"rgb(-1, 2, 3)", std::nullopt},
        {"rgb(１, ２, ３)", std::nullopt},
        {"", std::nullopt},
        {" \n", std::nullopt},
        {std::nullopt, std::nullopt},
    });
}

// Spaces in the rgb() form are those of the colour picker's pattern: tab, line
// feed, form feed, carriage return and Unicode's separators (so "　" too).
// Anything longer than the limit is no colour code, however it is spaced, and
// a hostile text costs one bounded look.
TEST(ClipboardColorCodeTest, ScansTheRGBFormWithinALengthLimit)
{
    const std::size_t limit = ClipboardColorCode::maximumTextLength;
    // "rgb(" and "1,2,3)" are 10 bytes.
    const auto spaced = [](std::size_t spaces) { return "rgb(" + std::string(spaces, ' ') + "1,2,3)"; };
    expectColorCodes({
        {"rgb(0,0,0)", {{0, 0, 0}}},
        {"RgB\t(\n7\r,\f8 , 9\t)", {{7, 8, 9}}},
        {"rgb(\u30001,\u00a02,\u20283\u3000)", {{1, 2, 3}}},
        {"rgb( 255 , 255 , 255 )", {{255, 255, 255}}},
        {spaced(limit - 10), {{1, 2, 3}}},
        {spaced(limit - 9), std::nullopt},
        {spaced(40'000), std::nullopt},
        {std::string(limit, ' ') + "#abc", std::nullopt},
        {"rgb(" + std::string(100'000, '(') + ")", std::nullopt},
        {std::string(100'000, 'a'), std::nullopt},
        {"rgb(\v1,2,3)", std::nullopt},
        {"rgb(\u00851,2,3)", std::nullopt},
        {"rgb(\xff" "1,2,3)", std::nullopt},
        {"rgb(1,,2,3)", std::nullopt},
        {"rgb(1 2 3)", std::nullopt},
        {"rgb 1,2,3", std::nullopt},
        {"rgb(1,2,3", std::nullopt},
        {"rgb(1,2,3))", std::nullopt},
        {"xrgb(1,2,3)", std::nullopt},
        {"rg b(1,2,3)", std::nullopt},
        {"rgb(1.5,2,3)", std::nullopt},
        {"rgb(+1,2,3)", std::nullopt},
        {"rgb(,1,2,3)", std::nullopt},
        {"rgb(1,2,)", std::nullopt},
        {"rgb", std::nullopt},
        {"rgb(", std::nullopt},
    });
}

TEST(ClipboardPanelScrollResetCenterTest, EveryRequestIsANewToken)
{
    auto& center = ClipboardPanelScrollResetCenter::shared();
    int changes = 0;
    sigc::connection connection = center.signalResetTokenChanged().connect([&] { ++changes; });
    const std::string first = center.resetToken();

    center.requestReset();
    const std::string second = center.resetToken();
    center.requestReset();
    connection.disconnect();

    EXPECT_EQ(changes, 2);
    EXPECT_NE(second, first);
    EXPECT_NE(center.resetToken(), second);
    EXPECT_NE(center.resetToken(), first);
}

}  // namespace
