// The memo editor bridge against a scripted page that the private scheme
// serves from a temporary folder: the page records every call it gets.
#include <gtest/gtest.h>

#include "LoopbackHttpServer.h"
#include "MemoTestSupport.h"

namespace {

using namespace MemoTest;
using TestSupport::spinMainLoopFor;
using TestSupport::spinMainLoopUntil;

// Calls are recorded with the number of the script that made them: calls of
// one evaluated script share a batch.
constexpr const char* scriptedPageScript = R"JS(
window.calls = [];
window.docs = {};
window.readAnswers = {};
let batch = 0;
let batchOpen = false;
function record(entry) {
  if (!batchOpen) {
    batch += 1;
    batchOpen = true;
    queueMicrotask(() => { batchOpen = false; });
  }
  entry.batch = batch;
  window.calls.push(entry);
}
window.quorvelaiMemo = {
  loadTabBlocksJSON(id, json) { record({call: 'load', id}); window.docs[id] = json; },
  selectTab(id) { record({call: 'select', id}); },
  getTabBlocksJSON(id) {
    record({call: 'read', id});
    return id in window.readAnswers ? window.readAnswers[id] : window.docs[id];
  },
  focus() { record({call: 'focus'}); },
};
window.post = (message) => window.webkit.messageHandlers.memoEditor.postMessage(message);
window.post({type: 'ready'});
)JS";

// Serves pageFolder as the editor page, with the scripted page above as its script.
class MemoEditorBridgeTest : public MemoFixture {
protected:
    std::filesystem::path pageFolder = home.root() / "page";

    void SetUp() override
    {
        // The stylesheet is linked as /assets/test.css but written at the folder's top; a later
        // test expects its colour to apply anyway.
        writeFile(pageFolder / "index.html",
                  "<!doctype html><html><head><link rel=stylesheet href=\"/assets/test.css\">"
                  "<script src=\"scripted.js\"></script></head><body><p id=probe>probe</p></body></html>");
        writeFile(pageFolder / "scripted.js", scriptedPageScript);
        writeFile(pageFolder / "test.css", "#probe { color: rgb(1, 2, 3); }");
    }

    // The page's call log, or an empty array when the evaluation gives no value.
    json calls() { return evaluate(page(), "window.calls || []").value_or(json::array()); }
    // Keeps the page's order of the calls with this name.
    std::vector<json> callsNamed(const std::string& name)
    {
        std::vector<json> found;
        for (const json& call : calls()) {
            if (call["call"] == name) {
                found.push_back(call);
            }
        }
        return found;
    }
    // The position of the first call matching `name` (and `id`), or -1.
    int indexOf(const std::string& name, std::optional<int> id = std::nullopt)
    {
        // One snapshot of the log, so every index refers to the same list.
        const json all = calls();
        for (std::size_t i = 0; i < all.size(); ++i) {
            // The id is compared only when one is given.
            if (all[i]["call"] == name && (!id || all[i]["id"] == *id)) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    bool waitForCalls(const std::string& name, std::size_t count)
    {
        // Waits for at least `count` calls of this name, up to 20 s.
        return spinMainLoopUntil([&] { return callsNamed(name).size() >= count; }, 20s);
    }
    bool waitForReady()
    {
        // Waits for readiness as the coordinator records it, not just for the page's ready
        // message.
        return spinMainLoopUntil([&] { return overlay->editor().coordinator().isEditorReady(); }, 30s);
    }
};

TEST_F(MemoEditorBridgeTest, ReadyWhileHiddenLoadsEveryTabOnceAndTheFirstShowingSelectsAndFocusesTwice)
{
    // Tab 4 gets text, and the tab order 4, 2 differs from the tab numbers, so the load order can
    // be told apart from the display order.
    store->updateBlocks(documentWithText("four").dump(), MemoTab{4}, false);
    store->updateTabOrder({MemoTab{4}, MemoTab{2}});
    store->selectTab(MemoTab{4});
    // Built off screen, so the page becomes ready while the pad is hidden.
    makeOverlay(pageFolder, /*onScreen=*/false);
    ASSERT_TRUE(waitForReady());
    // Eight loads, one for each tab from 0 to 7.
    ASSERT_TRUE(waitForCalls("load", 8));
    // Extra time, so any late call would appear before the count is checked.
    spinMainLoopFor(300ms);

    const json all = calls();
    ASSERT_EQ(all.size(), 8u) << all.dump();
    for (int id = 0; id < 8; ++id) {
        EXPECT_EQ(all[id]["call"], "load");
        EXPECT_EQ(all[id]["id"], id) << "the fixed order, not the display order";
        // Every load carries the first load's batch number, so all eight came from one evaluated
        // script.
        EXPECT_EQ(all[id]["batch"], all[0]["batch"]) << "one script";
        EXPECT_EQ(evaluate(page(), "JSON.parse(window.docs[" + std::to_string(id) + "])"),
                  json::parse(store->blocksJSONString(MemoTab{id})));
    }

    // The first showing: a select of tab 4 in the next batch, then a focus.
    present(true);
    ASSERT_TRUE(waitForCalls("focus", 1));
    EXPECT_EQ(callsNamed("select"),
              (std::vector<json>{{{"call", "select"}, {"id", 4}, {"batch", all[0]["batch"].get<int>() + 1}}}));
    EXPECT_LT(indexOf("select", 4), indexOf("focus"));
    // The second focus comes 50 ms of fake time after the first: after 49 ms and real time there
    // is still one, and one more millisecond brings the second.
    clock.advance(49ms);
    spinMainLoopFor(300ms);
    EXPECT_EQ(callsNamed("focus").size(), 1u);
    clock.advance(1ms);
    EXPECT_TRUE(waitForCalls("focus", 2));
}

TEST_F(MemoEditorBridgeTest, APadShownWhileThePageLoadsGetsTheFocusOnceReady)
{
    // The pad is shown before the page is ready, so the select and focus must wait for the ready
    // message.
    store->selectTab(MemoTab{3});
    makeOverlay(pageFolder, /*onScreen=*/false);
    present(true);
    ASSERT_FALSE(overlay->editor().coordinator().isEditorReady());
    ASSERT_TRUE(waitForReady());
    ASSERT_TRUE(waitForCalls("focus", 1)) << calls().dump();
    EXPECT_LT(indexOf("select", 3), indexOf("focus")) << calls().dump();
}

TEST_F(MemoEditorBridgeTest, SwitchingTabsStoresTheLeftTabBeforeSelectingTheNextOne)
{
    store->selectTab(MemoTab{2});
    makeOverlay(pageFolder, /*onScreen=*/false);
    ASSERT_TRUE(waitForReady());
    present(true);
    ASSERT_TRUE(waitForCalls("select", 1));

    // What the page holds for tab 2, which the store has not seen yet.
    const json fromPage = documentWithText("written in tab 2");
    // The page returns documents as JSON strings, so the answer is a string that holds the
    // document; the trailing `; 0` gives the evaluation a plain value.
    evaluate(page(), "window.readAnswers[2] = " + json(fromPage.dump()).dump() + "; 0");
    // Leaving tab 2 reads its document back from the page before tab 5 is selected.
    store->selectTab(MemoTab{5});
    ASSERT_TRUE(spinMainLoopUntil([&] { return indexOf("select", 5) >= 0; }, 20s));
    ASSERT_GE(indexOf("read", 2), 0);
    EXPECT_LT(indexOf("read", 2), indexOf("select", 5));
    EXPECT_EQ(json::parse(store->blocksJSONString(MemoTab{2})), fromPage);
    // Written at once, not after the debounce.
    ASSERT_TRUE(std::filesystem::exists(memoFile));
    EXPECT_EQ(json::parse(readFile(memoFile))["tabs"]["2"]["blocks"], fromPage);

    // A read-back that is not a document changes nothing.
    std::filesystem::remove(memoFile);
    // `[]` is valid JSON but not a document.
    evaluate(page(), "window.readAnswers[5] = '[]'; 0");
    // Hiding the pad reads the selected tab 5 back, which is the second read.
    present(false);
    ASSERT_TRUE(waitForCalls("read", 2));
    spinMainLoopFor(300ms);
    // The store keeps tab 5's default document, has nothing pending and writes no file.
    EXPECT_EQ(json::parse(store->blocksJSONString(MemoTab{5})), MemoStore::defaultDocument());
    EXPECT_FALSE(store->hasPendingSave());
    EXPECT_FALSE(std::filesystem::exists(memoFile));

    // A page without the read function still gets the next tab.
    present(true);
    // With the read function gone, reading tab 5 back gives nothing, yet tab 6 is still selected.
    evaluate(page(), "delete window.quorvelaiMemo.getTabBlocksJSON; 0");
    store->selectTab(MemoTab{6});
    EXPECT_TRUE(spinMainLoopUntil([&] { return indexOf("select", 6) >= 0; }, 20s));
    EXPECT_EQ(json::parse(store->blocksJSONString(MemoTab{5})), MemoStore::defaultDocument());
}

TEST_F(MemoEditorBridgeTest, EveryReadyLoadsTheDocumentsAgain)
{
    store->selectTab(MemoTab{3});
    makeOverlay(pageFolder, /*onScreen=*/false);
    ASSERT_TRUE(waitForReady());
    present(true);
    ASSERT_TRUE(waitForCalls("select", 1));

    // Between loads, the store learns a new document for tab 1.
    store->updateBlocks(documentWithText("one").dump(), MemoTab{1}, false);
    // A marker in the old page's log; once it is gone, the page has been loaded again and its
    // script has reset the log.
    evaluate(page(), "window.calls.push({call: 'before-reload'}); 0");
    page().reload();
    ASSERT_TRUE(spinMainLoopUntil(
        [&] {
            // The new page got all eight documents and exactly one select.
            return indexOf("before-reload") < 0 && callsNamed("load").size() == 8 && callsNamed("select").size() == 1;
        },
        30s))
        << calls().dump();
    // The reloaded page has the store's new document for tab 1.
    EXPECT_EQ(evaluate(page(), "JSON.parse(window.docs[1])"), documentWithText("one"));
    EXPECT_EQ(callsNamed("select").front()["id"], 3);
    // Here the pad is already shown, so the select is sent in the same script as the loads.
    EXPECT_EQ(callsNamed("select").front()["batch"], callsNamed("load").front()["batch"]) << "one script";

    // A renderer that went away: the page comes back with its documents.
    evaluate(page(), "window.calls.push({call: 'before-crash'}); 0");
    // Killing the web process must also bring the page back with its eight loads and one select.
    page().terminateWebProcess();
    EXPECT_TRUE(spinMainLoopUntil(
        [&] {
            return indexOf("before-crash") < 0 && callsNamed("load").size() == 8 && callsNamed("select").size() == 1;
        },
        30s))
        << calls().dump();
}

// After a renderer crash the page starts again without documents: until it
// says "ready" and gets them, nothing it answers is stored. This page acts
// as the real one does (a tab selected before its document came shows an
// empty document) and reports "ready" only when told.
TEST_F(MemoEditorBridgeTest, APageThatCameBackIsNotReadBackBeforeItIsReady)
{
    // Tab 5 gets a document and the file is written, so both the store and the file hold it before
    // the crash.
    const json five = documentWithText("five");
    store->updateBlocks(five.dump(), MemoTab{5}, false);
    store->selectTab(MemoTab{2});
    store->saveNow();
    makeOverlay(pageFolder, /*onScreen=*/false);
    ASSERT_TRUE(waitForReady());
    present(true);
    ASSERT_TRUE(waitForCalls("select", 1));

    // Replaces the page script before the crash, so the page that comes back uses it. It never
    // posts ready by itself, and a read of a tab it has no document for gives an empty document
    // for the selected tab and `null` for any other.
    writeFile(pageFolder / "scripted.js", R"JS(
      window.calls = [];
      const empty = '{"type":"doc","content":[{"type":"paragraph"}]}';
      const docs = {};
      let current = null;
      window.quorvelaiMemo = {
        loadTabBlocksJSON(id, json) { window.calls.push({call: 'load', id}); docs[id] = json; },
        selectTab(id) { window.calls.push({call: 'select', id}); current = id; },
        getTabBlocksJSON(id) {
          window.calls.push({call: 'read', id});
          return id in docs ? docs[id] : (id === current ? empty : 'null');
        },
        focus() {},
      };
      window.sendReady = () => window.webkit.messageHandlers.memoEditor.postMessage({type: 'ready'});
    )JS");
    page().terminateWebProcess();
    // Waits until the page that came back runs the replacement script.
    ASSERT_TRUE(
        spinMainLoopUntil([&] { return evaluate(page(), "typeof window.sendReady") == json("function"); }, 30s));

    // Switching to tab 5 and hiding the pad before the page is ready.
    store->selectTab(MemoTab{5});
    spinMainLoopFor(300ms);
    present(false);
    spinMainLoopFor(500ms);
    // The empty answer was not stored: the store and the file still hold tab 5's document.
    EXPECT_EQ(json::parse(store->blocksJSONString(MemoTab{5})), five) << calls().dump();
    EXPECT_EQ(json::parse(readFile(memoFile))["tabs"]["5"]["blocks"], five);

    // Ready: the documents arrive, the store's tab 5 among them.
    evaluate(page(), "window.sendReady(); 0");
    ASSERT_TRUE(waitForCalls("load", 8));
    EXPECT_EQ(evaluate(page(), "JSON.parse(window.quorvelaiMemo.getTabBlocksJSON(5))"), five);
}

TEST_F(MemoEditorBridgeTest, PageMessagesReachTheStoreInOrder)
{
    makeOverlay(pageFolder, /*onScreen=*/false);
    ASSERT_TRUE(waitForReady());

    const json three = documentWithText("tab three");
    // A well-formed change for tab 3.
    evaluate(page(), "window.post({type: 'blocksChanged', tabID: 3, blocks: " + three.dump() + "}); 0");
    ASSERT_TRUE(spinMainLoopUntil([&] { return store->textTabIDs().contains(3); }, 20s));
    EXPECT_EQ(json::parse(store->blocksJSONString(MemoTab{3})), three);
    // The change is held for a debounced save, and 500 ms of fake time writes it.
    EXPECT_TRUE(store->hasPendingSave());
    clock.advance(500ms);
    EXPECT_EQ(json::parse(readFile(memoFile))["tabs"]["3"]["blocks"], three);

    // Wrong shapes are dropped; the valid message after them shows they were handled.
    evaluate(page(), R"JS(
      window.post({type: 'blocksChanged', tabID: '6', blocks: )JS" +
                         three.dump() + R"JS(});
      window.post({type: 'blocksChanged', tabID: 6.5, blocks: )JS" +
                         three.dump() + R"JS(});
      window.post({type: 'blocksChanged', tabID: 6});
      window.post({type: 'blocksChanged', tabID: 6, blocks: 'text'});
      window.post({type: 'blocksChanged', tabID: 6, blocks: (() => {
        let content = [{type: 'text', text: 'too deep'}];
        for (let i = 0; i < 100; i += 1) { content = [content]; }
        return {type: 'doc', content};
      })()});
      window.post({tabID: 6, blocks: )JS" +
                         three.dump() + R"JS(});
      window.post('blocksChanged');
      window.post({type: 'openURL', url: 'HTTPS://example.com/Upper'});
      window.post({type: 'openURL', url: 'mailto:someone@example.com'});
      window.post({type: 'openURL', url: 'file:///etc/passwd'});
      window.post({type: 'openURL', url: '/relative/path'});
      window.post({type: 'openURL', url: 'javascript:alert(1)'});
      window.post({type: 'openURL', url: 42});
      window.post({type: 'openURL', url: 'http://127.0.0.1:9/x'});
      window.post({type: 'blocksChanged', tabID: 7, blocks: )JS" +
                         three.dump() + R"JS(});
      0)JS");
    // Tab 7's message was posted last, so its arrival shows that the earlier ones were handled.
    ASSERT_TRUE(spinMainLoopUntil([&] { return store->textTabIDs().contains(7); }, 20s));
    // None of the tab 6 messages was taken: a string id, a fractional id, missing blocks, text
    // blocks, nesting 100 deep, a missing type, or a message that is only a string.
    EXPECT_EQ(store->textTabIDs(), (std::set<std::int64_t>{3, 7}));
    // Only the two http(s) URLs were opened, the uppercase scheme as written; mailto, file,
    // relative, javascript and non-string URLs were not.
    EXPECT_EQ(opened, (std::vector<std::string>{"HTTPS://example.com/Upper", "http://127.0.0.1:9/x"}));

    // A message that claims to come from another page is not handled.
    overlay->editor().coordinator().didReceiveScriptMessage(
        json{{"type", "blocksChanged"}, {"tabID", 5}, {"blocks", three}}, "http://127.0.0.1:9/index.html");
    spinMainLoopFor(200ms);
    EXPECT_FALSE(store->textTabIDs().contains(5));

    // A note the page cannot show as it is goes aside with the file that
    // holds it before the tab's first edit replaces it.
    clock.advance(1s);
    const std::string holdingThree = readFile(memoFile);
    // The page reports tab 3 as unreadable and then edits it in the same script.
    evaluate(page(), "window.post({type: 'unreadableDocument', tabID: 3}); window.post({type: 'blocksChanged', "
                     "tabID: 3, blocks: " +
                         documentWithText("edited").dump() + "}); 0");
    ASSERT_TRUE(spinMainLoopUntil(
        [&] { return store->blocksJSONString(MemoTab{3}).find("edited") != std::string::npos; }, 20s));
    // Lets the save that follows the edit run.
    clock.advance(1s);
    std::vector<std::string> keptAside;
    for (const auto& entry : std::filesystem::directory_iterator(memoFile.parent_path())) {
        if (entry.path().filename().string().starts_with("memo-tabs.json.corrupt-")) {
            keptAside.push_back(readFile(entry.path()));
        }
    }
    // Exactly one copy was set aside, with the contents from before the edit.
    EXPECT_EQ(keptAside, std::vector<std::string>{holdingThree});
    // The memo file itself now holds the edited document.
    EXPECT_EQ(json::parse(readFile(memoFile))["tabs"]["3"]["blocks"], documentWithText("edited"));
}

TEST_F(MemoEditorBridgeTest, TheEditorViewNeverLeavesItsPage)
{
    // A local web server gives the page somewhere to go.
    TestSupport::LoopbackHttpServer server(home.root() / "site");
    server.writeFile("elsewhere.html", "<p>elsewhere</p>");
    makeOverlay(pageFolder, /*onScreen=*/false);
    ASSERT_TRUE(waitForReady());
    const std::string editorURI = page().uri();
    ASSERT_EQ(editorURI, MemoWebEditorResourceHandler::indexURL);

    // Navigation and a new window, both aimed at the server; neither may leave the editor page or
    // open anything outside.
    evaluate(page(), "location.href = " + json(server.url("/elsewhere.html")).dump() + "; 0");
    evaluate(page(), "window.open(" + json(server.url("/elsewhere.html?new")).dump() + "); 0");
    // A link the user activates goes outside, whatever scheme its page has.
    evaluate(page(), R"JS((() => {
      for (const href of ['https://example.org/page', 'quorvelaimemo://editor/test.css', 'file:///etc/hostname']) {
        const a = document.createElement('a'); a.href = href; document.body.appendChild(a); a.click();
      }
      return 0; })())JS");
    // Waits for the first opened link, then gives the others a second to show up.
    ASSERT_TRUE(spinMainLoopUntil([&] { return !opened.empty(); }, 20s));
    spinMainLoopFor(1s);
    // Only the https link was opened outside; the private scheme and file links were not.
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.org/page"}));
    EXPECT_EQ(page().uri(), editorURI);
    // The page object is still the editor's, so the page was never replaced.
    EXPECT_EQ(evaluate(page(), "typeof window.quorvelaiMemo"), json("object")) << "the page was replaced";
}

TEST_F(MemoEditorBridgeTest, TheSchemeServesThePageFilesToTheEditorViewOnly)
{
    makeOverlay(pageFolder, /*onScreen=*/false);
    ASSERT_TRUE(waitForReady());
    // The script and the stylesheet (requested under a nested path) arrived.
    EXPECT_EQ(evaluate(page(), "getComputedStyle(document.getElementById('probe')).color"), json("rgb(1, 2, 3)"));
    // Polled: the first evaluation starts loading an image that is not in the folder, and later
    // evaluations report whether it failed.
    EXPECT_TRUE(waitUntil(page(), "(() => { if (window.missing === undefined) { window.missing = null; "
                                  "const image = new Image(); image.onerror = () => { window.missing = 'failed'; }; "
                                  "image.onload = () => { window.missing = 'loaded'; }; image.src = 'x.png'; } "
                                  "return window.missing === 'failed'; })()"));

    // Another view of the same context gets nothing from the scheme.
    Gtk::Window otherWindow;
    // A second view on the same web context as the editor.
    Platform::WebView other(*context);
    otherWindow.add(other.widget());
    other.widget().show();
    // Either outcome of the load ends the wait.
    bool settled = false;
    other.signalLoadFinished().connect([&] { settled = true; });
    other.signalLoadFailed().connect([&](std::string, std::string) { settled = true; });
    other.loadURI(MemoWebEditorResourceHandler::indexURL);
    ASSERT_TRUE(spinMainLoopUntil([&] { return settled; }, 20s));
    // Extra time, so that any page script would have run before the checks.
    spinMainLoopFor(500ms);
    // No editor script ran in this view, and its body is empty.
    EXPECT_EQ(evaluate(other, "typeof window.quorvelaiMemo"), json("undefined"));
    EXPECT_EQ(evaluate(other, "document.body ? document.body.textContent : ''"), json(""));
}

// The scheme is local: a page of another scheme cannot load it at all, even
// from a handler that would serve anything, whether its web process started
// before the scheme was registered (as the chat views' do) or after.
TEST_F(MemoEditorBridgeTest, RemotePagesCannotLoadThePrivateScheme)
{
    TestSupport::LoopbackHttpServer server(home.root() / "site");
    server.writeFile("remote.html", "<!doctype html><p>remote</p>");
    // Counts the handler's calls; the handler answers every request with a stylesheet.
    int served = 0;
    const auto registerScheme = [&] {
        context->registerPrivateURIScheme(MemoWebEditorResourceHandler::scheme,
                                          [&](const Platform::WebSchemeRequest&) -> Platform::WebSchemeResponse {
                                              ++served;
                                              return {200, "text/css; charset=utf-8", "p { color: red; }"};
                                          });
    };
    // Two passes: the scheme is registered after the view's page has loaded, then before the view
    // is made.
    for (const bool registeredFirst : {false, true}) {
        SCOPED_TRACE(registeredFirst ? "view made after the registration" : "view made before the registration");
        if (registeredFirst) {
            registerScheme();
        }
        Gtk::Window remoteWindow;
        Platform::WebView remote(*context);
        remoteWindow.add(remote.widget());
        remote.widget().show();
        bool loaded = false;
        remote.signalLoadFinished().connect([&] { loaded = true; });
        remote.loadURI(server.url("/remote.html"));
        ASSERT_TRUE(spinMainLoopUntil([&] { return loaded; }, 20s));
        if (!registeredFirst) {
            registerScheme();
        }

        // Tries the scheme three ways: a fetch, a stylesheet link and an iframe.
        evaluate(remote, R"JS((() => {
          window.outcomes = {};
          fetch('quorvelaimemo://editor/c.css').then(() => { window.outcomes.fetch = 'loaded'; },
                                                    () => { window.outcomes.fetch = 'failed'; });
          const link = document.createElement('link'); link.rel = 'stylesheet';
          link.href = 'quorvelaimemo://editor/c.css';
          link.onload = () => { window.outcomes.style = 'loaded'; };
          link.onerror = () => { window.outcomes.style = 'failed'; };
          document.head.appendChild(link);
          const frame = document.createElement('iframe'); frame.src = 'quorvelaimemo://editor/index.html';
          document.body.appendChild(frame);
          return 0; })())JS");
        // Both the fetch and the stylesheet fail.
        EXPECT_TRUE(waitUntil(remote, "window.outcomes.fetch === 'failed' && window.outcomes.style === 'failed'"))
            << evaluate(remote, "window.outcomes")->dump();
        spinMainLoopFor(1s);
        // The handler never ran, and the iframe did not move the page.
        EXPECT_EQ(served, 0);
        EXPECT_EQ(remote.uri(), server.url("/remote.html"));
    }
}

TEST_F(MemoEditorBridgeTest, TerminationReadsTheSelectedTabBackWithinASecondAndWrites)
{
    // Tab 1 is selected and shown, so the termination reads it back.
    store->selectTab(MemoTab{1});
    makeOverlay(pageFolder, /*onScreen=*/false);
    ASSERT_TRUE(waitForReady());
    present(true);
    ASSERT_TRUE(waitForCalls("select", 1));

    // Typed less than 0.5 s before quitting: only the page has it.
    const json typed = documentWithText("typed just before quitting");
    // What the page holds but the store does not, standing for typing not yet saved.
    evaluate(page(), "window.readAnswers[1] = " + json(typed.dump()).dump() + "; 0");
    // The read-back and the write happen before the call returns, so the checks need no spinning.
    overlay->prepareForTermination();
    EXPECT_EQ(json::parse(store->blocksJSONString(MemoTab{1})), typed);
    ASSERT_TRUE(std::filesystem::exists(memoFile));
    EXPECT_EQ(json::parse(readFile(memoFile))["tabs"]["1"]["blocks"], typed);

    // A page that does not answer in time: the quit goes on with what the store has.
    std::filesystem::remove(memoFile);
    const json late = documentWithText("too late");
    // This reader busy-waits for four seconds before answering, far past the second the
    // termination waits.
    evaluate(page(), "window.quorvelaiMemo.getTabBlocksJSON = () => { const end = Date.now() + 4000; "
                     "while (Date.now() < end) {} return " +
                         json(late.dump()).dump() + "; }; 0");
    // The termination goes on without the answer and still writes the file from the store.
    overlay->prepareForTermination();
    EXPECT_TRUE(std::filesystem::exists(memoFile));
    EXPECT_EQ(json::parse(store->blocksJSONString(MemoTab{1})), typed);
    // Five seconds lets the late answer arrive; it must not replace what the store holds.
    spinMainLoopFor(5s);
    EXPECT_EQ(json::parse(store->blocksJSONString(MemoTab{1})), typed) << "a late answer was stored after all";
}

}  // namespace
