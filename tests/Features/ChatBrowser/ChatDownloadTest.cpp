/*
 * Runs the chat view's download manager, link delegate and upload chooser end to end, against a
 * loopback HTTP server, real web views packed in a shown GTK window, and a fake clock. The fixture
 * builds the shelf's cache and store and the controller, installs the three delegates on each view
 * added as installed, and listens to the context's download signals after the manager does, so
 * tests can wait for downloads to start and end. Tests start loads, script clicks or synthesized
 * user clicks, spin the main loop until a condition holds, and then check shelf entries, cache
 * folders, recorded toasts and the addresses handed on to be opened. The held-back result toasts
 * are released by advancing the fake clock, not by real time.
 */
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/filechooserdialog.h>
#include <gtkmm/window.h>

#include <cstring>
#include <list>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "Core/Clipboard/ClipboardPanelStore.h"
#include "Core/DropShelf/ClipboardDropCacheService.h"
#include "FakeClock.h"
#include "FakeInput.h"
#include "Features/ChatBrowser/CollapseExclusionWindowControl.h"
#include "Features/ChatBrowser/SwipeHandlingWebView.h"
#include "Features/ChatBrowser/WebViewController.h"
#include "Features/ChatBrowser/WebViewDownloadManager.h"
#include "Features/ChatBrowser/WebViewExternalLinkDelegate.h"
#include "Features/ChatBrowser/WebViewUploadChooser.h"
#include "LoopbackHttpServer.h"
#include "MainLoopSpin.h"
#include "Platform/Pasteboard.h"
#include "Platform/Preferences.h"
#include "Platform/WebContext.h"
#include "Platform/WebDownload.h"
#include "Platform/WebFileChooserRequest.h"
#include "Platform/WebView.h"
#include "ResourceCeiling.h"
#include "TestFiles.h"
#include "TestHome.h"
#include "WebViewScripts.h"
#include "WidgetScreenPoint.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using TestSupport::LoopbackHttpServer;
using TestSupport::spinMainLoopFor;
using TestSupport::spinMainLoopUntil;

// The exact toast texts expected from the controller: the one shown when a download starts, the
// one shown when it reaches the shelf, and the text every failure toast begins with before its
// reason.
const std::string startedToast = "ダウンロード中…ドロップへ保存中";
const std::string finishedToast = "クリップボードのドロップに追加しました";
const std::string failedPrefix = "ダウンロードに失敗しました: ";

using TestSupport::readFile;
using TestSupport::writeFile;

// Percent-encodes every byte but the unreserved ones, for query values.
std::string encoded(std::string_view text)
{
    // Each byte is taken as unsigned, so std::isalnum gets a value in range even for UTF-8 bytes;
    // for example "a; b" becomes "a%3B%20b".
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            // A percent sign, two hex digits and the terminator fill the four bytes; %02X keeps
            // the leading zero, so byte 0x01 gives "%01".
            char buffer[4];
            std::snprintf(buffer, sizeof buffer, "%%%02X", c);
            out += buffer;
        }
    }
    return out;
}

// Counts exact matches, so a test can check how often a toast was shown without depending on where
// it falls in the sequence.
std::size_t countOf(const std::vector<std::string>& texts, const std::string& text)
{
    return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
}

// The docked window as the file dialog sees it: the windows it keeps out of
// its collapses and the collapse suppressions asked of it.
struct RecordingCollapseExclusion final : CollapseExclusionWindowControl {
    // Every request is kept in call order; the dialog test expects one 1000 ms entry per dialog
    // shown.
    void suppressCollapseForAuxiliaryWindowInteraction(std::chrono::milliseconds duration) override
    {
        suppressions.push_back(duration);
    }
    // A set of raw window pointers, so registering twice keeps one entry and unregistering empties
    // it; tests check it is empty once a dialog is gone.
    void registerCollapseExclusionWindow(Gtk::Window& window) override { excluded.insert(&window); }
    void unregisterCollapseExclusionWindow(Gtk::Window& window) override { excluded.erase(&window); }

    std::vector<std::chrono::milliseconds> suppressions;
    std::set<Gtk::Window*> excluded;
};

struct NewWindowCase;

// One chat view in the test window, with its finished loads counted.
struct ChatView {
    std::shared_ptr<SwipeHandlingWebView> view;
    // Raised by the view's load-finished signal; the load helpers wait until it goes past the
    // value it had before they started.
    int loads = 0;

    Platform::WebView& web() { return view->webView(); }
};

// Each test gets a fresh home from the base fixture, so cache, configuration and temporary folders
// start empty.
class ChatDownloadTest : public TestSupport::TestHomeFixture {
protected:
    // The order is needed: the server and its payload first, then the web context the views share,
    // then preferences, cache and store that downloads write to, then the controller, and only
    // then the window and the delegates, since buildDelegate uses context, cache, store and
    // controller.
    void SetUp() override
    {
        server = std::make_unique<LoopbackHttpServer>(home.temporary() / "site");
        // A fixed seed makes the 300000 bytes the same on every run; they are compared byte for
        // byte with what the download at /download leaves on the shelf.
        payload.resize(300000);
        std::mt19937 random(11);
        for (char& byte : payload) {
            // The mask keeps the low byte of each 32-bit draw.
            byte = static_cast<char>(random() & 0xFF);
        }
        writeFile(server->folder() / "payload.bin", payload);

        context = std::make_unique<Platform::WebContext>(home.temporary() / "web-data", home.temporary() / "web-cache");
        preferences = std::make_unique<Platform::Preferences>(home.configHome() / "quorvelai" / "quorvelai.conf");
        cache = std::make_unique<ClipboardDropCacheService>(home.cacheHome() / "quorvelai");
        store = std::make_unique<ClipboardPanelStore>(*preferences, Platform::Pasteboard::general(), *cache);
        // The controller's own openings are recorded with a prefix, so they can be told apart from
        // the link delegate's, which are recorded bare.
        controller = std::make_unique<WebViewController>([this](const std::string& url) {
            opened.push_back("controller:" + url);
            return true;
        });
        // Every toast change is appended with its current text, so tests compare whole sequences
        // and count repeats of one text.
        controller->signalToastMessageChanged().connect([this] { toasts.push_back(controller->toastMessage()->text); });

        window = std::make_unique<Gtk::Window>();
        window->set_default_size(900, 600);
        box = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
        window->add(*box);
        window->show_all();

        // Delegates come before the first view so addView(true) can install them on it; the
        // controller is attached to that first view, which is the one toasts are shown for.
        buildDelegate(recordingPresenter());
        chat = &addView(true);
        controller->attach(chat->view, ChatBrowserTab::gpt);
    }

    // Delegates and controller are destroyed first, while the views, store and context they were
    // installed on or write to still exist; the server goes last so nothing is left reading from
    // it.
    void TearDown() override
    {
        links.reset();
        uploads.reset();
        downloads.reset();
        controller.reset();
        views.clear();
        box.reset();
        window.reset();
        store.reset();
        context.reset();
        server.reset();
    }

    // The request is only recorded and left open, so a test can select files on it or cancel it
    // later.
    WebViewUploadChooser::FileChooserPresenter recordingPresenter()
    {
        return [this](SwipeHandlingWebView& view, std::shared_ptr<Platform::WebFileChooserRequest> request) {
            chooserRequests.emplace_back(&view, std::move(request));
        };
    }

    // (Re)makes the link delegate, the upload chooser (with `presenter`) and
    // the download manager, and installs them on the views that had them.
    void buildDelegate(WebViewUploadChooser::FileChooserPresenter presenter)
    {
        // The old delegates are destroyed before new ones are made; tests that change limits call
        // this again so the new manager is built with them.
        links.reset();
        uploads.reset();
        downloads.reset();
        links = std::make_unique<WebViewExternalLinkDelegate>(WebViewExternalLinkDelegate::Services{
            .openURL =
                [this](const std::string& url) {
                    opened.push_back(url);
                    return true;
                },
        });
        uploads = std::make_unique<WebViewUploadChooser>(
            WebViewUploadChooser::Services{.presentFileChooser = std::move(presenter)});
        downloads = std::make_unique<WebViewDownloadManager>(
            *context, WebViewDownloadManager::Services{
                          .dropCacheService = *cache, .panelStore = *store, .clock = clock, .limits = limits});
        // Toasts reach the controller through this; one test passes null to check that downloads
        // still reach the shelf with no toast.
        downloads->setWebViewController(controller.get());
        // Only views added as installed are reinstalled, so a view added with installed false
        // stays outside the new delegates too.
        for (ChatView* installed : installedViews) {
            install(*installed->view);
        }
        // After the download manager's own connection, so the manager sees
        // every download first.
        startedConnection.disconnect();
        // Each started download records its address and hooks its finish and failure, so tests can
        // wait on started and ended counts.
        startedConnection = context->signalDownloadStarted().connect([this](std::shared_ptr<Platform::WebDownload> d) {
            startedDownloads.push_back(d->uri());
            // A raw pointer is captured because a lambda holding the shared pointer would be owned
            // by the download's own signal and keep the download alive.
            d->signalFinished().connect([this, raw = d.get()] {
                ++endedDownloads;
                if (onFinished) {
                    onFinished(*raw);
                }
            });
            // A failure counts as ended too, so endedDownloads covers every download that stopped
            // either way.
            d->signalFailed().connect([this](const std::string&) { ++endedDownloads; });
        });
    }

    // Views are kept in a std::list, so the references in chat, in installedViews and in the
    // load-count lambda stay valid as more views are added.
    ChatView& addView(bool installed)
    {
        auto& added = views.emplace_back();
        added.view = std::make_shared<SwipeHandlingWebView>(*context, ChatBrowserTab::gpt);
        added.view->widget().set_size_request(300, 500);
        box->pack_start(added.view->widget(), true, true);
        window->show_all();
        // Captures the list element by reference; this holds because list elements never move.
        added.web().signalLoadFinished().connect([&added] { ++added.loads; });
        if (installed) {
            installedViews.push_back(&added);
            install(*added.view);
        }
        return added;
    }

    void install(SwipeHandlingWebView& view)
    {
        links->install(view);
        uploads->install(view);
        downloads->install(view);
    }

    // The count is taken before the load starts, so a load that finishes during the first spin is
    // still seen; false after 30 s without one.
    bool load(ChatView& view, const std::string& uri)
    {
        const int before = view.loads;
        view.web().loadURI(uri);
        return spinMainLoopUntil([&] { return view.loads > before; }, 30s);
    }

    bool loadHTML(ChatView& view, const std::string& html, const std::string& baseURI)
    {
        const int before = view.loads;
        view.web().loadHTML(html, baseURI);
        return spinMainLoopUntil([&] { return view.loads > before; }, 30s);
    }

    std::optional<json> evaluate(ChatView& view, const std::string& script)
    {
        return TestSupport::evaluate(view.web(), script);
    }

    // Waits for exact equality for up to 60 s, so an extra entry arriving before the check makes
    // the wait time out rather than pass.
    bool waitForShelfCount(std::size_t count)
    {
        return spinMainLoopUntil([&] { return store->dropItems().size() == count; }, 60s);
    }

    // The entry folders in the shelf's cache.
    std::vector<std::filesystem::path> entryFolders() const
    {
        std::vector<std::filesystem::path> folders;
        // A missing or non-directory cache root yields an empty list rather than an exception;
        // tests use an empty list to show a failure left nothing behind.
        if (std::filesystem::is_directory(cache->cacheRoot())) {
            for (const auto& entry : std::filesystem::directory_iterator(cache->cacheRoot())) {
                folders.push_back(entry.path());
            }
        }
        return folders;
    }

    // A real click of the user (XTest) on what `script` names in the view.
    void clickElement(ChatView& view, const std::string& script)
    {
        // Waits for layout first so the element's screen point is final when the click is sent.
        TestSupport::waitUntilLaidOut(view.web().widget().gobj());
        const auto [x, y] = TestSupport::elementScreenPoint(view.web(), script);
        input().clickAt(x, y);
    }

    TestSupport::FakeInput& input()
    {
        // Made on first use, so tests that send no real click never create it.
        if (!input_) {
            input_ = std::make_unique<TestSupport::FakeInput>();
        }
        return *input_;
    }

    // Waits until every download the page started has ended, none for a
    // while; answers how many started.
    std::size_t settledDownloads()
    {
        // seen follows the started count; the quiet timer restarts whenever more downloads start
        // or the ended count differs from seen. With 3 started and 2 ended it keeps restarting
        // until the third ends, then returns 3 after 2 s of quiet; after 120 s it returns whatever
        // was seen.
        std::size_t seen = 0;
        auto quietSince = std::chrono::steady_clock::now();
        spinMainLoopUntil(
            [&] {
                if (startedDownloads.size() != seen || endedDownloads != static_cast<int>(seen)) {
                    seen = startedDownloads.size();
                    quietSince = std::chrono::steady_clock::now();
                }
                return std::chrono::steady_clock::now() - quietSince > 2s;
            },
            120s);
        return seen;
    }

    // The hostile chat pages, generated into the server's folder.
    void generateChatPages()
    {
        ASSERT_TRUE(TestSupport::generateHostileFixtures("gen_chat_pages.py", server->folder()));
    }

    void expectBrowserOpens(ChatView& view, const std::vector<NewWindowCase>& cases);

    // Default limits unless a test changes them and then calls buildDelegate again.
    ChatDownloadLimits::Limits limits{};
    std::unique_ptr<TestSupport::FakeInput> input_;
    std::unique_ptr<LoopbackHttpServer> server;
    std::string payload;
    std::unique_ptr<Platform::WebContext> context;
    std::unique_ptr<Platform::Preferences> preferences;
    std::unique_ptr<ClipboardDropCacheService> cache;
    std::unique_ptr<ClipboardPanelStore> store;
    // The download manager's time source: the toast minimum and the per-minute download count move
    // only when a test advances it.
    TestSupport::FakeClock clock;
    std::unique_ptr<WebViewController> controller;
    std::unique_ptr<Gtk::Window> window;
    std::unique_ptr<Gtk::Box> box;
    // Never shrinks during a test, so ChatView pointers stay valid until TearDown.
    std::list<ChatView> views;
    std::vector<ChatView*> installedViews;
    // The first view, which is installed and attached to the controller.
    ChatView* chat = nullptr;
    std::unique_ptr<WebViewExternalLinkDelegate> links;
    std::unique_ptr<WebViewUploadChooser> uploads;
    std::unique_ptr<WebViewDownloadManager> downloads;
    sigc::connection startedConnection;

    std::vector<std::string> opened;
    std::vector<std::string> toasts;
    std::vector<std::string> startedDownloads;
    // Downloads that finished or failed, counted after the manager saw them.
    int endedDownloads = 0;
    // Set by a test to act on a finished download after the manager's own handler has seen it, for
    // example to replace its folder.
    std::function<void(Platform::WebDownload&)> onFinished;
    // Each request with the view it came from, in arrival order; tests answer them by index.
    std::vector<std::pair<SwipeHandlingWebView*, std::shared_ptr<Platform::WebFileChooserRequest>>> chooserRequests;
    // Given to the real dialog presenter in the dialog test to record exclusions and suppressions.
    RecordingCollapseExclusion dock;
};

// MARK: - Downloads

TEST_F(ChatDownloadTest, AnAttachmentLandsOnTopOfTheShelfNoSoonerThanTheStartedToastsMinimum)
{
    // The marker shows later that the page stayed; the link asks for 2048 bytes of text served as
    // an attachment named report.txt.
    server->writeFile("page.html", R"(<html><body><p id="marker">chat</p>
<a id="report" href="/generated?size=2048&type=text/plain&disposition=attachment%3B%20filename%3Dreport.txt">report</a>
</body></html>)");
    ASSERT_TRUE(load(*chat, server->url("/page.html")));

    // A navigation answered as an attachment.
    chat->web().loadURI(server->url("/download"));
    // Loading /download answers with an attachment, so the view starts a download instead of
    // navigating.
    ASSERT_TRUE(waitForShelfCount(1));
    EXPECT_EQ(toasts, std::vector<std::string>{startedToast});
    // Nothing is pending once the entry is on the shelf, even though the finished toast is still
    // held back.
    EXPECT_EQ(downloads->pendingDownloadCount(), 0u);
    // The finished toast waits until the started one has been up for 0.4 s.
    clock.advance(399ms);
    // Real time passes without releasing the toast; only the fake clock counts toward the minimum.
    spinMainLoopFor(100ms);
    EXPECT_EQ(toasts, std::vector<std::string>{startedToast});
    clock.advance(1ms);
    // 399 ms plus 1 ms reaches the 400 ms minimum, and the finished toast appears without spinning
    // the loop, straight from the clock advance.
    EXPECT_EQ(toasts, (std::vector<std::string>{startedToast, finishedToast}));

    const ClipboardDropItem first = store->dropItems()[0];
    ASSERT_EQ(first.files.size(), 1u);
    EXPECT_EQ(first.files[0].originalName, LoopbackHttpServer::downloadName);
    EXPECT_EQ(first.files[0].byteCount, std::optional<std::int64_t>(payload.size()));
    // The file sits directly in its entry folder, and the entry folder directly under the cache
    // root.
    EXPECT_EQ(first.files[0].cachedURL.parent_path(), first.cacheDirectoryURL);
    EXPECT_EQ(first.cacheDirectoryURL.parent_path(), cache->cacheRoot());
    EXPECT_TRUE(readFile(first.files[0].cachedURL) == payload);
    // The attachment navigation did not replace the page.
    EXPECT_EQ(chat->web().uri(), server->url("/page.html"));

    // A link of the page: the newer entry goes on top.
    evaluate(*chat, "document.getElementById('report').click(); 1");
    ASSERT_TRUE(waitForShelfCount(2));
    EXPECT_EQ(store->dropItems()[0].files.at(0).originalName, "report.txt");
    EXPECT_EQ(readFile(store->dropItems()[0].files.at(0).cachedURL), std::string(2048, 'x'));
    // The first entry moved down to index 1.
    EXPECT_EQ(store->dropItems()[1].id, first.id);
    // Three toasts: both for the first download and the started one of the second; its finished
    // toast waits for the clock.
    EXPECT_EQ(toasts.size(), 3u);
    clock.advance(400ms);
    EXPECT_EQ(toasts, (std::vector<std::string>{startedToast, finishedToast, startedToast, finishedToast}));
    EXPECT_EQ(evaluate(*chat, "document.getElementById('marker').textContent"), json("chat"));

    // A transfer that outlasts the minimum reports its result at once.
    chat->web().loadURI(
        server->url("/generated?size=100000&disposition=attachment%3B%20filename%3Dslow.bin&pause=3000"));
    // The server pauses 3000 ms, so the download is seen pending while the started toast is up.
    ASSERT_TRUE(spinMainLoopUntil([&] { return downloads->pendingDownloadCount() == 1; }, 60s));
    EXPECT_EQ(toasts.size(), 5u);
    EXPECT_EQ(toasts.back(), startedToast);
    // The clock passes the 400 ms minimum while the transfer still runs, so the finished toast
    // comes in real time as soon as it ends, with no further advance.
    clock.advance(1s);
    ASSERT_TRUE(spinMainLoopUntil([&] { return toasts.size() == 6; }, 60s));
    EXPECT_EQ(toasts.back(), finishedToast);
    EXPECT_EQ(store->dropItems()[0].files.at(0).originalName, "slow.bin");
    EXPECT_EQ(downloads->pendingDownloadCount(), 0u);
    // No download was handed on to be opened elsewhere.
    EXPECT_TRUE(opened.empty());
}

TEST_F(ChatDownloadTest, AFailedTransferLeavesNoEntryNoFolderAndSaysSo)
{
    // The server cuts the transfer after half of it.
    chat->web().loadURI(server->url("/generated?size=400000&abort=1&disposition=attachment"));
    // The started toast comes first, before the server cuts the transfer.
    ASSERT_TRUE(spinMainLoopUntil([&] { return !toasts.empty(); }, 60s));
    EXPECT_EQ(toasts[0], startedToast);
    EXPECT_EQ(downloads->pendingDownloadCount(), 1u);
    // While the transfer runs, its entry folder already exists in the cache.
    EXPECT_EQ(entryFolders().size(), 1u);
    ASSERT_TRUE(spinMainLoopUntil([&] { return downloads->pendingDownloadCount() == 0; }, 60s));
    // Once the failure is known, its entry folder is removed.
    EXPECT_TRUE(entryFolders().empty());
    spinMainLoopFor(200ms);
    // The failure toast is held back like the finished one: one toast after 200 ms of real time,
    // two after the clock passes 400 ms.
    EXPECT_EQ(toasts.size(), 1u);
    clock.advance(400ms);
    ASSERT_EQ(toasts.size(), 2u);
    EXPECT_TRUE(toasts[1].starts_with(failedPrefix)) << toasts[1];
    // Something must follow the prefix, the failure's own description.
    EXPECT_GT(toasts[1].size(), failedPrefix.size()) << "the system's description is missing";
    EXPECT_TRUE(store->dropItems().empty());

    // A download that fails before it has a destination has no entry: its
    // failure is told at once.
    ASSERT_TRUE(loadHTML(*chat, R"(<a id="gone" href="/generated?hangup=1" download="gone.bin">gone</a>)",
                         server->url("/page.html")));
    // The server hangs up before answering, so the download never gets a destination: toasts go
    // from two to three with no started toast and no clock advance.
    evaluate(*chat, "document.getElementById('gone').click(); 1");
    ASSERT_TRUE(spinMainLoopUntil([&] { return toasts.size() == 3; }, 60s));
    EXPECT_TRUE(toasts[2].starts_with(failedPrefix)) << toasts[2];
    EXPECT_EQ(downloads->pendingDownloadCount(), 0u);
    EXPECT_TRUE(entryFolders().empty());
    EXPECT_TRUE(store->dropItems().empty());
}

TEST_F(ChatDownloadTest, TwoDownloadsOfOneAddressAreTrackedApart)
{
    // Two installed views and one the delegates never see.
    ChatView& second = addView(true);
    ChatView& stranger = addView(false);
    // Pages first, so both views have their web processes when the
    // downloads start at once.
    server->writeFile("page.html", "<html><body>chat</body></html>");
    // Both loads finish before either download starts.
    ASSERT_TRUE(load(*chat, server->url("/page.html")));
    ASSERT_TRUE(load(second, server->url("/page.html")));
    // Both transfers stay open until the server has both requests.
    const std::string address =
        server->url("/generated?size=200000&disposition=attachment%3B%20filename%3Dsame.bin&hold=2&pause=2000");
    chat->web().loadURI(address);
    second.web().loadURI(address);
    // Both start (a loaded machine may finish them before both are seen
    // pending at one moment); what counts is that each gets its own entry.
    ASSERT_TRUE(spinMainLoopUntil([&] { return startedDownloads.size() == 2; }, 60s))
        << "started " << testing::PrintToString(startedDownloads) << " ended " << endedDownloads << " toasts "
        << testing::PrintToString(toasts) << " shelf " << store->dropItems().size() << " pending "
        << downloads->pendingDownloadCount() << " uris " << chat->web().uri() << " / " << second.web().uri();
    ASSERT_TRUE(waitForShelfCount(2));
    const auto& items = store->dropItems();
    // Each download has its own entry id and its own folder, though both came from one address.
    EXPECT_NE(items[0].id, items[1].id);
    EXPECT_NE(items[0].cacheDirectoryURL, items[1].cacheDirectoryURL);
    std::set<std::string> names;
    for (const auto& item : items) {
        ASSERT_EQ(item.files.size(), 1u);
        names.insert(item.files[0].originalName);
        EXPECT_EQ(readFile(item.files[0].cachedURL), std::string(200000, 'x'));
    }
    // Two names, one of them same.bin: the shelf renamed the other to keep the two apart.
    EXPECT_EQ(names.size(), 2u);
    EXPECT_TRUE(names.contains("same.bin"));
    clock.advance(400ms);
    // Two started and two finished toasts, one pair per download.
    EXPECT_EQ(countOf(toasts, startedToast), 2u);
    EXPECT_EQ(countOf(toasts, finishedToast), 2u);

    // A view the manager was not installed on is none of its business.
    ASSERT_TRUE(spinMainLoopUntil([&] { return endedDownloads == 2; }, 60s));
    stranger.web().loadURI(server->url("/generated?size=1000&disposition=attachment"));
    ASSERT_TRUE(spinMainLoopUntil([&] { return endedDownloads == 3; }, 60s));
    // The stranger's download ended, yet the shelf, the cache folders, the toasts and the pending
    // count are as before.
    spinMainLoopFor(300ms);
    clock.advance(1s);
    EXPECT_EQ(store->dropItems().size(), 2u);
    EXPECT_EQ(entryFolders().size(), 2u);
    EXPECT_EQ(toasts.size(), 4u);
    EXPECT_EQ(downloads->pendingDownloadCount(), 0u);
}

TEST_F(ChatDownloadTest, ResponsesBecomeDownloadsByTypeOrAttachmentHeader)
{
    server->writeFile("page.html", "<html><body><p id=\"marker\">chat</p></body></html>");
    struct Case {
        std::string query;
        bool downloads;
    };
    // An attachment disposition in any letter case downloads; a type the view cannot show
    // downloads whatever the disposition; plain text marked inline or unmarked is shown in the
    // view.
    const std::vector<Case> cases = {
        {"type=text/plain&disposition=" + encoded("ATTACHMENT; filename=loud.txt"), true},
        {"type=text/plain&disposition=" + encoded("Attachment"), true},
        {"type=application/x-quorvelai-unknown&disposition=inline", true},
        {"type=application/x-quorvelai-unknown", true},
        {"type=text/plain&disposition=inline", false},
        {"type=text/plain", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        // Reloading the page each time gives every case the same starting point and marker.
        ASSERT_TRUE(load(*chat, server->url("/page.html")));
        const std::size_t shelfBefore = store->dropItems().size();
        const std::string address = server->url("/generated?size=700&" + c.query);
        const int loadsBefore = chat->loads;
        chat->web().loadURI(address);
        if (c.downloads) {
            ASSERT_TRUE(waitForShelfCount(shelfBefore + 1));
            EXPECT_EQ(readFile(store->dropItems()[0].files.at(0).cachedURL), std::string(700, 'x'));
            // The view gives up the download's address once WebKit reports the
            // navigation interrupted, which may come after so small a download ends.
            EXPECT_TRUE(spinMainLoopUntil([&] { return chat->web().uri() == server->url("/page.html"); }, 10s))
                << chat->web().uri();
            EXPECT_EQ(evaluate(*chat, "document.getElementById('marker').textContent"), json("chat"));
        } else {
            // A shown response is a real load: the view's address becomes the generated one and
            // its body holds the 700 characters.
            ASSERT_TRUE(spinMainLoopUntil([&] { return chat->loads > loadsBefore; }, 30s));
            EXPECT_EQ(chat->web().uri(), address);
            EXPECT_EQ(evaluate(*chat, "document.body.innerText.length"), json(700));
            spinMainLoopFor(300ms);
            // Extra spinning gives a late download time to appear; none must.
            EXPECT_EQ(store->dropItems().size(), shelfBefore);
        }
    }
    EXPECT_EQ(downloads->pendingDownloadCount(), 0u);
}

TEST(ChatDownloadDecision, ShouldDownloadGoesByTypeThenByTheDispositionHeader)
{
    using Headers = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* what;
        bool mimeTypeSupported;
        bool isHTTP;
        Headers headers;
        bool expected;
    };
    // An unshowable type downloads whatever the headers; otherwise only HTTP responses are looked
    // at, and a Content-Disposition field, named in any case, decides by its value, and any one of
    // several such fields can match.
    const std::vector<Case> cases = {
        {"a type the view cannot show", false, true, {}, true},
        {"a type the view cannot show, not HTTP", false, false, {}, true},
        {"an unshowable type marked inline", false, true, {{"Content-Disposition", "inline"}}, true},
        {"a showable type without headers", true, true, {}, false},
        {"not HTTP", true, false, {{"Content-Disposition", "attachment"}}, false},
        {"an attachment", true, true, {{"Content-Disposition", "attachment; filename=a.txt"}}, true},
        {"name and value in other cases", true, true, {{"content-DISPOSITION", "AttachMent"}}, true},
        {"inline", true, true, {{"Content-Disposition", "inline; filename=a.txt"}}, false},
        {"a later field matches",
         true,
         true,
         {{"Content-Type", "text/plain"}, {"Content-Disposition", "inline"}, {"Content-Disposition", "attachment"}},
         true},
        {"another header holding the word",
         true,
         true,
         {{"X-Content-Disposition", "attachment"}, {"Content-Type", "attachment"}},
         false},
        {"the word inside the value", true, true, {{"Content-Disposition", "inline; filename=attachment.txt"}}, true},
    };
    for (const Case& c : cases) {
        Platform::WebResponse response;
        response.uri = "https://chat.example/file";
        // The type is fixed; only the supported flag decides the type step.
        response.mimeType = "text/plain";
        response.mimeTypeSupported = c.mimeTypeSupported;
        response.isHTTP = c.isHTTP;
        response.headers = c.headers;
        EXPECT_EQ(WebViewExternalLinkDelegate::shouldDownload(response), c.expected) << c.what;
    }
}

TEST_F(ChatDownloadTest, DownloadAttributeLinksGoToTheShelfNotTheBrowser)
{
    server->writeFile("note.txt", "note for the shelf");
    server->writeFile("page.html", R"(<html><body><p id="marker">chat</p>
<a id="here" href="/note.txt" download="note.txt">here</a>
<a id="blank" href="/note.txt" download="blank-note.txt" target="_blank">blank</a>
</body></html>)");
    ASSERT_TRUE(load(*chat, server->url("/page.html")));
    // Window count taken before, to show the new-window link creates none.
    const std::size_t toplevels = Gtk::Window::list_toplevels().size();

    evaluate(*chat, "document.getElementById('here').click(); 1");
    ASSERT_TRUE(waitForShelfCount(1));
    // The download attribute's name is kept.
    EXPECT_EQ(store->dropItems()[0].files.at(0).originalName, "note.txt");

    // With a new-window target too: WebKit starts it as a download, it
    // never asks for a window.
    evaluate(*chat, "document.getElementById('blank').click(); 1");
    ASSERT_TRUE(waitForShelfCount(2));
    EXPECT_EQ(store->dropItems()[0].files.at(0).originalName, "blank-note.txt");
    EXPECT_EQ(readFile(store->dropItems()[0].files.at(0).cachedURL), "note for the shelf");

    // Extra spinning gives a late window or browser request time to appear.
    spinMainLoopFor(500ms);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(Gtk::Window::list_toplevels().size(), toplevels);
    EXPECT_EQ(chat->web().uri(), server->url("/page.html"));
    clock.advance(400ms);
    // Both downloads finish once the minimum has passed.
    EXPECT_EQ(countOf(toasts, finishedToast), 2u);
}

TEST_F(ChatDownloadTest, NamesThatAreNoFileNamesAreSavedAsDownload)
{
    struct Case {
        std::string disposition;
        bool becomesDownload;
    };
    // A dot name ends up as download, possibly numbered; the percent-encoded names are not taken,
    // so only the general rules below are checked for them.
    const std::vector<Case> cases = {
        {"attachment; filename=\"..\"", true},
        {"attachment; filename=\".\"", true},
        {"attachment; filename*=UTF-8''%2E%2E", false},  // a name WebKit does not take: the address's
        {"attachment; filename*=UTF-8''a%01b%0Ac%7F.txt", false},
        {"attachment; filename*=UTF-8''..%2F..%2Fpasswd", false},
    };
    std::size_t count = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disposition);
        chat->web().loadURI(server->url("/generated?size=10&disposition=" + encoded(c.disposition)));
        // Each case adds exactly one entry, so the expected count grows by one per case.
        ASSERT_TRUE(waitForShelfCount(++count));
        // The newest entry is at index 0.
        const ClipboardDropFile& file = store->dropItems()[0].files.at(0);
        const std::string onDisk = file.cachedURL.filename().string();
        if (c.becomesDownload) {
            // The shelf may number it to keep it apart from an earlier one.
            EXPECT_TRUE(file.originalName == "download" || file.originalName.starts_with("download("))
                << file.originalName;
        }
        EXPECT_NE(file.originalName, ".");
        EXPECT_NE(file.originalName, "..");
        // Bytes are taken as unsigned, so UTF-8 bytes of 0x80 and above are not read as negative
        // control characters.
        EXPECT_TRUE(std::ranges::none_of(file.originalName, [](unsigned char ch) { return ch < 0x20 || ch == 0x7F; }))
            << file.originalName;
        EXPECT_EQ(file.originalName.find('/'), std::string::npos);
        // The file stays in its own entry folder; no name escapes it.
        EXPECT_EQ(file.cachedURL.parent_path(), store->dropItems()[0].cacheDirectoryURL);
        EXPECT_EQ(readFile(file.cachedURL), std::string(10, 'x')) << onDisk;
    }
    // One folder per case, five in all.
    EXPECT_EQ(entryFolders().size(), cases.size());
}

// A name of 253 bytes fits a file name (255 bytes), but not with what WebKit
// adds to the name it writes to until the end: it still reaches the shelf.
TEST_F(ChatDownloadTest, ANameAsLongAsAFileNameCanBeReachesTheShelf)
{
    std::string name;
    std::string encodedName;
    // 83 characters of three bytes each make 249 bytes, and ".txt" adds 4, giving 253.
    for (int i = 0; i < 83; ++i) {
        name += "\u5199";  // 写, three bytes
        // The same character percent-encoded in UTF-8 for the filename* parameter.
        encodedName += "%E5%86%99";
    }
    name += ".txt";
    encodedName += ".txt";
    ASSERT_EQ(name.size(), 253u);
    chat->web().loadURI(
        server->url("/generated?size=10&disposition=" + encoded("attachment; filename*=UTF-8''" + encodedName)));
    ASSERT_TRUE(waitForShelfCount(1));
    const ClipboardDropFile& file = store->dropItems()[0].files.at(0);
    EXPECT_EQ(file.originalName, name);
    // The name on disk is the whole name, not shortened.
    EXPECT_EQ(file.cachedURL.filename().string(), name);
    EXPECT_EQ(readFile(file.cachedURL), std::string(10, 'x'));
    EXPECT_EQ(entryFolders().size(), 1u);
    // No leftover from the longer name written during the transfer remains beside the file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(store->dropItems()[0].cacheDirectoryURL),
                            std::filesystem::directory_iterator()),
              1)
        << "nothing but the file in its folder";
}

TEST_F(ChatDownloadTest, ASavePlaceThatCannotBeMadeIsToldOnceAndNothingIsWritten)
{
    // The shelf's folder is a file: no entry folder can be made in it.
    std::filesystem::remove_all(cache->cacheRoot());
    // A file now stands where the cache root was.
    writeFile(cache->cacheRoot(), "in the way");

    chat->web().loadURI(server->url("/download"));
    // The first toast is the failure itself.
    ASSERT_TRUE(spinMainLoopUntil([&] { return !toasts.empty(); }, 60s));
    // The download, left without a destination, ends; that is not told again.
    ASSERT_TRUE(spinMainLoopUntil([&] { return endedDownloads == 1; }, 60s));
    spinMainLoopFor(300ms);
    clock.advance(1s);
    // Exactly one toast: there is no started toast, and the ending download adds nothing more.
    ASSERT_EQ(toasts.size(), 1u) << toasts.back();
    EXPECT_TRUE(toasts[0].starts_with(failedPrefix + "保存先を作成できませんでした: ")) << toasts[0];
    EXPECT_GT(toasts[0].size(), (failedPrefix + "保存先を作成できませんでした: ").size());
    EXPECT_EQ(downloads->pendingDownloadCount(), 0u);
    EXPECT_TRUE(store->dropItems().empty());
    // The file in the way is left untouched.
    EXPECT_EQ(readFile(cache->cacheRoot()), "in the way");
    // No other folder is used instead.
    EXPECT_FALSE(std::filesystem::exists(home.home() / "Downloads"));
}

TEST_F(ChatDownloadTest, AnEntryTheShelfRefusesIsToldAndItsFolderRemoved)
{
    const std::string address = server->url("/generated?size=3000&disposition=attachment%3B%20filename%3Dreport.txt");
    chat->web().loadURI(address);
    ASSERT_TRUE(waitForShelfCount(1));
    // A first report.txt on the shelf, so the second one needs renaming.
    clock.advance(400ms);
    ASSERT_EQ(toasts, (std::vector<std::string>{startedToast, finishedToast}));

    // The second "report.txt" has to be renamed on the shelf; its folder is
    // replaced by a file before that happens, so the renaming fails.
    std::filesystem::path refusedFolder;
    // Runs after the manager's own finish handler, on the fixture's finish connection.
    onFinished = [&](Platform::WebDownload& download) {
        ASSERT_TRUE(download.destination().has_value());
        refusedFolder = download.destination()->parent_path();
        // The entry folder with its file moves out of the cache, and a file takes its path.
        std::filesystem::rename(refusedFolder, home.temporary() / "moved-away");
        writeFile(refusedFolder, "not a folder");
    };
    chat->web().loadURI(address);
    // The store reports that it refused the entry.
    ASSERT_TRUE(spinMainLoopUntil([&] { return store->dropErrorMessage().has_value(); }, 60s));
    ASSERT_FALSE(refusedFolder.empty());
    // The file left at the refused folder's path is removed too.
    EXPECT_FALSE(std::filesystem::exists(refusedFolder)) << "the refused entry was left behind";
    EXPECT_EQ(store->dropItems().size(), 1u);
    // Two toasts from the first download and the second one's started toast; its failure waits for
    // the clock.
    EXPECT_EQ(toasts.size(), 3u);
    clock.advance(400ms);
    ASSERT_EQ(toasts.size(), 4u);
    // The failure toast carries the store's own error text after the prefix.
    EXPECT_EQ(toasts[3], failedPrefix + *store->dropErrorMessage());
    EXPECT_FALSE(store->dropErrorMessage()->empty());
    EXPECT_EQ(countOf(toasts, finishedToast), 1u);
    // Only the first entry's folder remains; the moved folder lies outside the cache root.
    EXPECT_EQ(entryFolders().size(), 1u);
}

TEST_F(ChatDownloadTest, WithoutAControllerDownloadsStillReachTheShelfSilently)
{
    // With no controller the manager has nowhere to show toasts.
    downloads->setWebViewController(nullptr);
    chat->web().loadURI(server->url("/download"));
    ASSERT_TRUE(waitForShelfCount(1));
    chat->web().loadURI(server->url("/generated?size=400000&abort=1&disposition=attachment"));
    // One download finished and one was cut off; both ended.
    ASSERT_TRUE(spinMainLoopUntil([&] { return endedDownloads == 2; }, 60s));
    EXPECT_EQ(downloads->pendingDownloadCount(), 0u);
    clock.advance(1s);
    spinMainLoopFor(300ms);
    // Neither outcome showed a toast, while the completed one still reached the shelf.
    EXPECT_TRUE(toasts.empty());
    EXPECT_EQ(store->dropItems().size(), 1u);
    EXPECT_EQ(entryFolders().size(), 1u);
}

// MARK: - Downloads the page starts on its own, and their bounds

const std::string notByUser = failedPrefix + "ページがクリックなしに始めたダウンロードは保存しません。";

// gen_chat_pages.py's download_burst.html: 500 download links clicked by the
// page's script, here from a timer.
TEST_F(ChatDownloadTest, APageThatClicksItsDownloadLinksOnItsOwnSavesNothing)
{
    generateChatPages();
    ASSERT_TRUE(load(*chat, server->url("/download_burst.html#auto")));
    // The page counts its script's clicks; 500 means every link was clicked.
    ASSERT_TRUE(TestSupport::waitUntil(chat->web(), "window.done === 500", 60s));
    // At least one download must have started, or the test would pass without checking anything.
    EXPECT_GT(settledDownloads(), 0u) << "the page started no download: nothing was tested";
    clock.advance(1s);
    spinMainLoopFor(300ms);
    EXPECT_TRUE(store->dropItems().empty());
    EXPECT_TRUE(entryFolders().empty());
    EXPECT_EQ(downloads->pendingDownloadCount(), 0u);
    // One refusal toast for the whole burst.
    EXPECT_EQ(toasts, std::vector<std::string>{notByUser}) << "told once, not once per link";

    // A page that sends itself to an attachment is no click either.
    ASSERT_TRUE(loadHTML(*chat, "<script>setTimeout(() => { location.href = '/download'; }, 50);</script>",
                         server->url("/self.html")));
    // The server has seen the request, so the page did send itself to the attachment.
    ASSERT_TRUE(spinMainLoopUntil([&] { return server->hits("/download") == 1; }, 30s));
    settledDownloads();
    clock.advance(1s);
    EXPECT_TRUE(store->dropItems().empty());
    EXPECT_TRUE(entryFolders().empty());
}

// The same page, its links clicked by one click of the user: the page may
// start its minute's count of downloads, no more.
TEST_F(ChatDownloadTest, OneClickOnFiveHundredDownloadLinksSavesThePagesCountForTheMinute)
{
    // With 4 per minute, the new manager is built from the changed limits.
    limits.maximumDownloadsPerMinute = 4;
    buildDelegate(recordingPresenter());
    const std::string tooMany = failedPrefix + "このページのダウンロードが1分間に4件を超えたため、保存しません。";
    generateChatPages();
    ASSERT_TRUE(load(*chat, server->url("/download_burst.html")));

    // One real click from the user starts the page's burst.
    clickElement(*chat, "document.getElementById('burst')");
    ASSERT_TRUE(TestSupport::waitUntil(chat->web(), "window.done === 500", 60s));
    const std::size_t started = settledDownloads();
    // Exactly four entries; the rest of the burst is refused.
    ASSERT_TRUE(waitForShelfCount(4)) << "started " << started << " shelf " << store->dropItems().size() << " toasts "
                                      << testing::PrintToString(toasts);
    // Extra spinning gives a fifth entry time to appear; none must.
    spinMainLoopFor(500ms);
    EXPECT_EQ(store->dropItems().size(), 4u);
    EXPECT_EQ(entryFolders().size(), 4u);
    clock.advance(400ms);
    // One too-many toast for the burst, and one finished toast per saved download.
    EXPECT_EQ(countOf(toasts, tooMany), 1u) << testing::PrintToString(toasts);
    EXPECT_EQ(countOf(toasts, finishedToast), 4u);

    // Within the minute, even a click saves nothing more.
    clock.advance(50s);
    // 400 ms plus 50 s after the first burst, still inside the minute.
    clickElement(*chat, "document.getElementById('burst')");
    // The page's counter goes on from the last burst, 500 clicks each.
    ASSERT_TRUE(TestSupport::waitUntil(chat->web(), "window.done === 1000", 60s));
    settledDownloads();
    EXPECT_EQ(store->dropItems().size(), 4u);
    EXPECT_EQ(countOf(toasts, tooMany), 1u);

    // Once the minute is over, the next click may save as many again.
    clock.advance(10s);
    // Now 60.4 s have passed since the first burst, so the minute is over.
    clickElement(*chat, "document.getElementById('burst')");
    ASSERT_TRUE(TestSupport::waitUntil(chat->web(), "window.done === 1500", 60s));
    settledDownloads();
    // Four more entries: eight in all.
    ASSERT_TRUE(waitForShelfCount(8));
    spinMainLoopFor(500ms);
    EXPECT_EQ(store->dropItems().size(), 8u);
    // The second burst is cut at four again, with a second too-many toast.
    EXPECT_EQ(countOf(toasts, tooMany), 2u);
    EXPECT_EQ(downloads->pendingDownloadCount(), 0u);
}

// gen_chat_pages.py's endless_download.html: an attachment the server never
// ends. It is stopped at the size cap, its partial file removed.
TEST_F(ChatDownloadTest, AnEndlessDownloadStopsAtTheSizeCapAndLeavesNothing)
{
    // 8 MiB is 8 << 20, 8388608 bytes.
    limits.maximumDownloadBytes = std::uint64_t(8) << 20;
    buildDelegate(recordingPresenter());
    generateChatPages();
    ASSERT_TRUE(load(*chat, server->url("/endless_download.html")));

    clickElement(*chat, "document.getElementById('burst')");
    // The single download must end by itself at the cap.
    ASSERT_TRUE(spinMainLoopUntil([&] { return endedDownloads == 1; }, 120s)) << "the download never stopped";
    EXPECT_EQ(downloads->pendingDownloadCount(), 0u);
    // Its partial file and entry folder are gone, and the shelf stays empty.
    EXPECT_TRUE(entryFolders().empty());
    EXPECT_TRUE(store->dropItems().empty());
    clock.advance(400ms);
    // The started toast, then the too-large toast naming the cap in MB.
    ASSERT_EQ(toasts.size(), 2u) << testing::PrintToString(toasts);
    EXPECT_EQ(toasts[0], startedToast);
    EXPECT_EQ(toasts[1], failedPrefix + "ファイルが大きすぎるため中止しました（上限 8 MB）。");

    // The server is no longer read from.
    const auto chunks = [&] { return readFile(server->folder() / "endless-chunks"); };
    // One second lets the server's chunk count settle; two more must not change it.
    spinMainLoopFor(1s);
    const std::string stopped = chunks();
    spinMainLoopFor(2s);
    EXPECT_EQ(chunks(), stopped);
    // 128 chunks make the cap; the rest is what the socket's buffers took.
    EXPECT_LE(std::stoull(stopped), 512u) << "it went on well past the cap";
}

// A size announced above the cap, or above what the shelf's disk can take
// while keeping its reserve, is refused before anything is written.
TEST_F(ChatDownloadTest, AnAnnouncedSizeBeyondTheCapOrTheDisksRoomIsRefusedUpFront)
{
    // The cap is 1 MiB, 1048576 bytes, and the announced size is one byte more.
    limits.maximumDownloadBytes = std::uint64_t(1) << 20;
    buildDelegate(recordingPresenter());
    chat->web().loadURI(server->url("/generated?size=1048577&disposition=attachment"));
    ASSERT_TRUE(spinMainLoopUntil([&] { return endedDownloads == 1; }, 60s));
    // Refused before starting: only the failure toast, no started toast.
    EXPECT_EQ(toasts, std::vector<std::string>{failedPrefix + "ファイルが大きすぎるため中止しました（上限 1 MB）。"});
    EXPECT_TRUE(entryFolders().empty());

    // The disk keeps more than it has: nothing fits.
    const auto free = cache->availableDiskBytes();
    ASSERT_TRUE(free.has_value());
    limits.maximumDownloadBytes = std::uint64_t(2) << 30;
    // Keeping 1 GiB more than is free leaves no room for any size, while the 2 GiB cap is not what
    // refuses 1000 bytes.
    limits.minimumFreeDiskBytes = *free + (std::uint64_t(1) << 30);
    buildDelegate(recordingPresenter());
    chat->web().loadURI(server->url("/generated?size=1000&disposition=attachment"));
    ASSERT_TRUE(spinMainLoopUntil([&] { return endedDownloads == 2; }, 60s));
    EXPECT_EQ(toasts.back(), failedPrefix + "空き容量が足りないため中止しました。");
    EXPECT_TRUE(entryFolders().empty());
    EXPECT_TRUE(store->dropItems().empty());
}

// MARK: - New windows and navigations

// A script that asks for a new window, and what the browser is then asked
// to open (nothing: the request is dropped).
struct NewWindowCase {
    std::string script;
    std::optional<std::string> browserOpens;
};

// The button #act runs window.action() on the user's click and counts it in
// window.acted.
const char* newWindowPage = R"(<html><body><p id="marker">chat</p>
<button id="act" style="width:200px;height:60px">act</button>
<a id="https" href="https://example.com/chat?q=1" target="_blank">https</a>
<a id="upper" href="HTTP://Example.ORG/Path" target="_blank">upper</a>
<a id="named" href="https://example.com/named" target="elsewhere">named</a>
<a id="foo" href="foo://bar/baz" target="_blank">foo</a>
<a id="mail" href="mailto:someone@example.com" target="_blank">mail</a>
<script>
window.acted = 0;
document.getElementById('act').addEventListener('click', () => { window.action(); window.acted++; });
</script>
</body></html>)";

// The application's windows, without the pop-ups GTK makes for itself (the
// tooltip window a pointer over the page brings).
std::size_t applicationWindowCount()
{
    // Only real toplevel windows count; GTK's pop-ups such as tooltips are left out.
    return std::ranges::count_if(Gtk::Window::list_toplevels(),
                                 [](Gtk::Window* window) { return window->get_window_type() == Gtk::WINDOW_TOPLEVEL; });
}

// Runs each case's script on a real click of the user. Once the page has
// counted the click, its request has been decided too: a window.open waits
// for the answer, and a link's request reached this process before the
// page's answer to the count.
void ChatDownloadTest::expectBrowserOpens(ChatView& view, const std::vector<NewWindowCase>& cases)
{
    for (const NewWindowCase& c : cases) {
        SCOPED_TRACE(c.script);
        // Cleared per case, so each case sees only what its own click caused.
        opened.clear();
        // One evaluation installs the case's script and reads the click count; no result counts as
        // zero.
        const int acted =
            evaluate(view, "window.action = () => { " + c.script + "; }; window.acted").value_or(json(0)).get<int>();
        clickElement(view, "document.getElementById('act')");
        // The page has counted this click, so the request it made has been decided.
        ASSERT_TRUE(TestSupport::waitUntil(view.web(), "window.acted === " + std::to_string(acted + 1)));
        // A short extra spin catches any opening that arrives late.
        spinMainLoopFor(200ms);
        std::vector<std::string> expected;
        // No expected address means the request must be dropped.
        if (c.browserOpens) {
            expected.push_back(*c.browserOpens);
        }
        EXPECT_EQ(opened, expected);
    }
}

TEST_F(ChatDownloadTest, NewWindowLinksOpenOnlyWebAddressesInTheBrowser)
{
    server->writeFile("page.html", newWindowPage);
    ASSERT_TRUE(load(*chat, server->url("/page.html")));
    // Counted before any click, to show no window is created.
    const std::size_t toplevels = applicationWindowCount();

    // Web addresses are opened, the mixed-case one with its scheme and host in lower case; a named
    // target goes the same way; other schemes are dropped.
    const std::vector<NewWindowCase> cases = {
        {"document.getElementById('https').click()", "https://example.com/chat?q=1"},
        {"document.getElementById('upper').click()", "http://example.org/Path"},
        {"document.getElementById('named').click()", "https://example.com/named"},
        {"document.getElementById('foo').click()", std::nullopt},
        {"document.getElementById('mail').click()", std::nullopt},
    };
    ASSERT_NO_FATAL_FAILURE(expectBrowserOpens(*chat, cases));
    spinMainLoopFor(300ms);
    // The page stays in place and no window was made.
    EXPECT_EQ(applicationWindowCount(), toplevels);
    EXPECT_EQ(chat->web().uri(), server->url("/page.html"));
    EXPECT_EQ(evaluate(*chat, "document.getElementById('marker').textContent"), json("chat"));
    EXPECT_TRUE(startedDownloads.empty());
    // No new-window request became a download or a toast.
    EXPECT_TRUE(toasts.empty());
}

TEST_F(ChatDownloadTest, WindowsOpenedByScriptGoToTheBrowserToo)
{
    server->writeFile("page.html", newWindowPage);
    ASSERT_TRUE(load(*chat, server->url("/page.html")));
    const std::size_t toplevels = applicationWindowCount();

    const std::vector<NewWindowCase> cases = {
        {"window.open('https://example.net/opened')", "https://example.net/opened"},
        {"window.open('http://example.net/named', 'named')", "http://example.net/named"},
        {"window.open('foo://scripted')", std::nullopt},
        // A request the browser cannot take spends nothing of the click.
        {"window.open('foo://first'); window.open('https://example.net/second')", "https://example.net/second"},
    };
    ASSERT_NO_FATAL_FAILURE(expectBrowserOpens(*chat, cases));
    spinMainLoopFor(300ms);
    EXPECT_EQ(applicationWindowCount(), toplevels);
    EXPECT_EQ(chat->web().uri(), server->url("/page.html"));
}

// gen_chat_pages.py's window_burst.html: 50 calls of window.open and 50
// new-window links, all run by one click, or by a timer.
TEST_F(ChatDownloadTest, OneClickOpensTheBrowserOnceAndAPageOnItsOwnNever)
{
    generateChatPages();
    const std::size_t toplevels = applicationWindowCount();
    // The fragment makes the page run its burst from a timer, without a click.
    ASSERT_TRUE(load(*chat, server->url("/window_burst.html#auto")));
    ASSERT_TRUE(TestSupport::waitUntil(chat->web(), "window.done === 100", 30s));
    // Our own script counts as a user gesture to the engine; it is no click.
    evaluate(*chat, "window.open('https://example.com/evaluated'); document.querySelector('a.away').click(); 1");
    spinMainLoopFor(1s);
    // Neither the timer's requests nor the evaluated script reached the browser.
    EXPECT_TRUE(opened.empty()) << testing::PrintToString(opened);

    ASSERT_TRUE(load(*chat, server->url("/window_burst.html")));
    // A real click runs the same burst of 100 requests.
    clickElement(*chat, "document.getElementById('burst')");
    ASSERT_TRUE(TestSupport::waitUntil(chat->web(), "window.done === 100", 30s));
    spinMainLoopFor(1s);
    // Only the first request of the burst opens; the other 99 are dropped.
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/open/0"});

    // The next click is the user's again: one more.
    clickElement(*chat, "document.getElementById('burst')");
    ASSERT_TRUE(TestSupport::waitUntil(chat->web(), "window.done === 200", 30s));
    spinMainLoopFor(1s);
    // The second click opens the same first address once more.
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/open/0", "https://example.com/open/0"}));
    EXPECT_EQ(applicationWindowCount(), toplevels);
    EXPECT_EQ(chat->web().uri(), server->url("/window_burst.html"));
}

TEST_F(ChatDownloadTest, NavigationsInsideTheViewGoToAnySiteAndScheme)
{
    server->writeFile("other.html", "<html><body><p id=\"where\">other</p></body></html>");
    // The server's port under the localhost host name, as the other site.
    const std::string otherSite = "http://localhost:" + std::to_string(server->port()) + "/other.html";
    server->writeFile("page.html", "<html><body><a id=\"away\" href=\"" + otherSite + "\">away</a></body></html>");
    ASSERT_TRUE(load(*chat, server->url("/page.html")));

    int before = chat->loads;
    evaluate(*chat, "document.getElementById('away').click(); 1");
    ASSERT_TRUE(spinMainLoopUntil([&] { return chat->loads > before; }, 30s));
    EXPECT_EQ(chat->web().uri(), otherSite);
    // The view navigated there itself, and nothing was handed on to be opened elsewhere.
    EXPECT_EQ(evaluate(*chat, "document.getElementById('where').textContent"), json("other"));

    // From an https page to a plain http address.
    const std::string plain = server->url("/other.html");
    // The page's base is an https address; its link points at a plain http one.
    ASSERT_TRUE(loadHTML(*chat, "<a id=\"down\" href=\"" + plain + "\">down</a>", "https://chat.example.invalid/"));
    before = chat->loads;
    evaluate(*chat, "document.getElementById('down').click(); 1");
    ASSERT_TRUE(spinMainLoopUntil([&] { return chat->loads > before; }, 30s));
    // Going from https down to http is allowed in the view.
    EXPECT_EQ(chat->web().uri(), plain);

    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(startedDownloads.empty());
}

// MARK: - File upload

TEST_F(ChatDownloadTest, APagesFileInputAsksThePresenterOfItsView)
{
    // A non-ASCII name, to check it reaches the page intact.
    const auto file = home.temporary() / "アップロード.txt";
    writeFile(file, "upload");
    // A second view shows requests are tied to the view whose input was clicked.
    ChatView& second = addView(true);
    ASSERT_TRUE(loadHTML(second, TestSupport::fileInputPage(), server->url("/upload.html")));

    evaluate(second, "document.getElementById('one').click(); 1");
    ASSERT_TRUE(spinMainLoopUntil([&] { return chooserRequests.size() == 1; }, 20s));
    // The request came from the second view, not the first.
    EXPECT_EQ(chooserRequests[0].first, second.view.get());
    EXPECT_FALSE(chooserRequests[0].second->allowsMultipleSelection());
    // Answering the recorded request hands the file to the page.
    chooserRequests[0].second->select({file});
    ASSERT_TRUE(spinMainLoopUntil([&] { return evaluate(second, "window.picked.length") == json(1); }, 20s));
    EXPECT_EQ(evaluate(second, "document.getElementById('one').files[0].name"), json("アップロード.txt"));

    evaluate(second, "document.getElementById('many').click(); 1");
    ASSERT_TRUE(spinMainLoopUntil([&] { return chooserRequests.size() == 2; }, 20s));
    EXPECT_TRUE(chooserRequests[1].second->allowsMultipleSelection());
    // Cancelling must leave the multiple input empty.
    chooserRequests[1].second->cancel();
    spinMainLoopFor(300ms);
    EXPECT_EQ(evaluate(second, "document.getElementById('many').files.length"), json(0));

    // Without a presenter the request is cancelled: nothing is uploaded.
    buildDelegate({});
    evaluate(second, "document.getElementById('many').click(); 1");
    spinMainLoopFor(500ms);
    // No new request was recorded, and the input stayed empty.
    EXPECT_EQ(chooserRequests.size(), 2u);
    EXPECT_EQ(evaluate(second, "document.getElementById('many').files.length"), json(0));
}

Gtk::FileChooserDialog* visibleFileChooserDialog()
{
    // Returns the first visible dialog, or null when none is shown yet.
    for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
        if (auto* dialog = dynamic_cast<Gtk::FileChooserDialog*>(window); dialog != nullptr && dialog->get_visible()) {
            return dialog;
        }
    }
    return nullptr;
}

bool anyFileChooserDialog()
{
    // Counts dialogs even when hidden, so a wait on it ends only once the dialog is gone.
    return std::ranges::any_of(Gtk::Window::list_toplevels(),
                               [](Gtk::Window* window) { return dynamic_cast<Gtk::FileChooserDialog*>(window); });
}

std::string buttonLabel(Gtk::Dialog& dialog, int response)
{
    // The label of the button for that response, or "(none)" when there is none or it is no
    // button.
    auto* button = dynamic_cast<Gtk::Button*>(dialog.get_widget_for_response(response));
    return button ? std::string(button->get_label()) : std::string("(none)");
}

TEST_F(ChatDownloadTest, TheFileDialogChoosesForThePageAndItsCancelUploadsNothing)
{
    const auto folder = home.temporary() / "uploads";
    std::filesystem::create_directories(folder);
    const auto file = folder / "資料.txt";
    writeFile(file, "upload");
    // The real dialog presenter, reporting to the recording dock.
    buildDelegate(WebViewUploadChooser::fileChooserDialogPresenter(dock));
    ASSERT_TRUE(loadHTML(*chat, TestSupport::fileInputPage(), server->url("/upload.html")));

    evaluate(*chat, "document.getElementById('one').click(); 1");
    ASSERT_TRUE(spinMainLoopUntil([] { return visibleFileChooserDialog() != nullptr; }, 20s));
    Gtk::FileChooserDialog* dialog = visibleFileChooserDialog();
    EXPECT_EQ(std::string(dialog->get_title()), "アップロードするファイルを選択");
    // The dialog belongs to the test window and blocks it.
    EXPECT_EQ(dialog->get_transient_for(), window.get());
    EXPECT_TRUE(dialog->get_modal());
    EXPECT_EQ(dialog->get_action(), Gtk::FILE_CHOOSER_ACTION_OPEN);
    EXPECT_FALSE(dialog->get_select_multiple());
    EXPECT_FALSE(dialog->get_create_folders());
    EXPECT_EQ(buttonLabel(*dialog, Gtk::RESPONSE_CANCEL), "キャンセル");
    EXPECT_EQ(buttonLabel(*dialog, Gtk::RESPONSE_ACCEPT), "開く");
    // The docked window stays while the dialog takes the focus and its clicks.
    EXPECT_EQ(dock.excluded, std::set<Gtk::Window*>{dialog});
    EXPECT_EQ(dock.suppressions, std::vector<std::chrono::milliseconds>{1000ms});

    dialog->set_current_folder(folder.string());
    dialog->select_filename(file.string());
    // The selection settles after the folder change, so it is waited for.
    ASSERT_TRUE(spinMainLoopUntil([&] { return dialog->get_filename() == file.string(); }, 20s));
    dialog->response(Gtk::RESPONSE_ACCEPT);
    ASSERT_TRUE(spinMainLoopUntil([&] { return evaluate(*chat, "window.picked.length") == json(1); }, 20s));
    // The page records each choice as the input's id and the file name.
    EXPECT_EQ(evaluate(*chat, "window.picked[0]"), json("one:資料.txt"));
    // The dialog is destroyed once it has answered.
    ASSERT_TRUE(spinMainLoopUntil([] { return !anyFileChooserDialog(); }, 20s));
    EXPECT_TRUE(dock.excluded.empty()) << "an answered dialog no longer holds the docked window";

    // A multiple input gets a multiple dialog; cancelling it uploads nothing.
    evaluate(*chat, "document.getElementById('many').click(); 1");
    ASSERT_TRUE(spinMainLoopUntil([] { return visibleFileChooserDialog() != nullptr; }, 20s));
    dialog = visibleFileChooserDialog();
    EXPECT_TRUE(dialog->get_select_multiple());
    dialog->response(Gtk::RESPONSE_CANCEL);
    ASSERT_TRUE(spinMainLoopUntil([] { return !anyFileChooserDialog(); }, 20s));
    spinMainLoopFor(300ms);
    EXPECT_EQ(evaluate(*chat, "document.getElementById('many').files.length"), json(0));
    // The page saw the cancel as a cancel of the multiple input.
    EXPECT_EQ(evaluate(*chat, "window.picked.includes('many:cancel')"), json(true));

    // Closing it from the window manager is a cancel too.
    evaluate(*chat, "document.getElementById('one').click(); 1");
    ASSERT_TRUE(spinMainLoopUntil([] { return visibleFileChooserDialog() != nullptr; }, 20s));
    // The same response the window manager's close button gives.
    visibleFileChooserDialog()->response(Gtk::RESPONSE_DELETE_EVENT);
    ASSERT_TRUE(spinMainLoopUntil([] { return !anyFileChooserDialog(); }, 20s));
    // The earlier choice on this input is kept; nothing new was chosen.
    EXPECT_EQ(evaluate(*chat, "document.getElementById('one').files[0].name"), json("資料.txt"));
    EXPECT_TRUE(dock.excluded.empty());
    // Three dialogs were shown, each asking for one suppression.
    EXPECT_EQ(dock.suppressions.size(), 3u) << "one suppression per dialog";
}

}  // namespace
