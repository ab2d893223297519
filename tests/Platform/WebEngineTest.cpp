/*
 * Exercises the web engine wrapper end to end in real windows. Each test builds a WebContext whose
 * data and cache folders lie under the fixture's temporary home, and shows one or more WebViews.
 * It drives them with pages from a loopback HTTP server or inline HTML, spinning the GLib main
 * loop until callbacks report. ShownView bundles a window, a view and records of finished and
 * failed loads. Helpers read /proc to find this program's web processes, their environment and
 * their mapped libraries. Tests cover evaluation, messages, find, popups, storage, downloads,
 * response and navigation policy, file choosers and teardown order.
 */
#include <gtkmm/box.h>
#include <gtkmm/window.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>

#include <glib.h>
#include <gtest/gtest.h>

#include "LoopbackHttpServer.h"
#include "MainLoopSpin.h"
#include "Platform/WebContext.h"
#include "Platform/WebDownload.h"
#include "Platform/WebFileChooserRequest.h"
#include "Platform/WebView.h"
#include "TestFiles.h"
#include "TestHome.h"
#include "WebViewScripts.h"
// Xlib's macros break GoogleTest and glibmm: last.
#include "X11Client.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Platform::WebContext;
using Platform::WebDownload;
using Platform::WebView;
using TestSupport::spinMainLoopFor;
using TestSupport::spinMainLoopUntil;

using TestSupport::readFile;
using TestSupport::writeFile;

using LoopbackServer = TestSupport::LoopbackHttpServer;

// A loopback port nobody listens on.
int closedPort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // sin_port stays zero, so bind lets the kernel pick any free loopback port; getsockname then
    // reads the chosen port back into address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The port is stored in network byte order, hence ntohs. The socket is already closed and was
    // never listening, so a connection to this port is refused.
    return ntohs(address.sin_port);
}

// One view shown in a window of its own, with its load outcomes recorded.
struct ShownView {
    // The view's widget goes into a window of its own, which is shown at once. Both signal lambdas
    // capture this, so a ShownView must stay where it was built; the tests keep it on the stack or
    // behind a unique_ptr.
    explicit ShownView(WebContext& context, WebView::Options options = {}) : view(context, std::move(options))
    {
        window.set_default_size(800, 600);
        window.add(view.widget());
        window.show_all();
        view.signalLoadFinished().connect([this] { ++finished; });
        view.signalLoadFailed().connect([this](std::string uri, std::string message) {
            failures.emplace_back(std::move(uri), std::move(message));
        });
    }

    // Only a finish counted after this call ends the wait, so an earlier load's finish does not
    // count. Any entry in failures, including one left from before, also ends the wait and makes
    // the result false. Tests that expect a failure therefore clear failures before the next load.
    bool waitForLoad()
    {
        const int before = finished;
        return spinMainLoopUntil([&] { return finished > before || !failures.empty(); }, 30s) && failures.empty();
    }

    bool load(const std::string& uri)
    {
        view.loadURI(uri);
        return waitForLoad();
    }

    bool loadHTML(const std::string& html, const std::string& baseURI)
    {
        view.loadHTML(html, baseURI);
        return waitForLoad();
    }

    // A script that throws gives nullopt, as the evaluation test expects.
    std::optional<json> evaluate(const std::string& script) { return TestSupport::evaluate(view, script); }

    Gtk::Window window;
    WebView view;
    int finished = 0;
    std::vector<std::pair<std::string, std::string>> failures;
};

class WebEngineTest : public TestSupport::TestHomeFixture {
protected:
    // Every context of one test uses the same two folders. Calling makeContext again therefore
    // reopens the stored state, which the cookie test relies on.
    std::filesystem::path dataFolder() const { return home.temporary() / "web-data"; }
    std::filesystem::path cacheFolder() const { return home.temporary() / "web-cache"; }
    std::unique_ptr<WebContext> makeContext() { return std::make_unique<WebContext>(dataFolder(), cacheFolder()); }

    static bool isEmptyFolder(const std::filesystem::path& folder)
    {
        // A folder that does not exist counts as empty.
        return !std::filesystem::exists(folder) || std::filesystem::is_empty(folder);
    }

    // The entries of `folder` (recursively), for failure messages.
    static std::string listing(const std::filesystem::path& folder)
    {
        std::string names;
        if (std::filesystem::exists(folder)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
                // Paths are relative to folder, one per line.
                names += entry.path().lexically_relative(folder).string() + "\n";
            }
        }
        return names;
    }
};

// Base URI for inline HTML. uri() and the page address passed to message handlers are compared
// against it.
const std::string pageBase = "http://127.0.0.1:38457/chat/page.html";

// The script-compiler setting each running web process of this program
// started with ("" where it has none), by process id.
std::map<pid_t, std::string> webProcessCompilerSettings()
{
    // Maps each process id under /proc to its parent, read from /proc/<pid>/stat.
    std::map<pid_t, pid_t> parents;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only all-digit entries of /proc are processes; "self" and the others are skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The command name sits in parentheses and may itself contain spaces or ')', so the last
        // ')' marks its end. After it come one space, the state and the parent pid. For example,
        // "1234 (Web Content) S 1200 …" gives state "S" and parent 1200.
        const auto close = line.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        parents[std::stoi(name)] = parent;
    }
    // Walks up at most 8 ancestors and stops at pid 1. A pid missing from the map becomes 0, which
    // also ends the loop. The process itself is never compared, only its ancestors.
    const auto descends = [&](pid_t pid) {
        for (int depth = 0; depth < 8 && pid > 1; ++depth) {
            pid = parents.contains(pid) ? parents[pid] : 0;
            if (pid == ::getpid()) {
                return true;
            }
        }
        return false;
    };
    std::map<pid_t, std::string> settings;
    for (const auto& [pid, parent] : parents) {
        std::error_code error;
        const auto executable = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
        // A failed read_symlink, as for processes of other users, is skipped through error. Only
        // executables named WebKitWebProcess that descend from this process remain.
        if (error || executable.filename() != "WebKitWebProcess" || !descends(pid)) {
            continue;
        }
        std::ifstream environ("/proc/" + std::to_string(pid) + "/environ");
        std::string variable;
        // The default "" keeps a process that lacks the variable in the result. If the variable
        // occurs more than once, the last occurrence wins.
        settings[pid] = "";
        // /proc/<pid>/environ separates its entries with NUL bytes.
        while (std::getline(environ, variable, '\0')) {
            if (variable.starts_with("JSC_useJIT=")) {
                settings[pid] = variable.substr(variable.find('=') + 1);
            }
        }
    }
    return settings;
}

// A view that interprets its scripts only gets a web process started without
// the script compilers, also when its process is started again; views made
// beside it, before and after, keep them, and so does this program.
TEST_F(WebEngineTest, AViewThatInterpretsItsScriptsOnlyHasTheOnlyProcessWithoutCompilers)
{
    LoopbackServer server(home.temporary() / "www");
    server.writeFile("page.html", "<!doctype html><title>page</title>");
    auto context = makeContext();
    ShownView before(*context);
    ASSERT_TRUE(before.load(server.url("/page.html")));
    // Views are made before, with and after the interpreting one, so both orders of creation are
    // covered.
    ShownView interpreting(*context, WebView::Options{.interpretsScriptsOnly = true});
    ASSERT_TRUE(interpreting.load(server.url("/page.html")));
    ShownView after(*context);
    ASSERT_TRUE(after.load(server.url("/page.html")));
    // Scripts still run in the view without compilers.
    EXPECT_EQ(interpreting.evaluate("[1, 2, 3].map(n => n * 2).join()"), json("2,4,6"));

    const auto countInterpreting = [](const std::map<pid_t, std::string>& settings) {
        return std::ranges::count_if(settings, [](const auto& entry) { return entry.second == "false"; });
    };
    auto settings = webProcessCompilerSettings();
    // One web process per view, and only the interpreting view's process carries "false". The test
    // expects this program's own environment to hold "true".
    EXPECT_EQ(settings.size(), 3U);
    EXPECT_EQ(countInterpreting(settings), 1);
    EXPECT_STREQ(std::getenv("JSC_useJIT"), "true");

    bool terminated = false;
    // The signal is connected before terminating, so its emission cannot be missed.
    interpreting.view.signalWebProcessTerminated().connect([&] { terminated = true; });
    interpreting.view.terminateWebProcess();
    ASSERT_TRUE(spinMainLoopUntil([&] { return terminated; }, 10s));
    // The reload starts a new process. The counts after it show that the new process is again the
    // only one without compilers and that the old one is gone.
    ASSERT_TRUE(interpreting.load(server.url("/page.html")));
    settings = webProcessCompilerSettings();
    EXPECT_EQ(settings.size(), 3U);
    EXPECT_EQ(countInterpreting(settings), 1);
    EXPECT_EQ(interpreting.evaluate("document.title"), json("page"));
}

// The EGL driver process `pid` has mapped; empty when none.
std::string mappedEGLDriver(pid_t pid)
{
    // Each line of /proc/<pid>/maps ends with the mapped file's path, which begins at the first
    // '/'. The first libEGL_mesa line found decides the result.
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.contains("libEGL_mesa")) {
            return line.substr(line.find('/'));
        }
    }
    return {};
}

// Without a GPU this program opens no EGL driver (the software one would only
// cost memory); its web processes still get theirs, start with nothing of
// that in their environment, and their pages appear on screen.
TEST_F(WebEngineTest, WithoutAGPUOnlyTheWebProcessesOpenTheSoftwareEGLDriverAndPagesStillShow)
{
    // Only a machine without a GPU render node exercises the software path.
    if (Platform::WebView::hasGPURenderNode()) {
        GTEST_SKIP() << "this machine has a GPU render node";
    }
    auto context = makeContext();
    ShownView shown(*context);
    // At the origin, the 800×600 window covers the screen pixel at 400,300 that the check samples.
    shown.window.move(0, 0);
    ASSERT_TRUE(
        shown.loadHTML("<!doctype html><body style='margin:0;background:rgb(255,0,0)'></body>", "http://127.0.0.1/"));
    const auto red = [] { return TestSupport::screenPixel("", 400, 300) == std::array<int, 3>{255, 0, 0}; };
    EXPECT_TRUE(spinMainLoopUntil(red, 30s)) << "the page's red never reached the screen";

    // This process mapped no libEGL_mesa, and the vendor library variable is absent from its
    // environment.
    EXPECT_EQ(mappedEGLDriver(::getpid()), "");
    EXPECT_EQ(std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES"), nullptr);
    const auto webProcesses = webProcessCompilerSettings();
    // A fresh context with one view is expected to have exactly one web process, which has mapped
    // the driver.
    ASSERT_EQ(webProcesses.size(), 1U);
    const pid_t webProcess = webProcesses.begin()->first;
    EXPECT_NE(mappedEGLDriver(webProcess), "");
    std::ifstream environ("/proc/" + std::to_string(webProcess) + "/environ");
    std::string variable;
    while (std::getline(environ, variable, '\0')) {
        // Every entry of the web process's environment is checked, not just the first match.
        EXPECT_FALSE(variable.starts_with("__EGL_VENDOR_LIBRARY")) << variable;
    }
}

TEST_F(WebEngineTest, MessagesFromThePageArriveAsJsonWithThePageAddress)
{
    auto context = makeContext();
    ShownView shown(*context);
    std::vector<std::pair<json, std::string>> alpha;
    std::vector<json> beta;
    // allFrames is left at its default for the first script, which the iframe check below shows
    // covers all frames.
    shown.view.addUserScript("window.__boot = {state: document.readyState};");
    shown.view.addUserScript("window.__topOnly = 1;", /*allFrames=*/false);
    // The handler receives the parsed JSON and the address of the page that posted it.
    shown.view.addMessageHandler("alpha", [&](json message, std::string pageURI) {
        alpha.emplace_back(std::move(message), std::move(pageURI));
    });
    shown.view.addMessageHandler("beta", [&](json message, std::string) { beta.push_back(std::move(message)); });

    ASSERT_TRUE(shown.loadHTML(R"(<!doctype html><html><head><meta charset="utf-8"><title>Chat</title></head><body>
<script>
webkit.messageHandlers.alpha.postMessage({n: 1, text: "日本語", boot: window.__boot.state});
webkit.messageHandlers.beta.postMessage("second");
</script>
<iframe srcdoc="<script>webkit.messageHandlers.beta.postMessage({frame: true, boot: typeof window.__boot, topOnly: typeof window.__topOnly});</script>"></iframe>
</body></html>)",
                               pageBase));
    // Messages arrive after the load may have finished, so the wait is on their counts. alpha gets
    // one message; beta gets one from the top page and one from the iframe.
    ASSERT_TRUE(spinMainLoopUntil([&] { return alpha.size() == 1 && beta.size() == 2; }));

    // boot is "loading", so user scripts run before the page's own scripts while the document is
    // still being parsed. The Japanese text arrives intact.
    EXPECT_EQ(alpha[0].first, json({{"n", 1}, {"text", "日本語"}, {"boot", "loading"}}));
    EXPECT_EQ(alpha[0].second, pageBase);
    EXPECT_EQ(beta[0], json("second"));
    // A script for all frames also runs in the frame; a top-only one does not.
    EXPECT_EQ(beta[1], json({{"frame", true}, {"boot", "object"}, {"topOnly", "undefined"}}));
    EXPECT_EQ(shown.view.uri(), pageBase);
}

TEST_F(WebEngineTest, EvaluatedScriptsAnswerAsJsonAndNothingWhenTheyThrow)
{
    // setenv changes this whole test process and is not undone. It is set before the context is
    // made, and hardwareAccelerationDisabled is expected to report it below.
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    auto context = makeContext();
    WebView::Options options;
    options.userAgent = "QuorvelaiTest/1.0";
    ShownView shown(*context, options);
    ASSERT_TRUE(shown.loadHTML("<html><head><title>Memo Test</title></head><body>memo</body></html>", pageBase));

    // The undefined property u is dropped from the object. A bare undefined becomes JSON null, and
    // a thrown error gives nullopt.
    const std::vector<std::pair<std::string, std::optional<json>>> cases = {
        {"document.title", json("Memo Test")},
        {"({a: 1, list: [1, 2, 3], nested: {jp: '日本語'}, u: undefined})",
         json({{"a", 1}, {"list", {1, 2, 3}}, {"nested", {{"jp", "日本語"}}}})},
        {"undefined", json(nullptr)},
        {"1 + 1", json(2)},
        {"throw new Error('broken')", std::nullopt},
        {"navigator.userAgent", json("QuorvelaiTest/1.0")},
    };
    for (const auto& [script, expected] : cases) {
        EXPECT_EQ(shown.evaluate(script), expected) << script;
    }
    EXPECT_TRUE(shown.view.hardwareAccelerationDisabled());
    EXPECT_EQ(shown.view.userAgent(), "QuorvelaiTest/1.0");
}

// A view that goes releases WebKit's view and the manager of its scripts
// (the sanitized run's leak suppression for WebKit's own per-view blocks
// relies on it): shown, loaded and evaluated first, so both have been used.
TEST_F(WebEngineTest, AViewThatGoesReleasesWebKitsViewAndItsScripts)
{
    auto context = makeContext();
    auto shown = std::make_unique<ShownView>(*context);
    shown->view.addUserScript("window.__ready = 1;");
    ASSERT_TRUE(shown->loadHTML("<html><body>gone</body></html>", pageBase));
    ASSERT_EQ(shown->evaluate("document.body.textContent"), json("gone"));

    // The GObject behind the widget is WebKit's view. g_object_get hands back a reference of its
    // own to the content manager.
    GObject* view = G_OBJECT(shown->view.widget().gobj());
    GObject* contentManager = nullptr;
    g_object_get(view, "user-content-manager", &contentManager, nullptr);
    ASSERT_NE(contentManager, nullptr);
    int released = 0;
    // The lambda captures nothing, so it converts to the plain function pointer g_object_weak_ref
    // needs; the count reaches it through the data pointer.
    const auto countRelease = [](gpointer count, GObject*) { ++*static_cast<int*>(count); };
    g_object_weak_ref(view, countRelease, &released);
    g_object_weak_ref(contentManager, countRelease, &released);
    // Weak references hold nothing, so after this unref only the view's own references keep the
    // content manager alive.
    g_object_unref(contentManager);

    shown.reset();
    // Release can happen later than reset, so the loop waits for both weak notifications.
    EXPECT_TRUE(spinMainLoopUntil([&] { return released == 2; }, 10s)) << released << " of 2 released";
}

TEST_F(WebEngineTest, FindReportsMatchesCaseInsensitivelyOrNot)
{
    auto context = makeContext();
    ShownView shown(*context);
    ASSERT_TRUE(
        shown.loadHTML("<html><body><p>apple Apple APPLE pineapple</p><p>日本語のメモ</p></body></html>", pageBase));

    struct Case {
        std::string text;
        bool caseInsensitive;
        unsigned count;
    };
    const std::vector<Case> cases = {
        {"apple", true, 4}, {"apple", false, 2}, {"APPLE", false, 1}, {"メモ", true, 1}, {"cherry", true, 0},
    };
    for (bool backwards : {false, true}) {
        for (const auto& c : cases) {
            std::optional<bool> found;
            // find only reports whether anything matched. The callback comes later, hence the wait
            // for found.
            shown.view.find(c.text, c.caseInsensitive, backwards, [&](bool f) { found = f; });
            ASSERT_TRUE(spinMainLoopUntil([&] { return found.has_value(); })) << c.text;
            EXPECT_EQ(*found, c.count > 0) << c.text << " backwards=" << backwards;
            // findFinish ends each search, so the next case starts fresh rather than continuing
            // from the last match.
            shown.view.findFinish();
        }
    }
    for (const auto& c : cases) {
        std::optional<unsigned> count;
        // countMatches reports the number itself and does not depend on the direction.
        shown.view.countMatches(c.text, c.caseInsensitive, [&](unsigned n) { count = n; });
        ASSERT_TRUE(spinMainLoopUntil([&] { return count.has_value(); })) << c.text;
        EXPECT_EQ(*count, c.count) << c.text << " caseInsensitive=" << c.caseInsensitive;
    }
}

TEST_F(WebEngineTest, NewWindowRequestsReachTheHandlerAndOpenNothing)
{
    auto context = makeContext();
    ShownView shown(*context);
    std::vector<std::pair<std::string, bool>> requests;
    shown.view.setNewWindowHandler(
        [&](std::string uri, bool gesture) { requests.emplace_back(std::move(uri), gesture); });
    ASSERT_TRUE(shown.loadHTML(
        R"(<html><body><a href="http://127.0.0.1:38457/other.html" target="_blank">other</a></body></html>)",
        pageBase));
    // Counting top-level windows first shows whether the click opened one.
    const auto windowsBefore = Gtk::Window::list_toplevels().size();

    EXPECT_EQ(shown.evaluate("document.querySelector('a').click(); 'clicked'"), json("clicked"));
    ASSERT_TRUE(spinMainLoopUntil([&] { return !requests.empty(); }));
    // The extra half second gives a late window, navigation or load failure time to appear before
    // the checks.
    spinMainLoopFor(500ms);

    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].first, "http://127.0.0.1:38457/other.html");
    // A click from a script counts as a user gesture.
    EXPECT_TRUE(requests[0].second);
    EXPECT_EQ(Gtk::Window::list_toplevels().size(), windowsBefore);
    EXPECT_EQ(shown.view.uri(), pageBase);
    EXPECT_TRUE(shown.failures.empty());

    // A script's window.open() asks the same handler, and opens nothing either.
    EXPECT_EQ(shown.evaluate("String(window.open('http://127.0.0.1:38457/popup.html'))"), json("null"));
    ASSERT_TRUE(spinMainLoopUntil([&] { return requests.size() == 2; }));
    EXPECT_EQ(requests[1].first, "http://127.0.0.1:38457/popup.html");
    EXPECT_EQ(Gtk::Window::list_toplevels().size(), windowsBefore);
    EXPECT_EQ(shown.view.uri(), pageBase);
}

TEST_F(WebEngineTest, CookiesAndLocalStorageOutliveTheContext)
{
    LoopbackServer server(home.temporary() / "site");
    writeFile(server.folder() / "store.html", R"(<html><head><meta charset="utf-8"></head><body><script>
localStorage.setItem('memo', '日本語メモ');
webkit.messageHandlers.stored.postMessage(localStorage.getItem('memo'));
</script></body></html>)");

    {
        auto context = makeContext();
        ShownView shown(*context);
        std::optional<json> stored;
        shown.view.addMessageHandler("stored", [&](json message, std::string) { stored = std::move(message); });
        ASSERT_TRUE(shown.load(server.url("/set-cookie")));
        ASSERT_TRUE(shown.load(server.url("/store.html")));
        ASSERT_TRUE(spinMainLoopUntil([&] { return stored.has_value(); }));
        EXPECT_EQ(*stored, json("日本語メモ"));
        // localStorage reaches disk through the network process about half a
        // second after the write.
        spinMainLoopFor(1s);
    }
    // This extra second after the context is gone is for the stores to reach disk before their
    // files are checked.
    spinMainLoopFor(1s);
    // The cookie database lies in the context's own data folder.
    EXPECT_TRUE(std::filesystem::exists(dataFolder() / "cookies.sqlite"));

    auto context = makeContext();
    ShownView shown(*context);
    ASSERT_TRUE(shown.load(server.url("/echo-cookie")));
    // The cookie set through the first context is sent again, and the localStorage value is read
    // back, through the second.
    EXPECT_EQ(shown.evaluate("document.getElementById('cookie').textContent"), json("memo_session=abc123"));
    EXPECT_EQ(shown.evaluate("localStorage.getItem('memo')"), json("日本語メモ"));
    // Nothing went to WebKit's default folders under $HOME.
    for (const auto& base : {home.dataHome(), home.cacheHome()}) {
        // Folders named after the program and after "webkitgtk" must not appear under either XDG
        // base.
        for (const std::string name : {g_get_prgname(), "webkitgtk"}) {
            EXPECT_FALSE(std::filesystem::exists(base / name)) << listing(base);
        }
    }
}

TEST_F(WebEngineTest, AttachmentsDownloadWhereWeSayOrNotAtAll)
{
    LoopbackServer server(home.temporary() / "site");
    // 300000 bytes from a fixed seed, so every run serves the same data, NUL bytes included. The
    // file is compared byte for byte below.
    std::string payload(300000, '\0');
    std::mt19937 random(7);
    for (char& byte : payload) {
        byte = static_cast<char>(random() & 0xFF);
    }
    writeFile(server.folder() / "payload.bin", payload);
    const auto downloads = home.temporary() / "downloads";
    std::filesystem::create_directories(downloads);

    auto context = makeContext();
    ShownView shown(*context);
    bool chooseDestination = true;
    std::shared_ptr<WebDownload> download;
    std::string suggested;
    int finished = 0;
    std::vector<std::string> failures;
    context->signalDownloadStarted().connect([&](std::shared_ptr<WebDownload> started) {
        download = started;
        // The handler chooses a destination only while chooseDestination is true. This flag is
        // read at each download, so flipping it changes the second download.
        started->signalDecideDestination().connect([&, raw = started.get()](const std::string& name) {
            suggested = name;
            if (chooseDestination) {
                raw->setDestination(downloads / name);
            }
        });
        started->signalFinished().connect([&] { ++finished; });
        started->signalFailed().connect([&](const std::string& message) { failures.push_back(message); });
    });

    // A navigation answered as an attachment becomes a download, not a failed load.
    shown.view.loadURI(server.url("/download"));
    // Either outcome ends the wait, and the next assertion tells them apart.
    ASSERT_TRUE(spinMainLoopUntil([&] { return finished > 0 || !failures.empty(); }, 60s));
    ASSERT_TRUE(failures.empty()) << failures.front();
    EXPECT_EQ(suggested, LoopbackServer::downloadName);
    EXPECT_EQ(download->uri(), server.url("/download"));
    EXPECT_EQ(download->destination(), downloads / LoopbackServer::downloadName);
    EXPECT_EQ(download->receivedBytes(), payload.size());
    EXPECT_TRUE(download->isFinished());
    EXPECT_TRUE(readFile(downloads / LoopbackServer::downloadName) == payload);
    // The wait lets a late load failure of the view show up.
    spinMainLoopFor(300ms);
    EXPECT_TRUE(shown.failures.empty());

    // Nobody chooses a destination: the download is cancelled, nothing is written.
    std::filesystem::remove(downloads / LoopbackServer::downloadName);
    chooseDestination = false;
    finished = 0;
    download.reset();
    shown.view.loadURI(server.url("/download"));
    // With no destination set, a failure is expected, so the wait ends on it.
    ASSERT_TRUE(spinMainLoopUntil([&] { return finished > 0 || !failures.empty(); }, 60s));
    spinMainLoopFor(300ms);
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_TRUE(download->hasFailed());
    EXPECT_TRUE(std::filesystem::is_empty(downloads));
    // The default Downloads folder under home stays untouched too.
    EXPECT_TRUE(isEmptyFolder(home.home() / "Downloads"));
}

TEST_F(WebEngineTest, TheResponsePolicyDecidesWhatIsShownAndWhatIsDownloaded)
{
    LoopbackServer server(home.temporary() / "site");
    auto context = makeContext();
    ShownView shown(*context);
    ShownView other(*context);
    std::vector<Platform::WebResponse> responses;
    bool downloadEverything = false;
    shown.view.setResponsePolicyHandler([&](const Platform::WebResponse& response) {
        responses.push_back(response);
        return downloadEverything ? Platform::WebResponsePolicy::download : Platform::WebResponsePolicy::show;
    });
    std::vector<std::pair<std::string, Platform::WebView*>> started;
    context->signalDownloadStarted().connect([&](std::shared_ptr<WebDownload> download) {
        started.emplace_back(download->uri(), download->webView());
        // No destination: the download is cancelled at once.
    });

    // An attachment of a type the view can show is shown when we say so,
    // whatever WebKit would have done; its headers arrive in order.
    const std::string attachment =
        server.url("/generated?type=text/plain&disposition=ATTACHMENT%3B%20filename%3Da.txt");
    ASSERT_TRUE(shown.load(attachment));
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].uri, attachment);
    EXPECT_EQ(responses[0].mimeType, "text/plain");
    EXPECT_TRUE(responses[0].mimeTypeSupported);
    EXPECT_TRUE(responses[0].isHTTP);
    std::vector<std::string> names;
    // Headers are a sequence of name/value pairs. The test collects the names to check that
    // Content-Disposition is present, then checks its value.
    for (const auto& [name, value] : responses[0].headers) {
        names.push_back(name);
        if (name == "Content-Disposition") {
            EXPECT_EQ(value, "ATTACHMENT; filename=a.txt");
        }
    }
    EXPECT_NE(std::ranges::find(names, "Content-Disposition"), names.end());
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(shown.evaluate("document.body.innerText.length"), json(1024));

    // A type the view cannot show says so; "download" turns any response
    // into a download that knows the view it came from.
    downloadEverything = true;
    // The handler reads downloadEverything at each response, so this load becomes a download. The
    // download reports the view whose response it was.
    shown.view.loadURI(server.url("/generated?type=application/x-quorvelai-unknown"));
    ASSERT_TRUE(spinMainLoopUntil([&] { return !started.empty(); }, 30s));
    EXPECT_FALSE(responses.back().mimeTypeSupported);
    EXPECT_EQ(started[0].second, &shown.view);

    // A page that is not HTTP has no headers.
    downloadEverything = false;
    responses.clear();
    // A data: URI is still decided by the handler, but it reports isHTTP false and no headers.
    ASSERT_TRUE(shown.load("data:text/html,<p>data</p>"));
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_FALSE(responses[0].isHTTP);
    EXPECT_TRUE(responses[0].headers.empty());

    // Without a handler WebKit's default applies: attachments download.
    other.view.loadURI(server.url("/generated?disposition=attachment"));
    ASSERT_TRUE(spinMainLoopUntil([&] { return started.size() == 2; }, 30s));
    EXPECT_EQ(started[1].second, &other.view);
}

// A context that goes while downloads of its views still run ends each of
// them once: their handlers hear of it once, and WebKit's answers that come
// afterwards harm neither the process nor the next context.
TEST_F(WebEngineTest, AContextGoneWhileItsDownloadsRunEndsEachOnceAndTheNextContextWorks)
{
    LoopbackServer server(home.temporary() / "site");
    server.writeFile("page.html", "<html><body>after</body></html>");
    const auto downloads = home.temporary() / "downloads";
    std::filesystem::create_directories(downloads);
    // pause holds the response for 2000 ms, so this transfer is still running when its context
    // goes.
    const std::string slow = server.url("/generated?size=400000&disposition=attachment&pause=2000");
    struct Case {
        const char* what;
        bool chooseDestination;
        bool cancelFirst;
        std::string address;
    };
    const std::vector<Case> cases = {
        // Refused: cancelled already, its failure still on the way.
        {"no destination chosen", false, false, server.url("/generated?disposition=attachment")},
        {"cancelled by its handler too", true, true, slow},
        {"the transfer under way", true, false, slow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> failures;
        bool asked = false;
        // kept outlives the context, so the download can still be queried after everything else is
        // gone.
        std::shared_ptr<WebDownload> kept;
        {
            auto context = makeContext();
            auto shown = std::make_unique<ShownView>(*context);
            context->signalDownloadStarted().connect([&](std::shared_ptr<WebDownload> started) {
                kept = started;
                started->signalDecideDestination().connect([&, raw = started.get()](const std::string& name) {
                    asked = true;
                    if (c.chooseDestination) {
                        raw->setDestination(downloads / name);
                    }
                });
                started->signalFailed().connect([&](const std::string& message) { failures.push_back(message); });
            });
            shown->view.loadURI(c.address);
            ASSERT_TRUE(spinMainLoopUntil([&] { return asked; }, 30s));
            if (c.chooseDestination) {
                // More than zero bytes received means the transfer is under way at teardown.
                ASSERT_TRUE(spinMainLoopUntil([&] { return kept->receivedBytes() > 0; }, 30s));
            }
            // No failure may come before teardown, so the one counted later comes from the
            // teardown itself.
            ASSERT_TRUE(failures.empty());
            if (c.cancelFirst) {
                kept->cancel();
            }
            // The view first, then its context, as at quit.
            shown.reset();
        }
        // The next context reopens the same folders. Its load and evaluation show that late
        // answers for the old downloads broke nothing.
        auto next = makeContext();
        ShownView after(*next);
        EXPECT_TRUE(after.load(server.url("/page.html")));
        EXPECT_EQ(after.evaluate("document.body.innerText"), json("after"));
        // The second gives late engine answers time to arrive. Each case still ends with exactly
        // one failure.
        spinMainLoopFor(1s);
        EXPECT_TRUE(kept->hasFailed());
        EXPECT_EQ(failures.size(), 1u);
    }
}

TEST_F(WebEngineTest, AFileInputAsksTheChooserAndGetsTheChosenFiles)
{
    auto context = makeContext();
    ShownView shown(*context);
    // A non-ASCII name checks that the file name reaches the page intact.
    const auto file = home.temporary() / "アップロード.txt";
    writeFile(file, "upload");
    std::vector<std::shared_ptr<Platform::WebFileChooserRequest>> requests;
    shown.view.setFileChooserHandler(
        [&](std::shared_ptr<Platform::WebFileChooserRequest> request) { requests.push_back(std::move(request)); });
    ASSERT_TRUE(shown.loadHTML(TestSupport::fileInputPage("image/png"), pageBase));

    // The trailing 1 gives the script a value, so evaluate returns; the request arrives
    // asynchronously.
    shown.evaluate("document.getElementById('one').click(); 1");
    ASSERT_TRUE(spinMainLoopUntil([&] { return requests.size() == 1; }, 20s));
    EXPECT_FALSE(requests[0]->allowsMultipleSelection());
    EXPECT_EQ(requests[0]->acceptedMimeTypes(), std::vector<std::string>{"image/png"});
    // The page records each choice in window.picked, which is polled until the selection lands.
    requests[0]->select({file});
    ASSERT_TRUE(spinMainLoopUntil([&] { return shown.evaluate("window.picked.length") == json(1); }, 20s));
    EXPECT_EQ(shown.evaluate("window.picked[0]"), json("one:アップロード.txt"));

    // A request dropped unanswered is cancelled: the page gets no file.
    shown.evaluate("document.getElementById('many').click(); 1");
    ASSERT_TRUE(spinMainLoopUntil([&] { return requests.size() == 2; }, 20s));
    EXPECT_TRUE(requests[1]->allowsMultipleSelection());
    // This drops the only reference the test holds. The request is expected to cancel then,
    // leaving the input empty.
    requests.pop_back();
    spinMainLoopFor(500ms);
    EXPECT_EQ(shown.evaluate("document.getElementById('many').files.length"), json(0));

    // Without a handler nothing is uploaded either.
    shown.view.setFileChooserHandler({});
    shown.evaluate("document.getElementById('one').click(); 1");
    spinMainLoopFor(500ms);
    EXPECT_EQ(shown.evaluate("document.getElementById('one').files[0].name"), json("アップロード.txt"));
}

TEST_F(WebEngineTest, AFailedLoadIsReportedOnceAndNotAsFinished)
{
    auto context = makeContext();
    ShownView shown(*context);
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(closedPort()) + "/page.html";

    shown.view.loadURI(unreachable);
    ASSERT_TRUE(spinMainLoopUntil([&] { return !shown.failures.empty(); }, 30s));
    // The extra second lets a duplicate failure report appear before the count is checked.
    spinMainLoopFor(1s);
    ASSERT_EQ(shown.failures.size(), 1u);
    EXPECT_EQ(shown.failures[0].first, unreachable);
    EXPECT_FALSE(shown.failures[0].second.empty());
    EXPECT_EQ(shown.finished, 0);

    // The next good load is reported again.
    shown.failures.clear();
    EXPECT_TRUE(shown.loadHTML("<html><body>back</body></html>", pageBase));
    EXPECT_EQ(shown.finished, 1);
}

// Views that share one web process and start their first pages in the same
// turn of the main loop (as the chat tabs do at launch) each end on its page,
// however the engine orders their processes; a view of its own loads beside
// them. A fresh context every round: the race lives in the first loads.
TEST_F(WebEngineTest, ViewsSharingAProcessThatStartTheirFirstPagesAtOnceEachGetsItsPage)
{
    LoopbackServer server(home.temporary() / "www");
    const std::vector<std::string> names{"one", "two", "three", "own"};
    for (const auto& name : names) {
        server.writeFile(name + ".html", "<!doctype html><title>" + name + "</title><p>" + name + "</p>");
    }
    // The race may not show every time, so it is repeated in 24 fresh contexts.
    constexpr int rounds = 24;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto context = makeContext();
        Gtk::Window window;
        Gtk::Box box(Gtk::ORIENTATION_VERTICAL, 0);
        window.set_default_size(800, 600);
        window.add(box);
        WebView::Options sharing;
        sharing.sharesWebProcess = true;
        std::vector<std::unique_ptr<WebView>> views;
        for (std::size_t index = 0; index < names.size(); ++index) {
            views.push_back(names[index] == "own" ? std::make_unique<WebView>(*context)
                                                  : std::make_unique<WebView>(*context, sharing));
            Gtk::Widget& widget = views.back()->widget();
            // set_no_show_all keeps box.show and window.show from showing these widgets. Only the
            // first view is ever shown, so the rest load while unmapped.
            widget.set_no_show_all(true);
            box.pack_start(widget, Gtk::PACK_EXPAND_WIDGET);
        }
        views.front()->widget().show();
        box.show();
        window.show();
        // Loads start only once the window is mapped.
        ASSERT_TRUE(spinMainLoopUntil([&] { return window.get_mapped(); }, 30s));
        std::vector<int> finished(views.size(), 0);
        // Last made, first asked: the page every other view shares a
        // process with goes last.
        for (std::size_t index = views.size(); index-- > 0;) {
            views[index]->signalLoadFinished().connect([&finished, index] { ++finished[index]; });
            views[index]->loadURI(server.url("/" + names[index] + ".html"));
        }
        // The result of the wait is ignored. The checks below report which view missed its page.
        spinMainLoopUntil([&] { return std::ranges::all_of(finished, [](int count) { return count > 0; }); }, 20s);
        for (std::size_t index = 0; index < views.size(); ++index) {
            EXPECT_EQ(views[index]->uri(), server.url("/" + names[index] + ".html")) << names[index];
            EXPECT_EQ(TestSupport::evaluate(*views[index], "document.title"), json(names[index])) << names[index];
        }
        // Later rounds stop after the first failing round, which keeps the report short.
        if (HasFailure()) {
            return;
        }
    }
}

// A first page that the view's own policy refuses is not dropped by the
// engine: it is not asked for again, and the policy decides it once.
TEST_F(WebEngineTest, AFirstPageThePolicyRefusesIsDecidedOnce)
{
    LoopbackServer server(home.temporary() / "www");
    server.writeFile("refused.html", "<!doctype html><title>refused</title>");
    auto context = makeContext();
    ShownView shown(*context);
    int decisions = 0;
    shown.view.setNavigationPolicyHandler([&](const Platform::WebNavigationAction&) {
        ++decisions;
        return Platform::WebNavigationPolicy::ignore;
    });
    // The handler ignores every navigation.
    shown.view.loadURI(server.url("/refused.html"));
    ASSERT_TRUE(spinMainLoopUntil([&] { return decisions > 0; }, 10s));
    spinMainLoopFor(1s);
    // One decision, no committed address, and no request reaching the server.
    EXPECT_EQ(decisions, 1);
    EXPECT_EQ(shown.view.uri(), "");
    EXPECT_EQ(server.hits("/refused.html"), 0);
}

TEST_F(WebEngineTest, DestroyingAViewOrItsContextDestroysTheWidget)
{
    auto context = makeContext();
    Gtk::Window window;
    {
        WebView view(*context);
        window.add(view.widget());
        window.show_all();
        ASSERT_NE(window.get_child(), nullptr);
    }
    // Leaving the block destroys the view, which removes its widget from the window.
    EXPECT_EQ(window.get_child(), nullptr);

    auto view = std::make_unique<WebView>(*context);
    window.add(view->widget());
    // Destroying the context destroys the widget of a view that still exists.
    context.reset();
    EXPECT_EQ(window.get_child(), nullptr);
    // widget() throws once the widget is gone, while loadURI still returns quietly.
    EXPECT_THROW(view->widget(), std::logic_error);
    view->loadURI(pageBase);  // harmless once the context is gone
    view.reset();
}

}  // namespace
