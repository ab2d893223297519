/*
 * Tests the chat browser's stack of three web views, with one view per chat tab, inside a real GTK
 * window. Each test serves the tabs' home pages from a loopback HTTP server, which it selects
 * through environment variables. It moves the stack's timers only through a fake clock, feeds
 * input as GDK events, synthetic X input or page-side DOM events, and reads results back by
 * evaluating JavaScript in the pages. The fixture owns the things the stack is built with: the web
 * context, the link, upload and download delegates, the controller and a tab row. Those must
 * outlive the stack. A test calls makeStack, then configure, and only after the window's first
 * frame does view() return a web view. The copy tests add a second fixture that drives the real
 * clipboard with other processes and xclip.
 */
#include <gtk/gtk.h>
#include <gtkmm/window.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ChildProcesses.h"
#include "ClipboardOwner.h"
#include "ClipboardTestDoubles.h"
#include "Core/Clipboard/ClipboardPanelStore.h"
#include "Core/DropShelf/ClipboardDropCacheService.h"
#include "FakeClock.h"
#include "FakeInput.h"
#include "Features/ChatBrowser/ChatPageScripts.h"
#include "Features/ChatBrowser/SwipeHandlingWebView.h"
#include "Features/ChatBrowser/WebViewController.h"
#include "Features/ChatBrowser/WebViewDownloadManager.h"
#include "Features/ChatBrowser/WebViewExternalLinkDelegate.h"
#include "Features/ChatBrowser/WebViewStackContainer.h"
#include "Features/ChatBrowser/WebViewUploadChooser.h"
#include "ImageFixtures.h"
#include "LoopbackHttpServer.h"
#include "MainLoopSpin.h"
#include "Platform/Preferences.h"
#include "Platform/WebContext.h"
#include "Platform/WebFileChooserRequest.h"
#include "Platform/WebView.h"
#include "SyntheticEvents.h"
#include "TestHome.h"
#include "WebViewScripts.h"
#include "WidgetScreenPoint.h"
#include "WidgetSearch.h"

// After GoogleTest and GTK: Xlib's key names.
#include <X11/keysym.h>

namespace {

using TestSupport::menuIsShown;

using namespace std::chrono_literals;
using nlohmann::json;
using TestSupport::spinMainLoopFor;
using TestSupport::spinMainLoopUntil;

// One page for every tab: editable fields of each kind, elements that do and
// do not scroll sideways at fixed places, and a keydown log of the page's own.
const std::string chatPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>chat</title>
<style>
  body { margin: 0; font: 16px sans-serif; height: 3000px; }
  .box { position: absolute; left: 0; width: 300px; height: 60px; }
  .box > div { height: 40px; }
  #wide { top: 300px; overflow-x: auto; }
  #wide > div { width: 1500px; }
  #clipped { top: 380px; overflow-x: hidden; }
  #clipped > div { width: 1500px; }
  #fits { top: 460px; overflow-x: auto; }
  #fits > div { width: 302px; }
</style></head>
<body>
<textarea id="ta">0123456789</textarea>
<div id="ce" contenteditable="">hello editable world</div>
<p id="para">plain paragraph text</p>
<input id="text" type="text" value="abcdef">
<input id="check" type="checkbox">
<div id="tb" role="textbox" tabindex="0">role box</div>
<div id="outer" contenteditable="true"><span id="inner">inner</span></div>
<div id="ro" contenteditable="false" tabindex="0">read only</div>
<div id="wide" class="box"><div><span id="wideChild">wide</span></div></div>
<div id="clipped" class="box"><div>clipped</div></div>
<div id="fits" class="box"><div>fits</div></div>
<script>
  window.step = 0;
  window.sent = [];
  document.addEventListener('keydown', function () { window.sent.push(window.step); }, true);
</script>
</body></html>
)HTML";

// Runs the script in the underlying platform view and hands back its JSON answer. Callers treat an
// empty optional as no answer and fall back with value_or.
std::optional<json> evaluate(SwipeHandlingWebView& view, const std::string& script)
{
    return TestSupport::evaluate(view.webView(), script);
}

// Every evaluation sent to the view before has answered once this returns.
void flush(SwipeHandlingWebView& view)
{
    // Only the wait matters; the answer to "0" is discarded. Calls such as handleScroll send their
    // own scripts, so flushing before the clock moves lets those answers arrive first.
    evaluate(view, "0");
}

// Polls a JavaScript condition in the page.
bool waitUntil(SwipeHandlingWebView& view, const std::string& condition, std::chrono::milliseconds limit = 30s)
{
    // Returns false if the condition is still false when the limit runs out. The default limit is
    // 30 s.
    return TestSupport::waitUntil(view.webView(), condition, limit);
}

bool waitForPage(SwipeHandlingWebView& view, const std::string& path)
{
    // The path is pasted unescaped between single quotes, so it must not contain one. Requiring
    // both conditions keeps a finished earlier page at another path from counting.
    return waitUntil(view, "document.readyState === 'complete' && location.pathname === '" + path + "'");
}

// The tab row of the root view: swipe left selects the next tab, swipe right
// the previous one, both answer false at the end of the row.
struct TabRow {
    // Tab the row starts from. The fixture's configure overwrites it, so swipes step from the tab
    // actually shown.
    ChatBrowserTab selected = ChatBrowserTab::gpt;
    // With no clock set, step records no switch times.
    Platform::Clock* clock = nullptr;
    // Counts every call, including ones refused at the end of the row. The tests use this to see a
    // refused swipe still reach the action.
    int leftCalls = 0;
    int rightCalls = 0;
    // Fake-clock times of successful switches only. The swipe test checks the spacing between
    // them.
    std::vector<Platform::Clock::TimePoint> switchTimes;

    // The closure captures this, so the row must outlive every view holding it. In the fixture the
    // row is declared before the stack and is destroyed after it.
    SwipeHandlingWebView::SwipeAction left()
    {
        return [this] {
            ++leftCalls;
            // For example, from gpt this selects claude, from claude it selects gemini, and from
            // gemini next gives no tab, so the swipe answers false.
            return step(ChatBrowserTabs::next(selected));
        };
    }
    SwipeHandlingWebView::SwipeAction right()
    {
        return [this] {
            ++rightCalls;
            // From gemini this goes back to claude, which the swipe test checks after its left
            // notches.
            return step(ChatBrowserTabs::previous(selected));
        };
    }

private:
    // An empty target leaves selected unchanged and reports the swipe as refused.
    bool step(std::optional<ChatBrowserTab> target)
    {
        if (!target) {
            return false;
        }
        selected = *target;
        if (clock != nullptr) {
            // The time comes from the fixture's fake clock, not from wall time, so spacing checks
            // are exact.
            switchTimes.push_back(clock->now());
        }
        return true;
    }
};

// The members are initialised in declaration order, and several depend on earlier ones. For
// example, panelStore needs preferences, pasteboard and dropCache, and downloads needs context.
// Reordering them would hand out references to unbuilt objects.
class ChatWebViewTest : public TestSupport::TestHomeFixture {
protected:
    ChatWebViewTest()
    {
        // All three tabs get the same page under different names, so location.pathname tells them
        // apart.
        for (const char* name : {"gpt", "claude", "gemini"}) {
            server.writeFile(std::string(name) + ".html", chatPage);
        }
        // Set before any test calls makeStack, so the views load the loopback pages. Tests that
        // want another page call setHomePage again before makeStack, which replaces this value.
        setHomePage("QUORVELAI_CHAT_URL_GPT", server.url("/gpt.html"));
        setHomePage("QUORVELAI_CHAT_URL_CLAUDE", server.url("/claude.html"));
        setHomePage("QUORVELAI_CHAT_URL_GEMINI", server.url("/gemini.html"));
        // Switch times then follow the same fake clock that drives the stack.
        tabs.clock = &clock;
        // At 800×600 the test coordinates, such as (600, 550) on the page's body, lie inside the
        // view.
        window.set_default_size(800, 600);
    }

    ~ChatWebViewTest() override
    {
        // The stack goes first, while the window, controller, delegates and web context it was
        // given still exist.
        stack.reset();
        // Clears the variables so the next test in the same process starts only from what its own
        // constructor sets.
        for (const char* name : {"QUORVELAI_CHAT_URL_GPT", "QUORVELAI_CHAT_URL_CLAUDE", "QUORVELAI_CHAT_URL_GEMINI"}) {
            ::unsetenv(name);
        }
    }

    // The overwrite flag 1 lets a later call replace the constructor's URL.
    static void setHomePage(const char* variable, const std::string& url) { ::setenv(variable, url.c_str(), 1); }

    // The delegates refer to fixture members, which must therefore live as long as the stack.
    WebViewStackContainer::Delegates delegates() { return {links, uploads, downloads}; }

    // The stack shown in its window, as the docked window holds it.
    WebViewStackContainer& makeStack()
    {
        // Replaces any earlier stack. Its timers share the fake clock, so they fire only on
        // clock.advance.
        stack = std::make_unique<WebViewStackContainer>(*context, delegates(), clock);
        window.add(*stack);
        // Showing the window leads to its first frame. As the first test checks, the views are
        // made only after that frame.
        window.show_all();
        return *stack;
    }

    void configure(ChatBrowserTab tab)
    {
        // The row's starting tab must match the configured tab. Otherwise the first swipe would
        // step from the wrong place.
        tabs.selected = tab;
        stack->configure(tab, controller, tabs.left(), tabs.right());
    }

    // The hidden tabs' views are made, and every home page starts loading,
    // once the window's first frame is drawn.
    SwipeHandlingWebView& view(ChatBrowserTab tab)
    {
        // Waits up to 20 s until the view exists and has a URI. A non-empty URI means its home
        // page has started loading, not that it has finished.
        EXPECT_TRUE(spinMainLoopUntil(
            [&] { return stack->webView(tab) != nullptr && !stack->webView(tab)->webView().uri().empty(); }, 20s));
        return *stack->webView(tab);
    }

    bool waitForAllPages()
    {
        // Short-circuits at the first page that fails to load. Each page may take up to
        // waitUntil's 30 s.
        return waitForPage(view(ChatBrowserTab::gpt), "/gpt.html") &&
               waitForPage(view(ChatBrowserTab::claude), "/claude.html") &&
               waitForPage(view(ChatBrowserTab::gemini), "/gemini.html");
    }

    // Runs the stack's focus steps after a tab switch: the next turn and 0.05 s later.
    void runFocusSteps()
    {
        // Advancing by zero fires the step due on the next turn. The 20 ms spin lets the main loop
        // act on it before the 50 ms step becomes due.
        clock.advance(0ms);
        spinMainLoopFor(20ms);
        clock.advance(50ms);
    }

    // Shared by the stack, the download manager, the controller and the tab row.
    TestSupport::FakeClock clock;
    // Serves the files written under the temporary "site" directory.
    TestSupport::LoopbackHttpServer server{home.temporary() / "site"};
    std::unique_ptr<Platform::WebContext> context =
        std::make_unique<Platform::WebContext>(home.temporary() / "web-data", home.temporary() / "web-cache");
    Platform::Preferences preferences{home.configHome() / "quorvelai" / "quorvelai.conf"};
    ClipboardTest::FakePasteboard pasteboard;
    ClipboardDropCacheService dropCache{home.cacheHome() / "quorvelai"};
    ClipboardPanelStore panelStore{preferences, pasteboard, dropCache};
    // Both the link delegate and the controller record the URLs they open here, instead of
    // starting a browser.
    std::vector<std::string> opened;
    // Answers true, reporting the URL as opened.
    WebViewExternalLinkDelegate links{{.openURL = [this](const std::string& url) {
        opened.push_back(url);
        return true;
    }}};
    // Cancels every file chooser request, so no dialog ever appears during a test.
    WebViewUploadChooser uploads{
        {.presentFileChooser = [](SwipeHandlingWebView&, std::shared_ptr<Platform::WebFileChooserRequest> request) {
            request->cancel();
        }}};
    WebViewDownloadManager downloads{*context,
                                     {.dropCacheService = dropCache, .panelStore = panelStore, .clock = clock}};
    // The controller's own URL opener also only records the URL.
    WebViewController controller{[this](const std::string& url) {
                                     opened.push_back(url);
                                     return true;
                                 },
                                 clock};
    TabRow tabs;
    // The window is declared before the stack, so the stack, which sits inside it, is destroyed
    // before it.
    Gtk::Window window;
    std::unique_ptr<WebViewStackContainer> stack;
};

// ---------------------------------------------------------------------------
// The stack

TEST_F(ChatWebViewTest, FirstConfigureLoadsAllThreeHomePagesAndShowsOnlyTheSelectedTab)
{
    // This test covers the stack's whole cycle: delayed creation, loading, visibility and focus,
    // reconfiguring, and links.
    makeStack();
    configure(ChatBrowserTab::claude);
    // No web view holds the window's first frame back: the chat area is
    // drawn empty first, and no web process has started.
    for (const ChatBrowserTab tab : ChatBrowserTabs::allCases) {
        EXPECT_EQ(stack->webView(tab), nullptr) << ChatBrowserTabs::rawValue(tab);
    }
    EXPECT_EQ(controller.activeTab(), ChatBrowserTab::claude);
    // Firing the stack's timers alone does not create the views. Linux keeps only fifteen
    // characters of a process name, hence the shortened name searched for.
    clock.advance(0ms);
    clock.advance(50ms);
    EXPECT_TRUE(TestSupport::childProcesses(::getpid(), "WebKitWebProces").empty());

    for (const ChatBrowserTab tab : ChatBrowserTabs::allCases) {
        // view() spins the main loop until the view exists and its load has begun.
        view(tab);  // made, and loading, once the first frame is drawn
        ASSERT_NE(stack->webView(tab), nullptr) << ChatBrowserTabs::rawValue(tab);
        // The controller is handed the same view objects the stack holds.
        EXPECT_EQ(controller.webView(tab), stack->webView(tab)) << ChatBrowserTabs::rawValue(tab);
        EXPECT_EQ(view(tab).widget().get_parent(), stack.get()) << ChatBrowserTabs::rawValue(tab);
        // The URI already equals the home URL while the load runs, so this holds before
        // waitForAllPages.
        EXPECT_EQ(view(tab).webView().uri(), ChatBrowserTabs::url(tab)) << "loading started";
    }
    EXPECT_EQ(stack->visibleTab(), ChatBrowserTab::claude);
    EXPECT_EQ(controller.activeTab(), ChatBrowserTab::claude);
    ASSERT_TRUE(waitForAllPages());

    // The selected page got the keyboard once its view was there.
    runFocusSteps();
    // Focus is set by the focus steps, which run only when the fake clock is advanced.
    EXPECT_EQ(window.get_focus(), &view(ChatBrowserTab::claude).widget());

    // Showing the whole window again must not show the hidden views.
    window.show_all();
    EXPECT_TRUE(view(ChatBrowserTab::claude).widget().get_visible());
    EXPECT_FALSE(view(ChatBrowserTab::gpt).widget().get_visible());
    EXPECT_FALSE(view(ChatBrowserTab::gemini).widget().get_visible());
    // The shown view fills the stack's whole allocation.
    EXPECT_EQ(view(ChatBrowserTab::claude).widget().get_allocated_width(), stack->get_allocated_width());
    EXPECT_EQ(view(ChatBrowserTab::claude).widget().get_allocated_height(), stack->get_allocated_height());

    // The pages of the hidden views live on, and are hidden from the page's point of view.
    EXPECT_EQ(evaluate(view(ChatBrowserTab::gpt), "document.visibilityState"), json("hidden"));
    // Polled, because the visible state may reach the page after the view is shown.
    ASSERT_TRUE(waitUntil(view(ChatBrowserTab::claude), "document.visibilityState === 'visible'"));

    // Kept so the next check can compare pointers.
    const auto gptView = stack->webView(ChatBrowserTab::gpt);
    configure(ChatBrowserTab::gpt);
    EXPECT_EQ(stack->webView(ChatBrowserTab::gpt), gptView) << "views are never recreated";
    EXPECT_TRUE(view(ChatBrowserTab::gpt).widget().get_visible());
    EXPECT_FALSE(view(ChatBrowserTab::claude).widget().get_visible());
    EXPECT_EQ(view(ChatBrowserTab::claude).widget().get_parent(), stack.get());
    EXPECT_EQ(controller.activeTab(), ChatBrowserTab::gpt);
    EXPECT_TRUE(waitUntil(view(ChatBrowserTab::gpt), "document.visibilityState === 'visible'"));
    EXPECT_EQ(evaluate(view(ChatBrowserTab::gpt), "location.pathname"), json("/gpt.html")) << "page kept";

    // Every configure hands the views the latest swipe actions.
    int latestLeft = 0;
    // A third configure with new actions. Calling each view's onSwipeLeft increments latestLeft
    // once per view, so 3 means all three views received the newest action.
    stack->configure(
        ChatBrowserTab::gpt, controller, [&] { return ++latestLeft > 0; }, [] { return false; });
    for (const ChatBrowserTab tab : ChatBrowserTabs::allCases) {
        ASSERT_TRUE(view(tab).onSwipeLeft);
        view(tab).onSwipeLeft();
    }
    EXPECT_EQ(latestLeft, 3);

    // The link delegate took over every view: a new window the user clicks
    // goes to the browser.
    configure(ChatBrowserTab::gemini);
    SwipeHandlingWebView& gemini = view(ChatBrowserTab::gemini);
    // Adds a link at the top-left corner that opens a new window. Its fixed position and size make
    // a reliable click target.
    evaluate(gemini, "(() => { const a = document.createElement('a'); a.href = 'https://example.com/from-gemini'; "
                     "a.target = '_blank'; a.textContent = 'from gemini'; a.style.cssText = "
                     "'position:fixed;left:0;top:0;width:200px;height:80px;display:block;z-index:9'; "
                     "document.body.appendChild(a); return 0; })()");
    // The element's screen point is only valid once the view has been laid out.
    TestSupport::waitUntilLaidOut(gemini.widget().gobj());
    const auto [x, y] = TestSupport::elementScreenPoint(gemini.webView(), "document.querySelector('a[target]')");
    // A real click through the X server, so the new-window request comes from the engine itself.
    TestSupport::FakeInput().clickAt(x, y);
    EXPECT_TRUE(spinMainLoopUntil([&] { return !opened.empty(); }, 10s));
    // Only the clicked link is recorded. Nothing else was opened earlier in the test.
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/from-gemini"});
}

// A tab chosen while the window's first frame is still on its way (a click
// on the header as the window appears) is the one shown once the views come,
// with the swipe actions of that last choice.
TEST_F(ChatWebViewTest, TheLastSelectionBeforeTheFirstFrameIsTheOneShown)
{
    // The first configure and the second both happen before the window's first frame.
    makeStack();
    configure(ChatBrowserTab::claude);
    int latestLeft = 0;
    stack->configure(
        ChatBrowserTab::gemini, controller, [&] { return ++latestLeft > 0; }, [] { return false; });
    // The controller follows each configure at once, even before any view exists.
    EXPECT_EQ(controller.activeTab(), ChatBrowserTab::gemini);

    ASSERT_TRUE(waitForAllPages());
    EXPECT_EQ(stack->visibleTab(), ChatBrowserTab::gemini);
    for (const ChatBrowserTab tab : ChatBrowserTabs::allCases) {
        // Only the last chosen tab is visible once the views come. Calling each view's swipe
        // action again counts 3.
        EXPECT_EQ(view(tab).widget().get_visible(), tab == ChatBrowserTab::gemini) << ChatBrowserTabs::rawValue(tab);
        ASSERT_TRUE(view(tab).onSwipeLeft);
        view(tab).onSwipeLeft();
    }
    EXPECT_EQ(latestLeft, 3);
    runFocusSteps();
    EXPECT_EQ(window.get_focus(), &view(ChatBrowserTab::gemini).widget());
}

// ---------------------------------------------------------------------------
// The focus-preservation script

// A restore repeats itself for 150 ms (and saves nothing meanwhile): lets it
// end, and checks that it left the state restored.
void settleRestore(SwipeHandlingWebView& view, const std::string& restored)
{
    // 400 ms is well past the 150 ms of repeats, so a restore still running could not hide a bad
    // final state.
    spinMainLoopFor(400ms);
    // The double negation makes the expression a boolean the JSON comparison can match.
    EXPECT_EQ(evaluate(view, "!!(" + restored + ")"), json(true)) << "still restored after the repeats";
}

TEST_F(ChatWebViewTest, SwitchingTabsAwayAndBackRestoresCaretAndSelection)
{
    makeStack();
    configure(ChatBrowserTab::claude);
    ASSERT_TRUE(waitForAllPages());
    SwipeHandlingWebView& claude = view(ChatBrowserTab::claude);

    struct Case {
        const char* name;
        // In the textarea, the caret covers "234" backwards. In "hello editable world", offsets 6
        // to 14 select the 8 letters of "editable".
        const char* select;   // the user's caret or selection before switching away
        const char* disturb;  // what happens to the page while it is hidden
        const char* restored;
    };
    // Each disturbance moves the caret and blurs the field, so the restored expression only
    // becomes true again through the restore.
    const Case cases[] = {
        {"textarea",
         "(() => { const e = document.getElementById('ta'); e.focus(); e.setSelectionRange(2, 5, 'backward'); "
         "return 0; })()",
         "(() => { const e = document.getElementById('ta'); e.setSelectionRange(0, 0); e.blur(); return 0; })()",
         "document.activeElement.id === 'ta' && document.activeElement.selectionStart === 2 && "
         "document.activeElement.selectionEnd === 5 && document.activeElement.selectionDirection === 'backward'"},
        {"contenteditable",
         "(() => { const e = document.getElementById('ce'); e.focus(); const r = document.createRange(); "
         "r.setStart(e.firstChild, 6); r.setEnd(e.firstChild, 14); getSelection().removeAllRanges(); "
         "getSelection().addRange(r); return 0; })()",
         "(() => { getSelection().removeAllRanges(); document.getElementById('ce').blur(); return 0; })()",
         "document.activeElement.id === 'ce' && getSelection().rangeCount === 1 && "
         "getSelection().toString() === 'editable'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The selection is made while claude is still the shown tab.
        evaluate(claude, c.select);
        configure(ChatBrowserTab::gpt);
        evaluate(claude, c.disturb);
        // A 100 ms wait must fail, proving the disturbance really changed the state. Otherwise the
        // later check would pass without any restore.
        ASSERT_FALSE(waitUntil(claude, c.restored, 100ms)) << "the disturbance did not take";

        configure(ChatBrowserTab::claude);
        runFocusSteps();
        // Focus steps run before polling, since the restore follows the tab being shown again.
        EXPECT_TRUE(waitUntil(claude, c.restored));
        settleRestore(claude, c.restored);
        EXPECT_EQ(window.get_focus(), &claude.widget()) << "the shown view has the keyboard focus";
    }
}

TEST_F(ChatWebViewTest, SaveAndRestoreWithoutSwitchingTabs)
{
    makeStack();
    configure(ChatBrowserTab::gemini);
    SwipeHandlingWebView& gemini = view(ChatBrowserTab::gemini);
    ASSERT_TRUE(waitForPage(gemini, "/gemini.html"));

    struct Case {
        const char* name;
        const char* select;
        const char* disturb;
        const char* restored;
    };
    // In "abcdef", offsets 1 to 4 select "bcd". In "plain paragraph text", offsets 6 to 15 select
    // "paragraph", so the expected string is that word.
    const Case cases[] = {
        {"text input",
         "(() => { const e = document.getElementById('text'); e.focus(); e.setSelectionRange(1, 4); return 0; })()",
         "(() => { document.getElementById('text').setSelectionRange(6, 6); document.activeElement.blur(); "
         "return 0; })()",
         "document.activeElement.id === 'text' && document.activeElement.selectionStart === 1 && "
         "document.activeElement.selectionEnd === 4"},
        {"selection in the page's text",
         "(() => { document.activeElement.blur(); const t = document.getElementById('para').firstChild; "
         "const r = document.createRange(); r.setStart(t, 6); r.setEnd(t, 15); getSelection().removeAllRanges(); "
         "getSelection().addRange(r); return 0; })()",
         "(() => { getSelection().removeAllRanges(); return 0; })()", "getSelection().toString() === 'paragraph'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        evaluate(gemini, c.select);
        // Saving and restoring are called directly on the view, with no tab switch involved.
        gemini.saveCurrentInputSelectionState();
        evaluate(gemini, c.disturb);
        ASSERT_FALSE(waitUntil(gemini, c.restored, 100ms)) << "the disturbance did not take";
        // The page state was disturbed after the save, so only this restore can make the
        // expression true again.
        gemini.restoreInputSelectionState();
        EXPECT_TRUE(waitUntil(gemini, c.restored));
        settleRestore(gemini, c.restored);
    }
}

TEST_F(ChatWebViewTest, FocusScriptSavesOnlyEditableElements)
{
    makeStack();
    configure(ChatBrowserTab::gpt);
    SwipeHandlingWebView& gpt = view(ChatBrowserTab::gpt);
    ASSERT_TRUE(waitForPage(gpt, "/gpt.html"));

    // A keyup on the element saves for it; the answer is the saved kind and
    // the id of the saved element.
    const auto saved = [&](const std::string& id) {
        // Clears any selection and sets a sentinel first, so the answer reflects only this keyup.
        // If the evaluation fails, value_or gives JSON null and the comparison fails instead of
        // throwing.
        return evaluate(gpt, "(() => { getSelection().removeAllRanges(); window.__quorvelaiFocusState = 'untouched'; "
                             "document.getElementById('" +
                                 id +
                                 "').dispatchEvent(new KeyboardEvent('keyup', {bubbles: true})); "
                                 "const state = window.__quorvelaiFocusState; "
                                 "const element = window.__quorvelaiFocusElement; "
                                 "return [state === null ? null : state.kind, element ? element.id : null]; })()")
            .value_or(json());
    };
    EXPECT_EQ(saved("ta"), json({"textControl", "ta"}));
    EXPECT_EQ(saved("text"), json({"textControl", "text"}));
    EXPECT_EQ(saved("check"), json({nullptr, nullptr})) << "a checkbox is no text field";
    EXPECT_EQ(saved("ce"), json({"contentEditable", "ce"}));
    // The inner span itself is not editable, but its contenteditable parent is saved in its place.
    EXPECT_EQ(saved("inner"), json({"contentEditable", "outer"})) << "the editable ancestor counts";
    EXPECT_EQ(saved("tb"), json({"contentEditable", "tb"}));
    // Both an explicit contenteditable="false" element and a plain paragraph save nothing and
    // leave null state.
    EXPECT_EQ(saved("ro"), json({nullptr, nullptr}));
    EXPECT_EQ(saved("para"), json({nullptr, nullptr}));

    // While a restore runs, nothing is saved over the state it restores.
    const auto duringRestore = evaluate(
        gpt, "(() => { document.getElementById('ta').dispatchEvent(new KeyboardEvent('keyup', {bubbles: true})); "
             "window.__quorvelaiRestoreFocusState(); "
             "document.getElementById('check').dispatchEvent(new KeyboardEvent('keyup', {bubbles: true})); "
             "return window.__quorvelaiFocusState && window.__quorvelaiFocusState.kind; })()");
    EXPECT_EQ(duringRestore, json("textControl"));
    // Once it is over, saving works again.
    EXPECT_TRUE(waitUntil(gpt, "(() => { document.getElementById('check').dispatchEvent("
                               "new KeyboardEvent('keyup', {bubbles: true})); "
                               "return window.__quorvelaiFocusState === null; })()"));
}

// ---------------------------------------------------------------------------
// The input-method guard

TEST_F(ChatWebViewTest, EnterThatConfirmsACompositionNeverReachesClaudeOrGemini)
{
    makeStack();
    configure(ChatBrowserTab::claude);
    ASSERT_TRUE(waitForAllPages());

    // Each keydown carries its step number; the page logs the steps it saw.
    const std::string typing = R"JS((() => {
      const ta = document.getElementById('ta');
      const para = document.getElementById('para');
      window.sent = [];
      const press = (target, step, init, keyCode) => {
        window.step = step;
        const event = new KeyboardEvent('keydown',
            Object.assign({bubbles: true, cancelable: true, key: 'Enter', code: 'Enter'}, init || {}));
        if (keyCode !== undefined) {
          Object.defineProperty(event, 'keyCode', {get: () => keyCode});
        }
        return target.dispatchEvent(event);
      };
      const release = (target) => target.dispatchEvent(
          new KeyboardEvent('keyup', {bubbles: true, key: 'Enter', code: 'Enter'}));
      const compose = (type) => ta.dispatchEvent(new CompositionEvent(type, {bubbles: true, data: 'かな'}));
      const passed = [];
      compose('compositionstart');
      passed.push(press(ta, 1));                        // confirms the composition
      passed.push(press(ta, 2, {isComposing: true}));   // its key repeat
      compose('compositionend');
      passed.push(press(ta, 3));                        // still the same press
      release(ta);
      passed.push(press(ta, 4));                        // a separate press sends
      release(ta);
      passed.push(press(ta, 5, {key: 'Process'}, 229)); // an input method's Enter
      release(ta);
      passed.push(press(ta, 6, {isComposing: true}));
      release(ta);
      compose('compositionstart');
      ta.dispatchEvent(new FocusEvent('blur'));         // leaving the field ends it
      passed.push(press(ta, 7));
      release(ta);
      passed.push(press(para, 8, {isComposing: true})); // not an editable target
      release(para);
      passed.push(press(ta, 9, {key: 'a', code: 'KeyA', isComposing: true}));  // not Enter
      return {sent: window.sent, passed: passed, installed: !!window.__quorvelaiImeGuardInstalled};
    })())JS";

    // Presses 1 to 3 belong to the press that confirmed the composition, so they are stopped even
    // after compositionend. Press 4 is a new press after a keyup. Presses 5 and 6 are marked as
    // input-method keys. Press 7 follows a blur, press 8 targets a paragraph and press 9 is not
    // Enter, so all three reach the page.
    const json guarded = {{"sent", {4, 7, 8, 9}},
                          {"passed", {false, false, false, true, false, false, true, true, true}},
                          {"installed", true}};
    // Without the guard, every press reaches the page's keydown log and none is cancelled.
    const json unguarded = {{"sent", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
                            {"passed", {true, true, true, true, true, true, true, true, true}},
                            {"installed", false}};
    // The same script runs in each tab. Only the claude and gemini pages report the guard as
    // installed.
    EXPECT_EQ(evaluate(view(ChatBrowserTab::claude), typing), guarded);
    EXPECT_EQ(evaluate(view(ChatBrowserTab::gemini), typing), guarded);
    // The gpt tab has no guard, so every keydown gets through.
    EXPECT_EQ(evaluate(view(ChatBrowserTab::gpt), typing), unguarded);
}

// ---------------------------------------------------------------------------
// Horizontal swipes

TEST_F(ChatWebViewTest, ProbeAnswersWhetherThePointScrollsSideways)
{
    makeStack();
    configure(ChatBrowserTab::gpt);
    SwipeHandlingWebView& gpt = view(ChatBrowserTab::gpt);
    ASSERT_TRUE(waitForPage(gpt, "/gpt.html"));
    // The probe needs the viewport size. The cases below use its coordinates.
    const auto size = evaluate(gpt, "[window.innerWidth, window.innerHeight]").value_or(json());
    ASSERT_TRUE(size.is_array());
    const double width = size[0].get<double>();
    const double height = size[1].get<double>();

    struct Case {
        const char* name;
        double x;
        double y;
        bool scrollsSideways;
    };
    // #wide spans y 300 to 360, #clipped spans y 380 to 440 and #fits spans y 460 to 520, each 300
    // px wide. The #fits content is 302 px, only 2 px wider, which must not count. (10, 10) falls
    // on the textarea at the top of the page.
    const Case cases[] = {
        {"inside a wider element with overflow-x auto", 150, 330, true},
        {"on a child of it", 12, 308, true},
        {"wider content clipped by overflow-x hidden", 150, 410, false},
        {"content only 2 px wider", 150, 490, false},
        {"the page's body", 600, 550, false},
        {"a text field", 10, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(evaluate(gpt, ChatPageScripts::horizontalScrollProbe(c.x, c.y, width, height)),
                  json(c.scrollsSideways));
        // The view's size maps to the viewport's.
        EXPECT_EQ(evaluate(gpt, ChatPageScripts::horizontalScrollProbe(c.x / 2, c.y / 2, width / 2, height / 2)),
                  json(c.scrollsSideways));
    }
}

// A scroll event as GDK hands it to the view.
GdkEventScroll scrollEvent(SwipeHandlingWebView& view, GdkScrollDirection direction, double gdkDeltaX, double gdkDeltaY,
                           double x, double y)
{
    // The GDK window is null until the view is realized.
    GdkWindow* window = view.widget().get_window() ? view.widget().get_window()->gobj() : nullptr;
    return TestSupport::scrollEvent(direction, gdkDeltaX, gdkDeltaY, x, y, window);
}

TEST_F(ChatWebViewTest, SwipePagesOncePerGestureAfterTheCooldownAndNeverPastTheEnds)
{
    makeStack();
    configure(ChatBrowserTab::gpt);
    SwipeHandlingWebView& gpt = view(ChatBrowserTab::gpt);
    ASSERT_TRUE(waitForPage(gpt, "/gpt.html"));
    // GDK's scroll to the right: smooth delta_x +1 is one notch, 20 points towards the next tab.
    const auto toTheRight = [&](int events) {
        for (int i = 0; i < events; ++i) {
            // (600, 550) is on the page's body, which does not scroll sideways.
            gpt.handleScroll(scrollEvent(gpt, GDK_SCROLL_SMOOTH, 1, 0, 600, 550));
            // The swipe waits on the page probe's answer. Flushing lets that answer arrive before
            // the clock moves.
            flush(gpt);
            clock.advance(10ms);
        }
    };

    toTheRight(2);
    EXPECT_EQ(tabs.leftCalls, 0) << "40 points stay below the threshold";
    toTheRight(1);
    // The switch happens once the probe's answer is handled, so the test spins for it.
    ASSERT_TRUE(spinMainLoopUntil([&] { return tabs.leftCalls == 1; }, 10s));
    EXPECT_EQ(tabs.selected, ChatBrowserTab::claude);
    // The same gesture continues, since events come only 10 ms apart, and it must not switch a
    // second time.
    toTheRight(10);
    EXPECT_EQ(tabs.leftCalls, 1) << "one switch per gesture";
    clock.advance(300ms);  // the pause ends the gesture

    // A new gesture soon after the switch: the distance it covers before the
    // cooldown is over does not count, then it switches once.
    for (int i = 0; i < 30 && tabs.leftCalls < 2; ++i) {
        gpt.handleScroll(scrollEvent(gpt, GDK_SCROLL_SMOOTH, 1, 0, 600, 550));
        flush(gpt);
        clock.advance(100ms);
    }
    ASSERT_EQ(tabs.leftCalls, 2);
    ASSERT_EQ(tabs.switchTimes.size(), 2u);
    // The cooldown is measured on the fake clock between the two successful switches.
    EXPECT_GE(tabs.switchTimes[1] - tabs.switchTimes[0], 650ms);
    EXPECT_EQ(tabs.selected, ChatBrowserTab::gemini);
    // A full second clears the cooldown before the test reaches the end of the row.
    clock.advance(1s);

    // At the end of the row the swipe is refused, and that counts for the cooldown too.
    toTheRight(3);
    EXPECT_EQ(tabs.leftCalls, 3);
    EXPECT_EQ(tabs.selected, ChatBrowserTab::gemini);
    clock.advance(300ms);

    // GDK's scroll to the left (X button 6) pages to the previous tab.
    const auto notchesToTheLeft = [&](int events) {
        for (int i = 0; i < events; ++i) {
            // A discrete left notch carries no delta. Three of them reach the threshold just like
            // three smooth events.
            gpt.handleScroll(scrollEvent(gpt, GDK_SCROLL_LEFT, 0, 0, 600, 550));
            flush(gpt);
            clock.advance(10ms);
        }
    };
    notchesToTheLeft(3);
    // The refused swipe started a cooldown, so even a full gesture calls nothing.
    EXPECT_EQ(tabs.rightCalls, 0) << "still in the cooldown of the refused swipe";
    clock.advance(1s);
    notchesToTheLeft(3);
    EXPECT_EQ(tabs.rightCalls, 1);
    // Going back from gemini selects claude.
    EXPECT_EQ(tabs.selected, ChatBrowserTab::claude);
}

TEST_F(ChatWebViewTest, VerticalScrollsAndSidewaysScrollingElementsNeverSwitch)
{
    makeStack();
    configure(ChatBrowserTab::gpt);
    SwipeHandlingWebView& gpt = view(ChatBrowserTab::gpt);
    ASSERT_TRUE(waitForPage(gpt, "/gpt.html"));
    // Each gesture ends with a 300 ms pause, so the next one starts fresh.
    const auto gesture = [&](double gdkDeltaX, double gdkDeltaY, double x, double y, int events) {
        for (int i = 0; i < events; ++i) {
            gpt.handleScroll(scrollEvent(gpt, GDK_SCROLL_SMOOTH, gdkDeltaX, gdkDeltaY, x, y));
            flush(gpt);
            clock.advance(10ms);
        }
        clock.advance(300ms);
    };

    gesture(1, 1.5, 600, 550, 10);  // mainly vertical
    // With |dx| equal to |dy| the gesture is not more horizontal than vertical. With dy 1.5 it is
    // mainly vertical.
    gesture(1, -1, 600, 550, 10);   // diagonal: not more horizontal than vertical
    // (150, 330) lies inside #wide, whose content scrolls sideways.
    gesture(1, 0, 150, 330, 10);    // over the element that scrolls sideways
    EXPECT_EQ(tabs.leftCalls + tabs.rightCalls, 0);

    // Refusing over the scrolling element started no cooldown.
    gesture(1, 0, 600, 550, 3);
    // Three events over the body switch at once, showing that none of the refused gestures started
    // a cooldown.
    EXPECT_EQ(tabs.leftCalls, 1);
}

TEST_F(ChatWebViewTest, ScrollEventsOfTheViewReachTheSwipeAndStillScrollThePage)
{
    makeStack();
    configure(ChatBrowserTab::claude);
    SwipeHandlingWebView& claude = view(ChatBrowserTab::claude);
    ASSERT_TRUE(waitForPage(claude, "/claude.html"));
    ASSERT_TRUE(spinMainLoopUntil([&] { return claude.widget().get_mapped(); }, 10s));

    for (int i = 0; i < 3; ++i) {
        // Goes through the widget's real event path rather than calling handleScroll directly.
        TestSupport::scroll(claude.widget(), GDK_SCROLL_LEFT, 0, 0, 600, 550);
        clock.advance(10ms);
    }
    ASSERT_TRUE(spinMainLoopUntil([&] { return tabs.rightCalls == 1; }, 10s));
    // Three left notches run the right action, and going back from claude selects gpt.
    EXPECT_EQ(tabs.selected, ChatBrowserTab::gpt);
    clock.advance(300ms);

    for (int i = 0; i < 5; ++i) {
        // Vertical notches are not swallowed: the 3000 px page still scrolls.
        TestSupport::scroll(claude.widget(), GDK_SCROLL_DOWN, 0, 0, 600, 550);
        clock.advance(10ms);
    }
    EXPECT_TRUE(waitUntil(claude, "window.scrollY > 0")) << "the page scrolled as usual";
}

// ---------------------------------------------------------------------------
// The blank-page check of the Claude tab

TEST_F(ChatWebViewTest, BlankClaudePageIsReloadedOncePerBlankEpisode)
{
    // The body holds only whitespace, which counts as blank.
    server.writeFile("blank.html", "<html><body>  \n  </body></html>");
    // Set before makeStack so the claude view loads the blank page.
    setHomePage("QUORVELAI_CHAT_URL_CLAUDE", server.url("/blank.html"));
    makeStack();
    configure(ChatBrowserTab::claude);
    SwipeHandlingWebView& claude = view(ChatBrowserTab::claude);
    int loads = 0;
    // Connected once loading has started. The first finished load counts as 1, so a reload brings
    // the count to 2.
    claude.webView().signalLoadFinished().connect([&] { ++loads; });
    // The check runs from the moment claude is the shown tab.
    EXPECT_TRUE(stack->isClaudeBlankPageCheckRunning());
    ASSERT_TRUE(waitForPage(claude, "/blank.html"));

    // The next check finds the page blank and reloads it once.
    clock.advance(2500ms);
    ASSERT_TRUE(spinMainLoopUntil([&] { return loads == 2; }, 20s));
    EXPECT_TRUE(stack->didAttemptClaudeBlankPageReload());
    ASSERT_TRUE(waitForPage(claude, "/blank.html"));
    // Still blank: no reload every 2.5 s.
    for (int i = 0; i < 3; ++i) {
        clock.advance(2500ms);
        flush(claude);
    }
    // Real time for any reload that was wrongly started to finish and be counted.
    spinMainLoopFor(1500ms);
    EXPECT_EQ(loads, 2);
    EXPECT_TRUE(stack->isClaudeBlankPageCheckRunning());

    // Once a check has seen text, a blank page is reloaded again.
    evaluate(claude, "document.body.textContent = 'hello'; 0");
    // A check that sees text clears the reload mark. The next blank check can then reload once
    // more.
    clock.advance(2500ms);
    ASSERT_TRUE(spinMainLoopUntil([&] { return !stack->didAttemptClaudeBlankPageReload(); }, 10s));
    evaluate(claude, "document.body.textContent = ' '; 0");
    clock.advance(2500ms);
    ASSERT_TRUE(spinMainLoopUntil([&] { return loads == 3; }, 20s));
    ASSERT_TRUE(waitForPage(claude, "/blank.html"));

    // A blank page of another host is not the Claude page.
    claude.webView().loadHTML("<html><body></body></html>",
                              "http://localhost:" + std::to_string(server.port()) + "/blank.html");
    // The loadHTML itself is the fourth finished load.
    ASSERT_TRUE(spinMainLoopUntil([&] { return loads == 4; }, 20s));
    for (int i = 0; i < 2; ++i) {
        clock.advance(2500ms);
        flush(claude);
    }
    spinMainLoopFor(1500ms);
    EXPECT_EQ(loads, 4);
    // Blank checks on another host neither reload the page nor set the reload mark.
    EXPECT_FALSE(stack->didAttemptClaudeBlankPageReload());

    // Showing another tab stops the check.
    claude.webView().loadURI(server.url("/blank.html"));
    ASSERT_TRUE(spinMainLoopUntil([&] { return loads == 5; }, 20s));
    configure(ChatBrowserTab::gpt);
    EXPECT_FALSE(stack->isClaudeBlankPageCheckRunning());
    // Ten seconds is four check intervals, and none of them reloads the page.
    clock.advance(10s);
    spinMainLoopFor(1500ms);
    EXPECT_EQ(loads, 5);
}

// ---------------------------------------------------------------------------
// Context menu

// Right-clicks the middle of the view (press and release, as GTK delivers them).
void rightClick(Gtk::Widget& widget)
{
    // GDK_BUTTON_SECONDARY is the right mouse button.
    TestSupport::click(widget, GDK_BUTTON_SECONDARY);
}

TEST_F(ChatWebViewTest, RightClickInAChatPageOpensNoMenu)
{
    makeStack();
    configure(ChatBrowserTab::claude);
    SwipeHandlingWebView& claude = view(ChatBrowserTab::claude);
    ASSERT_TRUE(waitForPage(claude, "/claude.html"));
    ASSERT_TRUE(spinMainLoopUntil([&] { return claude.widget().get_mapped(); }, 10s));
    // Installs a contextmenu counter in the page. The script returns true, so the wait ends after
    // the first run.
    ASSERT_TRUE(waitUntil(claude, "(() => { window.contextMenus = 0; document.addEventListener('contextmenu', "
                                  "() => { window.contextMenus += 1; }); return true; })()"));

    rightClick(claude.widget());
    ASSERT_TRUE(waitUntil(claude, "window.contextMenus === 1")) << "the page itself still sees the right click";
    spinMainLoopFor(500ms);
    // The page got its contextmenu event, yet no menu appears for it within half a second.
    EXPECT_FALSE(menuIsShown());

    // The same click on an ordinary view of the engine opens its menu.
    Gtk::Window plainWindow;
    // A plain engine view, without the chat view's handling, is the comparison case.
    Platform::WebView plain(*context);
    plainWindow.set_default_size(400, 300);
    plainWindow.add(plain.widget());
    plainWindow.show_all();
    bool loaded = false;
    plain.signalLoadFinished().connect([&] { loaded = true; });
    plain.loadHTML("<html><body><p>plain page</p></body></html>", server.url("/plain.html"));
    ASSERT_TRUE(spinMainLoopUntil([&] { return loaded && plain.widget().get_mapped(); }, 20s));
    rightClick(plain.widget());
    // This shows that the click itself can open a menu, so the earlier empty result is meaningful.
    EXPECT_TRUE(spinMainLoopUntil(&menuIsShown, 10s));
}

// ---------------------------------------------------------------------------
// Copying

// Ctrl+C typed into a chat page, as the user does it, beside another program
// that copied "before": what the desktop's clipboard gives afterwards.
class ChatWebViewCopyTest : public ChatWebViewTest {
protected:
    // Overwrites the chat pages for the copy tests. Setting ownCopy makes the page answer copy
    // events itself, and copyKeys counts the Ctrl+C keydowns it sees.
    static constexpr const char* page = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>copy</title>
<style> body { margin: 0; font: 20px sans-serif; } p, textarea { display: block; margin: 20px; } </style>
</head><body>
<p id="para">plain paragraph text</p>
<textarea id="ta">0123456789</textarea>
<script>
  window.copyKeys = 0;
  // A page may fill a copy itself, with or without a selection.
  window.ownCopy = null;
  document.addEventListener('copy', (event) => {
    if (window.ownCopy !== null) {
      event.clipboardData.setData('text/plain', window.ownCopy);
      event.preventDefault();
    }
  });
  document.addEventListener('keydown', (event) => { if (event.ctrlKey && event.key === 'c') window.copyKeys += 1; });
</script>
</body></html>
)HTML";

    SwipeHandlingWebView& openPage()
    {
        // Written before makeStack, so the claude tab loads this page.
        server.writeFile("claude.html", page);
        makeStack();
        configure(ChatBrowserTab::claude);
        SwipeHandlingWebView& claude = view(ChatBrowserTab::claude);
        EXPECT_TRUE(waitForPage(claude, "/claude.html"));
        EXPECT_TRUE(spinMainLoopUntil([&] { return claude.widget().get_mapped(); }, 10s));
        // Real key events from the X server reach only the window that has the keyboard focus.
        gdk_window_focus(window.get_window()->gobj(), GDK_CURRENT_TIME);
        EXPECT_TRUE(spinMainLoopUntil([&] { return window.has_toplevel_focus(); }, 10s));
        return claude;
    }

    // Another program takes the clipboard with `text`.
    void copyElsewhere(const std::string& text)
    {
        // Each owner gets its own name: owner-0, owner-1 and so on.
        const std::string name = "owner-" + std::to_string(owners.size());
        // The owner process stays in owners, keeping the clipboard until the fixture ends.
        auto& owner = owners.emplace_back(
            TestSupport::startClipboardOwner({{.type = "UTF8_STRING", .bytes = text}}, home.temporary(), name));
        ASSERT_EQ(owner.readReadyLine(20s), "owned");
    }

    // The screen point at the middle of what `script` (a DOM element or range)
    // covers in the page.
    std::pair<int, int> screenPoint(SwipeHandlingWebView& view, const std::string& script)
    {
        return TestSupport::elementScreenPoint(view.webView(), script);
    }

    void clickAt(const std::pair<int, int>& point) { input.clickAt(point.first, point.second); }

    // Ctrl+C, once the page has handled it.
    void typeCopy(SwipeHandlingWebView& view)
    {
        // Reads the count before pressing, so the wait below needs exactly one more keydown. If
        // the evaluation fails, it counts from 0.
        const int before = evaluate(view, "window.copyKeys").value_or(json(0)).get<int>();
        input.typeKeyWithModifiers({XK_Control_L}, XK_c);
        ASSERT_TRUE(waitUntil(view, "window.copyKeys === " + std::to_string(before + 1))) << "Ctrl+C never arrived";
        // Gives the page's copy handling time to answer before the clipboard is read.
        flush(view);
    }

    // Reads the desktop clipboard as UTF8_STRING through xclip.
    static std::string clipboardText() { return TestSupport::readClipboardWithXclip("UTF8_STRING").standardOutput; }

    TestSupport::FakeInput input;
    std::vector<TestSupport::ChildProcess> owners;
};

TEST_F(ChatWebViewCopyTest, CtrlCCopiesTheSelectionAndLeavesTheClipboardAloneWithoutOne)
{
    SwipeHandlingWebView& claude = openPage();
    copyElsewhere("before");
    const std::string paragraph = "document.getElementById('para')";
    const std::string textArea = "document.getElementById('ta')";
    const std::string word = "(() => { const r = document.createRange(); const t = " + paragraph +
                             ".firstChild; r.setStart(t, 6); r.setEnd(t, 15); return r; })()";

    struct Step {
        const char* name;
        std::function<void()> act;
        const char* ready;  // the page's state once the user's input arrived
        const char* clipboard;
    };
    // The steps run in order and build on each other. After "before" from another program, a click
    // or caret copies nothing. Select-all copies the digits, and a later click with no selection
    // keeps them. A double-click copies "paragraph", and ownCopy makes the page supply "from the
    // page" with no selection at all.
    const Step steps[] = {
        {"a click in the text selects nothing", [&] { clickAt(screenPoint(claude, paragraph)); },
         "getSelection().type !== 'Range' && document.activeElement === document.body", "before"},
        {"a caret in a text field", [&] { clickAt(screenPoint(claude, textArea)); },
         "document.activeElement.id === 'ta' && document.activeElement.selectionStart === "
         "document.activeElement.selectionEnd",
         "before"},
        {"all of the text field selected", [&] { input.typeKeyWithModifiers({XK_Control_L}, XK_a); },
         "document.activeElement.selectionStart === 0 && document.activeElement.selectionEnd === 10", "0123456789"},
        {"our own copy stays when nothing is selected", [&] { clickAt(screenPoint(claude, paragraph)); },
         "getSelection().type !== 'Range' && document.activeElement === document.body", "0123456789"},
        {"a word of the page's text",
         [&] {
             const auto point = screenPoint(claude, word);
             input.moveTo(point.first, point.second);
             input.doubleClick(1);
         },
         "getSelection().toString() === 'paragraph'", "paragraph"},
        {"what the page copies itself",
         [&] {
             evaluate(claude, "window.ownCopy = 'from the page'");
             clickAt(screenPoint(claude, paragraph));
         },
         "getSelection().type !== 'Range'", "from the page"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Each step's clipboard check depends on the steps before it, so the list must not be
        // reordered.
        step.act();
        ASSERT_TRUE(waitUntil(claude, step.ready)) << "the input never arrived";
        typeCopy(claude);
        EXPECT_EQ(clipboardText(), step.clipboard);
    }
}

TEST_F(ChatWebViewCopyTest, AnImageShownOnItsOwnIsStillCopied)
{
    // A 60×40 PNG, opened on its own as an image document.
    server.writeFile("picture.png", TestSupport::pngOf(60, 40));
    SwipeHandlingWebView& claude = openPage();
    copyElsewhere("before");
    claude.webView().loadURI(server.url("/picture.png"));
    // The image document replaces the copy page, and with it the copyKeys counter. That is why the
    // key is typed directly rather than through typeCopy.
    ASSERT_TRUE(waitUntil(claude, "document.readyState === 'complete' && document.contentType === 'image/png'"));
    clickAt(screenPoint(claude, "document.images[0]"));
    ASSERT_TRUE(waitUntil(claude, "document.hasFocus()"));
    input.typeKeyWithModifiers({XK_Control_L}, XK_c);
    EXPECT_TRUE(spinMainLoopUntil(
        [] {
            // Checks that the offered targets include image/png.
            return TestSupport::readClipboardWithXclip("TARGETS").standardOutput.find("image/png") != std::string::npos;
        },
        20s))
        << TestSupport::readClipboardWithXclip("TARGETS").standardOutput;
}

// ---------------------------------------------------------------------------
// Lifetime

TEST_F(ChatWebViewTest, HomePageStillLoadingAfterTheLimitIsStopped)
{
    // The server answers these only after the given delay (real time).
    setHomePage("QUORVELAI_CHAT_URL_GPT", server.url("/generated?type=text/html&size=64&delay=300"));
    // The server delays the answer in real time: 300 ms for gpt and 6 s for gemini.
    setHomePage("QUORVELAI_CHAT_URL_GEMINI", server.url("/generated?type=text/html&size=64&delay=6000"));
    makeStack();
    configure(ChatBrowserTab::claude);
    int gptLoads = 0;
    int geminiLoads = 0;
    view(ChatBrowserTab::gpt).webView().signalLoadFinished().connect([&] { ++gptLoads; });
    view(ChatBrowserTab::gemini).webView().signalLoadFinished().connect([&] { ++geminiLoads; });

    // The fake clock stops 100 ms short of the limit, so nothing has been stopped yet when gpt's
    // answer arrives after 300 ms.
    clock.advance(WebViewStackContainer::initialLoadTimeLimit - 100ms);
    ASSERT_TRUE(spinMainLoopUntil([&] { return gptLoads == 1; }, 20s)) << "within the limit nothing is stopped";
    ASSERT_EQ(geminiLoads, 0);
    clock.advance(100ms);
    // Crossing the limit stops the gemini load. Unstopped, its 6 s answer would finish within this
    // 10 s wait.
    EXPECT_FALSE(spinMainLoopUntil([&] { return geminiLoads > 0; }, 10s)) << "the slow load was stopped";
    EXPECT_EQ(gptLoads, 1);

    // "新しいチャット" loads the home page again under the same limit.
    configure(ChatBrowserTab::gemini);
    // A new chat loads the home page again, under the controller's own request limit.
    controller.loadInitialURLForActiveTab();
    clock.advance(WebViewController::requestTimeLimit);
    EXPECT_FALSE(spinMainLoopUntil([&] { return geminiLoads > 0; }, 10s)) << "the new chat's slow load was stopped";
}

TEST_F(ChatWebViewTest, ViewsOutliveTheStackWhenItsWindowGoesFirst)
{
    auto ownWindow = std::make_unique<Gtk::Window>();
    // Gtk::manage hands the stack to its window, so destroying the window destroys the stack too.
    auto* managed = Gtk::manage(new WebViewStackContainer(*context, delegates(), clock));
    ownWindow->add(*managed);
    ownWindow->show_all();
    managed->configure(ChatBrowserTab::claude, controller, tabs.left(), tabs.right());
    // The views are made after the window's first frame, as in the stack tests.
    ASSERT_TRUE(spinMainLoopUntil([&] { return controller.webView(ChatBrowserTab::claude) != nullptr; }, 20s));
    const auto claude = controller.webView(ChatBrowserTab::claude);
    ASSERT_TRUE(waitForPage(*claude, "/claude.html"));

    ownWindow.reset();  // destroys the window and the stack in it

    // The view is detached from the destroyed stack, but the page inside it still answers.
    EXPECT_EQ(claude->widget().get_parent(), nullptr);
    EXPECT_EQ(evaluate(*claude, "location.pathname"), json("/claude.html"));
    controller.restoreActiveWebViewFocus();  // the controller's view is still usable
    // Fires whatever the restore scheduled on the clock, now that the stack is gone.
    clock.advance(100ms);
}

}  // namespace

// ---------------------------------------------------------------------------
// The shared web process

// The three pages, one of them on another site, run in one web process; when
// it dies, each page loads again by itself (WebKit gives each reloaded page a
// process of its own).
TEST_F(ChatWebViewTest, TheThreePagesShareOneWebProcessAndEachComesBackWhenItDies)
{
    auto onHost = [](std::string url, const std::string& host) {
        return url.replace(url.find("127.0.0.1"), std::string("127.0.0.1").size(), host);
    };
    // The claude page is on localhost, another site than the other two pages, yet it shares their
    // process.
    setHomePage("QUORVELAI_CHAT_URL_CLAUDE", onHost(server.url("/claude.html"), "localhost"));
    makeStack();
    configure(ChatBrowserTab::gpt);
    ASSERT_TRUE(waitForAllPages());

    // Child processes of this test process with the web process's name, cut to fifteen characters.
    const auto processes = TestSupport::childProcesses(::getpid(), "WebKitWebProces");
    ASSERT_EQ(processes.size(), 1u) << "one web process for the three pages";
    for (const ChatBrowserTab tab : ChatBrowserTabs::allCases) {
        // Sets a marker in each page. A page loaded afresh after the crash no longer has it.
        evaluate(view(tab), "window.beforeTheCrash = true; 0");
    }
    ::kill(processes.front(), SIGKILL);
    for (const ChatBrowserTab tab : ChatBrowserTabs::allCases) {
        // An undefined marker on a complete page shows that the page reloaded by itself after the
        // crash.
        EXPECT_TRUE(waitUntil(view(tab), "document.readyState === 'complete' && window.beforeTheCrash === undefined"))
            << ChatBrowserTabs::rawValue(tab) << " did not come back";
    }
}
