/*
 * Checks MemoStore, which keeps eight fixed memo tabs with an order, a selection and one editor
 * document per tab. It loads them from memo-tabs.json and writes them back through a delayed save
 * that a fake clock drives. Loading normalises the order and selection and gives the default
 * document to any tab whose document is not a doc. A file that breaks the format gives the whole
 * default state and is set aside once, before the first write replaces it. Saves wait 500 ms after
 * the last change, but come at most a second after the first held change; immediate updates and
 * saveNow write at once.
 */
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Core/Memo/MemoStore.h"
#include "FakeClock.h"
#include "PrivateXServer.h"
#include "TestFiles.h"
#include "TestHome.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Compared as parsed JSON, so the key order of the store's string form does not matter here.
const json defaultDocument = json::parse(R"({"type":"doc","content":[{"type":"paragraph"}]})");

// A doc with one paragraph that holds one text node.
json documentWithText(const std::string& text)
{
    return json{{"type", "doc"},
                {"content", json::array({json{{"type", "paragraph"},
                                              {"content", json::array({json{{"type", "text"}, {"text", text}}})}}})}};
}

// Tab ids in order, so orders compare as plain numbers.
std::vector<std::int64_t> ids(const std::vector<MemoTab>& tabs)
{
    std::vector<std::int64_t> result;
    for (const MemoTab& tab : tabs) {
        result.push_back(tab.id);
    }
    return result;
}

class MemoStoreTest : public TestSupport::TestHomeFixture {
protected:
    TestSupport::FakeClock clock;
    Platform::AppPaths paths = home.appPaths();
    // Where the store, given only the app paths, is expected to keep its file.
    fs::path file = home.dataHome() / "quorvelai" / "quorvelai" / "memo-tabs.json";
    std::unique_ptr<MemoStore> store_;

    // Built on first use, so a test can write the file before the store reads it.
    MemoStore& store()
    {
        if (!store_) {
            store_ = std::make_unique<MemoStore>(paths, clock);
        }
        return *store_;
    }
    // As at the next launch.
    MemoStore& restart()
    {
        // The old store is destroyed before the new one reads the file, as happens between
        // launches.
        store_.reset();
        return store();
    }

    void writeFile(const std::string& text) { TestSupport::writeFile(file, text); }
    std::string fileText() const { return TestSupport::readFile(file); }
    json fileJson() const { return json::parse(fileText()); }
    json document(MemoTab tab) { return json::parse(store().blocksJSONString(tab)); }
    // Set-aside copies sit beside the memo file, named memo-tabs.json.corrupt- followed by a
    // suffix.
    std::vector<fs::path> setAsideFiles() const
    {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(file.parent_path())) {
            if (entry.path().filename().string().starts_with("memo-tabs.json.corrupt-")) {
                found.push_back(entry.path());
            }
        }
        return found;
    }
};

TEST_F(MemoStoreTest, WithoutAFileEveryTabIsEmptyAndNothingIsWritten)
{
    // All eight fixed tabs in id order, with tab 0 selected.
    EXPECT_EQ(ids(store().tabs()), (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(store().selectedTab(), MemoTab{0});
    EXPECT_TRUE(store().textTabIDs().empty());
    for (const MemoTab& tab : MemoTab::fixedTabs()) {
        // The store's own string form has sorted keys, so content comes before type.
        EXPECT_EQ(store().blocksJSONString(tab), R"({"content":[{"type":"paragraph"}],"type":"doc"})");
    }
    EXPECT_EQ(MemoStore::defaultDocumentJSONString(), R"({"content":[{"type":"paragraph"}],"type":"doc"})");
    // Ten quiet seconds show that loading scheduled no save.
    clock.advance(10s);
    EXPECT_FALSE(fs::exists(file));
}

// The file is read with normalising and sanitising; a file that does not
// match the format gives the whole default state.
TEST_F(MemoStoreTest, LoadingNormalisesTheOrderAndSelectionAndSanitisesDocuments)
{
    // A paragraph on its own is not a doc, so tab 2 holding it gets the default document.
    const json paragraphOnly = json{{"type", "paragraph"}};
    struct Case {
        const char* name;
        json file;
        std::vector<std::int64_t> order;
        std::int64_t selected;
        // Tabs whose document is the given one (the others: default).
        std::map<std::int64_t, json> documents;
    };
    const json text = documentWithText("hello");
    // For the first case, order [3,3,9,1] keeps the first 3, drops the repeated 3 and the unknown
    // 9, and keeps 1. The missing tabs are then added in id order, giving 3,1,0,2,4,5,6,7. Member
    // names "01" and "+4" are read as tabs 1 and 4, while "x" and "" are skipped. selectedTabID
    // 2.0 counts as 2, but 3.5 rejects the whole file.
    const std::vector<Case> cases{
        {"duplicates and unknown ids",
         {{"selectedTabID", 1}, {"tabOrder", {3, 3, 9, 1}}, {"tabs", {{"3", {{"blocks", text}}}}}},
         {3, 1, 0, 2, 4, 5, 6, 7},
         1,
         {{3, text}}},
        {"empty order",
         {{"selectedTabID", 5}, {"tabOrder", json::array()}, {"tabs", json::object()}},
         {0, 1, 2, 3, 4, 5, 6, 7},
         5,
         {}},
        {"unknown selection selects the first of the order",
         {{"selectedTabID", 9}, {"tabOrder", {6, 2}}, {"tabs", json::object()}},
         {6, 2, 0, 1, 3, 4, 5, 7},
         6,
         {}},
        {"documents that are not docs",
         {{"selectedTabID", 0},
          {"tabOrder", {0, 1, 2, 3}},
          {"tabs",
           {{"0", {{"blocks", json::array({text})}}},
            {"1", {{"blocks", "text"}}},
            {"2", {{"blocks", paragraphOnly}}},
            {"3", {{"blocks", text}}}}}},
         {0, 1, 2, 3, 4, 5, 6, 7},
         0,
         {{3, text}}},
        {"member names: signs, leading zeros, letters, empty",
         {{"selectedTabID", 2.0},
          {"tabOrder", {2}},
          {"tabs",
           {{"01", {{"blocks", text}}},
            {"+4", {{"blocks", text}}},
            {"x", {{"blocks", text}}},
            {"", {{"blocks", text}}}}}},
         {2, 0, 1, 3, 4, 5, 6, 7},
         2,
         {{1, text}, {4, text}}},
        {"a tab entry without blocks discards the file",
         {{"selectedTabID", 3}, {"tabOrder", {3}}, {"tabs", {{"3", {{"blocks", text}}}, {"4", json::object()}}}},
         {0, 1, 2, 3, 4, 5, 6, 7},
         0,
         {}},
        {"a missing member discards the file",
         {{"selectedTabID", 3}, {"tabs", json::object()}},
         {0, 1, 2, 3, 4, 5, 6, 7},
         0,
         {}},
        {"a fractional id discards the file",
         {{"selectedTabID", 3.5}, {"tabOrder", {3}}, {"tabs", json::object()}},
         {0, 1, 2, 3, 4, 5, 6, 7},
         0,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(c.file.dump());
        // Each case restarts the store, so the case's file is read fresh.
        MemoStore& loaded = restart();
        EXPECT_EQ(ids(loaded.tabs()), c.order);
        EXPECT_EQ(loaded.selectedTab(), MemoTab{c.selected});
        std::set<std::int64_t> expectedText;
        for (const MemoTab& tab : MemoTab::fixedTabs()) {
            const auto found = c.documents.find(tab.id);
            // Tabs not listed in documents must hold the default, and only listed tabs count as
            // having text.
            EXPECT_EQ(document(tab), found != c.documents.end() ? found->second : defaultDocument) << "tab " << tab.id;
            if (found != c.documents.end()) {
                expectedText.insert(tab.id);
            }
        }
        EXPECT_EQ(loaded.textTabIDs(), expectedText);
    }
}

TEST_F(MemoStoreTest, TextCheckLooksAtTextAndContentMembersOnly)
{
    // Only text and content members are followed. A string counts when it has a non-blank
    // character, and U+3000 and U+00A0 count as blank. Numbers, booleans and null never count.
    const struct {
        const char* name;
        json value;
        bool hasText;
    } cases[]{
        {"spaces, line breaks and an ideographic space", documentWithText(" \n\t\u3000\u00a0 "), false},
        {"one letter deep under content",
         json::parse(R"({"type":"doc","content":[{"type":"bulletList","content":[{"type":"listItem",
           "content":[{"type":"paragraph","content":[{"type":"text","text":"x"}]}]}]}]})"),
         true},
        {"empty text, text under content", json::parse(R"({"text":"","content":[{"text":"あ"}]})"), true},
        {"text only under other members", json::parse(R"({"type":"doc","attrs":{"text":"hidden"},"marks":["a"]})"),
         false},
        {"a plain string", "memo", true},
        {"a blank string", "  \n", false},
        {"numbers and booleans", json::array({1, true, nullptr}), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MemoStore::documentContainsText(c.value), c.hasText) << c.name;
    }
}

TEST_F(MemoStoreTest, UpdatesAreSavedHalfASecondAfterTheLastOne)
{
    // Updates at 0 ms and 300 ms make the write due at 800 ms. At 799 ms nothing exists yet, and
    // at 800 ms the file holds the second text.
    store().updateBlocks(documentWithText("a").dump(), MemoTab{2}, false);
    clock.advance(300ms);
    store().updateBlocks(documentWithText("ab").dump(), MemoTab{2}, false);
    clock.advance(499ms);
    EXPECT_FALSE(fs::exists(file)) << "the first update's save was replaced by the second's";
    clock.advance(1ms);
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(fileJson()["tabs"]["2"]["blocks"], documentWithText("ab"));
    // Owner read and write only, with no group or other bits.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // An immediate save writes at once and drops the pending one.
    store().selectTab(MemoTab{4});
    // Changing the selection schedules a save too.
    EXPECT_TRUE(store().hasPendingSave());
    // The immediate update writes now, including the new selection, and cancels the scheduled
    // save.
    store().updateBlocks(documentWithText("now").dump(), MemoTab{5}, true);
    EXPECT_EQ(fileJson()["selectedTabID"], 4);
    EXPECT_EQ(fileJson()["tabs"]["5"]["blocks"], documentWithText("now"));
    // Removed so a late write by the cancelled save would recreate it and show up.
    fs::remove(file);
    clock.advance(2s);
    EXPECT_FALSE(fs::exists(file)) << "the dropped save wrote after all";
}

// Steady typing keeps restarting the quiet period; the write still comes at
// most a second after the first change it holds.
TEST_F(MemoStoreTest, WordsTypedEveryQuarterSecondAreOnDiskWithinASecond)
{
    const auto savedText = [&] {
        return fileJson()["tabs"]["1"]["blocks"]["content"][0]["content"][0]["text"].get<std::string>();
    };
    std::vector<std::pair<Platform::Clock::TimePoint, std::string>> typed;
    std::string text;
    // Thirty-two words 250 ms apart: each change restarts the 500 ms wait, so only the one-second
    // limit forces writes while typing goes on.
    for (int word = 0; word < 32; ++word) {
        text += "word" + std::to_string(word) + " ";
        store().updateBlocks(documentWithText(text).dump(), MemoTab{1}, false);
        typed.emplace_back(clock.now(), text);
        clock.advance(250ms);
        // Every text typed at least 1 s ago must already be on disk. Newer words may be included
        // too, hence starts_with.
        for (const auto& [at, expected] : typed) {
            if (clock.now() - at >= 1s) {
                ASSERT_TRUE(fs::exists(file)) << "nothing written " << (word + 1) * 250 << " ms into typing";
                EXPECT_TRUE(savedText().starts_with(expected)) << "at " << (word + 1) * 250 << " ms: " << savedText();
            }
        }
    }
    // The last words follow once the typing stops.
    clock.advance(500ms);
    // 500 ms after the last update, the full text has been written.
    EXPECT_EQ(savedText(), text);
    EXPECT_FALSE(store().hasPendingSave());
}

TEST_F(MemoStoreTest, UnchangedSelectionOrOrderSchedulesNothing)
{
    // Selecting the tab already selected and setting the current order are not changes.
    store().selectTab(MemoTab{0});
    store().updateTabOrder(store().tabs());
    EXPECT_FALSE(store().hasPendingSave());

    int orderChanges = 0;
    store().signalTabsChanged().connect([&] { ++orderChanges; });
    // Handled as at load: the repeated 7 and the unknown 12 are dropped and the missing tabs
    // added, giving 7,0,1,...,6.
    store().updateTabOrder({MemoTab{7}, MemoTab{7}, MemoTab{12}});
    EXPECT_EQ(ids(store().tabs()), (std::vector<std::int64_t>{7, 0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(store().selectedTab(), MemoTab{0});
    // The signal fires once for the one real change.
    EXPECT_EQ(orderChanges, 1);
    // The order change scheduled the usual 500 ms save.
    clock.advance(500ms);
    EXPECT_EQ(fileJson()["tabOrder"], json({7, 0, 1, 2, 3, 4, 5, 6}));
}

TEST_F(MemoStoreTest, UpdatesThatAreNotDocumentsAreIgnoredOrReplaced)
{
    store().updateBlocks(documentWithText("keep").dump(), MemoTab{1}, true);
    ASSERT_EQ(store().textTabIDs(), (std::set<std::int64_t>{1}));
    // Removed so any later write can be seen.
    fs::remove(file);

    // Unparsable text is ignored: the document is kept and nothing is scheduled.
    store().updateBlocks("{not json", MemoTab{1}, false);
    EXPECT_EQ(document(MemoTab{1}), documentWithText("keep"));
    EXPECT_FALSE(store().hasPendingSave());

    // Parsable JSON that is not a doc replaces the tab's document with the default, and that
    // change is saved.
    store().updateBlocks(R"([{"type":"paragraph"}])", MemoTab{1}, false);
    EXPECT_EQ(document(MemoTab{1}), defaultDocument);
    EXPECT_TRUE(store().textTabIDs().empty());
    EXPECT_TRUE(store().hasPendingSave());
}

// Sorted keys at every level, exactly the entries "0" to "7", and documents
// whose numbers read back as the same values.
TEST_F(MemoStoreTest, TheFileIsPrettySortedAndHoldsExactlyTheEightTabs)
{
    // Unknown tab entries "9" and "x" are dropped and not carried into the next write.
    writeFile(json{{"selectedTabID", 3},
                   {"tabOrder", {3, 1}},
                   {"tabs", {{"9", {{"blocks", documentWithText("gone")}}}, {"x", {{"blocks", 1}}}}}}
                  .dump());
    store();
    json rich = documentWithText("日本語 and Latin");
    // Keys out of order plus a large whole-valued double check both key sorting and the number
    // round trip.
    rich["attrs"] = {{"zeta", 1.25}, {"alpha", -3}, {"big", 12345678901234.0}};
    store().updateBlocks(rich.dump(), MemoTab{6}, true);

    const std::string text = fileText();
    EXPECT_NE(text.find('\n'), std::string::npos) << "pretty-printed";
    EXPECT_LT(text.find("\"selectedTabID\""), text.find("\"tabOrder\""));
    EXPECT_LT(text.find("\"tabOrder\""), text.find("\"tabs\""));
    EXPECT_LT(text.find("\"alpha\""), text.find("\"big\""));
    EXPECT_LT(text.find("\"big\""), text.find("\"zeta\""));
    const auto sixth = text.find("\"6\"");
    // Within tab 6's document, attrs sorts before content.
    EXPECT_LT(text.find("\"attrs\"", sixth), text.find("\"content\"", sixth));
    const json written = json::parse(text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : written["tabs"].items()) {
        keys.push_back(key);
        // Each tab entry holds blocks and nothing else.
        EXPECT_EQ(value.size(), 1u);
        EXPECT_TRUE(value.contains("blocks"));
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7"}));
    // The file's order [3,1] is written back in normalised, complete form.
    EXPECT_EQ(written["tabOrder"], json({3, 1, 0, 2, 4, 5, 6, 7}));
    EXPECT_EQ(written["selectedTabID"], 3);
    EXPECT_EQ(written["tabs"]["6"]["blocks"], rich);

    // The next launch reads all of it back.
    MemoStore& next = restart();
    EXPECT_EQ(ids(next.tabs()), (std::vector<std::int64_t>{3, 1, 0, 2, 4, 5, 6, 7}));
    EXPECT_EQ(next.selectedTab(), MemoTab{3});
    EXPECT_EQ(document(MemoTab{6}), rich);
    EXPECT_EQ(next.textTabIDs(), (std::set<std::int64_t>{6}));
}

TEST_F(MemoStoreTest, AnUnusableFileIsSetAsideBeforeTheFirstWrite)
{
    // JSON cut off mid-value, so the whole file is unusable and the defaults apply.
    const std::string damaged = R"({"selectedTabID": 2, "tabOrder": [2], "tabs": {"2": {"blocks": )";
    writeFile(damaged);
    store();
    EXPECT_EQ(store().selectedTab(), MemoTab{0});
    // Loading alone neither rewrites nor moves the file.
    clock.advance(5s);
    EXPECT_EQ(fileText(), damaged) << "loading alone changes nothing on disk";
    EXPECT_TRUE(setAsideFiles().empty());

    store().selectTab(MemoTab{5});
    // The first save after loading the bad file sets it aside, then writes the new state.
    clock.advance(500ms);
    const auto aside = setAsideFiles();
    ASSERT_EQ(aside.size(), 1u);
    std::ifstream in(aside.front(), std::ios::binary);
    std::ostringstream kept;
    kept << in.rdbuf();
    EXPECT_EQ(kept.str(), damaged);
    EXPECT_EQ(fileJson()["selectedTabID"], 5);

    // Only once: later writes replace the good file in place.
    store().selectTab(MemoTab{6});
    store().saveNow();
    // The second write finds a good file, so nothing more is set aside.
    EXPECT_EQ(setAsideFiles().size(), 1u);
    restart();
    EXPECT_EQ(store().selectedTab(), MemoTab{6});
}

std::string nestedArrays(std::size_t depth, const std::string& inside = "")
{
    // Wraps inside in depth brackets on each side; for example, nestedArrays(2, "x") gives
    // [["x"]].
    return std::string(depth, '[') + inside + std::string(depth, ']');
}

std::string fileWithTabZeroBlocks(const std::string& blocks)
{
    // Tab 3 selected and tab 7 holding text make an accepted file easy to tell from the defaults.
    return R"({"selectedTabID": 3, "tabOrder": [3, 0, 1, 2, 4, 5, 6, 7], "tabs": {"0": {"blocks": )" + blocks +
           R"(}, "7": {"blocks": {"type": "doc", "content": [{"type": "text", "text": "note"}]}}}})";
}

// Nesting within the reader's bounds loads; a file nested 100,000 levels deep
// is damaged: no crash at launch, and it goes aside at the first write.
TEST_F(MemoStoreTest, AFileNestedTooDeepIsSetAsideInsteadOfExhaustingTheStack)
{
    // Fifty levels is within bounds: the file loads, and tabs 0 and 7 count as text.
    writeFile(fileWithTabZeroBlocks(R"({"type": "doc", "content": )" + nestedArrays(50, R"("deep")") + "}"));
    EXPECT_EQ(restart().selectedTab(), MemoTab{3});
    EXPECT_EQ(store().textTabIDs(), (std::set<std::int64_t>{0, 7}));

    const std::string tooDeep =
        fileWithTabZeroBlocks(R"({"type": "doc", "content": )" + nestedArrays(100'000, R"("deep")") + "}");
    writeFile(tooDeep);
    // Too deep: the whole file falls back to the defaults, with tab 0 selected and no text.
    EXPECT_EQ(restart().selectedTab(), MemoTab{0});
    EXPECT_TRUE(store().textTabIDs().empty());
    EXPECT_EQ(store().blocksJSONString(MemoTab{0}), MemoStore::defaultDocumentJSONString());

    // The immediate save sets the deep file aside with its bytes unchanged, then writes the new
    // state.
    store().updateBlocks(documentWithText("after").dump(), MemoTab{2}, true);
    const auto aside = setAsideFiles();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(TestSupport::readFile(aside.front()), tooDeep);
    EXPECT_EQ(fileJson()["tabs"]["2"]["blocks"], documentWithText("after"));

    // The editor page's updates are read with the same bounds.
    store().updateBlocks(R"({"type": "doc", "content": )" + nestedArrays(100'000) + "}", MemoTab{2}, false);
    EXPECT_EQ(document(MemoTab{2}), documentWithText("after"));
    EXPECT_FALSE(store().hasPendingSave());
}

// A note the editor cannot show as it is (a shape the store does not know, or
// one the page reports) is in a set-aside copy of the memo file before the
// first write that could replace it.
TEST_F(MemoStoreTest, ANoteTheEditorCannotReadIsKeptAsideBeforeItIsReplaced)
{
    // Only tab 0's document has an unknown type. Tab 7 still loads, so just that one document is
    // replaced by the default.
    const std::string unknownType = fileWithTabZeroBlocks(R"({"type": "notadoc", "content": [{"type": "paragraph", )"
                                                          R"("content": [{"type": "text", "text": "my words"}]}]})");
    writeFile(unknownType);
    EXPECT_EQ(document(MemoTab{0}), defaultDocument);
    EXPECT_EQ(store().textTabIDs(), (std::set<std::int64_t>{7}));
    // The first write that replaces tab 0's unknown note sets the loaded file aside first.
    store().updateBlocks(documentWithText("typed over").dump(), MemoTab{0}, false);
    clock.advance(500ms);
    auto aside = setAsideFiles();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(TestSupport::readFile(aside.front()), unknownType);
    EXPECT_EQ(fileJson()["tabs"]["0"]["blocks"], documentWithText("typed over"));
    EXPECT_EQ(fileJson()["tabs"]["7"]["blocks"]["content"][0]["text"], "note");

    // Reported by the editor: set aside at the next write, once per document.
    store().keepUnreadableDocumentAside(MemoTab{7});
    // A second report before the next write adds no second copy.
    store().keepUnreadableDocumentAside(MemoTab{7});
    // The file as it stands holds tab 7's note, so this text is the copy expected aside.
    const std::string holdingNote = fileText();
    store().selectTab(MemoTab{6});
    clock.advance(500ms);
    aside = setAsideFiles();
    ASSERT_EQ(aside.size(), 2u);
    EXPECT_TRUE(
        std::ranges::any_of(aside, [&](const fs::path& kept) { return TestSupport::readFile(kept) == holdingNote; }));
    // The same document written back and reported again must not make another copy.
    store().updateBlocks(store().blocksJSONString(MemoTab{7}), MemoTab{7}, false);  // read back unchanged
    store().keepUnreadableDocumentAside(MemoTab{7});
    store().saveNow();
    EXPECT_EQ(setAsideFiles().size(), 2u) << "the same note was kept aside again";

    // A changed document reported as unreadable is a new note, so one more copy is made.
    store().updateBlocks(documentWithText("another").dump(), MemoTab{7}, true);
    store().keepUnreadableDocumentAside(MemoTab{7});
    store().saveNow();
    EXPECT_EQ(setAsideFiles().size(), 3u) << "a new note the editor cannot read";
}

// A pipe in place of the file: opening it for reading would wait for a
// writer that never comes, so the store runs in a child with a deadline.
TEST_F(MemoStoreTest, APipeInPlaceOfTheFileIsSetAsideWithoutWaiting)
{
    fs::create_directories(file.parent_path());
    // Mode 0600, at the memo file's own path, so the store meets the pipe where it expects its
    // file.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);

    // ended is empty if the child is still running after 10 s.
    const auto ended = TestSupport::runInChild(
        [&] {
            store().selectTab(MemoTab{3});
            store().saveNow();
            return 0;
        },
        10s);

    ASSERT_TRUE(ended) << "the store waited on the pipe";
    EXPECT_EQ(*ended, TestSupport::ProcessExit{0});
    EXPECT_EQ(fileJson()["selectedTabID"], 3);
    const auto aside = setAsideFiles();
    ASSERT_EQ(aside.size(), 1u);
    // The set-aside entry is the pipe itself, still a fifo; symlink_status checks the entry
    // without following it.
    EXPECT_EQ(fs::symlink_status(aside.front()).type(), fs::file_type::fifo);
}

TEST_F(MemoStoreTest, TemporaryFilesOfInterruptedSavesGoAtLaunch)
{
    // Named like the store's own temporary files for memo-tabs.json.
    const auto interrupted = file.parent_path() / ".memo-tabs.json.tmp-K2pQ9x";
    TestSupport::writeFile(interrupted, "an older note");
    // The same pattern for a different file name, which must be left alone.
    const auto notOurs = file.parent_path() / ".notes.json.tmp-K2pQ9x";
    TestSupport::writeFile(notOurs, "someone else's");

    // Creating the store is enough to run the clean-up.
    store();

    EXPECT_FALSE(fs::exists(interrupted));
    EXPECT_TRUE(fs::exists(notOurs));
}

TEST_F(MemoStoreTest, TabsAndTheirJsonForm)
{
    // The same rule as loading: the first of each repeat is kept, unknown ids are dropped, and the
    // missing tabs follow in id order.
    EXPECT_EQ(MemoStore::normalizedTabs({MemoTab{3}, MemoTab{3}, MemoTab{9}, MemoTab{1}}),
              (std::vector<MemoTab>{MemoTab{3}, MemoTab{1}, MemoTab{0}, MemoTab{2}, MemoTab{4}, MemoTab{5}, MemoTab{6},
                                    MemoTab{7}}));
    EXPECT_EQ(MemoTab{4}.toJson(), json({{"id", 4}}));
    EXPECT_EQ(MemoTab::fromJson(json({{"id", 4}})), MemoTab{4});
    // A string id is rejected, not converted.
    EXPECT_EQ(MemoTab::fromJson(json({{"id", "4"}})), std::nullopt);
    // The largest int64 is accepted; one more (as unsigned) and a fraction are both rejected.
    EXPECT_EQ(MemoTab::fromJsonNumber(json(9223372036854775807LL)), MemoTab{9223372036854775807LL});
    EXPECT_EQ(MemoTab::fromJsonNumber(json(9223372036854775808ULL)), std::nullopt);
    EXPECT_EQ(MemoTab::fromJsonNumber(json(2.5)), std::nullopt);
}

}  // namespace
