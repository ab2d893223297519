// Typing Japanese through a real input method (ibus with Mozc) into the real
// application: "nihongo", a space to convert it to 日本語 and Enter to commit
// the conversion, as a user types. The Enter that commits must not send a
// Claude message, and the memo pad and the clipboard card's snippet editor
// must keep what was committed. Every test gets a private X server, home,
// session bus and input method.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "AppUnderTest.h"
#include "JapaneseInputMethod.h"
#include "LoopbackHttpServer.h"
#include "Platform/Preferences.h"
#include "PrivateXServer.h"
#include "TestFiles.h"
#include "TestHome.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::AppUnderTest;
using TestSupport::JapaneseInputMethod;
using TestSupport::LoopbackHttpServer;
using TestSupport::PrivateXServer;
using TestSupport::readFile;
using TestSupport::TestHome;
using TestSupport::WindowId;

// A chat page's message field that sends its text on Enter, as chat pages do,
// and reports "<tab> visible" or "<tab> hidden" when it loads and whenever
// that changes, "<tab> focused" when it gets the keyboard and then its state:
// "<tab> field=<text> sent=<messages, | between>", with " (composing)" at the
// end while an input method composes in it. The tab is the page's query
// string. The page has visible text: a blank Claude page would be reloaded.
constexpr const char* chatPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>chat fixture</title>
<style>body { margin: 0; } #message { box-sizing: border-box; width: 100vw; height: 90vh; }</style></head>
<body><p>chat fixture</p><textarea id="message"></textarea>
<script>
  const tab = location.search.substring(1);
  const message = document.getElementById('message');
  const sent = [];
  let composing = false;
  function report(value) {
    return fetch('/report?value=' + encodeURIComponent(value), {cache: 'no-store'});
  }
  function reportState() {
    report(tab + ' field=' + message.value + ' sent=' + sent.join('|') + (composing ? ' (composing)' : ''));
  }
  message.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' || event.code === 'Enter' || event.keyCode === 13) {
      event.preventDefault();
      sent.push(message.value);
      message.value = '';
      reportState();
    }
  });
  message.addEventListener('focus', () => report(tab + ' focused'));
  document.addEventListener('visibilitychange', () => report(tab + ' ' + document.visibilityState));
  message.addEventListener('compositionstart', () => { composing = true; });
  message.addEventListener('compositionend', () => { composing = false; reportState(); });
  for (const name of ['input', 'keyup']) {
    message.addEventListener(name, reportState);
  }
  report(tab + ' ' + document.visibilityState);
</script>
</body></html>)HTML";

class JapaneseInputMethodTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const auto missing = JapaneseInputMethod::missingPieces(); !missing.empty()) {
            GTEST_SKIP() << "no Japanese input method here (scripts/setup installs it); missing:\n" << missing;
        }
        inputMethod.emplace(home, xserver.display());
    }

    void startApp(const TestSupport::Environment& extra = {})
    {
        auto environment = inputMethod->clientEnvironment();
        environment.insert(environment.end(), extra.begin(), extra.end());
        app.emplace(home, xserver.display());
        app->start({}, environment);
        const auto shown = app->waitForWindow();
        ASSERT_TRUE(shown) << "no window";
        window = *shown;
    }

    // The pointer to the middle of the window (below its header), then
    // `actions` there (xdotool's words, e.g. "click", "1").
    void inWindowMiddle(const std::vector<std::string>& actions)
    {
        const auto info = app->windowInfo(window);
        ASSERT_TRUE(info);
        const auto& frame = info->geometry;
        std::vector<std::string> command{"xdotool", "mousemove", std::to_string(frame.x + frame.width / 2),
                                         std::to_string(frame.y + frame.height / 2)};
        command.insert(command.end(), actions.begin(), actions.end());
        ASSERT_TRUE(app->runOnDisplay(command).succeeded());
    }

    void key(const std::string& keys) { ASSERT_TRUE(app->runOnDisplay({"xdotool", "key", keys}).succeeded()); }
    void type(const std::string& text)
    {
        ASSERT_TRUE(app->runOnDisplay({"xdotool", "type", "--delay", "60", text}).succeeded());
    }

    TestHome home;
    PrivateXServer xserver;
    std::optional<JapaneseInputMethod> inputMethod;
    std::optional<AppUnderTest> app;
    WindowId window{};
};

class ChatEnterGuardTest : public JapaneseInputMethodTest {
protected:
    ChatEnterGuardTest() : server(home.root() / "www") { server.writeFile("chat.html", chatPage); }

    TestSupport::Environment chatPages() const
    {
        return {{"QUORVELAI_CHAT_URL_CLAUDE", server.url("/chat.html?claude")}};
    }

    std::string lastReport() const { return server.lastReport(); }
    void forgetReports() const { std::filesystem::remove(server.folder() / "last-report"); }
    bool waitForReport(const std::string& expected, std::chrono::milliseconds limit = 10s) const
    {
        return TestSupport::pollUntil([&] { return lastReport() == expected; }, limit);
    }

    // Once its page has loaded and is hidden behind the GPT tab (which stays
    // on a closed address and reports nothing), one horizontal scroll pages
    // to Claude and one click gives its message field the keyboard; the page
    // reports both.
    void focusClaudeMessageField()
    {
        // The page may be shown for a moment while the window first maps.
        ASSERT_TRUE(waitForReport("claude hidden", 60s)) << "last report: " << lastReport();
        ASSERT_TRUE(app->waitForWindowAtRest(window));
        std::this_thread::sleep_for(1s);
        ASSERT_EQ(lastReport(), "claude hidden");
        forgetReports();
        ASSERT_NO_FATAL_FAILURE(inWindowMiddle({"click", "--repeat", "3", "--delay", "20", "7"}));
        ASSERT_TRUE(waitForReport("claude visible"))
            << "one scroll did not page to Claude; last report: " << lastReport();
        ASSERT_NO_FATAL_FAILURE(inWindowMiddle({"click", "1"}));
        ASSERT_TRUE(waitForReport("claude focused"))
            << "the Claude page did not get the keyboard; last report: " << lastReport();
    }

    LoopbackHttpServer server;
};

TEST_F(ChatEnterGuardTest, TheEnterThatCommitsAConversionDoesNotSendAClaudeMessage)
{
    ASSERT_NO_FATAL_FAILURE(startApp(chatPages()));
    ASSERT_NO_FATAL_FAILURE(focusClaudeMessageField());

    ASSERT_NO_FATAL_FAILURE(type("nihongo"));
    ASSERT_TRUE(waitForReport("claude field=にほんご sent= (composing)")) << "last report: " << lastReport();
    ASSERT_NO_FATAL_FAILURE(key("space"));
    ASSERT_TRUE(waitForReport("claude field=日本語 sent= (composing)")) << "last report: " << lastReport();
    // Enter commits the conversion and sends nothing, also a moment later.
    ASSERT_NO_FATAL_FAILURE(key("Return"));
    ASSERT_TRUE(waitForReport("claude field=日本語 sent=")) << "last report: " << lastReport();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(lastReport(), "claude field=日本語 sent=") << "the committing Enter reached the page";

    // The next, separate Enter is the page's: the guard, which saw the
    // composition start and end, lets it through.
    ASSERT_NO_FATAL_FAILURE(key("Return"));
    EXPECT_TRUE(waitForReport("claude field= sent=日本語")) << "last report: " << lastReport();
}

// The texts of the paragraphs of the memo file's first tab, empty ones left out.
std::vector<std::string> memoParagraphs(const std::filesystem::path& memoFile)
{
    std::vector<std::string> paragraphs;
    const auto stored = nlohmann::json::parse(readFile(memoFile), nullptr, false);
    const auto* blocks = stored.is_object() ? &stored["tabs"]["0"]["blocks"]["content"] : nullptr;
    if (blocks == nullptr || !blocks->is_array()) {
        return paragraphs;
    }
    for (const auto& block : *blocks) {
        std::string text;
        for (const auto& node : block.value("content", nlohmann::json::array())) {
            text += node.value("text", "");
        }
        if (!text.empty()) {
            paragraphs.push_back(text);
        }
    }
    return paragraphs;
}

// The memo pad right after a launch: a right click opens it, perhaps before
// its page has loaded, and what is typed at once (a composition, its
// conversion and the Enter that commits it) is kept whole and in order, then
// reaches the memo file.
TEST_F(JapaneseInputMethodTest, TheMemoPadKeepsWhatIsComposedTheMomentItOpens)
{
    const auto memoFile = home.dataHome() / "quorvelai/quorvelai/memo-tabs.json";
    const auto hasParagraph = [&](const std::string& text) {
        return TestSupport::pollUntil([&] { return std::ranges::count(memoParagraphs(memoFile), text) > 0; }, 10s);
    };
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_TRUE(app->openMemoPad(window)) << "a right click did not open the memo pad";

    ASSERT_NO_FATAL_FAILURE(type("nihongo"));
    ASSERT_NO_FATAL_FAILURE(key("space"));
    ASSERT_NO_FATAL_FAILURE(key("Return"));
    ASSERT_TRUE(hasParagraph("日本語")) << "the committed text did not reach the memo file: " << readFile(memoFile);

    // It stays while more is composed after it and committed the same way.
    ASSERT_NO_FATAL_FAILURE(type("kana"));
    ASSERT_NO_FATAL_FAILURE(key("Return"));
    EXPECT_TRUE(hasParagraph("日本語かな")) << readFile(memoFile);
}

// The texts of the snippets the clipboard card has stored in the settings file.
std::vector<std::string> registeredSnippets(const std::filesystem::path& settingsFile)
{
    std::vector<std::string> texts;
    const Platform::Preferences preferences{settingsFile};
    const auto stored = preferences.getJson("ClipboardPanelRegisteredItems");
    if (!stored || !stored->is_array()) {
        return texts;
    }
    for (const auto& item : *stored) {
        texts.push_back(item.value("text", ""));
    }
    return texts;
}

// The clipboard card behind the header's settings menu: the snippet editor
// takes what the input method commits, and "登録" stores it. The menu and the
// card hang from the gear at the header's right end, so their places are
// measured from the window's top-right corner. Each click waits for what the
// one before it opened to be on screen and at rest, then acts once.
TEST_F(JapaneseInputMethodTest, TheClipboardCardRegistersTheTextThatEnterCommits)
{
    const auto settings = home.configHome() / "quorvelai/quorvelai.conf";
    ASSERT_NO_FATAL_FAILURE(startApp());
    const auto resting = app->waitForWindowAtRest(window);
    ASSERT_TRUE(resting);
    const auto frame = *resting;
    const auto area = [&](int fromRight, int down, int width, int height) {
        return TestSupport::WindowGeometry{frame.x + frame.width - fromRight, frame.y + down, width, height};
    };
    const auto clickAt = [&](int fromRight, int down) {
        ASSERT_TRUE(app->runOnDisplay({"xdotool", "mousemove", std::to_string(frame.x + frame.width - fromRight),
                                       std::to_string(frame.y + down), "click", "1"})
                        .succeeded());
    };
    // Where the menu's "クリップボード" row is drawn; the page lies there before.
    const auto menuRow = area(180, 58, 150, 28);
    // The card's snippet editor and its "登録" button, left of the menu.
    const auto cardEditor = area(380, 262, 200, 90);
    const auto registerButton = area(220, 333, 46, 20);

    const auto withoutMenu = app->screenPicture(menuRow);
    ASSERT_NO_FATAL_FAILURE(clickAt(26, 21));  // the gear
    ASSERT_TRUE(app->waitForPictureAtRest(menuRow, withoutMenu)) << "the settings menu did not open";
    const auto withoutCard = app->screenPicture(cardEditor);
    ASSERT_NO_FATAL_FAILURE(clickAt(107, 72));  // the menu's "クリップボード" row
    // The card hangs 38 px below the gear's top, under the header; its
    // description names the fn key's substitute and takes three lines; the
    // snippet editor and its button stand below them.
    ASSERT_TRUE(app->waitForPictureAtRest(cardEditor, withoutCard)) << "the clipboard card did not open";
    // The click gives the editor the keyboard before the keys behind it
    // arrive: the X server hands the app both in order.
    ASSERT_NO_FATAL_FAILURE(clickAt(334, 276));  // the card's snippet editor
    const auto blankButton = app->screenPicture(registerButton);

    ASSERT_NO_FATAL_FAILURE(type("nihongo"));
    ASSERT_NO_FATAL_FAILURE(key("space"));
    ASSERT_NO_FATAL_FAILURE(key("Return"));
    // "登録" turns active once the editor holds the committed text.
    ASSERT_TRUE(app->waitForPictureAtRest(registerButton, blankButton)) << "the editor holds no committed text";
    ASSERT_NO_FATAL_FAILURE(clickAt(197, 343));  // "登録"
    EXPECT_TRUE(
        TestSupport::pollUntil([&] { return std::ranges::count(registeredSnippets(settings), "日本語") > 0; }, 5s))
        << readFile(settings);
}

}  // namespace
