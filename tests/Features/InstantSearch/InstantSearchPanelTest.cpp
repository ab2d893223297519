/*
 * Exercises the instant-search panel end to end in a real window and web view. Fixture pages are
 * loaded at provider-like addresses, and the tests check the display mode the model settles on,
 * how the page is cropped in its container, when the plate toggle and spinner change, and how the
 * panel frame is resized. Two in-process loopback servers stand in for the network: one records
 * each request, and one accepts connections but never replies. Both are served only while a test
 * spins the main loop. A fake clock drives the model's re-checks and request limit, so tests step
 * it with clock.advance and then spin so the due callbacks run.
 */
#include <gtkmm/window.h>
#include <libsoup/soup.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Core/Clipboard/FunctionKeyPanelContent.h"
#include "FakeClock.h"
#include "Features/InstantSearch/CroppedWebViewContainer.h"
#include "Features/InstantSearch/InstantSearchPageScripts.h"
#include "Features/InstantSearch/InstantSearchPanelView.h"
#include "Features/InstantSearch/InstantSearchWebViewModel.h"
#include "MainLoopSpin.h"
#include "Platform/PlatformWindow.h"
#include "Platform/Preferences.h"
#include "Platform/Screens.h"
#include "Platform/WebContext.h"
#include "Platform/WebView.h"
#include "TestHome.h"
#include "WebViewScripts.h"

namespace {

using namespace std::chrono_literals;
using Mode = InstantSearchDisplayMode;
using nlohmann::json;
using TestSupport::evaluate;
using TestSupport::spinMainLoopFor;
using TestSupport::spinMainLoopUntil;
using TestSupport::waitUntil;

// Fixtures are loaded at this address so the model treats them as the provider's search page; the
// user-agent test expects the panel's own request to start with the same leading parameters and
// end with the same trailing ones.
constexpr const char* aiPageAddress = "https://www.google.com/search?udm=50&aep=11&q=test&hl=ja&gl=JP";

// The provider's AI answer page as far as the panel cares: the follow-up
// plate (with inline styles of its own), the textarea's wrapper, an extra
// plate part, a skip link and links into the answer.
const std::string aiPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><style>body { margin: 0; font: 14px sans-serif; }</style></head>
<body>
<a id="skip" href="#main"> Skip to main content </a>
<div id="main"><h2>AI モード</h2><p>回答です。</p>
  <a id="link" href="https://example.org/answer">source</a>
  <a id="blank" href="https://example.org/new" target="_blank">new window</a>
</div>
<div id="plate" data-xid="aim-mars-input-plate" style="padding: 3px !important; height: 40px">plate</div>
<div id="wrapper" class="esoFne"><textarea aria-label="何でも聞いてください"></textarea></div>
<div id="extra" class="iKaRFc">extra</div>
<script>window.__fixture = 'ai';</script>
</body></html>
)HTML";

// Loaded at the provider's sorry path, it has no AI answer, so the model falls back and asks for a
// 700 × 700 panel.
const std::string botCheckPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"></head><body>
<p>Our systems have detected unusual traffic from your computer network.</p>
<label><input type="checkbox"> I'm not a robot</label>
</body></html>
)HTML";

// Has no AI heading and no plate; the re-check test appends a heading to #results to make the
// answer arrive late, and later empties it again.
const std::string plainResultsPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"></head><body><div id="results"><p>検索結果</p></div></body></html>
)HTML";

// A loopback HTTP server in this process that records what each request
// carried. It answers from the main loop, so the test spins to serve.
class RecordingServer {
public:
    // A missing path, query or User-Agent header is recorded as an empty string, never as null.
    struct Request {
        std::string path;
        std::string query;
        std::string userAgent;
    };

    RecordingServer()
    {
        server_ = soup_server_new(nullptr, nullptr);
        // A null path registers handle for every path, so each request the server receives is
        // recorded.
        soup_server_add_handler(server_, nullptr, &RecordingServer::handle, this, nullptr);
        GError* error = nullptr;
        // Port 0 lets the system pick a free port, which is read back from the server's first
        // listening URI below.
        if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
            std::string message = error ? error->message : "?";
            g_clear_error(&error);
            throw std::runtime_error("cannot listen: " + message);
        }
        GSList* uris = soup_server_get_uris(server_);
        port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }

    ~RecordingServer()
    {
        // The server is disconnected before the last reference goes, so no handler runs against a
        // destroyed RecordingServer.
        soup_server_disconnect(server_);
        g_object_unref(server_);
    }

    std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Appended in arrival order by handle; tests read it only between main-loop spins, when no
    // handler is running.
    std::vector<Request> requests;

    // Returns the first request whose path matches exactly, ignoring its query, or null if no such
    // request has arrived yet.
    const Request* find(const std::string& path) const
    {
        for (const auto& request : requests) {
            if (request.path == path) {
                return &request;
            }
        }
        return nullptr;
    }

private:
    static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data)
    {
        auto* self = static_cast<RecordingServer*>(data);
        GUri* uri = soup_server_message_get_uri(message);
        const char* query = uri ? g_uri_get_query(uri) : nullptr;
        const char* agent =
            soup_message_headers_get_one(soup_server_message_get_request_headers(message), "User-Agent");
        // The request is recorded before the reply is set, so a test that waits for find to
        // succeed also sees the headers that request carried.
        self->requests.push_back({path ? path : "", query ? query : "", agent ? agent : ""});
        static const std::string page =
            "<!doctype html><html><head><meta charset=\"utf-8\"></head><body><p>loopback</p></body></html>";
        soup_server_message_set_status(message, 200, nullptr);
        // SOUP_MEMORY_COPY makes libsoup copy the body, so the response does not depend on the
        // lifetime of the static string.
        soup_server_message_set_response(message, "text/html; charset=utf-8", SOUP_MEMORY_COPY, page.data(),
                                         page.size());
    }

    SoupServer* server_ = nullptr;
    int port_ = 0;
};

// Accepts connections and never answers; notices when a client hangs up.
class SilentServer {
public:
    SilentServer()
    {
        service_ = g_socket_service_new();
        // Port 0 lets the system choose; the port actually bound comes back through effective.
        GSocketAddress* address = g_inet_socket_address_new_from_string("127.0.0.1", 0);
        GSocketAddress* effective = nullptr;
        GError* error = nullptr;
        const bool listening = g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM,
                                                             G_SOCKET_PROTOCOL_TCP, nullptr, &effective, &error);
        g_object_unref(address);
        if (!listening) {
            std::string message = error ? error->message : "?";
            g_clear_error(&error);
            throw std::runtime_error("cannot listen: " + message);
        }
        port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
        g_object_unref(effective);
        // incoming runs on the main loop for each accepted connection, so the counters change only
        // while the test spins.
        g_signal_connect(service_, "incoming", G_CALLBACK(&SilentServer::incoming), this);
        g_socket_service_start(service_);
    }

    ~SilentServer()
    {
        // Cancelling first makes every outstanding read finish with a cancelled error, which
        // didRead does not count as a hang-up.
        g_cancellable_cancel(cancellable_);
        g_socket_service_stop(service_);
        g_socket_listener_close(G_SOCKET_LISTENER(service_));
        g_object_unref(service_);
        // Cancelled reads still report once, from the main loop.
        spinMainLoopUntil([&] { return pendingReads_ == 0; }, 5s);
        // Released last, because didRead callbacks still use this object and its cancellable until
        // pendingReads_ drops to zero.
        g_object_unref(cancellable_);
    }

    std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Counted once per accepted connection, whether or not anything was sent on it.
    int accepted = 0;
    // Connections that carried a request (the engine may open a spare one).
    int requested = 0;
    // Connections that sent data and were then closed by the client, seen as end of stream or a
    // non-cancel read error.
    int hungUp = 0;

private:
    // Owned by its pending read. It is allocated in incoming, re-armed while data keeps coming,
    // and deleted, together with its connection reference, once a read returns nothing or fails.
    struct Reader {
        SilentServer* server;
        GSocketConnection* connection;
        char buffer[4096];
        bool carriedRequest = false;
    };

    static gboolean incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data)
    {
        auto* self = static_cast<SilentServer*>(data);
        ++self->accepted;
        // The extra reference keeps the connection open after this handler returns, and didRead
        // drops it. Returning TRUE tells the service the connection has been taken.
        self->read(new Reader{self, G_SOCKET_CONNECTION(g_object_ref(connection)), {}});
        return TRUE;
    }

    void read(Reader* reader)
    {
        // Counted per armed read, so the destructor can wait until each callback has reported.
        ++pendingReads_;
        g_input_stream_read_async(g_io_stream_get_input_stream(G_IO_STREAM(reader->connection)), reader->buffer,
                                  sizeof reader->buffer, G_PRIORITY_DEFAULT, cancellable_, &SilentServer::didRead,
                                  reader);
    }

    static void didRead(GObject* stream, GAsyncResult* result, gpointer data)
    {
        auto* reader = static_cast<Reader*>(data);
        SilentServer* self = reader->server;
        --self->pendingReads_;
        GError* error = nullptr;
        const gssize count = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, &error);
        const bool cancelled = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        g_clear_error(&error);
        // Data is discarded and the read re-armed, so the connection stays open and no reply is
        // ever written.
        if (count > 0) {
            // exchange returns the old flag, so requested rises once per connection: three chunks
            // on one connection still count as one request.
            if (!std::exchange(reader->carriedRequest, true)) {
                ++self->requested;
            }
            self->read(reader);
            return;
        }
        // A hang-up counts only if the connection had carried data and the read was not cut short
        // by the destructor's cancel. A spare connection that closes without sending anything is
        // not counted.
        if (!cancelled && reader->carriedRequest) {
            ++self->hungUp;
        }
        g_object_unref(reader->connection);
        delete reader;
    }

    GSocketService* service_ = nullptr;
    GCancellable* cancellable_ = g_cancellable_new();
    int port_ = 0;
    int pendingReads_ = 0;
};

// An address where nothing listens (and that the engine does not refuse
// for its port).
std::string closedLoopbackAddress()
{
    // The server lives only for this call, and its destructor closes the listener before the
    // caller uses the address.
    SilentServer server;
    return server.baseURL();
}

std::string hiddenCondition(const std::string& selector)
{
    // The selector is spliced into a single-quoted script string, so it must not contain a single
    // quote. The expression is true only once the element's computed display is none.
    return "getComputedStyle(document.querySelector('" + selector + "')).display === 'none'";
}

class InstantSearchPanelTest : public TestSupport::TestHomeFixture {
protected:
    // Members would otherwise be destroyed in reverse declaration order, which destroys the panel
    // while the window still holds it. Here the window goes first, then the panel, and the extra
    // view goes before the context that both views were built from.
    ~InstantSearchPanelTest() override
    {
        window.reset();
        panel.reset();
        otherView.reset();
        context.reset();
    }

    InstantSearchWebViewModel::Environment environment(const std::string& baseURL)
    {
        // Each call builds a fresh environment bound to this fixture's context, preferences and
        // fake clock; searchBaseURL decides where the panel's first search request goes.
        return InstantSearchWebViewModel::Environment{
            .context = *context,
            .preferences = preferences,
            .clock = clock,
            .openURL =
                [this](const std::string& url) {
                    // Recording the URL instead of opening it lets tests check which links left
                    // the panel, and returning true reports each open as handled.
                    opened.push_back(url);
                    return true;
                },
            .searchBaseURL = baseURL,
        };
    }

    // The panel view in a window of its own, as the floating panel holds it.
    InstantSearchPanelView& showPanel(const std::string& text, const std::string& baseURL)
    {
        window = std::make_unique<Gtk::Window>();
        window->set_decorated(false);
        platformWindow = Platform::PlatformWindow::wrap(*window);
        panel = std::make_unique<InstantSearchPanelView>(
            text, [this](Platform::Size size) { panelSizeDidChange(size); }, environment(baseURL));
        window->add(*panel);
        window->show_all();
        // The window is placed at initialFrame after showing, and later frames are compared
        // against that rectangle.
        platformWindow->setFrame(initialFrame);
        return *panel;
    }

    // As the panel controller answers: same left and top edges.
    void panelSizeDidChange(Platform::Size size)
    {
        sizeChanges.push_back(size);
        const auto screens = Platform::Screens::system().all();
        // In the bot-check test a 700 × 600 frame at y 150 becomes 700 × 700 at y 50, so y plus
        // height stays 750.
        platformWindow->setFrame(
            FunctionKeyPanelGeometry::resizedPanelFrame(platformWindow->frame(), size, screens.front().visibleFrame));
    }

    InstantSearchWebViewModel& model() { return panel->model(); }
    Platform::WebView& page() { return panel->model().webView(); }

    // Replaces the panel's page with a fixture at the provider's address.
    void loadFixture(const std::string& html, const std::string& address) { page().loadHTML(html, address); }

    bool waitForMode(Mode mode)
    {
        // Readiness is required too, because the mode can already read standard before any
        // classification has run; 20 s allows for a real page load.
        return spinMainLoopUntil([&] { return model().isReadyToDisplay() && model().displayMode() == mode; }, 20s);
    }

    // Whether the page is embedded with the crop, filling the container.
    ::testing::AssertionResult isEmbedded(int cropLeft, int cropTop)
    {
        auto& container = panel->webViewContainer();
        Gtk::Widget* view = container.webView();
        if (view != &page().widget()) {
            return ::testing::AssertionFailure() << "the container does not hold the page";
        }
        // Waits until the view sits at (-cropLeft, -cropTop) and is larger than the container by
        // the crop on each axis, so the cropped strips fall outside it. For example, a container
        // 700 wide with cropLeft 92 needs a view 792 wide at x -92. The width-over-100 check skips
        // the state before allocation.
        const bool placed = spinMainLoopUntil(
            [&] {
                const auto outer = container.get_allocation();
                const auto inner = view->get_allocation();
                return outer.get_width() > 100 && inner.get_x() == -cropLeft && inner.get_y() == -cropTop &&
                       inner.get_width() == outer.get_width() + cropLeft &&
                       inner.get_height() == outer.get_height() + cropTop;
            },
            10s);
        // On timeout, both allocations are reported so a failing test shows how far off the layout
        // was.
        if (!placed) {
            const auto outer = container.get_allocation();
            const auto inner = view->get_allocation();
            return ::testing::AssertionFailure()
                   << "container " << outer.get_width() << "x" << outer.get_height() << ", view at " << inner.get_x()
                   << "," << inner.get_y() << " " << inner.get_width() << "x" << inner.get_height();
        }
        return ::testing::AssertionSuccess();
    }

    // Given as x, y, width, height. The AI answer page keeps this 700 × 600 size, while fallback
    // pages ask for 700 × 700.
    static constexpr Platform::Rect initialFrame{300, 150, 700, 600};

    // Drives the model's timers; a test advances it and then spins the main loop so the due
    // callbacks run.
    TestSupport::FakeClock clock;
    std::unique_ptr<Platform::WebContext> context =
        std::make_unique<Platform::WebContext>(home.temporary() / "web-data", home.temporary() / "web-cache");
    Platform::Preferences preferences{home.configHome() / "quorvelai" / "quorvelai.conf"};
    std::vector<std::string> opened;
    // Every size the panel asked for, in order; empty means the panel never asked to change its
    // frame.
    std::vector<Platform::Size> sizeChanges;
    std::unique_ptr<Gtk::Window> window;
    std::unique_ptr<Platform::PlatformWindow> platformWindow;
    std::unique_ptr<InstantSearchPanelView> panel;
    // A second view on the same context, created only in the user-agent test.
    std::unique_ptr<Platform::WebView> otherView;
};

TEST_F(InstantSearchPanelTest, AIAnswerPageIsCroppedWithItsPlateHiddenUntilToggled)
{
    // The closed address makes the initial search fail, so the spinner shows and the toggle stays
    // insensitive until a fixture is classified.
    auto& view = showPanel("りんご", closedLoopbackAddress());
    EXPECT_TRUE(view.isShowingSpinner());
    EXPECT_FALSE(view.plateToggleButton().get_sensitive());

    loadFixture(aiPage, aiPageAddress);
    ASSERT_TRUE(waitForMode(Mode::googleAI));
    EXPECT_FALSE(view.isShowingSpinner());
    EXPECT_TRUE(view.plateToggleButton().get_sensitive());
    EXPECT_EQ(view.plateToggleButton().get_label(), "続けて質問");
    // AI answer pages are cropped by 92 on the left and 110 on top, while the other modes below
    // use 0, 0.
    EXPECT_TRUE(isEmbedded(92, 110));
    EXPECT_TRUE(sizeChanges.empty()) << "the AI answer page keeps 700 × 600";

    // Shown only with the plate already hidden.
    for (const char* selector : {"#plate", "#wrapper", "#extra", "#skip"}) {
        EXPECT_TRUE(waitUntil(page(), hiddenCondition(selector), 2s)) << selector;
    }
    // #main must stay visible, which shows that hiding targets only the plate parts.
    EXPECT_TRUE(waitUntil(page(), "getComputedStyle(document.querySelector('#main')).display !== 'none'", 1s));

    // Shown: the page's own inline styles come back; the skip link stays hidden.
    view.plateToggleButton().clicked();
    // The click flips hidesAiPlate at once, but the page's styles follow asynchronously, hence the
    // waits.
    EXPECT_FALSE(model().hidesAiPlate());
    EXPECT_TRUE(waitUntil(page(), "getComputedStyle(document.querySelector('#plate')).display === 'block'"));
    const auto plateStyle = evaluate(page(), "(() => { const s = document.querySelector('#plate').style;"
                                             " return [s.getPropertyValue('padding'), s.getPropertyPriority('padding'),"
                                             " s.getPropertyValue('height'), s.getPropertyPriority('height'),"
                                             " s.getPropertyValue('display'), s.getPropertyValue('margin')]; })()");
    // Padding keeps both its value and !important, height keeps its value, and display and margin
    // are empty, so nothing the script set inline is left behind.
    EXPECT_EQ(plateStyle, json::array({"3px", "important", "40px", "", "", ""}));
    EXPECT_TRUE(waitUntil(page(), "getComputedStyle(document.querySelector('#wrapper')).display === 'block'", 1s));
    EXPECT_TRUE(waitUntil(page(), hiddenCondition("#skip"), 1s));

    // New parts of the page while the plate is shown: only skip links hide.
    evaluate(
        page(),
        "document.body.insertAdjacentHTML('beforeend',"
        " '<div id=\"late\" class=\"iKaRFc\">late</div><a id=\"skip2\" href=\"#\">メイン コンテンツにスキップ</a>')");
    EXPECT_TRUE(waitUntil(page(), hiddenCondition("#skip2")));
    EXPECT_TRUE(waitUntil(page(), "getComputedStyle(document.querySelector('#late')).display === 'block'", 1s));

    // Hidden again, the late part too.
    view.plateToggleButton().clicked();
    EXPECT_TRUE(model().hidesAiPlate());
    // #late was added while the plate was shown and is hidden now, so hiding looks the targets up
    // again rather than reusing an earlier list.
    for (const char* selector : {"#plate", "#wrapper", "#extra", "#late", "#skip", "#skip2"}) {
        EXPECT_TRUE(waitUntil(page(), hiddenCondition(selector))) << selector;
    }

    // A second run of the plate script keeps the first installation.
    evaluate(page(), "window.__firstSwitch = window.__ccSetHideAiPlate");
    evaluate(page(), InstantSearchPageScripts::aiPlateScript());
    EXPECT_EQ(evaluate(page(), "window.__firstSwitch === window.__ccSetHideAiPlate && window.__ccHideAiPlateEnabled"),
              json(true));
    // targetCount 4 is #plate, #wrapper, #extra and #late, and skipLinkTargetCount 2 is #skip and
    // #skip2.
    EXPECT_EQ(evaluate(page(), "JSON.stringify(window.__ccSetHideAiPlate(true))"),
              json(R"({"enabled":true,"targetCount":4,"skipLinkTargetCount":2})"));
}

TEST_F(InstantSearchPanelTest, BotCheckGrowsThePanelDownwardAndAnAIPageShrinksItBack)
{
    auto& view = showPanel("りんご", closedLoopbackAddress());
    // Waiting for the starting frame first means the resize is measured from initialFrame, not
    // from a frame still being applied.
    ASSERT_TRUE(spinMainLoopUntil([&] { return platformWindow->frame() == initialFrame; }, 10s));

    loadFixture(botCheckPage, "https://www.google.com/sorry/index?continue=https://www.google.com/search");
    ASSERT_TRUE(waitForMode(Mode::googleFallback));
    EXPECT_EQ(sizeChanges, (std::vector<Platform::Size>{{700, 700}}));
    EXPECT_FALSE(view.plateToggleButton().get_sensitive());
    EXPECT_TRUE(isEmbedded(0, 0));
    // The top edge stays where it was; the panel grows downward.
    const Platform::Rect grown{300, 50, 700, 700};
    // Here y is the bottom edge: 150 + 600 and 50 + 700 both put the top at 750.
    EXPECT_TRUE(spinMainLoopUntil([&] { return platformWindow->frame() == grown; }, 10s))
        << platformWindow->frame().minY() << " " << platformWindow->frame().height;

    loadFixture(aiPage, aiPageAddress);
    ASSERT_TRUE(waitForMode(Mode::googleAI));
    // Going back to the AI page asks for 700 × 600, and the frame returns to initialFrame.
    EXPECT_EQ(sizeChanges, (std::vector<Platform::Size>{{700, 700}, {700, 600}}));
    EXPECT_TRUE(spinMainLoopUntil([&] { return platformWindow->frame() == initialFrame; }, 10s));
    EXPECT_TRUE(isEmbedded(92, 110));
}

TEST_F(InstantSearchPanelTest, AnotherHostIsStandardWhateverItShows)
{
    auto& view = showPanel("りんご", closedLoopbackAddress());
    // AI words, the plate and udm=50, on a host that only ends in the
    // provider's name.
    loadFixture(aiPage, "https://notgoogle.com/search?udm=50");
    ASSERT_TRUE(spinMainLoopUntil([&] { return model().isReadyToDisplay(); }, 20s));
    EXPECT_EQ(model().displayMode(), Mode::standard);
    EXPECT_FALSE(view.plateToggleButton().get_sensitive());
    // A standard page is not cropped and does not ask the panel to resize.
    EXPECT_TRUE(isEmbedded(0, 0));
    EXPECT_TRUE(sizeChanges.empty());
    // No plate script on a page that is not the AI answer.
    EXPECT_EQ(evaluate(page(), "window.__ccAiPlateToggleInstalled === undefined"), json(true));

    // A country domain of the provider is the provider.
    loadFixture(aiPage, "https://www.google.co.jp/search?udm=50");
    EXPECT_TRUE(waitForMode(Mode::googleAI));
}

TEST_F(InstantSearchPanelTest, ARecheckTurnsAFallbackPageIntoTheAIAnswer)
{
    auto& view = showPanel("りんご", closedLoopbackAddress());
    // A plate part without an AI heading is classified as fallback.
    loadFixture(plainResultsPage + "<div class=\"iKaRFc\" id=\"extra\">x</div>", "https://www.google.com/search?q=x");
    ASSERT_TRUE(waitForMode(Mode::googleFallback));
    EXPECT_FALSE(view.isShowingSpinner()) << "shown since the first classification";
    EXPECT_EQ(sizeChanges, (std::vector<Platform::Size>{{700, 700}}));

    // The answer arrives late; the re-check 1.0 s after the load sees it.
    evaluate(page(), "document.getElementById('results').insertAdjacentHTML('beforeend', '<h2>AI Overview</h2>')");
    // At 999 ms the 1.0 s re-check is not yet due, so the mode stays fallback through the spin; 1
    // ms more makes it due.
    clock.advance(999ms);
    spinMainLoopFor(300ms);
    EXPECT_EQ(model().displayMode(), Mode::googleFallback);
    clock.advance(1ms);
    ASSERT_TRUE(waitForMode(Mode::googleAI));
    EXPECT_EQ(sizeChanges, (std::vector<Platform::Size>{{700, 700}, {700, 600}}));
    EXPECT_TRUE(isEmbedded(92, 110));
    // #extra is hidden once the AI mode applies the plate script.
    EXPECT_TRUE(waitUntil(page(), hiddenCondition("#extra")));

    // The 2.5 s re-check finds it gone: every classification sets the mode.
    evaluate(page(), "document.getElementById('results').innerHTML = ''");
    // 1000 ms plus 1500 ms reaches the 2.5 s re-check.
    clock.advance(1500ms);
    EXPECT_TRUE(spinMainLoopUntil([&] { return model().displayMode() == Mode::googleFallback; }, 10s));
    EXPECT_EQ(sizeChanges, (std::vector<Platform::Size>{{700, 700}, {700, 600}, {700, 700}}));
}

TEST_F(InstantSearchPanelTest, ClickedLinksAndNewWindowsOpenInTheBrowserAndThePanelKeepsItsPage)
{
    // The server is needed only as a real target for the page's own navigation at the end of the
    // test.
    RecordingServer server;
    showPanel("りんご", closedLoopbackAddress());
    loadFixture(aiPage, aiPageAddress);
    ASSERT_TRUE(waitForMode(Mode::googleAI));

    evaluate(page(), "document.getElementById('link').click()");
    ASSERT_TRUE(spinMainLoopUntil([&] { return opened.size() == 1; }, 10s));
    evaluate(page(), "document.getElementById('blank').click()");
    ASSERT_TRUE(spinMainLoopUntil([&] { return opened.size() == 2; }, 10s));
    evaluate(page(), "window.open('https://example.org/popup')");
    ASSERT_TRUE(spinMainLoopUntil([&] { return opened.size() == 3; }, 10s));
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.org/answer", "https://example.org/new",
                                                "https://example.org/popup"}));

    // The spin gives any unwanted navigation time to land; the fixture marker and the unchanged
    // address show the page stayed put.
    spinMainLoopFor(300ms);
    EXPECT_EQ(evaluate(page(), "window.__fixture === 'ai' && location.href"), json(aiPageAddress));
    EXPECT_EQ(page().uri(), aiPageAddress);

    // A page's own navigation (no link) stays in the panel.
    evaluate(page(), "location.href = '" + server.baseURL() + "/next'");
    // Navigation started by script is not sent to openURL, so the loopback page loads in the panel
    // and opened stays at three.
    EXPECT_TRUE(spinMainLoopUntil([&] { return page().uri() == server.baseURL() + "/next"; }, 20s));
    EXPECT_TRUE(waitUntil(page(), "document.body.innerText.includes('loopback')"));
    EXPECT_EQ(opened.size(), 3u);
}

TEST_F(InstantSearchPanelTest, AFailedLoadKeepsTheSpinner)
{
    bool failed = false;
    auto& view = showPanel("りんご", closedLoopbackAddress());
    // Connected right after showPanel and before any spin, so the failure of the first search to
    // the closed address is not missed.
    page().signalLoadFailed().connect([&](std::string, std::string) { failed = true; });
    ASSERT_TRUE(spinMainLoopUntil([&] { return failed; }, 20s));
    // 3 s passes both re-check times used in the re-check test, yet a failed load never becomes
    // ready and the mode stays standard.
    clock.advance(3s);
    spinMainLoopFor(500ms);
    EXPECT_FALSE(model().isReadyToDisplay());
    EXPECT_TRUE(view.isShowingSpinner());
    EXPECT_EQ(model().displayMode(), Mode::standard);
}

// The request limit: a search still waiting after 60 s is stopped and the
// spinner stays.
TEST_F(InstantSearchPanelTest, ASearchThatDoesNotFinishInSixtySecondsIsStopped)
{
    SilentServer server;
    auto& view = showPanel("りんご", server.baseURL());
    // The test waits on requested, not accepted, since the engine may open a spare connection that
    // carries nothing.
    ASSERT_TRUE(spinMainLoopUntil([&] { return server.requested == 1; }, 20s));
    // 59 s is one second short of the limit, so hungUp stays 0 while the request is still open.
    clock.advance(59s);
    spinMainLoopFor(500ms);
    EXPECT_EQ(server.hungUp, 0) << "still waiting for the answer";
    // The 60th second makes the client close the connection, which didRead counts as a hang-up.
    clock.advance(1s);
    EXPECT_TRUE(spinMainLoopUntil([&] { return server.hungUp == 1; }, 20s)) << "the request was not stopped";
    spinMainLoopFor(300ms);
    EXPECT_TRUE(view.isShowingSpinner());
    EXPECT_FALSE(model().isReadyToDisplay());
}

TEST_F(InstantSearchPanelTest, OnlyThePanelSendsTheCustomUserAgent)
{
    RecordingServer server;
    // The text holds spaces, plus signs and non-ASCII characters, so the recorded query shows how
    // the search text was escaped.
    auto& view = showPanel("C++ と 1+1", server.baseURL());
    ASSERT_TRUE(spinMainLoopUntil([&] { return model().isReadyToDisplay(); }, 20s));
    EXPECT_FALSE(view.isShowingSpinner());
    EXPECT_EQ(model().displayMode(), Mode::standard);
    EXPECT_TRUE(isEmbedded(0, 0));

    // A chat view in the same context keeps the engine's own user agent.
    otherView = std::make_unique<Platform::WebView>(*context);
    otherView->loadURI(server.baseURL() + "/chat");
    ASSERT_TRUE(spinMainLoopUntil([&] { return server.find("/chat") != nullptr; }, 20s));

    const auto* search = server.find("/search");
    ASSERT_NE(search, nullptr);
    // The panel's search sends customUserAgent while the chat view on the same context sends its
    // own non-empty agent, so the agent is set per view and not on the context.
    EXPECT_EQ(search->userAgent, InstantSearchWebViewModel::customUserAgent);
    // Only the start and end of the query are fixed; anything between the encoded text and the
    // trailing parameters is allowed.
    EXPECT_TRUE(search->query.starts_with("udm=50&aep=11&q=%E3%80%8CC%2B%2B%20%E3%81%A8%201%2B1%E3%80%8D"))
        << search->query;
    EXPECT_TRUE(search->query.ends_with("&hl=ja&gl=JP")) << search->query;
    const auto* chat = server.find("/chat");
    EXPECT_FALSE(chat->userAgent.empty());
    EXPECT_NE(chat->userAgent, InstantSearchWebViewModel::customUserAgent);
    EXPECT_EQ(otherView->userAgent().find("Macintosh"), std::string::npos);
}

}  // namespace
