// The memo pad of the real application, from the outside: a right click in
// the docked window opens it over the chat, what is typed lands in the memo
// file, also when the application quits a moment after the typing or its
// editor's web process died, and it is there again after a relaunch. Every
// test gets a private X server, home and session bus.
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "AppUnderTest.h"
#include "ChildProcesses.h"
#include "FakeInput.h"
#include "PrivateXServer.h"
#include "TestFiles.h"
#include "TestHome.h"

// After the test headers: Xlib's macros clash with C++ names.
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using TestSupport::AppUnderTest;
using TestSupport::PrivateXServer;
using TestSupport::ProcessExit;
using TestSupport::readFile;
using TestSupport::TestHome;

// The app with its memo pad open and a first word typed and saved.
class MemoPadSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        app.emplace(home, xserver.display());
        app->start();
        const auto shown = app->waitForWindow();
        ASSERT_TRUE(shown) << "no window";
        window = *shown;
        ASSERT_NO_FATAL_FAILURE(openPad());
        ASSERT_NO_FATAL_FAILURE(typeAndWaitUntilSaved(firstWord));
    }

    // A right click opens the pad (and says so in the settings).
    void openPad() { ASSERT_TRUE(app->openMemoPad(window)) << "a right click never opened the memo pad"; }

    void type(const std::string& text)
    {
        ASSERT_TRUE(app->runOnDisplay({"xdotool", "type", "--delay", "40", text}).succeeded());
    }

    // True once the pad's own save (half a second after the last change) has
    // written `text`.
    bool saved(const std::string& text, std::chrono::milliseconds limit = 5s) const
    {
        return TestSupport::pollUntil([&] { return readFile(memoFile).find(text) != std::string::npos; }, limit);
    }

    // Typed once, the moment the pad is open (its page may still be loading),
    // and saved by the pad.
    void typeAndWaitUntilSaved(const std::string& text)
    {
        ASSERT_NO_FATAL_FAILURE(type(text));
        // A page still loading on a busy machine takes the held keys later.
        ASSERT_TRUE(saved(text, 20s)) << "the memo pad did not save what was typed: " << readFile(memoFile);
    }

    // Between the last typed key and a quick quit: the keys reach the page
    // (X server, GTK, web process) well within this, the pad's own save
    // comes only after half a second.
    static constexpr auto keysReachThePage = 300ms;
    static constexpr const char* firstWord = "memo";

    TestHome home;
    PrivateXServer xserver;
    std::filesystem::path memoFile = home.dataHome() / "quorvelai/quorvelai/memo-tabs.json";
    std::optional<AppUnderTest> app;
    TestSupport::WindowId window{};
};

// SIGTERM (a logout) ends the app cleanly with the memo file whole, and a
// relaunch neither loses nor overwrites it.
TEST_F(MemoPadSession, TheMemoFileIsWholeAfterSIGTERMAndARelaunch)
{
    const std::string typed = std::string(firstWord) + " e2e note";
    ASSERT_NO_FATAL_FAILURE(type(" e2e note"));
    // A signal races the keys still on their way (unlike Ctrl+Q, which
    // comes after them in the same queue): it is sent once they are saved.
    ASSERT_TRUE(saved(typed, 10s)) << readFile(memoFile);
    app->sendSignal(SIGTERM);
    ASSERT_EQ(app->waitForExit(), ProcessExit{0});

    const std::string raw = readFile(memoFile);
    const auto stored = nlohmann::json::parse(raw, nullptr, false);
    ASSERT_TRUE(stored.is_object()) << raw;
    EXPECT_NE(stored.dump().find(typed), std::string::npos) << raw;
    // Exactly the eight tabs, keys "0" to "7", and keys written sorted.
    ASSERT_TRUE(stored.contains("tabs") && stored["tabs"].is_object()) << raw;
    std::vector<std::string> keys;
    for (const auto& [key, value] : stored["tabs"].items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7"})) << raw;
    EXPECT_LT(raw.find("\"selectedTabID\""), raw.find("\"tabOrder\""));
    EXPECT_LT(raw.find("\"tabOrder\""), raw.find("\"tabs\""));

    // After a relaunch the file still holds the text (nothing overwrote it
    // with an empty pad while loading).
    AppUnderTest relaunched(home, xserver.display());
    relaunched.start();
    ASSERT_TRUE(relaunched.waitForWindow()) << "no window after the relaunch";
    std::this_thread::sleep_for(3s);
    relaunched.sendSignal(SIGTERM);
    ASSERT_EQ(relaunched.waitForExit(), ProcessExit{0});
    EXPECT_NE(readFile(memoFile).find(typed), std::string::npos) << readFile(memoFile);
}

enum class QuitWay {
    ctrlQ,
    // The web processes are killed; once the page is back, more is typed.
    ctrlQAfterTheWebProcessDied,
};

void PrintTo(QuitWay way, std::ostream* out)
{
    *out << (way == QuitWay::ctrlQ ? "CtrlQ" : "CtrlQAfterTheWebProcessDied");
}

class MemoPadQuitTest : public MemoPadSession, public ::testing::WithParamInterface<QuitWay> {};

// What was typed a moment before Ctrl+Q, too soon for the pad's own save,
// reaches the memo file, also when the editor's web process died on the way.
TEST_P(MemoPadQuitTest, WhatIsTypedReachesTheMemoFile)
{
    std::string afterCrash;
    if (GetParam() == QuitWay::ctrlQAfterTheWebProcessDied) {
        // What the page held when it died is lost with it: saved first.
        ASSERT_NO_FATAL_FAILURE(typeAndWaitUntilSaved(" before"));
        const auto processes = TestSupport::childProcesses(app->pid(), "WebKitWebProces");
        ASSERT_FALSE(processes.empty());
        for (const pid_t process : processes) {
            ::kill(process, SIGKILL);
        }
        // Once the app has noticed (a new web process loads the page again),
        // what is typed is kept until the page is back with its documents.
        ASSERT_TRUE(TestSupport::pollUntil([&] {
            const auto now = TestSupport::childProcesses(app->pid(), "WebKitWebProces");
            return std::ranges::any_of(now,
                                       [&](pid_t pid) { return std::ranges::find(processes, pid) == processes.end(); });
        })) << "no new web process after the old ones died";
        afterCrash = " after";
        ASSERT_NO_FATAL_FAILURE(typeAndWaitUntilSaved(afterCrash));
    }
    ASSERT_NO_FATAL_FAILURE(type(" last"));
    std::this_thread::sleep_for(keysReachThePage);
    ASSERT_TRUE(app->sendKeys(window, "ctrl+q", AppUnderTest::Focus::focus));
    ASSERT_EQ(app->waitForExit(), ProcessExit{0});

    const std::string text = readFile(memoFile);
    EXPECT_NE(text.find(" last"), std::string::npos) << text;
    if (!afterCrash.empty()) {
        EXPECT_NE(text.find("memo before"), std::string::npos) << text;
        EXPECT_NE(text.find(afterCrash), std::string::npos) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, MemoPadQuitTest, ::testing::Values(QuitWay::ctrlQ, QuitWay::ctrlQAfterTheWebProcessDied),
                         [](const ::testing::TestParamInfo<QuitWay>& info) {
                             return info.param == QuitWay::ctrlQ ? std::string("CtrlQ")
                                                                 : std::string("CtrlQAfterTheWebProcessDied");
                         });

// The point just inside the left edge of the docked window the first moment
// a strip of it is on the screen as it slides in from the right edge (it
// stays in the window as it slides on); empty when it never comes.
std::optional<std::pair<int, int>> pointAsTheWindowSlidesIn(AppUnderTest& app)
{
    const auto shown = app.waitForWindow();
    if (!shown) {
        return std::nullopt;
    }
    const auto screen = app.runOnDisplay({"xdotool", "getdisplaygeometry"});
    const int screenWidth = std::stoi(screen.standardOutput);
    std::optional<TestSupport::WindowInfo> info;
    if (!TestSupport::pollUntil(
            [&] {
                info = app.windowInfo(*shown);
                return info && info->state.viewable && info->geometry.x < screenWidth - 24;
            },
            30s, 1ms)) {
        return std::nullopt;
    }
    return std::pair{info->geometry.x + 12, info->geometry.y + info->geometry.height / 2};
}

// The pad opened with a right click the moment the docked window appears
// (sliding in, its chat pages and the pad's page still loading) and typed
// into at once, in one quick burst: the click and every key are kept, and
// the text reaches the memo file.
TEST(MemoPadEarlyInputTest, ARightClickAndKeysAsTheWindowAppearsAreKept)
{
    TestHome home;
    PrivateXServer xserver;
    const std::filesystem::path memoFile = home.dataHome() / "quorvelai/quorvelai/memo-tabs.json";
    AppUnderTest app(home, xserver.display());
    TestSupport::FakeInput input(xserver.display(), TestSupport::FakeInput::Delivery::queued);
    app.start();
    const auto point = pointAsTheWindowSlidesIn(app);
    ASSERT_TRUE(point) << "the window never slid in; " << app.describeShownWindows();
    const auto [x, y] = *point;
    input.holdBack();
    input.moveTo(x, y);
    input.click(3);
    for (const char c : std::string("early keys 7361")) {
        input.typeKey(c == ' ' ? XK_space : static_cast<unsigned long>(c));
    }
    input.send();
    EXPECT_TRUE(
        TestSupport::pollUntil([&] { return readFile(memoFile).find("early keys 7361") != std::string::npos; }, 30s))
        << "the memo file: " << readFile(memoFile) << "\nclicked at " << x << ", " << y
        << "\nsettings: " << readFile(home.configHome() / "quorvelai/quorvelai.conf") << app.describeShownWindows();
    app.sendSignal(SIGTERM);
    EXPECT_EQ(app.waitForExit(), ProcessExit{0});
}

// The pad opened the moment the window appears and typed into as a user
// types (a key every 40 ms) while the web processes are starved, as on a
// machine too busy for them: from the right click on they run 100 ms in
// every 500 ms, so the pad's page, its documents and its caret arrive in
// pieces, before, between and after the keys. Ten launches on one home (the
// stored note grows): each keeps every key, in order.
TEST(MemoPadEarlyInputTest, KeysTypedWhileTheWebProcessesAreStarvedAreKeptInOrder)
{
    constexpr int launches = 10;
    TestHome home;
    const std::filesystem::path memoFile = home.dataHome() / "quorvelai/quorvelai/memo-tabs.json";
    for (int launch = 0; launch < launches; ++launch) {
        SCOPED_TRACE("launch " + std::to_string(launch + 1));
        const std::string typed = "early keys 736" + std::to_string(launch);
        PrivateXServer xserver;
        AppUnderTest app(home, xserver.display());
        TestSupport::FakeInput input(xserver.display());
        app.start();
        const auto point = pointAsTheWindowSlidesIn(app);
        ASSERT_TRUE(point) << "the window never slid in; " << app.describeShownWindows();
        std::thread starver([&] {
            const auto end = std::chrono::steady_clock::now() + 8s;
            while (std::chrono::steady_clock::now() < end) {
                // Listed again each time: the pad's page may start its own.
                const auto processes = TestSupport::childProcesses(app.pid(), "WebKitWebProces");
                for (const pid_t process : processes) {
                    ::kill(process, SIGSTOP);
                }
                std::this_thread::sleep_for(400ms);
                for (const pid_t process : processes) {
                    ::kill(process, SIGCONT);
                }
                std::this_thread::sleep_for(100ms);
            }
        });
        input.moveTo(point->first, point->second);
        input.click(3);
        for (const char c : typed) {
            std::this_thread::sleep_for(40ms);
            input.typeKey(c == ' ' ? XK_space : static_cast<unsigned long>(c));
        }
        starver.join();
        EXPECT_TRUE(TestSupport::pollUntil([&] { return readFile(memoFile).find(typed) != std::string::npos; }, 60s))
            << "typed: " << typed << "\nthe memo file: " << readFile(memoFile);
        app.sendSignal(SIGTERM);
        EXPECT_EQ(app.waitForExit(), ProcessExit{0});
        if (HasFailure()) {
            return;
        }
    }
}

// The memo editor's own web process among the app's children: the one that
// interprets its scripts only (the chat pages' processes compile theirs).
std::optional<pid_t> memoEditorWebProcess(pid_t app)
{
    for (const pid_t process : TestSupport::childProcesses(app, "WebKitWebProces")) {
        std::string environment = readFile("/proc/" + std::to_string(process) + "/environ");
        std::ranges::replace(environment, '\0', '\n');
        if (environment.find("\nJSC_useJIT=false\n") != std::string::npos ||
            environment.starts_with("JSC_useJIT=false\n")) {
            return process;
        }
    }
    return std::nullopt;
}

// The pad opened the moment the window appears and typed into as a user
// types, while the pad's web process is held for a second at a time for 12 s
// from the right click on (it runs 150 ms in between, enough to load a piece
// of the page, take its documents or answer a request): whatever the page
// is doing when the held keys go to it, it stops there for a second, and
// its stored note may reach it before or after them. Ten launches on one
// home, each typing a new word into the stored note: every launch keeps its
// keys and every word of the launches before, also once it has quit.
TEST(MemoPadEarlyInputTest, KeysReleasedWhileThePadsWebProcessStopsKeepTheStoredNote)
{
    constexpr int launches = 10;
    TestHome home;
    const std::filesystem::path memoFile = home.dataHome() / "quorvelai/quorvelai/memo-tabs.json";
    std::vector<std::string> words;
    for (int launch = 0; launch < launches; ++launch) {
        SCOPED_TRACE("launch " + std::to_string(launch + 1));
        // Typed with its leading space: a first key lost shows too.
        words.push_back(" word" + std::to_string(launch) + "x7361");
        PrivateXServer xserver;
        AppUnderTest app(home, xserver.display());
        TestSupport::FakeInput input(xserver.display());
        app.start();
        const auto point = pointAsTheWindowSlidesIn(app);
        ASSERT_TRUE(point) << "the window never slid in; " << app.describeShownWindows();
        int stops = 0;
        std::thread stopper([&] {
            const auto end = std::chrono::steady_clock::now() + 12s;
            while (std::chrono::steady_clock::now() < end) {
                const auto process = memoEditorWebProcess(app.pid());
                if (!process) {
                    std::this_thread::sleep_for(5ms);
                    continue;
                }
                std::this_thread::sleep_for(150ms);
                if (::kill(*process, SIGSTOP) == 0) {
                    ++stops;
                }
                std::this_thread::sleep_for(1s);
                ::kill(*process, SIGCONT);
            }
        });
        input.moveTo(point->first, point->second);
        input.click(3);
        for (const char c : words.back()) {
            std::this_thread::sleep_for(40ms);
            input.typeKey(c == ' ' ? XK_space : static_cast<unsigned long>(c));
        }
        stopper.join();
        EXPECT_GT(stops, 0) << "the pad's web process was never found";
        const auto allWordsSaved = [&] {
            const std::string text = readFile(memoFile);
            return std::ranges::all_of(words,
                                       [&](const std::string& word) { return text.find(word) != std::string::npos; });
        };
        EXPECT_TRUE(TestSupport::pollUntil(allWordsSaved, 60s)) << "the memo file: " << readFile(memoFile);
        // Quitting stores what the page shows: the typed word and the note
        // before it, not a document that reached the page after the keys.
        app.sendSignal(SIGTERM);
        EXPECT_EQ(app.waitForExit(), ProcessExit{0});
        EXPECT_TRUE(allWordsSaved()) << "after quitting, the memo file: " << readFile(memoFile);
        if (HasFailure()) {
            return;
        }
    }
}

// A memo file nested 100,000 levels deep (damaged, or written to crash us)
// neither stops the launch nor is lost: the app starts with an empty pad,
// quits cleanly, and the file lies beside the new one as it was.
TEST(MemoPadDamagedFileTest, AFileNestedTooDeepIsSetAsideAndTheAppRuns)
{
    TestHome home;
    PrivateXServer xserver;
    const std::filesystem::path memoFile = home.dataHome() / "quorvelai/quorvelai/memo-tabs.json";
    const std::string tooDeep = R"({"selectedTabID": 0, "tabOrder": [0], "tabs": {"0": {"blocks": {"type": "doc", )"
                                R"("content": )" +
                                std::string(100'000, '[') + std::string(100'000, ']') + "}}}}";
    TestSupport::writeFile(memoFile, tooDeep);

    AppUnderTest app(home, xserver.display());
    app.start();
    ASSERT_TRUE(app.waitForWindow()) << "no window";
    std::this_thread::sleep_for(3s);
    app.sendSignal(SIGTERM);
    ASSERT_EQ(app.waitForExit(), ProcessExit{0});

    std::vector<std::string> setAside;
    for (const auto& entry : std::filesystem::directory_iterator(memoFile.parent_path())) {
        if (entry.path().filename().string().starts_with("memo-tabs.json.corrupt-")) {
            setAside.push_back(readFile(entry.path()));
        }
    }
    ASSERT_EQ(setAside.size(), 1u);
    EXPECT_TRUE(setAside.front() == tooDeep) << "the damaged file was not kept as it was";
    EXPECT_TRUE(nlohmann::json::parse(readFile(memoFile), nullptr, false).is_object()) << "no readable memo file";
}

// The pad's body takes the colours of the window's theme, so it sits with the
// header above it: light under a light theme, the editor's dark grey under a
// dark one. Both are read from the screen.
class MemoPadThemeTest : public ::testing::TestWithParam<const char*> {};

TEST_P(MemoPadThemeTest, TheBodyMatchesTheHeaderOfTheTheme)
{
    TestHome home;
    PrivateXServer xserver;
    AppUnderTest app(home, xserver.display());
    app.start({}, {{"GTK_THEME", GetParam()}});
    const auto window = app.waitForWindow();
    ASSERT_TRUE(window) << "no window";
    ASSERT_TRUE(app.openMemoPad(*window)) << "a right click never opened the memo pad";
    const auto frame = app.waitForWindowAtRest(*window);
    ASSERT_TRUE(frame);

    // Mean luminance of a strip of the header's bar (above its dots and
    // hint) and of an empty part of the body, once the page has drawn.
    const auto luminance = [](const AppUnderTest::Picture& picture) {
        double sum = 0;
        for (const std::uint32_t pixel : picture) {
            sum += 0.2126 * ((pixel >> 16) & 0xff) + 0.7152 * ((pixel >> 8) & 0xff) + 0.0722 * (pixel & 0xff);
        }
        return picture.empty() ? -1.0 : sum / picture.size() / 255.0;
    };
    const TestSupport::WindowGeometry header{frame->x + frame->width / 2, frame->y + 3, 40, 4};
    const TestSupport::WindowGeometry body{frame->x + frame->width / 2, frame->y + frame->height * 2 / 3, 80, 60};
    ASSERT_TRUE(app.waitForPictureAtRest(body, std::nullopt, 20s));
    // The page loads after the pad shows: give it time to paint its own colours.
    std::this_thread::sleep_for(2s);
    const double headerLuminance = luminance(app.screenPicture(header));
    const double bodyLuminance = luminance(*app.waitForPictureAtRest(body, std::nullopt, 20s));
    EXPECT_LT(std::abs(bodyLuminance - headerLuminance), 0.25)
        << "header " << headerLuminance << ", body " << bodyLuminance << " under " << GetParam();
    if (std::string(GetParam()).ends_with(":dark")) {
        EXPECT_LT(bodyLuminance, 0.15) << "the editor's own dark grey";
    } else {
        EXPECT_GT(bodyLuminance, 0.8);
    }
}

INSTANTIATE_TEST_SUITE_P(Themes, MemoPadThemeTest, ::testing::Values("Adwaita", "Adwaita:dark"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param).ends_with(":dark") ? std::string("Dark")
                                                                               : std::string("Light");
                         });

}  // namespace
