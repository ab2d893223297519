// The remote configuration gate of the real application, installed with a
// service configuration file that points at the test's loopback server: the
// gate's value arrives from there, the update notice takes the keyboard from
// the page, a relaunch within the hour asks nothing, and the session start is
// posted once per launch unless the user opted out. Every test gets a private
// X server, home and session bus.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "AppUnderTest.h"
#include "LoopbackHttpServer.h"
#include "PrivateXServer.h"
#include "TestHome.h"

namespace {

using namespace std::chrono_literals;
using TestSupport::AppUnderTest;
using TestSupport::LoopbackHttpServer;
using TestSupport::PrivateXServer;
using TestSupport::ProcessExit;
using TestSupport::TestHome;

namespace fs = std::filesystem;

// A message field over the whole page that reports its text on every change.
constexpr const char* typingPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>gpt fixture</title>
<style>body { margin: 0; } #message { box-sizing: border-box; width: 100vw; height: 100vh; }</style></head>
<body><textarea id="message"></textarea>
<script>
  const message = document.getElementById('message');
  message.addEventListener('input', () => fetch('/report?value=' + encodeURIComponent('text:' + message.value)));
  fetch('/report?value=ready');
</script>
</body></html>)HTML";

class RemoteConfigGateTest : public ::testing::Test {
protected:
    RemoteConfigGateTest() : server(home.root() / "www")
    {
        server.writeFile("gpt.html", typingPage);
        install();
    }

    // An installation in a prefix of its own, with a service configuration
    // file in share/quorvelai, which is where the program reads it from.
    void install()
    {
        const fs::path prefix = home.root() / "prefix";
        installedProgram = AppUnderTest::installIn(prefix, "services.json");
        const fs::path resources = prefix / "share/quorvelai";
        std::ofstream(resources / "services.json") << "{\"remoteConfigURL\": \"" << server.url("/config.json")
                                                   << "\", \"analyticsURL\": \"" << server.url("/session") << "\"}";
    }

    void startApp(AppUnderTest& app)
    {
        app.setProgram(installedProgram);
        app.start({}, {{"QUORVELAI_CHAT_URL_GPT", server.url("/gpt.html")}});
    }

    std::string lastReport() const { return server.lastReport(); }

    // Starts the app and waits for its window, the page's "ready" and the one
    // fetch of the configuration.
    void startUntilConfigFetched(AppUnderTest& app, std::optional<TestSupport::WindowId>& window)
    {
        startApp(app);
        window = app.waitForWindow();
        ASSERT_TRUE(window) << "no window";
        ASSERT_TRUE(TestSupport::pollUntil([&] { return lastReport() == "ready"; }, 60s)) << lastReport();
        ASSERT_TRUE(TestSupport::pollUntil([&] { return server.hits("/config.json") == 1; }, 30s));
    }

    // Clicks into the page's field and types one letter; answers whether the
    // page saw it.
    bool typingReachesThePage(AppUnderTest& app, TestSupport::WindowId window)
    {
        const auto info = app.windowInfo(window);
        if (!info) {
            return false;
        }
        const auto& frame = info->geometry;
        // Tried a few times: on a busy machine the page may take the focus
        // only after the first key (every "a" that gets through is reported).
        for (int attempt = 0; attempt < 3; ++attempt) {
            app.runOnDisplay({"xdotool", "mousemove", std::to_string(frame.x + frame.width / 2),
                              std::to_string(frame.y + frame.height / 2), "click", "1"});
            app.sendKeys(window, "a", AppUnderTest::Focus::focus);
            const bool typed = TestSupport::pollUntil(
                [&] {
                    const std::string report = lastReport();
                    return report.starts_with("text:") && report.find('a') != std::string::npos;
                },
                4s);
            if (typed) {
                return true;
            }
        }
        return false;
    }

    TestHome home;
    PrivateXServer xserver;
    LoopbackHttpServer server;
    fs::path installedProgram;
};

TEST_F(RemoteConfigGateTest, ANewerMinimumCoversTheWindowAndIsAskedForOncePerHour)
{
    server.writeFile("config.json", R"({"minimum_required_version": " 9.0 "})");
    {
        AppUnderTest app(home, xserver.display());
        std::optional<TestSupport::WindowId> window;
        ASSERT_NO_FATAL_FAILURE(startUntilConfigFetched(app, window));
        ASSERT_TRUE(TestSupport::pollUntil([&] { return server.postedBodies("/session").size() == 1; }, 30s));
        EXPECT_FALSE(typingReachesThePage(app, *window)) << "the notice let the keys through";
        app.sendSignal(SIGTERM);
        ASSERT_EQ(app.waitForExit(), ProcessExit{0});
    }

    // Within the hour: no second request, and the kept value still covers the window.
    AppUnderTest relaunched(home, xserver.display());
    startApp(relaunched);
    const auto window = relaunched.waitForWindow();
    ASSERT_TRUE(window) << "no window after the relaunch";
    ASSERT_TRUE(TestSupport::pollUntil([&] { return server.postedBodies("/session").size() == 2; }, 30s))
        << "one session start per launch";
    EXPECT_FALSE(typingReachesThePage(relaunched, *window)) << "the kept value did not cover the window";
    EXPECT_EQ(server.hits("/config.json"), 1);
}

TEST_F(RemoteConfigGateTest, AnOlderMinimumLeavesThePageAloneAndAnOptedOutUserSendsNothing)
{
    server.writeFile("config.json", R"({"minimum_required_version": "0.0.1"})");
    home.writePreferences("analyticsOptOut=true\n");

    AppUnderTest app(home, xserver.display());
    std::optional<TestSupport::WindowId> window;
    ASSERT_NO_FATAL_FAILURE(startUntilConfigFetched(app, window));
    EXPECT_TRUE(typingReachesThePage(app, *window)) << "last report: " << lastReport();
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(server.postedBodies("/session").empty());
}

}  // namespace
