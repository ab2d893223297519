// The remote services against a loopback HTTP server, through the real
// fetcher: the configuration file decides whether anything is sent, the gate
// turns on from a fetched minimum, a relaunch within the hour makes no second
// request, and the analytics client posts one session start unless opted out.
#include <fstream>

#include <gtest/gtest.h>

#include "Core/RemoteConfig/RemoteConfigService.h"
#include "Core/RemoteConfig/RemoteServicesRuntime.h"
#include "Core/Settings/SettingsSchema.h"
#include "LoopbackHttpServer.h"
#include "MainLoopSpin.h"
#include "Platform/AtomicFile.h"
#include "Platform/Clock.h"
#include "Platform/HttpFetcher.h"
#include "Platform/Preferences.h"
#include "RemoteServicesTestDoubles.h"
#include "TestHome.h"

namespace {

using namespace std::chrono_literals;

class RemoteServicesLoopbackTest : public TestSupport::TestHomeFixture {
protected:
    // One launch of the application's remote services: a new gate and a new
    // runtime over the same folders.
    struct Launch {
        // Each launch builds a fresh service for the running version and a runtime that reads
        // services.json from the prefix's resources folder and keeps its cache under the home's
        // cache folder. Both launches share the fixture's preferences, fetcher and manual clock,
        // so whatever one launch leaves for the next lives in those shared objects and on disk.
        Launch(RemoteServicesLoopbackTest& test, const std::string& runningVersion)
            : service(runningVersion),
              runtime({
                  .resourcesDirectory = test.prefix / "share/quorvelai",
                  .cachesDirectory = test.home.cacheHome() / "quorvelai",
                  .preferences = test.preferences,
                  .remoteConfigService = service,
                  .fetcher = *test.fetcher,
                  .appVersion = runningVersion,
                  .now = test.wallClock.function(),
              })
        {
        }
        // The service is declared before the runtime, so it is already constructed when the
        // runtime's initializer uses it; swapping these two members would hand the runtime an
        // object not yet built.
        RemoteConfigService service;
        RemoteServicesRuntime runtime;
    };

    // Returned on the heap so a test can end a launch in an inner scope before starting the next;
    // members are destroyed in reverse order, so the runtime goes before the service it was given.
    std::unique_ptr<Launch> launch(const std::string& runningVersion = "1.3.0")
    {
        return std::make_unique<Launch>(*this, runningVersion);
    }

    // When the last successful fetch happened, as the cache says.
    std::optional<std::int64_t> cachedFetchTime() const
    {
        // No cache file yields nullopt. A cache that is not valid JSON, or has no fetchTime key,
        // throws from parse or at() and fails the test instead.
        auto bytes =
            Platform::AtomicFile::read(RemoteServicesRuntime::remoteConfigCacheFile(home.cacheHome() / "quorvelai"));
        if (!bytes) {
            return std::nullopt;
        }
        return nlohmann::json::parse(*bytes).at("fetchTime").get<std::int64_t>();
    }

    // The manual clock's time in milliseconds since the epoch, the unit the opt-out test compares
    // against the cached fetchTime.
    std::int64_t wallClockMilliseconds() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(wallClock.now.time_since_epoch()).count();
    }

    // The file written here decides whether anything is sent at all; with withAnalytics false only
    // the remote configuration URL is listed, so no analytics endpoint is known to the runtime.
    void installServices(bool withAnalytics = true)
    {
        nlohmann::json services{{"remoteConfigURL", server.url("/remote-config.json")}};
        if (withAnalytics) {
            services["analyticsURL"] = server.url("/analytics");
        }
        std::filesystem::create_directories(prefix / "share/quorvelai");
        std::ofstream(prefix / "share/quorvelai/services.json") << services.dump();
    }

    // Overwrites the document the loopback server returns, so later fetches see the new minimum
    // while the cache may still hold the old one.
    void serveMinimum(const std::string& version)
    {
        server.writeFile("remote-config.json", nlohmann::json{{"minimum_required_version", version}}.dump());
    }

    // Returns the server's count of requests for the path, or -1 when no answer came within 10 s
    // or the fetch failed; a body that is not a number makes std::stoi throw.
    int hits(const std::string& path)
    {
        // Asked over a connection of its own, so the answer is current.
        std::optional<Platform::HttpFetchResult> answer;
        // The completion writes into the local optional, which is why the main loop is spun below
        // before the function returns.
        fetcher->fetch({.url = server.url("/hits?path=" + path)}, [&](Platform::HttpFetchResult r) { answer = r; });
        EXPECT_TRUE(TestSupport::spinMainLoopUntil([&] { return answer.has_value(); }, 10s));
        return answer && *answer ? std::stoi((*answer)->body) : -1;
    }

    std::filesystem::path prefix = home.root() / "prefix";
    TestSupport::LoopbackHttpServer server{home.root() / "server"};
    // Shared by every launch of the fixture, so an opt-out set here is read by the next launch's
    // runtime.
    Platform::Preferences preferences{home.configHome() / "quorvelai/quorvelai.conf"};
    std::unique_ptr<Platform::HttpFetcher> fetcher = Platform::HttpFetcher::create(Platform::Clock::system());
    // Feeds each runtime's notion of now; moving it forward is how the tests cross the one-hour
    // refetch boundary without waiting.
    RemoteServicesTest::ManualWallClock wallClock;
};

// A minimum of 9.0 against a running 1.3.0 must turn the gate on, after exactly one request for
// the configuration.
TEST_F(RemoteServicesLoopbackTest, AMinimumAboveTheRunningVersionTurnsTheGateOn)
{
    installServices(false);
    serveMinimum("9.0");
    auto app = launch("1.3.0");
    app->runtime.configure();
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return app->service.isRequiredUpdate(); }, 20s));
    EXPECT_EQ(app->service.minimumRequiredVersion(), "9.0");
    EXPECT_EQ(hits("/remote-config.json"), 1);
}

TEST_F(RemoteServicesLoopbackTest, AMinimumEqualToTheRunningVersionLeavesTheGateOff)
{
    installServices(false);
    serveMinimum("1.3");
    auto app = launch("1.3.0");
    app->runtime.configure();
    // Waits for the fetched value itself, since an unchanged gate gives nothing else to wait on.
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return app->service.minimumRequiredVersion() == "1.3"; }, 20s));
    // Extra turns give any late gate change a chance to show before asserting it stayed off; "1.3"
    // must count as equal to "1.3.0".
    TestSupport::spinMainLoopFor(100ms);
    EXPECT_FALSE(app->service.isRequiredUpdate());
}

// Without services.json, configure must leave the runtime unconfigured and send nothing to either
// endpoint, even though the server has a minimum to give.
TEST_F(RemoteServicesLoopbackTest, WithoutTheConfigurationFileNoRequestIsMade)
{
    serveMinimum("9.0");
    auto app = launch();
    app->runtime.configure();
    // A fixed wait, because nothing arrives to wait for.
    TestSupport::spinMainLoopFor(500ms);
    EXPECT_FALSE(app->runtime.isConfigured());
    EXPECT_FALSE(app->service.isRequiredUpdate());
    EXPECT_EQ(hits("/remote-config.json"), 0);
    EXPECT_EQ(hits("/analytics"), 0);
}

TEST_F(RemoteServicesLoopbackTest, ARelaunchWithinTheHourMakesNoRequestButStillTurnsTheGateOn)
{
    installServices(false);
    serveMinimum("9.0");
    {
        auto first = launch();
        first->runtime.configure();
        ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return first->service.isRequiredUpdate(); }, 20s));
    }
    // 59 minutes after the first fetch is still inside the hour, so the second launch must use the
    // cache.
    wallClock.now += 59min;
    serveMinimum("1.0");  // would turn the gate off, were it fetched
    auto second = launch();
    second->runtime.configure();
    // The gate turns on from the cached 9.0, not from the 1.0 now on the server.
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return second->service.isRequiredUpdate(); }, 20s));
    EXPECT_EQ(second->service.minimumRequiredVersion(), "9.0");
    EXPECT_EQ(hits("/remote-config.json"), 1);

    // An hour after the first fetch the next launch asks again.
    wallClock.now += 1min;
    // At 59 + 1 = 60 minutes the cached fetch is due for renewal, so this launch requests again
    // and sees 1.0.
    auto third = launch();
    third->runtime.configure();
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return third->service.minimumRequiredVersion() == "1.0"; }, 20s));
    EXPECT_FALSE(third->service.isRequiredUpdate());
    // Two requests in total: the first launch and the third.
    EXPECT_EQ(hits("/remote-config.json"), 2);
}

TEST_F(RemoteServicesLoopbackTest, OneSessionStartReachesTheAnalyticsEndpointUnlessOptedOut)
{
    installServices(true);
    serveMinimum("");
    {
        auto app = launch("1.3.0");
        app->runtime.configure();
        // Waits for the first post, then keeps spinning before the launch is destroyed so that a
        // second post, if one were sent, would be counted.
        ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return server.postedBodies("/analytics").size() == 1; }, 20s));
        TestSupport::spinMainLoopFor(300ms);
    }
    const auto posted = server.postedBodies("/analytics");
    ASSERT_EQ(posted.size(), 1u);
    // The posted body must decode as a session start carrying the running version.
    EXPECT_EQ(RemoteServicesTest::decodedSessionStartVersion(posted[0]), "1.3.0");

    // Opted out: the remote configuration is still fetched, nothing posted.
    preferences.setBool(Settings::analyticsOptOut.key, true);
    // Two hours on, well past the hour, so the opted-out launch still fetches the configuration.
    wallClock.now += 2h;
    auto optedOut = launch("1.3.0");
    optedOut->runtime.configure();
    // The cache's fetchTime matching the manual clock shows that the new fetch has finished and
    // been written.
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return cachedFetchTime() == wallClockMilliseconds(); }, 20s));
    // Leaves time for an analytics post to arrive, were one sent despite the opt-out.
    TestSupport::spinMainLoopFor(500ms);
    EXPECT_EQ(hits("/remote-config.json"), 2);
    EXPECT_EQ(server.postedBodies("/analytics").size(), 1u);
}

}  // namespace
