// The docked window's root view with its real web view stack: three loopback
// chat pages in a private web context, the find bar, the dismiss layer of the
// header's popovers and the memo overlay, driven by key events, real pointer
// clicks (xdotool) and page scripts.
#include <gdk/gdk.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/AppWiring.h"
#include "App/ContentView.h"
#include "ClosedChatServices.h"
#include "Core/Clipboard/ClipboardPanelStore.h"
#include "Core/DropShelf/ClipboardDropCacheService.h"
#include "Core/Settings/SettingsSchema.h"
#include "Features/ChatBrowser/FindBar.h"
#include "Features/ChatBrowser/SwipeHandlingWebView.h"
#include "Features/ChatBrowser/WebViewController.h"
#include "Features/ChatBrowser/WebViewStackContainer.h"
#include "Features/Memo/MemoOverlayView.h"
#include "LoopbackHttpServer.h"
#include "MainLoopSpin.h"
#include "Platform/Clock.h"
#include "Platform/Pasteboard.h"
#include "Platform/Preferences.h"
#include "Platform/WebContext.h"
#include "Platform/WebFileChooserRequest.h"
#include "Platform/WebView.h"
#include "PrivateXServer.h"
#include "SyntheticEvents.h"
#include "TestHome.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::spinMainLoopFor;
using TestSupport::spinMainLoopUntil;

constexpr const char* gptPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>gpt fixture</title>
<style>body { margin: 0; } #message { width: 90vw; height: 40vh; }</style></head>
<body>
<p id="text">The quick brown Fox jumps over the lazy dog. Quorvel marker.</p>
<textarea id="message">first line of the message field</textarea>
<script>
  window.clicks = 0;
  document.addEventListener('mousedown', () => { window.clicks += 1; }, true);
</script>
</body></html>)HTML";

std::string otherPage(const std::string& title)
{
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title +
           "</title></head><body><p>Another chat page.</p></body></html>";
}

std::string jsonText(const std::optional<nlohmann::json>& value)
{
    return value ? value->dump() : "(nothing)";
}

class ContentViewTest : public TestSupport::TestHomeFixture {
protected:
    ContentViewTest()
        : server(home.root() / "www"),
          preferences(home.configHome() / "quorvelai/quorvelai.conf"),
          webContext(home.dataHome() / "quorvelai/WebData", home.cacheHome() / "quorvelai/WebCache"),
          dropCache(home.cacheHome() / "quorvelai"),
          panelStore(preferences, Platform::Pasteboard::general(), dropCache)
    {
        server.writeFile("gpt.html", gptPage);
        server.writeFile("claude.html", otherPage("claude fixture"));
        server.writeFile("gemini.html", otherPage("gemini fixture"));
        g_setenv("QUORVELAI_CHAT_URL_GPT", server.url("/gpt.html").c_str(), TRUE);
        g_setenv("QUORVELAI_CHAT_URL_CLAUDE", server.url("/claude.html").c_str(), TRUE);
        g_setenv("QUORVELAI_CHAT_URL_GEMINI", server.url("/gemini.html").c_str(), TRUE);
    }

    void SetUp() override
    {
        // The pointer away from where the window docks: without a window
        // manager the X focus follows the pointer until a window takes it,
        // and that hand-over looks like a focus loss, on which the dock
        // controller slides the window out.
        xdotool({"mousemove", "0", "0"});
        auto chat = TestSupport::closedChatServices(dropCache, panelStore);
        view = std::make_unique<ContentView>(controller, webContext, std::move(chat),
                                             AppWiring::contentViewServices(preferences));
        window.add(*view);
        // The configurator inside the view hands the window to the dock
        // controller, which docks it at the right edge; shown here too, as
        // the process-wide controller may still hold an earlier test's window.
        window.show();
        ASSERT_TRUE(spinMainLoopUntil([&] { return window.get_mapped(); }, 30s)) << "the window was never shown";
        // The X keyboard focus goes to the window and stays there.
        ASSERT_TRUE(spinMainLoopUntil(
            [&] {
                window.present();
                return window.is_active();
            },
            10s))
            << "the window did not get the keyboard focus";
        // The chat views come once the window's first frame is drawn.
        ASSERT_TRUE(spinMainLoopUntil(
            [&] {
                return std::ranges::all_of(ChatBrowserTabs::allCases,
                                           [&](ChatBrowserTab tab) { return controller.webView(tab) != nullptr; });
            },
            30s))
            << "the chat views were never made";
        for (const auto tab : ChatBrowserTabs::allCases) {
            ASSERT_TRUE(waitForTitle(tab, std::string(ChatBrowserTabs::rawValue(tab)) + " fixture"))
                << ChatBrowserTabs::rawValue(tab) << " page did not load: "
                << jsonText(evaluate(tab, "document.readyState + '|' + document.title + '|' + location.href"))
                << " uri " << page(tab).uri();
        }
    }

    void TearDown() override
    {
        view.reset();
        controller.detachAll();
    }

    Platform::WebView& page(ChatBrowserTab tab) { return controller.webView(tab)->webView(); }

    std::optional<nlohmann::json> evaluate(ChatBrowserTab tab, const std::string& script)
    {
        std::optional<nlohmann::json> result;
        bool done = false;
        page(tab).evaluateJavaScript(script, [&](std::optional<nlohmann::json> value) {
            result = std::move(value);
            done = true;
        });
        spinMainLoopUntil([&] { return done; }, 10s);
        return result;
    }

    bool waitForScript(ChatBrowserTab tab, const std::string& script, const nlohmann::json& expected)
    {
        return spinMainLoopUntil(
            [&] {
                const auto value = evaluate(tab, script);
                return value && *value == expected;
            },
            20s);
    }

    bool waitForTitle(ChatBrowserTab tab, const std::string& title)
    {
        return waitForScript(tab, "document.readyState === 'complete' ? document.title : ''", title);
    }

    // The widget that has the window's keyboard focus.
    GtkWidget* focusWidget() { return gtk_window_get_focus(window.gobj()); }
    bool pageHasFocus(ChatBrowserTab tab) { return focusWidget() == controller.webView(tab)->widget().gobj(); }

    // One key typed into the window, as GTK delivers a key from the keyboard.
    void press(guint keyval, GdkModifierType modifiers = GdkModifierType(0))
    {
        for (const auto type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
            const auto event = TestSupport::keyEvent(window, type, keyval, modifiers);
            ASSERT_NE(event, nullptr) << "no key gives keyval " << keyval;
            gtk_main_do_event(event.get());
        }
    }

    // Backspace is written '\b'.
    void type(const std::string& text)
    {
        for (const char character : text) {
            const auto code = static_cast<guint32>(static_cast<unsigned char>(character));
            press(character == '\b' ? GDK_KEY_BackSpace : gdk_unicode_to_keyval(code));
        }
    }

    // xdotool on the test's display: real pointer input through the X server.
    void xdotool(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), "xdotool");
        const char* display = g_getenv("DISPLAY");
        const auto result = TestSupport::runCommand(arguments, {{"DISPLAY", display ? display : ""}});
        ASSERT_TRUE(result.succeeded()) << result.standardError;
    }

    // A click of the first button at the middle of `widget`: whatever window
    // lies on top there gets it.
    void clickAtMiddleOf(Gtk::Widget& widget)
    {
        // What changed before is placed on screen first, as a user would see it.
        spinMainLoopFor(100ms);
        int x = 0;
        int y = 0;
        ASSERT_TRUE(widget.translate_coordinates(window, widget.get_allocated_width() / 2,
                                                 widget.get_allocated_height() / 2, x, y));
        int originX = 0;
        int originY = 0;
        window.get_window()->get_origin(originX, originY);
        xdotool({"mousemove", std::to_string(originX + x), std::to_string(originY + y), "click", "1"});
        // Let the press and release arrive.
        spinMainLoopFor(300ms);
    }

    bool isShown(Gtk::Widget& widget) { return widget.get_visible() && widget.get_mapped(); }

    void openFindBar()
    {
        controller.showFindInterface();
        ASSERT_NE(view->findBar(), nullptr);
        ASSERT_TRUE(spinMainLoopUntil([&] { return view->findBar()->field().is_focus(); }, 10s))
            << "the find field did not take the focus";
    }

    bool waitForMatchFound(std::optional<bool> expected)
    {
        return spinMainLoopUntil([&] { return controller.matchFound() == expected; }, 10s);
    }

    TestSupport::LoopbackHttpServer server;
    Platform::Preferences preferences;
    Platform::WebContext webContext;
    ClipboardDropCacheService dropCache;
    ClipboardPanelStore panelStore;
    // The pages "opened externally", instead of the default browser.
    std::vector<std::string> externallyOpened;
    WebViewController controller{[this](const std::string& url) {
        externallyOpened.push_back(url);
        return true;
    }};
    Gtk::Window window;
    std::unique_ptr<ContentView> view;
};

TEST_F(ContentViewTest, StartsOnGptWithEveryLayerOutOfTheWay)
{
    EXPECT_EQ(view->selectedTab(), ChatBrowserTab::gpt);
    EXPECT_EQ(controller.activeTab(), ChatBrowserTab::gpt);
    EXPECT_EQ(view->webViewStack().visibleTab(), ChatBrowserTab::gpt);
    for (const auto tab : ChatBrowserTabs::allCases) {
        SCOPED_TRACE(ChatBrowserTabs::rawValue(tab));
        ASSERT_NE(controller.webView(tab), nullptr);
        EXPECT_EQ(view->webViewStack().webView(tab), controller.webView(tab));
        EXPECT_EQ(controller.webView(tab)->widget().get_visible(), tab == ChatBrowserTab::gpt);
    }

    EXPECT_FALSE(controller.isFindBarVisible());
    EXPECT_EQ(view->findBar(), nullptr);
    EXPECT_FALSE(view->isHeaderPopoverPresented());
    EXPECT_FALSE(view->isMemoOverlayPresented());
    EXPECT_FALSE(view->didOpenMemo());
    for (Gtk::Widget* layer : {static_cast<Gtk::Widget*>(&view->headerPopoverDismissLayer()),
                               static_cast<Gtk::Widget*>(&view->memoOverlayLayer()),
                               static_cast<Gtk::Widget*>(&view->requiredUpdateOverlayLayer())}) {
        EXPECT_FALSE(layer->get_visible()) << gtk_widget_get_name(layer->gobj());
        EXPECT_FALSE(layer->get_mapped()) << gtk_widget_get_name(layer->gobj());
    }

    // No layer takes the click: it reaches the page.
    clickAtMiddleOf(controller.webView(ChatBrowserTab::gpt)->widget());
    EXPECT_TRUE(waitForScript(ChatBrowserTab::gpt, "window.clicks", 1))
        << "clicks on the page: " << jsonText(evaluate(ChatBrowserTab::gpt, "window.clicks"));

    // The chat area below the 44-px header is never smaller than 360 x 420.
    int minimumWidth = 0;
    int naturalWidth = 0;
    view->get_preferred_width(minimumWidth, naturalWidth);
    int minimumHeight = 0;
    int naturalHeight = 0;
    view->get_preferred_height(minimumHeight, naturalHeight);
    EXPECT_GE(minimumWidth, ContentView::minimumChatWidth);
    EXPECT_GE(minimumHeight, ContentView::headerHeight + ContentView::minimumChatHeight);
    window.resize(100, 100);
    spinMainLoopFor(300ms);
    EXPECT_GE(view->webViewStack().get_allocated_width(), ContentView::minimumChatWidth);
    EXPECT_GE(view->webViewStack().get_allocated_height(), ContentView::minimumChatHeight);
    EXPECT_EQ(view->header().get_allocated_height(), ContentView::headerHeight);
}

TEST_F(ContentViewTest, SwipesPageThroughTheTabsWithoutWrappingAround)
{
    struct Step {
        bool left;
        bool changes;
        ChatBrowserTab selected;
    };
    const Step steps[] = {
        {false, false, ChatBrowserTab::gpt},   {true, true, ChatBrowserTab::claude},
        {true, true, ChatBrowserTab::gemini},  {true, false, ChatBrowserTab::gemini},
        {false, true, ChatBrowserTab::claude}, {false, true, ChatBrowserTab::gpt},
    };
    int changes = 0;
    view->signalSelectedTabChanged().connect([&] { ++changes; });
    int expectedChanges = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.left ? "left to " : "right to ") +
                     std::string(ChatBrowserTabs::rawValue(step.selected)));
        auto visible = controller.activeWebView();
        ASSERT_NE(visible, nullptr);
        EXPECT_EQ(step.left ? visible->onSwipeLeft() : visible->onSwipeRight(), step.changes);
        expectedChanges += step.changes ? 1 : 0;
        EXPECT_EQ(view->selectedTab(), step.selected);
        EXPECT_EQ(controller.activeTab(), step.selected);
        EXPECT_EQ(view->webViewStack().visibleTab(), step.selected);
        EXPECT_EQ(changes, expectedChanges);
    }
}

TEST_F(ContentViewTest, FindBarSearchesTheVisiblePageAsTheTextChanges)
{
    openFindBar();
    FindBar& bar = *view->findBar();
    EXPECT_TRUE(isShown(bar));
    EXPECT_EQ(bar.field().get_placeholder_text(), "Find");
    EXPECT_FALSE(bar.noMatchesLabel().get_visible()) << "no search yet";

    // Typed keys go into the field; every change searches. The page says
    // "Quorvel": the search ignores case.
    type("quorvel");
    EXPECT_EQ(bar.field().get_text(), "quorvel");
    EXPECT_EQ(controller.findText(), "quorvel");
    ASSERT_TRUE(waitForMatchFound(true));
    EXPECT_FALSE(bar.noMatchesLabel().get_visible());

    type("zz");
    ASSERT_TRUE(waitForMatchFound(false));
    EXPECT_TRUE(isShown(bar.noMatchesLabel()));
    EXPECT_EQ(bar.noMatchesLabel().get_text(), "No matches");

    bar.field().set_text("");
    ASSERT_TRUE(waitForMatchFound(std::nullopt)) << "an empty text is no search";
    EXPECT_FALSE(bar.noMatchesLabel().get_visible());

    struct Case {
        const char* text;
        bool found;
    };
    for (const auto& [text, found] : {Case{"FOX", true}, Case{"LaZy DoG", true}, Case{"brown fox jumps", true},
                                      Case{" ", true}, Case{"kangaroo", false}}) {
        SCOPED_TRACE(text);
        bar.field().set_text(text);
        EXPECT_TRUE(waitForMatchFound(found));
        EXPECT_EQ(bar.noMatchesLabel().get_visible(), !found);
    }

    // Return, "chevron.down" and "chevron.up" search again with the text as
    // it is: a word that appears on the page later is found then.
    evaluate(ChatBrowserTab::gpt, "document.getElementById('text').textContent += ' kangaroo'; true");
    press(GDK_KEY_Return);
    EXPECT_TRUE(waitForMatchFound(true)) << "Return searched again";
    evaluate(ChatBrowserTab::gpt, "document.getElementById('text').textContent = 'gone'; true");
    bar.nextButton().clicked();
    EXPECT_TRUE(waitForMatchFound(false)) << "chevron.down searched again";
    evaluate(ChatBrowserTab::gpt, "document.getElementById('text').textContent = 'a kangaroo'; true");
    bar.previousButton().clicked();
    EXPECT_TRUE(waitForMatchFound(true)) << "chevron.up searched again";
    EXPECT_TRUE(bar.field().is_focus()) << "the buttons leave the caret in the field";

    // The text stays in the controller: a bar opened again shows it, with no
    // "No matches" from before.
    bar.field().set_text("kangaroo jumps");
    ASSERT_TRUE(waitForMatchFound(false));
    controller.closeFindInterface();
    EXPECT_EQ(view->findBar(), nullptr);
    openFindBar();
    EXPECT_NE(view->findBar(), &bar);
    EXPECT_EQ(view->findBar()->field().get_text(), "kangaroo jumps");
    EXPECT_FALSE(view->findBar()->noMatchesLabel().get_visible());
}

// Typing fast: every key starts a search before the answer to the one before
// has come back. The bar ends with the answer to the text as it is now.
TEST_F(ContentViewTest, AFastTypedWordEndsWithTheAnswerForTheWholeWord)
{
    openFindBar();
    type("quorvelzz");
    spinMainLoopFor(2s);
    EXPECT_EQ(controller.matchFound(), false);
    EXPECT_TRUE(view->findBar()->noMatchesLabel().get_visible());

    type("\b\b");
    spinMainLoopFor(2s);
    EXPECT_EQ(controller.findText(), "quorvel");
    EXPECT_EQ(controller.matchFound(), true);
    EXPECT_FALSE(view->findBar()->noMatchesLabel().get_visible());
}

TEST_F(ContentViewTest, EscapeTheCloseButtonAndATabChangeCloseTheFindBarAndFocusThePage)
{
    struct Way {
        const char* name;
        std::function<void()> close;
        ChatBrowserTab focusedTab;
    };
    const Way ways[] = {
        {"Escape", [&] { press(GDK_KEY_Escape); }, ChatBrowserTab::gpt},
        {"xmark", [&] { view->findBar()->closeButton().clicked(); }, ChatBrowserTab::gpt},
        {"tab change", [&] { view->setSelectedTab(ChatBrowserTab::claude); }, ChatBrowserTab::claude},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        view->setSelectedTab(ChatBrowserTab::gpt);
        openFindBar();
        view->findBar()->field().set_text(std::string("not on any page: ") + way.name);
        ASSERT_TRUE(waitForMatchFound(false));
        ASSERT_FALSE(pageHasFocus(ChatBrowserTab::gpt));

        way.close();
        EXPECT_FALSE(controller.isFindBarVisible());
        EXPECT_EQ(view->findBar(), nullptr);
        EXPECT_EQ(controller.matchFound(), std::nullopt) << "the No matches state is cleared";
        EXPECT_EQ(view->selectedTab(), way.focusedTab);
        EXPECT_TRUE(spinMainLoopUntil([&] { return pageHasFocus(way.focusedTab); }, 5s)) << "the page has no focus";
        // The retired bar is gone from the chat area by the next turn.
        spinMainLoopFor(50ms);
        EXPECT_EQ(view->findBar(), nullptr);
    }
}

// A tab change closes the bar while the page left behind still owes the answer
// to the last key typed: that answer reaches nobody, so the bar opens again
// without "No matches".
TEST_F(ContentViewTest, TheAnswerStillOwedByThePageLeftBehindIsDropped)
{
    openFindBar();
    type("#");
    view->setSelectedTab(ChatBrowserTab::claude);
    EXPECT_FALSE(controller.isFindBarVisible());
    EXPECT_EQ(controller.matchFound(), std::nullopt);
    spinMainLoopFor(1s);
    EXPECT_EQ(controller.matchFound(), std::nullopt) << "a late answer of the gpt page came through";

    openFindBar();
    EXPECT_EQ(view->findBar()->field().get_text(), "#");
    spinMainLoopFor(300ms);
    EXPECT_FALSE(view->findBar()->noMatchesLabel().get_visible());
}

TEST_F(ContentViewTest, MemoOverlayRecordsTheFirstOpeningAndGivesTheCaretBack)
{
    // The caret sits on "line" in the page's message field.
    controller.focusActiveWebView();
    ASSERT_TRUE(pageHasFocus(ChatBrowserTab::gpt));
    evaluate(ChatBrowserTab::gpt, "document.getElementById('message').focus(); "
                                  "document.getElementById('message').setSelectionRange(6, 10); true");
    ASSERT_TRUE(waitForScript(ChatBrowserTab::gpt,
                              "document.activeElement.id + ':' + "
                              "document.activeElement.selectionStart",
                              "message:6"));

    // The memo pad takes the keyboard while it is shown.
    int presentedChanges = 0;
    view->signalMemoOverlayPresentedChanged().connect([&] { ++presentedChanges; });
    view->setMemoOverlayPresented(true);
    EXPECT_TRUE(view->isMemoOverlayPresented());
    EXPECT_EQ(presentedChanges, 1);
    EXPECT_TRUE(isShown(view->memoOverlayLayer()));
    EXPECT_TRUE(view->didOpenMemo());
    const Platform::Preferences stored(home.configHome() / "quorvelai/quorvelai.conf");
    EXPECT_TRUE(stored.getBool(Settings::didOpenMemo.key)) << "kept for the next launch";
    spinMainLoopFor(200ms);  // the page records its focus state
    ASSERT_TRUE(isShown(view->memoOverlay()));
    evaluate(ChatBrowserTab::gpt, "document.getElementById('message').setSelectionRange(0, 0); "
                                  "document.getElementById('message').blur(); true");
    ASSERT_EQ(jsonText(evaluate(ChatBrowserTab::gpt, "document.activeElement.localName")), "\"body\"");

    view->setMemoOverlayPresented(false);
    EXPECT_FALSE(view->memoOverlayLayer().get_visible());
    EXPECT_TRUE(spinMainLoopUntil([&] { return pageHasFocus(ChatBrowserTab::gpt); }, 5s));
    EXPECT_TRUE(waitForScript(ChatBrowserTab::gpt,
                              "document.activeElement.id + ':' + document.activeElement.selectionStart + "
                              "'-' + document.activeElement.selectionEnd",
                              "message:6-10"))
        << jsonText(evaluate(ChatBrowserTab::gpt, "document.activeElement.id"));

    // Typing goes on where the caret was.
    spinMainLoopFor(200ms);
    type("X");
    EXPECT_TRUE(
        waitForScript(ChatBrowserTab::gpt, "document.getElementById('message').value", "first X of the message field"))
        << jsonText(evaluate(ChatBrowserTab::gpt, "document.getElementById('message').value"));

    // Opening it again keeps the flag as it is.
    view->setMemoOverlayPresented(true);
    EXPECT_TRUE(view->didOpenMemo());
    view->setMemoOverlayPresented(false);
    EXPECT_EQ(presentedChanges, 4);
}

// A chat page's focus step still on its way when the pad opens (the page
// shown at launch, one that finished loading late on a busy machine) leaves
// the keyboard with the pad: the keys typed into it never go to the page it
// covers. Closed, the pad gives the page its focus back as before.
TEST_F(ContentViewTest, ALateFocusStepOfAChatPageLeavesTheKeyboardWithTheOpenMemoPad)
{
    view->setMemoOverlayPresented(true);
    Gtk::Widget& memoView = view->memoOverlay().editor().webView().widget();
    ASSERT_TRUE(spinMainLoopUntil([&] { return focusWidget() == memoView.gobj(); }, 5s));

    controller.focusActiveWebView();
    EXPECT_EQ(focusWidget(), memoView.gobj()) << "the pad lost the keyboard to the page it covers";
    spinMainLoopFor(100ms);
    EXPECT_EQ(focusWidget(), memoView.gobj());

    view->setMemoOverlayPresented(false);
    EXPECT_TRUE(spinMainLoopUntil([&] { return pageHasFocus(ChatBrowserTab::gpt); }, 5s));
}

TEST_F(ContentViewTest, WhileAHeaderPopoverIsOpenAClickInTheChatAreaOnlyClosesIt)
{
    openFindBar();
    int popoverChanges = 0;
    view->signalHeaderPopoverPresentedChanged().connect([&] { ++popoverChanges; });
    view->setHeaderPopoverPresented(true);
    EXPECT_TRUE(isShown(view->headerPopoverDismissLayer()));

    // A click on the page: the layer takes it.
    clickAtMiddleOf(controller.webView(ChatBrowserTab::gpt)->widget());
    EXPECT_TRUE(spinMainLoopUntil([&] { return !view->isHeaderPopoverPresented(); }, 5s));
    EXPECT_EQ(popoverChanges, 2);
    EXPECT_FALSE(view->headerPopoverDismissLayer().get_visible());
    EXPECT_EQ(jsonText(evaluate(ChatBrowserTab::gpt, "window.clicks")), "0") << "the click reached the page";

    // The layer lies over the find bar too: a click on its close button
    // only closes the popover.
    view->setHeaderPopoverPresented(true);
    clickAtMiddleOf(view->findBar()->closeButton());
    EXPECT_TRUE(spinMainLoopUntil([&] { return !view->isHeaderPopoverPresented(); }, 5s));
    ASSERT_TRUE(controller.isFindBarVisible()) << "the click reached the find bar";

    // With the popover closed, the same click closes the find bar.
    clickAtMiddleOf(view->findBar()->closeButton());
    EXPECT_TRUE(spinMainLoopUntil([&] { return !controller.isFindBarVisible(); }, 5s));
}

TEST_F(ContentViewTest, TheHeaderCardsHangOverTheChatAndAClickBesideThemClosesThemAll)
{
    AppHeader& header = view->header();
    EXPECT_TRUE(header.isMemoHintVisible());
    // The header's layer over the chat lets the bar take its own clicks.
    clickAtMiddleOf(*header.tabButtons()[2]);
    EXPECT_TRUE(spinMainLoopUntil([&] { return view->selectedTab() == ChatBrowserTab::gemini; }, 5s));
    clickAtMiddleOf(*header.tabButtons()[0]);
    EXPECT_TRUE(spinMainLoopUntil([&] { return view->selectedTab() == ChatBrowserTab::gpt; }, 5s));

    clickAtMiddleOf(header.settingsButton());
    ASSERT_TRUE(spinMainLoopUntil([&] { return view->isHeaderPopoverPresented(); }, 5s));
    HeaderPopoverPanel& menu = header.panel(HeaderPopoverState::Popover::settings);
    ASSERT_TRUE(spinMainLoopUntil([&] { return menu.card().get_mapped(); }, 5s));
    // A click on the card stays in the card.
    clickAtMiddleOf(menu.card());
    spinMainLoopFor(300ms);
    EXPECT_TRUE(menu.isPresented());
    EXPECT_TRUE(view->isHeaderPopoverPresented());

    // A click on the chat closes every card and never reaches the page.
    clickAtMiddleOf(controller.webView(ChatBrowserTab::gpt)->widget());
    EXPECT_TRUE(spinMainLoopUntil([&] { return !header.hasPresentedHeaderPopover(); }, 5s));
    EXPECT_FALSE(view->isHeaderPopoverPresented());
    EXPECT_FALSE(menu.isPresented());
    EXPECT_EQ(jsonText(evaluate(ChatBrowserTab::gpt, "window.clicks")), "0") << "the click reached the page";

    // Opening the memo once removes the hint.
    view->setMemoOverlayPresented(true);
    EXPECT_FALSE(header.isMemoHintVisible());
    view->setMemoOverlayPresented(false);
}

TEST_F(ContentViewTest, TheHeaderNavigationButtonsDriveTheSelectedTabsPage)
{
    AppHeader& header = view->header();
    ASSERT_TRUE(header.shouldShowBrowserControls());
    server.writeFile("second.html", otherPage("second page"));
    const auto gpt = ChatBrowserTab::gpt;
    evaluate(gpt, "location.href = '" + server.url("/second.html") + "'");
    ASSERT_TRUE(waitForTitle(gpt, "second page"));

    clickAtMiddleOf(header.backButton());
    EXPECT_TRUE(waitForTitle(gpt, "gpt fixture")) << "back";
    clickAtMiddleOf(header.forwardButton());
    EXPECT_TRUE(waitForTitle(gpt, "second page")) << "forward";

    evaluate(gpt, "window.loadedBefore = true");
    clickAtMiddleOf(header.reloadButton());
    EXPECT_TRUE(waitForScript(gpt, "document.readyState === 'complete' && !window.loadedBefore", true)) << "reload";
    EXPECT_TRUE(waitForTitle(gpt, "second page")) << "reload stays on the page";

    clickAtMiddleOf(header.openExternallyButton());
    EXPECT_EQ(externallyOpened, std::vector<std::string>{server.url("/second.html")});

    clickAtMiddleOf(header.newChatButton());
    EXPECT_TRUE(waitForTitle(gpt, "gpt fixture")) << "a new chat loads the service's first page";
    EXPECT_EQ(jsonText(evaluate(ChatBrowserTab::claude, "document.title")), "\"claude fixture\"")
        << "only the selected tab navigates";
}

TEST_F(ContentViewTest, TheHeaderShowsEachToastForAWhile)
{
    HeaderToast& toast = view->header().toast();
    EXPECT_FALSE(toast.get_visible());

    controller.showDownloadFinishedToast();
    EXPECT_TRUE(isShown(toast));
    EXPECT_EQ(toast.firstLine(), "クリップボードのドロップに追加しました");
    EXPECT_TRUE(spinMainLoopUntil([&] { return !toast.get_visible(); }, 15s)) << "the toast never went";

    controller.showDownloadFailedToast("接続できません");
    EXPECT_TRUE(isShown(toast));
    EXPECT_EQ(toast.firstLine(), "ダウンロードに失敗しました: 接続できません");
}

}  // namespace
