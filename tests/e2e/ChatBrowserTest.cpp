// The chat pages of the real application, from the outside: the GPT tab's
// home page is a loopback fixture that reports back to the test's server
// what it finds in its cookies and local storage and what is typed into it.
// Every test gets a private X server, home and session bus.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "AppUnderTest.h"
#include "LoopbackHttpServer.h"
#include "Platform/WebView.h"
#include "PrivateXServer.h"
#include "TestHome.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::AppUnderTest;
using TestSupport::LoopbackHttpServer;
using TestSupport::PrivateXServer;
using TestSupport::ProcessExit;
using TestSupport::TestHome;
using TestSupport::WindowId;

// On every load the page reads the Cookie header the server receives (through
// /echo-cookie in a frame) and its local storage. The first time it finds
// nothing it stores both and reports "saved"; later it reports what it found.
constexpr const char* persistencePage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>gpt fixture</title></head>
<body><p>persistence fixture</p>
<iframe id="echo" style="display:none"></iframe>
<script>
  function report(value) {
    return fetch('/report?value=' + encodeURIComponent(value), {cache: 'no-store'});
  }
  const frame = document.getElementById('echo');
  frame.addEventListener('load', async () => {
    const echoed = frame.contentDocument && frame.contentDocument.getElementById('cookie');
    if (!echoed) {
      return;
    }
    const stored = localStorage.getItem('memo');
    if (stored === null) {
      localStorage.setItem('memo', 'ローカル保存 kept');
      await fetch('/set-cookie', {cache: 'no-store'});
      document.cookie = 'js_cookie=kept; max-age=86400; path=/';
      await report('saved');
    } else {
      await report('storage=' + stored + '|cookie=' + echoed.textContent);
    }
  });
  frame.src = '/echo-cookie';
</script>
</body></html>)HTML";

// A message field over most of the page that reports its text on every
// change, and every Escape that reaches the page. The page is slow with the
// Ctrl key, as any page is on a busy machine: the engine answers for it only
// after the shortcut Ctrl begins has moved the keyboard elsewhere.
constexpr const char* typingPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>gpt fixture</title>
<style>body { margin: 0; } #message { box-sizing: border-box; width: 100vw; height: 100vh; }</style></head>
<body><textarea id="message"></textarea>
<script>
  function report(value) {
    return fetch('/report?value=' + encodeURIComponent(value), {cache: 'no-store'});
  }
  const message = document.getElementById('message');
  message.addEventListener('input', () => report('text:' + message.value));
  message.addEventListener('blur', () => report('left:' + message.value));
  message.addEventListener('focus', () => report('back:' + message.value));
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Control') {
      const until = performance.now() + 1500;
      while (performance.now() < until) {}
    }
    if (event.key === 'Escape') {
      report('escape reached the page');
    }
  });
  report('ready');
</script>
</body></html>)HTML";

class ChatBrowserTest : public ::testing::Test {
protected:
    ChatBrowserTest() : server(home.root() / "www") {}

    TestSupport::Environment chatPages() const { return {{"QUORVELAI_CHAT_URL_GPT", server.url("/gpt.html")}}; }

    std::string lastReport() const { return server.lastReport(); }

    // Polls the server until the page's last report is `expected`.
    bool waitForReport(const std::string& expected, std::chrono::milliseconds limit = 60s) const
    {
        return TestSupport::pollUntil([&] { return lastReport() == expected; }, limit);
    }

    bool waitForReportStartingWith(const std::string& prefix, std::chrono::milliseconds limit = 60s) const
    {
        return TestSupport::pollUntil([&] { return lastReport().starts_with(prefix); }, limit);
    }

    void forgetReports() const { std::filesystem::remove(server.folder() / "last-report"); }

    TestHome home;
    PrivateXServer xserver;
    LoopbackHttpServer server;
};

enum class Quit { terminationSignal, ctrlQ };

class ChatDataPersistenceTest : public ChatBrowserTest, public ::testing::WithParamInterface<Quit> {};

TEST_P(ChatDataPersistenceTest, CookiesAndLocalStorageOutliveAQuitAndRelaunch)
{
    server.writeFile("gpt.html", persistencePage);
    {
        AppUnderTest app(home, xserver.display());
        app.start({}, chatPages());
        const auto window = app.waitForWindow();
        ASSERT_TRUE(window) << "no window";
        ASSERT_TRUE(waitForReport("saved")) << "the page did not store its data; last report: " << lastReport();
        // Local storage reaches the disk about half a second after a write.
        std::this_thread::sleep_for(1s);
        if (GetParam() == Quit::terminationSignal) {
            app.sendSignal(SIGTERM);
        } else {
            ASSERT_TRUE(app.sendKeys(*window, "ctrl+q", AppUnderTest::Focus::focus));
        }
        ASSERT_EQ(app.waitForExit(), ProcessExit{0});
    }

    // Kept with the application's data, not in a throw-away store.
    const auto webData = home.dataHome() / "quorvelai/WebData";
    EXPECT_TRUE(std::filesystem::is_regular_file(webData / "cookies.sqlite")) << webData;
    EXPECT_TRUE(std::filesystem::is_directory(home.cacheHome() / "quorvelai/WebCache"));
    EXPECT_FALSE(std::filesystem::exists(home.dataHome() / "quorvelai/quorvelai/WebData"));

    forgetReports();
    AppUnderTest relaunched(home, xserver.display());
    relaunched.start({}, chatPages());
    ASSERT_TRUE(waitForReportStartingWith("storage=")) << "no report after the relaunch; last: " << lastReport();
    const std::string report = lastReport();
    EXPECT_TRUE(report.starts_with("storage=ローカル保存 kept|")) << report;
    EXPECT_NE(report.find("memo_session=abc123"), std::string::npos) << "the server's HttpOnly cookie: " << report;
    EXPECT_NE(report.find("js_cookie=kept"), std::string::npos) << "the page's cookie: " << report;
}

INSTANTIATE_TEST_SUITE_P(QuitBy, ChatDataPersistenceTest, ::testing::Values(Quit::terminationSignal, Quit::ctrlQ),
                         [](const ::testing::TestParamInfo<Quit>& info) {
                             return info.param == Quit::terminationSignal ? "SIGTERM" : "CtrlQ";
                         });

// The GL libraries process `pid` has mapped (Mesa's drivers, LLVM), one per line.
std::string mappedGLLibraries(pid_t pid)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    std::string found;
    while (std::getline(maps, line)) {
        if ((line.contains("_dri.so") || line.contains("libLLVM") || line.contains("_mesa.so")) &&
            !found.contains(line.substr(line.find('/')))) {
            found += line.substr(line.find('/')) + "\n";
        }
    }
    return found;
}

// Without a GPU the application, the first GTK program on its X server, maps
// no GL driver (nor the LLVM library they link) while its chat page's web
// process has its own and the page runs.
TEST_F(ChatBrowserTest, WithoutAGPUOnlyTheWebProcessMapsTheSoftwareGLDriver)
{
    if (Platform::WebView::hasGPURenderNode()) {
        GTEST_SKIP() << "this machine has a GPU render node";
    }
    server.writeFile("gpt.html", typingPage);
    AppUnderTest app(home, xserver.display());
    app.start({}, chatPages());
    ASSERT_TRUE(app.waitForWindow()) << "no window";
    ASSERT_TRUE(waitForReport("ready")) << "the page did not run; last report: " << lastReport();

    EXPECT_EQ(mappedGLLibraries(app.pid()), "");
    std::string webProcessLibraries;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::error_code error;
        const auto executable = std::filesystem::read_symlink(entry.path() / "exe", error);
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (error || executable.filename() != "WebKitWebProcess" || close == std::string::npos ||
            std::stoi(line.substr(close + 4)) != app.pid()) {
            continue;
        }
        webProcessLibraries += mappedGLLibraries(std::stoi(entry.path().filename().string()));
    }
    EXPECT_TRUE(webProcessLibraries.contains("libEGL_mesa")) << webProcessLibraries;
}

TEST_F(ChatBrowserTest, CtrlFTakesTheKeysIntoTheFindBarAndEscapeGivesThemBackToThePage)
{
    server.writeFile("gpt.html", typingPage);
    AppUnderTest app(home, xserver.display());
    app.start({}, chatPages());
    const auto window = app.waitForWindow();
    ASSERT_TRUE(window) << "no window";
    ASSERT_TRUE(waitForReport("ready")) << "last report: " << lastReport();

    // A click into the page's message field, below the header, once the
    // window has come to rest.
    const auto resting = app.waitForWindowAtRest(*window);
    ASSERT_TRUE(resting);
    const auto& frame = *resting;
    ASSERT_TRUE(app.runOnDisplay({"xdotool", "mousemove", std::to_string(frame.x + frame.width / 2),
                                  std::to_string(frame.y + frame.height / 2), "click", "1"})
                    .succeeded());
    // The field reports that it has the keyboard; then one key, once.
    ASSERT_TRUE(waitForReport("back:")) << "the click did not focus the field; last report: " << lastReport();
    ASSERT_TRUE(app.sendKeys(*window, "a", AppUnderTest::Focus::focus));
    ASSERT_TRUE(waitForReport("text:a")) << "typing did not reach the page; last report: " << lastReport();

    // Ctrl+F: the page's field loses the keyboard to the find field, so what
    // is typed now does not reach the page.
    ASSERT_TRUE(app.sendKeys(*window, "ctrl+f", AppUnderTest::Focus::focus));
    ASSERT_TRUE(waitForReport("left:a")) << "the find bar did not take the keyboard; last report: " << lastReport();
    for (const char* key : {"b", "c"}) {
        ASSERT_TRUE(app.sendKeys(*window, key, AppUnderTest::Focus::focus));
    }
    // Escape closes the bar and the page has the keyboard again.
    ASSERT_TRUE(app.sendKeys(*window, "Escape", AppUnderTest::Focus::focus));
    ASSERT_TRUE(waitForReport("back:a")) << "the page did not get the keyboard back; last report: " << lastReport();
    ASSERT_TRUE(app.sendKeys(*window, "d", AppUnderTest::Focus::focus));
    EXPECT_TRUE(waitForReport("text:ad")) << "last report: " << lastReport();
    EXPECT_EQ(lastReport().find_first_of("bc"), std::string::npos) << "the find field's keys reached the page";

    // With the bar closed, Escape is the page's.
    ASSERT_TRUE(app.sendKeys(*window, "Escape", AppUnderTest::Focus::focus));
    EXPECT_TRUE(waitForReport("escape reached the page")) << "last report: " << lastReport();
}

}  // namespace

namespace {

// How many colours a picture holds (up to `enough`).
std::size_t colourCount(const AppUnderTest::Picture& picture, std::size_t enough)
{
    std::set<std::uint32_t> colours;
    for (const std::uint32_t pixel : picture) {
        colours.insert(pixel);
        if (colours.size() >= enough) {
            break;
        }
    }
    return colours.size();
}

}  // namespace

// An installation whose web engine library is missing: the window still comes
// and stays, its chat area says why no page shows (text where an empty chat
// area is one colour), the log names the library, and the memo pad, which
// needs the engine too, opens without taking the program down.
TEST_F(ChatBrowserTest, WithoutItsWebEngineLibraryTheWindowSaysWhyAndKeepsRunning)
{
    AppUnderTest app(home, xserver.display());
    app.setProgram(AppUnderTest::installIn(home.root() / "prefix", "libquorvelai-web.so"));
    app.start({}, chatPages());
    const auto window = app.waitForWindow();
    ASSERT_TRUE(window) << "no window; " << app.output();
    const auto geometry = app.waitForWindowAtRest(*window);
    ASSERT_TRUE(geometry) << "the window never came to rest";
    // The middle third of the window, below the header: the chat area.
    const TestSupport::WindowGeometry chatArea{.x = geometry->x,
                                               .y = geometry->y + geometry->height / 3,
                                               .width = geometry->width,
                                               .height = geometry->height / 3};
    EXPECT_TRUE(TestSupport::pollUntil([&] { return colourCount(app.screenPicture(chatArea), 3) >= 3; }, 30s))
        << "the chat area shows nothing";
    EXPECT_TRUE(app.output().contains("libquorvelai-web.so did not load")) << app.output();
    EXPECT_TRUE(app.openMemoPad(*window)) << app.output();
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(app.running()) << app.output();
    app.sendSignal(SIGTERM);
    EXPECT_EQ(app.waitForExit(), ProcessExit{0}) << app.output();
}
