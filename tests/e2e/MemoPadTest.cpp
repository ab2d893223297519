// The memo pad of the real application, from the outside: a right click in
// the docked window opens it over the chat, what is typed lands in the memo
// file even when the application quits right after the typing, and it is
// there again after a relaunch. Every test gets a private X server, home and
// session bus.
#include <cctype>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "AppUnderTest.h"
#include "PrivateXServer.h"
#include "TestHome.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::AppUnderTest;
using TestSupport::PrivateXServer;
using TestSupport::ProcessExit;
using TestSupport::TestHome;

std::string readWhole(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(MemoPadTest, WhatIsTypedJustBeforeQuittingIsKeptAcrossARelaunch)
{
    TestHome home;
    PrivateXServer xserver;
    const auto memoFile = home.dataHome() / "quorvelai/quorvelai/memo-tabs.json";
    const std::string firstWord = "memo";
    const std::string rest = " e2e note";
    const std::string typed = firstWord + rest;
    {
        AppUnderTest app(home, xserver.display());
        app.start();
        const auto window = app.waitForWindow();
        ASSERT_TRUE(window) << "no window";
        const auto info = app.windowInfo(*window);
        ASSERT_TRUE(info);
        const auto& frame = info->geometry;
        // A right click opens the pad (and says so in the settings); the
        // click is tried again while the window is still starting up.
        const auto settings = home.configHome() / "quorvelai/quorvelai.conf";
        const auto padOpened = [&] {
            return TestSupport::pollUntil(
                [&] { return readWhole(settings).find("MemoOnboardingPreference.didOpenMemo=true") != std::string::npos; },
                5s);
        };
        bool opened = false;
        for (int attempt = 0; attempt < 4 && !opened; ++attempt) {
            ASSERT_TRUE(app.runOnDisplay({"xdotool", "mousemove", std::to_string(frame.x + frame.width / 2),
                                          std::to_string(frame.y + frame.height / 2), "click", "3"})
                            .succeeded());
            opened = padOpened();
        }
        ASSERT_TRUE(opened) << "a right click never opened the memo pad";
        // The first word is typed until the pad has saved it: the editor page
        // may still be loading or taking the focus on a busy machine.
        const auto saved = [&](const std::string& text) {
            return TestSupport::pollUntil(
                [&] { return std::filesystem::exists(memoFile) && readWhole(memoFile).find(text) != std::string::npos; },
                5s);
        };
        bool firstWordSaved = false;
        for (int attempt = 0; attempt < 4 && !firstWordSaved; ++attempt) {
            ASSERT_TRUE(app.runOnDisplay({"xdotool", "type", "--delay", "40", firstWord}).succeeded());
            firstWordSaved = saved(firstWord);
        }
        ASSERT_TRUE(firstWordSaved) << "the memo pad never saved what was typed: "
                                    << (std::filesystem::exists(memoFile) ? readWhole(memoFile) : "no file");
        ASSERT_TRUE(app.runOnDisplay({"xdotool", "type", "--delay", "40", rest}).succeeded());
        // Quit before the pad's own save, which comes half a second after the
        // last change; the short wait lets the last keys reach the page on a
        // busy machine (a key still queued at the X server is not typed yet).
        std::this_thread::sleep_for(250ms);
        app.sendSignal(SIGTERM);
        ASSERT_EQ(app.waitForExit(), ProcessExit{0});
    }

    ASSERT_TRUE(std::filesystem::exists(memoFile)) << "no memo file";
    const auto stored = nlohmann::json::parse(readWhole(memoFile), nullptr, false);
    ASSERT_TRUE(stored.is_object()) << readWhole(memoFile);
    EXPECT_NE(stored.dump().find(typed), std::string::npos) << readWhole(memoFile);
    // Exactly the eight tabs, keys "0" to "7".
    ASSERT_TRUE(stored.contains("tabs") && stored["tabs"].is_object()) << readWhole(memoFile);
    std::vector<std::string> keys;
    for (const auto& [key, value] : stored["tabs"].items()) {
        keys.push_back(key);
    }
    // Keys are written sorted.
    const std::string raw = readWhole(memoFile);
    EXPECT_LT(raw.find("\"selectedTabID\""), raw.find("\"tabOrder\""));
    EXPECT_LT(raw.find("\"tabOrder\""), raw.find("\"tabs\""));
    EXPECT_EQ(keys, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7"})) << readWhole(memoFile);
    EXPECT_TRUE(std::filesystem::exists(home.configHome() / "quorvelai/quorvelai.conf"));
    EXPECT_NE(readWhole(home.configHome() / "quorvelai/quorvelai.conf").find("MemoOnboardingPreference.didOpenMemo=true"),
              std::string::npos);

    // After a relaunch the file still holds the text (nothing overwrote it
    // with an empty pad while loading).
    AppUnderTest relaunched(home, xserver.display());
    relaunched.start();
    ASSERT_TRUE(relaunched.waitForWindow()) << "no window after the relaunch";
    std::this_thread::sleep_for(3s);
    relaunched.sendSignal(SIGTERM);
    ASSERT_EQ(relaunched.waitForExit(), ProcessExit{0});
    EXPECT_NE(readWhole(memoFile).find(typed), std::string::npos) << readWhole(memoFile);
}


// The application's web processes (its direct children named WebKitWebProcess).
std::vector<pid_t> webProcessesOf(pid_t parent)
{
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name.front()))) {
            continue;
        }
        // "pid (comm) state ppid ..."; comm is cut to 15 characters.
        const std::string stat = readWhole(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 2 > stat.size()) {
            continue;
        }
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && readWhole(entry.path() / "comm").starts_with("WebKitWebProces")) {
            found.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return found;
}

enum class QuitWay {
    ctrlQ,
    // The web processes are killed; once the page is back, more is typed.
    ctrlQAfterTheWebProcessDied,
};

class MemoPadQuitTest : public ::testing::TestWithParam<QuitWay> {};

// What was typed a moment before Ctrl+Q reaches the memo file, also when the
// editor's web process died on the way.
TEST_P(MemoPadQuitTest, WhatIsTypedReachesTheMemoFile)
{
    TestHome home;
    PrivateXServer xserver;
    const auto memoFile = home.dataHome() / "quorvelai/quorvelai/memo-tabs.json";
    const auto settings = home.configHome() / "quorvelai/quorvelai.conf";
    AppUnderTest app(home, xserver.display());
    app.start();
    const auto window = app.waitForWindow();
    ASSERT_TRUE(window) << "no window";
    const auto info = app.windowInfo(*window);
    ASSERT_TRUE(info);
    const auto& frame = info->geometry;
    bool opened = false;
    for (int attempt = 0; attempt < 4 && !opened; ++attempt) {
        ASSERT_TRUE(app.runOnDisplay({"xdotool", "mousemove", std::to_string(frame.x + frame.width / 2),
                                      std::to_string(frame.y + frame.height / 2), "click", "3"})
                        .succeeded());
        opened = TestSupport::pollUntil(
            [&] { return readWhole(settings).find("MemoOnboardingPreference.didOpenMemo=true") != std::string::npos; },
            5s);
    }
    ASSERT_TRUE(opened) << "a right click never opened the memo pad";
    const auto saved = [&](const std::string& text) {
        return TestSupport::pollUntil([&] { return readWhole(memoFile).find(text) != std::string::npos; }, 5s);
    };
    bool firstWordSaved = false;
    for (int attempt = 0; attempt < 4 && !firstWordSaved; ++attempt) {
        ASSERT_TRUE(app.runOnDisplay({"xdotool", "type", "--delay", "40", "memo"}).succeeded());
        firstWordSaved = saved("memo");
    }
    ASSERT_TRUE(firstWordSaved) << "the memo pad never saved what was typed: " << readWhole(memoFile);
    ASSERT_TRUE(app.runOnDisplay({"xdotool", "type", "--delay", "40", " before"}).succeeded());
    std::this_thread::sleep_for(250ms);

    std::string afterCrash;
    if (GetParam() == QuitWay::ctrlQAfterTheWebProcessDied) {
        const auto processes = webProcessesOf(app.pid());
        ASSERT_FALSE(processes.empty());
        for (const pid_t process : processes) {
            ::kill(process, SIGKILL);
        }
        // The page comes back with its documents and takes the keys again.
        afterCrash = "after ";
        bool typedAfterCrash = false;
        for (int attempt = 0; attempt < 6 && !typedAfterCrash; ++attempt) {
            std::this_thread::sleep_for(1s);
            ASSERT_TRUE(app.runOnDisplay({"xdotool", "type", "--delay", "40", afterCrash}).succeeded());
            typedAfterCrash = saved(afterCrash);
        }
        ASSERT_TRUE(typedAfterCrash) << readWhole(memoFile);
        ASSERT_TRUE(app.runOnDisplay({"xdotool", "type", "--delay", "40", "last"}).succeeded());
        std::this_thread::sleep_for(250ms);
    }
    ASSERT_TRUE(app.sendKeys(*window, "ctrl+q", AppUnderTest::Focus::focus));
    ASSERT_EQ(app.waitForExit(), ProcessExit{0});

    const std::string text = readWhole(memoFile);
    EXPECT_NE(text.find("memo before"), std::string::npos) << text;
    if (!afterCrash.empty()) {
        EXPECT_NE(text.find(afterCrash), std::string::npos) << text;
        EXPECT_NE(text.find("last"), std::string::npos) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, MemoPadQuitTest,
                         ::testing::Values(QuitWay::ctrlQ, QuitWay::ctrlQAfterTheWebProcessDied),
                         [](const ::testing::TestParamInfo<QuitWay>& info) {
                             return info.param == QuitWay::ctrlQ ? std::string("CtrlQ")
                                                                 : std::string("CtrlQAfterTheWebProcessDied");
                         });

}  // namespace
