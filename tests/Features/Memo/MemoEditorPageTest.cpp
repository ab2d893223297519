// The real editor page (the bundle built into share/quorvelai/WebEditor)
// through the native bridge: documents in and out, typing with the real
// keyboard, and links.
#include <gtest/gtest.h>

#include "MemoTestSupport.h"
#include "Platform/AppPaths.h"

namespace {

using namespace MemoTest;
using TestSupport::spinMainLoopFor;
using TestSupport::spinMainLoopUntil;

class MemoEditorPageTest : public MemoFixture {
protected:
    MemoOverlayView& makeRealOverlay()
    {
        MemoOverlayView& made = makeOverlay(MemoWebEditorResourceHandler::defaultFolder(Platform::AppPaths::shared()));
        EXPECT_TRUE(spinMainLoopUntil([&] { return made.editor().coordinator().isEditorReady(); }, 30s))
            << "the page never reported ready (is the bundle built?)";
        return made;
    }
    std::string editorText()
    {
        return evaluate(page(), "document.querySelector('.ProseMirror').innerText")
            .value_or(json(""))
            .get<std::string>();
    }
    json pageDocument(int tab)
    {
        const auto text = evaluate(page(), "window.quorvelaiMemo.getTabBlocksJSON(" + std::to_string(tab) + ")");
        return text && text->is_string() ? json::parse(text->get<std::string>()) : json();
    }
    bool storeHasText(MemoTab tab, const std::string& text)
    {
        return store->blocksJSONString(tab).find(text) != std::string::npos;
    }
    // Other tests' windows may take the X focus: it is given back first.
    // xdotool reads the text in the locale's encoding; a machine may run the
    // tests without any locale set, so UTF-8 is asked for here.
    bool type(const std::string& text)
    {
        return focusWindow(*window) &&
               runOnDisplay({"env", "LC_ALL=C.UTF-8", "xdotool", "type", "--delay", "80", text});
    }
};

TEST_F(MemoEditorPageTest, TheDefaultDocumentAndStoredDocumentsGoInAndComeBackUnchanged)
{
    const json saved = json::parse(R"({"type":"doc","content":[
        {"type":"heading","attrs":{"level":2},"content":[{"type":"text","text":"見出し"}]},
        {"type":"bulletList","content":[{"type":"listItem","content":[
          {"type":"paragraph","content":[{"type":"text","text":"saved text"}]}]}]}]})");
    store->updateBlocks(saved.dump(), MemoTab{2}, false);
    store->selectTab(MemoTab{2});
    store->saveNow();
    makeRealOverlay();
    // Loaded while hidden: every tab's document is in the page.
    EXPECT_EQ(pageDocument(0), MemoStore::defaultDocument());
    EXPECT_EQ(pageDocument(2), saved);

    present(true);
    ASSERT_TRUE(spinMainLoopUntil([&] { return editorText().find("saved text") != std::string::npos; }, 20s));
    EXPECT_NE(editorText().find("見出し"), std::string::npos);
    EXPECT_EQ(pageDocument(2), saved);
    // Showing a tab is not an edit.
    spinMainLoopFor(500ms);
    EXPECT_FALSE(store->hasPendingSave());

    // The empty tab reads back as exactly the default document.
    store->selectTab(MemoTab{0});
    ASSERT_TRUE(spinMainLoopUntil([&] { return editorText().find("saved text") == std::string::npos; }, 20s));
    EXPECT_EQ(pageDocument(0), MemoStore::defaultDocument());
    EXPECT_EQ(json::parse(store->blocksJSONString(MemoTab{2})), saved) << "the read-back of tab 2 changed it";
}

// A stored document the editor cannot show as it is (a node or mark its
// schema does not know, an empty text node: written by another editor or a
// later version) is never replaced just because its tab was shown: it comes
// back unchanged until the user edits that tab, and its text is on screen.
TEST_F(MemoEditorPageTest, ADocumentTheEditorCannotShowIsKeptUntilItsTabIsEdited)
{
    const json unknownNode = json::parse(R"({"type":"doc","content":[
        {"type":"blockGroup","content":[{"type":"blockContainer","attrs":{"id":"1"},"content":[
          {"type":"paragraph","content":[{"type":"text","text":"keep me"}]}]}]}]})");
    const json emptyTextAndUnknownMark = json::parse(R"({"type":"doc","content":[
        {"type":"paragraph","content":[{"type":"text","text":""},
          {"type":"text","text":"also kept","marks":[{"type":"highlight"}]}]}]})");
    store->updateBlocks(unknownNode.dump(), MemoTab{2}, false);
    store->updateBlocks(emptyTextAndUnknownMark.dump(), MemoTab{3}, false);
    store->selectTab(MemoTab{2});
    store->saveNow();
    makeRealOverlay();
    present(true);
    ASSERT_TRUE(spinMainLoopUntil([&] { return editorText().find("keep me") != std::string::npos; }, 20s))
        << editorText();

    // Shown, left, hidden: nothing the user did changes the documents.
    store->selectTab(MemoTab{3});
    ASSERT_TRUE(spinMainLoopUntil([&] { return editorText().find("also kept") != std::string::npos; }, 20s))
        << editorText();
    present(false);
    spinMainLoopFor(500ms);
    EXPECT_EQ(pageDocument(2), unknownNode);
    EXPECT_EQ(pageDocument(3), emptyTextAndUnknownMark);
    EXPECT_EQ(json::parse(store->blocksJSONString(MemoTab{2})), unknownNode);
    EXPECT_EQ(json::parse(store->blocksJSONString(MemoTab{3})), emptyTextAndUnknownMark);
    EXPECT_EQ(json::parse(readFile(memoFile))["tabs"]["2"]["blocks"], unknownNode);

    // Once the user types there, the tab holds what the editor shows.
    present(true);
    ASSERT_TRUE(focusWindow(*window));
    ASSERT_TRUE(
        waitUntil(page(), "document.activeElement && document.activeElement.classList.contains('ProseMirror')"));
    ASSERT_TRUE(type("new"));
    ASSERT_TRUE(spinMainLoopUntil([&] { return storeHasText(MemoTab{3}, "new"); }, 20s))
        << store->blocksJSONString(MemoTab{3});
    EXPECT_TRUE(storeHasText(MemoTab{3}, "also kept")) << store->blocksJSONString(MemoTab{3});
    EXPECT_EQ(json::parse(store->blocksJSONString(MemoTab{2})), unknownNode);

    // Both notes as they were stay in a set-aside copy of the memo file, next
    // to it, after the edit is written.
    store->saveNow();
    bool kept = false;
    for (const auto& entry : std::filesystem::directory_iterator(memoFile.parent_path())) {
        if (entry.path().filename().string().starts_with("memo-tabs.json.corrupt-")) {
            const json aside = json::parse(readFile(entry.path()));
            kept = kept || (aside["tabs"]["2"]["blocks"] == unknownNode &&
                            aside["tabs"]["3"]["blocks"] == emptyTextAndUnknownMark);
        }
    }
    EXPECT_TRUE(kept) << "no set-aside copy holds the notes as they were";
    EXPECT_FALSE(storeHasText(MemoTab{3}, "highlight")) << "the edited tab holds what the editor shows";
}

// Typing Japanese and Latin text, switching tabs and quitting before the
// debounced save: everything is in the file at the next launch.
TEST_F(MemoEditorPageTest, TypedTextReachesTheStoreAndSurvivesAQuickQuit)
{
    makeRealOverlay();
    present(true);
    ASSERT_TRUE(focusWindow(*window));
    ASSERT_TRUE(
        waitUntil(page(), "document.activeElement && document.activeElement.classList.contains('ProseMirror')"));

    ASSERT_TRUE(type("Latin メモ"));
    ASSERT_TRUE(spinMainLoopUntil([&] { return storeHasText(MemoTab{0}, "Latin メモ"); }, 20s))
        << store->blocksJSONString(MemoTab{0});
    EXPECT_EQ(overlay->tabBar().dotColor(MemoTab{0}), MemoTabBarView::DotColor::primary);

    // White space only keeps the dot pale; one letter darkens it.
    store->selectTab(MemoTab{1});
    ASSERT_TRUE(spinMainLoopUntil([&] { return editorText().find("Latin") == std::string::npos; }, 20s));
    ASSERT_TRUE(type("   "));
    ASSERT_TRUE(
        spinMainLoopUntil([&] { return store->blocksJSONString(MemoTab{1}).find("   ") != std::string::npos; }, 20s));
    EXPECT_EQ(overlay->tabBar().dotColor(MemoTab{1}), MemoTabBarView::DotColor::paleSecondary);
    ASSERT_TRUE(type("x"));
    EXPECT_TRUE(spinMainLoopUntil(
        [&] { return overlay->tabBar().dotColor(MemoTab{1}) == MemoTabBarView::DotColor::primary; }, 20s));

    store->selectTab(MemoTab{3});
    ASSERT_TRUE(spinMainLoopUntil([&] { return editorText().find('x') == std::string::npos; }, 20s));
    ASSERT_TRUE(type("three 三"));
    ASSERT_TRUE(waitUntil(page(), "document.querySelector('.ProseMirror').innerText.includes('three 三')"));
    // Quit now: the debounced save has not run.
    overlay->prepareForTermination();

    TestSupport::FakeClock nextClock;
    MemoStore next(paths, nextClock);
    EXPECT_NE(next.blocksJSONString(MemoTab{0}).find("Latin メモ"), std::string::npos);
    EXPECT_NE(next.blocksJSONString(MemoTab{3}).find("three 三"), std::string::npos);
    EXPECT_EQ(next.selectedTab(), MemoTab{3});
    const std::string file = readFile(memoFile);
    const json written = json::parse(file);
    std::vector<std::string> keys;
    for (const auto& [key, value] : written["tabs"].items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7"}));
    EXPECT_LT(file.find("\"selectedTabID\""), file.find("\"tabOrder\""));
    EXPECT_LT(file.find("\"tabOrder\""), file.find("\"tabs\""));
}

TEST_F(MemoEditorPageTest, AClickedLinkOpensOutsideAndThePageStays)
{
    const json linked = json::parse(R"({"type":"doc","content":[{"type":"paragraph","content":[
        {"type":"text","text":"see "},
        {"type":"text","text":"the site","marks":[{"type":"link","attrs":{"href":"https://example.com/memo"}}]}]}]})");
    store->updateBlocks(linked.dump(), MemoTab{0}, false);
    makeRealOverlay();
    present(true);
    ASSERT_TRUE(spinMainLoopUntil([&] { return editorText().find("the site") != std::string::npos; }, 20s));
    spinMainLoopFor(300ms);

    const auto box =
        evaluate(page(), "(() => { const r = document.querySelector('.ProseMirror a').getBoundingClientRect(); "
                         "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()");
    ASSERT_TRUE(box && box->is_array());
    ASSERT_TRUE(clickAt(screenPoint(page().widget(), (*box)[0].get<int>(), (*box)[1].get<int>()), 1));
    ASSERT_TRUE(spinMainLoopUntil([&] { return !opened.empty(); }, 20s));
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/memo"}));
    EXPECT_EQ(page().uri(), MemoWebEditorResourceHandler::indexURL);
    EXPECT_EQ(evaluate(page(), "typeof window.quorvelaiMemo"), json("object"));
}

}  // namespace
