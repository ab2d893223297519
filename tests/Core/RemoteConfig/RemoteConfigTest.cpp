// The remote-configuration gate, its client's fetch interval and cache, the
// service configuration file and the analytics opt-out, on a fake fetcher and
// a wall clock the tests set.

#include <gtest/gtest.h>

#include "Core/Analytics/AnalyticsClient.h"
#include "Core/RemoteConfig/RemoteConfigClient.h"
#include "Core/RemoteConfig/RemoteConfigService.h"
#include "Core/RemoteConfig/RemoteServicesConfiguration.h"
#include "Core/RemoteConfig/RemoteServicesRuntime.h"
#include "Core/Settings/SettingsSchema.h"
#include "MainLoopSpin.h"
#include "Platform/AtomicFile.h"
#include "Platform/Preferences.h"
#include "RemoteServicesTestDoubles.h"
#include "TestFiles.h"
#include "TestHome.h"

namespace {

using namespace std::chrono_literals;
using RemoteServicesTest::FakeHttpFetcher;
using RemoteServicesTest::ManualWallClock;
using Order = RemoteConfigService::VersionOrder;
using Method = Platform::HttpRequest::Method;

constexpr const char* configAddress = "https://config.example.test/quorvelai.json";
constexpr const char* analyticsAddress = "https://events.example.test/session";

using TestSupport::writeFile;

// --- versions ---------------------------------------------------------------

TEST(RemoteConfigVersionTest, ComponentsFollowTheDottedPiecesAndTheirLeadingDigits)
{
    const std::vector<std::pair<std::string, std::vector<std::int64_t>>> cases = {
        {"1.2.3", {1, 2, 3}},
        {"1..2", {1, 2}},  // empty pieces are dropped
        {".5", {5}},
        {"", {}},
        {"2.0beta", {2, 0}},  // "0beta" reads its leading 0
        {"3rc1.4", {3, 4}},
        {"beta", {0}},  // letters only
        {"007.10", {7, 10}},
        {"9223372036854775807", {INT64_MAX}},
        {"9223372036854775808.1", {0, 1}},  // overflow
        {"١٢.3", {0, 3}},                   // Arabic-Indic digits are numeric but not decimal ASCII
        {"１２.3", {0, 3}},                 // so are full-width digits
        {"1½.2", {0, 2}},                   // a fraction joins the run and spoils it
        {"Ⅻ.1", {0, 1}},                    // a Roman numeral likewise
        {"1\u0301.2", {0, 2}},              // a digit with a combining mark is one character
        {" 1.2", {0, 2}},                   // white space is not trimmed here
    };
    for (const auto& [version, expected] : cases) {
        EXPECT_EQ(RemoteConfigService::versionComponents(version), expected) << version;
    }
}

TEST(RemoteConfigVersionTest, ComparisonFillsMissingComponentsWithZero)
{
    const std::vector<std::tuple<std::string, std::string, Order>> cases = {
        {"1.2", "1.2.0", Order::same},
        {"1.9", "1.10", Order::ascending},
        {"2.0beta", "2.0.1", Order::ascending},
        {"1.3.0", "1.3", Order::same},
        {"1.3.0", "9.0", Order::ascending},
        {"1.10", "1.9", Order::descending},
        {"2", "1.99.99", Order::descending},
        {"abc", "0", Order::same},
        {"abc", "0.0.1", Order::ascending},
        {"0.0.1", "abc", Order::descending},
        {"", "", Order::same},
    };
    for (const auto& [left, right, expected] : cases) {
        EXPECT_EQ(RemoteConfigService::compareVersion(left, right), expected) << left << " vs " << right;
    }
}

// --- the gate ---------------------------------------------------------------

class RemoteConfigGateTest : public TestSupport::TestHomeFixture {
protected:
    FakeHttpFetcher fetcher;
    ManualWallClock clock;
    RemoteConfigClient client{configAddress, home.cacheHome() / "remote-config.json", fetcher, clock.function()};
};

TEST_F(RemoteConfigGateTest, MinimumVersionIsTrimmedAndComparedWithTheRunningVersion)
{
    struct Case {
        std::string remote;
        std::string running;
        std::string published;
        bool required;
    };
    const std::vector<Case> cases = {
        {R"({"minimum_required_version": "  1.4.0\n"})", "1.3.9", "1.4.0", true},
        {R"({"minimum_required_version": "9.0"})", "1.3.0", "9.0", true},
        {R"({"minimum_required_version": "\u3000\t2.0\r\n"})", "1.0", "2.0", true},
        {R"({"minimum_required_version": "1.3"})", "1.3.0", "1.3", false},
        {R"({"minimum_required_version": "1.2.9"})", "1.3.0", "1.2.9", false},
        {R"({"minimum_required_version": ""})", "1.3.0", "", false},
        {R"({"minimum_required_version": " \n\t "})", "0.0.1", "", false},
        {R"({"minimum_required_version": "9.0"})", "", "9.0", false},         // no running version
        {R"({"minimum_required_version": "beta"})", "0.0.1", "beta", false},  // letters read [0]
        {R"({"minimum_required_version": 2})", "1.9", "2", true},             // a number is read as its text
        {R"({"other_key": "9.0"})", "1.0", "", false},                        // the in-app default
    };
    for (const auto& c : cases) {
        // A fresh cache and client for each launch.
        std::filesystem::remove(home.cacheHome() / "remote-config.json");
        RemoteConfigClient launchClient{configAddress, home.cacheHome() / "remote-config.json", fetcher,
                                        clock.function()};
        RemoteConfigService service(c.running);
        int changes = 0;
        service.signalIsRequiredUpdateChanged().connect([&] { ++changes; });
        fetcher.answerJson(configAddress, c.remote);
        service.configure(&launchClient);
        EXPECT_FALSE(service.isRequiredUpdate()) << "the gate waits for the fetch";
        ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return fetcher.answers.empty(); }, 5s));
        TestSupport::spinMainLoopFor(30ms);
        EXPECT_EQ(service.minimumRequiredVersion(), c.published) << c.remote;
        EXPECT_EQ(service.isRequiredUpdate(), c.required) << c.remote << " against " << c.running;
        EXPECT_EQ(changes, c.required ? 1 : 0) << c.remote;
    }
}

TEST_F(RemoteConfigGateTest, FailedFetchLeavesTheGateOff)
{
    const std::vector<Platform::HttpFetchResult> failures = {
        std::unexpected(Platform::HttpFetchError::secureConnectionFailed),
        std::unexpected(Platform::HttpFetchError::timedOut),
        Platform::HttpResponse{.status = 500, .body = R"({"minimum_required_version": "9.0"})"},
        Platform::HttpResponse{.status = 200, .body = R"(["9.0"])"},
        Platform::HttpResponse{.status = 200, .body = R"({"minimum_required_version": "9.0")"},
        Platform::HttpResponse{.status = 200,
                               .body = R"({"minimum_required_version": "9.0", "x": )" + std::string(100'000, '[') +
                                       std::string(100'000, ']') + "}"},
    };
    for (const auto& failure : failures) {
        RemoteConfigClient launchClient{configAddress, home.cacheHome() / "remote-config.json", fetcher,
                                        clock.function()};
        RemoteConfigService service("1.0");
        fetcher.answer(configAddress, failure);
        service.configure(&launchClient);
        ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return fetcher.answers.empty(); }, 5s));
        TestSupport::spinMainLoopFor(30ms);
        EXPECT_FALSE(service.isRequiredUpdate());
        EXPECT_EQ(service.minimumRequiredVersion(), "");
        EXPECT_FALSE(std::filesystem::exists(home.cacheHome() / "remote-config.json")) << "a failure is not cached";
    }
}

TEST_F(RemoteConfigGateTest, ConfiguresOnceAndWithoutAClientNeverFetches)
{
    RemoteConfigService service("1.0");
    service.configure(nullptr);
    EXPECT_TRUE(service.isConfigured());
    service.configure(&client);  // ignored: configured already
    TestSupport::spinMainLoopFor(50ms);
    EXPECT_TRUE(fetcher.requests.empty());
    EXPECT_FALSE(service.isRequiredUpdate());
}

// --- the fetch interval across launches --------------------------------------

class RemoteConfigIntervalTest : public TestSupport::TestHomeFixture {
protected:
    std::filesystem::path cacheFile() const { return home.cacheHome() / "quorvelai/RemoteConfig/remote-config.json"; }

    // One launch: a new client fetches and activates; answers its status and
    // the minimum it then reads.
    std::pair<RemoteConfigClient::FetchStatus, std::string> launch()
    {
        RemoteConfigClient client{configAddress, cacheFile(), fetcher, clock.function()};
        client.setMinimumFetchInterval(RemoteConfigService::minimumFetchInterval);
        std::optional<RemoteConfigClient::FetchStatus> status;
        client.fetchAndActivate(
            [&](RemoteConfigClient::FetchStatus s, std::optional<RemoteConfigClient::FetchError>) { status = s; });
        EXPECT_FALSE(status.has_value()) << "the completion never runs inside the call";
        EXPECT_TRUE(TestSupport::spinMainLoopUntil([&] { return status.has_value(); }, 5s));
        return {status.value_or(RemoteConfigClient::FetchStatus::failure),
                client.stringValue("minimum_required_version")};
    }

    FakeHttpFetcher fetcher;
    ManualWallClock clock;
};

TEST_F(RemoteConfigIntervalTest, ALaunchWithinTheHourUsesTheCachedValueWithoutARequest)
{
    using Status = RemoteConfigClient::FetchStatus;
    fetcher.answerJson(configAddress, R"({"minimum_required_version": "9.0"})");
    EXPECT_EQ(launch(), std::pair(Status::successFetchedFromRemote, std::string("9.0")));
    ASSERT_EQ(fetcher.requests.size(), 1u);
    EXPECT_EQ(fetcher.requests[0].url, configAddress);
    EXPECT_EQ(fetcher.requests[0].method, Method::get);
    const auto firstFetch = clock.now;

    // Within 3600 s of the fetch: the cached value, no request.
    for (auto elapsed : {0ms, 1000ms, 3'599'999ms}) {
        clock.now = firstFetch + elapsed;
        EXPECT_EQ(launch(), std::pair(Status::successUsingPreFetchedData, std::string("9.0"))) << elapsed.count();
    }
    EXPECT_EQ(fetcher.requests.size(), 1u);

    // At 3600 s the next launch fetches again, and the new value replaces it.
    clock.now = firstFetch + 3600s;
    fetcher.answerJson(configAddress, R"({"minimum_required_version": "1.0"})");
    EXPECT_EQ(launch(), std::pair(Status::successFetchedFromRemote, std::string("1.0")));
    EXPECT_EQ(fetcher.requests.size(), 2u);
    clock.now += 10min;
    EXPECT_EQ(launch(), std::pair(Status::successUsingPreFetchedData, std::string("1.0")));
    EXPECT_EQ(fetcher.requests.size(), 2u);
}

TEST_F(RemoteConfigIntervalTest, ACacheThatCannotBeTrustedIsFetchedAgain)
{
    using Status = RemoteConfigClient::FetchStatus;
    const auto fetchTime = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now.time_since_epoch()).count();
    auto cache = [&](const std::string& address, std::int64_t time) {
        return nlohmann::json{
            {"address", address}, {"fetchTime", time}, {"values", {{"minimum_required_version", "5.0"}}}}
            .dump();
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"dated in the future", cache(configAddress, fetchTime + 1000)},
        // 2^58 ms later in nanoseconds is 15625 turns of 64 bits away: ten
        // minutes ago once wrapped round.
        {"dated beyond what the clock holds", cache(configAddress, (std::int64_t(1) << 58) + fetchTime - 600'000)},
        {"dated in the year 2508", cache(configAddress, 17'000'000'000'070)},
        {"for another address", cache("https://elsewhere.example.test/c.json", fetchTime)},
        {"damaged", "{\"address\": "},
        {"of another shape", R"({"address": 1, "values": []})"},
    };
    for (const auto& [what, bytes] : cases) {
        writeFile(cacheFile(), bytes);
        fetcher.answerJson(configAddress, R"({"minimum_required_version": "2.0"})");
        EXPECT_EQ(launch(), std::pair(Status::successFetchedFromRemote, std::string("2.0"))) << what;
        auto written = nlohmann::json::parse(*Platform::AtomicFile::read(cacheFile()));
        EXPECT_EQ(written["fetchTime"], fetchTime) << what;
        EXPECT_EQ(written["values"]["minimum_required_version"], "2.0") << what;
    }
    EXPECT_EQ(fetcher.requests.size(), cases.size());

    // The damaged ones were kept aside rather than overwritten.
    int setAside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(cacheFile().parent_path())) {
        setAside += entry.path().filename().string().starts_with("remote-config.json.corrupt-") ? 1 : 0;
    }
    EXPECT_EQ(setAside, 2);

    // And a fresh cache for this address is then used.
    const std::size_t before = fetcher.requests.size();
    EXPECT_EQ(launch(), std::pair(Status::successUsingPreFetchedData, std::string("2.0")));
    EXPECT_EQ(fetcher.requests.size(), before);
}

TEST_F(RemoteConfigIntervalTest, TemporaryFilesOfAnInterruptedCacheWriteGoAtLaunch)
{
    const auto interrupted = cacheFile().parent_path() / ".remote-config.json.tmp-K2pQ9x";
    writeFile(interrupted, "{}");
    fetcher.answerJson(configAddress, R"({"minimum_required_version": "2.0"})");

    launch();

    EXPECT_FALSE(std::filesystem::exists(interrupted));
}

TEST_F(RemoteConfigIntervalTest, AFailedFetchKeepsTheEarlierCacheAndActivatesNothing)
{
    using Status = RemoteConfigClient::FetchStatus;
    fetcher.answerJson(configAddress, R"({"minimum_required_version": "9.0"})");
    launch();
    const auto cached = *Platform::AtomicFile::read(cacheFile());
    clock.now += 2h;
    fetcher.answerJson(configAddress, "<html>maintenance</html>", 503);
    EXPECT_EQ(launch(), std::pair(Status::failure, std::string("")));
    EXPECT_EQ(*Platform::AtomicFile::read(cacheFile()), cached);
}

// --- the service configuration file ----------------------------------------

TEST(RemoteServicesConfigurationTest, ReadsBothAddressesAndIgnoresWhatItMayNotUse)
{
    using Configuration = RemoteServicesConfiguration;
    struct Case {
        std::string json;
        std::optional<Configuration> expected;
    };
    const std::vector<Case> cases = {
        {R"({"remoteConfigURL": "https://a.example.test/c.json", "analyticsURL": "https://b.example.test/e"})",
         Configuration{"https://a.example.test/c.json", "https://b.example.test/e"}},
        {R"({"remoteConfigURL": "http://127.0.0.1:8080/c.json"})", Configuration{"http://127.0.0.1:8080/c.json", {}}},
        {R"({"analyticsURL": "http://[::1]:9/e"})", Configuration{{}, "http://[::1]:9/e"}},
        {R"({})", Configuration{}},
        // Plain http elsewhere, other schemes, credentials, other types: ignored.
        {R"({"remoteConfigURL": "http://config.example.test/c.json", "analyticsURL": "file:///tmp/e"})",
         Configuration{}},
        {R"({"remoteConfigURL": "https://user:secret@a.example.test/c.json", "analyticsURL": 42})", Configuration{}},
        {R"({"remoteConfigURL": "http://localhost:8080/c.json"})", Configuration{}},
        // Not an object: no configuration at all.
        {R"(["https://a.example.test/c.json"])", std::nullopt},
        {R"({"remoteConfigURL": )", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Configuration::fromJson(nlohmann::json::parse(c.json, nullptr, false)), c.expected) << c.json;
    }
}

class RemoteServicesRuntimeTest : public TestSupport::TestHomeFixture {
protected:
    std::unique_ptr<RemoteServicesRuntime> makeRuntime()
    {
        return std::make_unique<RemoteServicesRuntime>(RemoteServicesRuntime::Collaborators{
            .resourcesDirectory = resources,
            .cachesDirectory = home.cacheHome() / "quorvelai",
            .preferences = preferences,
            .remoteConfigService = service,
            .fetcher = fetcher,
            .appVersion = "1.3.0",
            .now = clock.function(),
        });
    }

    void writeServices(const std::string& json) { writeFile(resources / "services.json", json); }

    const std::string bothServices =
        nlohmann::json{{"remoteConfigURL", configAddress}, {"analyticsURL", analyticsAddress}}.dump();
    std::filesystem::path resources = home.root() / "prefix/share/quorvelai";
    std::filesystem::path preferencesFile() const { return home.configHome() / "quorvelai/quorvelai.conf"; }
    Platform::Preferences preferences{preferencesFile()};
    FakeHttpFetcher fetcher;
    ManualWallClock clock;
    RemoteConfigService service{"1.3.0"};
};

TEST_F(RemoteServicesRuntimeTest, WithoutTheConfigurationFileNothingStarts)
{
    auto runtime = makeRuntime();
    runtime->configure();
    TestSupport::spinMainLoopFor(100ms);
    EXPECT_FALSE(runtime->isConfigured());
    EXPECT_FALSE(service.isConfigured());
    EXPECT_TRUE(fetcher.requests.empty());
}

TEST_F(RemoteServicesRuntimeTest, AnUnreadableConfigurationFileStartsNoClient)
{
    const std::string tooDeep = R"({"remoteConfigURL": "https://a.example.test/c.json", "x": )" +
                                std::string(100'000, '[') + std::string(100'000, ']') + "}";
    for (const std::string& broken :
         {std::string("{\"remoteConfigURL\": "), std::string("[]"), std::string("\xff\xfe"), tooDeep}) {
        RemoteConfigService launchService("1.3.0");
        writeServices(broken);
        auto runtime = std::make_unique<RemoteServicesRuntime>(RemoteServicesRuntime::Collaborators{
            resources, home.cacheHome() / "quorvelai", preferences, launchService, fetcher, "1.3.0", clock.function()});
        runtime->configure();
        TestSupport::spinMainLoopFor(50ms);
        EXPECT_FALSE(runtime->isConfigured()) << broken;
        EXPECT_TRUE(launchService.isConfigured()) << "the gate is still set up, without a client";
        EXPECT_FALSE(launchService.isRequiredUpdate());
    }
    EXPECT_TRUE(fetcher.requests.empty());
}

TEST_F(RemoteServicesRuntimeTest, StartsBothClientsOnce)
{
    writeServices(bothServices);
    fetcher.answerJson(configAddress, R"({"minimum_required_version": "9.0"})");
    auto runtime = makeRuntime();
    runtime->configure();
    runtime->configure();
    EXPECT_TRUE(runtime->isConfigured());
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return service.isRequiredUpdate(); }, 5s));
    TestSupport::spinMainLoopFor(50ms);

    ASSERT_EQ(fetcher.requests.size(), 2u);
    const auto& post = fetcher.requests[0].method == Method::post ? fetcher.requests[0] : fetcher.requests[1];
    const auto& get = fetcher.requests[0].method == Method::get ? fetcher.requests[0] : fetcher.requests[1];
    EXPECT_EQ(get.url, configAddress);
    EXPECT_EQ(post.url, analyticsAddress);
    EXPECT_EQ(post.contentType, AnalyticsClient::contentType);
    EXPECT_EQ(RemoteServicesTest::decodedSessionStartVersion(post.body), "1.3.0");
}

TEST_F(RemoteServicesRuntimeTest, OptingOutStopsAnalyticsButNotTheRemoteConfiguration)
{
    writeServices(bothServices);
    preferences.setBool(Settings::analyticsOptOut.key, true);
    EXPECT_TRUE(RemoteServicesRuntime::isAnalyticsOptedOut(preferences));
    fetcher.answerJson(configAddress, R"({"minimum_required_version": "9.0"})");
    auto runtime = makeRuntime();
    runtime->configure();
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return service.isRequiredUpdate(); }, 5s));
    TestSupport::spinMainLoopFor(50ms);
    EXPECT_EQ(fetcher.countFor(Method::post), 0u);
    EXPECT_EQ(fetcher.countFor(Method::get), 1u);

    // Collection follows the preference when asked to: one session start.
    preferences.setBool(Settings::analyticsOptOut.key, false);
    runtime->updateAnalyticsCollectionEnabled();
    runtime->updateAnalyticsCollectionEnabled();
    TestSupport::spinMainLoopFor(50ms);
    EXPECT_EQ(fetcher.countFor(Method::post), 1u);
}

TEST_F(RemoteServicesRuntimeTest, TheOptOutIsReadLikeAnyBooleanAndAnUnreadableOneOptsOut)
{
    const std::vector<std::pair<std::string, bool>> rows = {
        {"true", true},
        {"true ", true},
        {"TRUE ", true},
        {"on", true},
        {"yes", true},
        {"1", true},
        {"false", false},
        {"off ", false},
        {"NO", false},
        {"0", false},
        // Not a boolean (a key file has no comments after a value): opted out.
        {"true # comment", true},
        {"false # comment", true},
        {"maybe", true},
        {"", true},
    };
    for (const auto& [stored, optedOut] : rows) {
        home.writePreferences(Settings::analyticsOptOut.key + ("=" + stored) + "\n");
        EXPECT_EQ(RemoteServicesRuntime::isAnalyticsOptedOut(Platform::Preferences(preferencesFile())), optedOut)
            << "stored: '" << stored << "'";
    }
    std::filesystem::remove(preferencesFile());
    EXPECT_FALSE(RemoteServicesRuntime::isAnalyticsOptedOut(Platform::Preferences(preferencesFile())))
        << "missing reads false";
}

TEST(AnalyticsClientTest, SendsOneSessionStartAndOnlyWhileCollecting)
{
    FakeHttpFetcher fetcher;
    AnalyticsClient client(analyticsAddress, "2.4.1", fetcher);
    EXPECT_FALSE(client.isCollectionEnabled());
    client.setCollectionEnabled(false);
    EXPECT_TRUE(fetcher.requests.empty()) << "nothing before collection is enabled";

    client.setCollectionEnabled(true);
    client.setCollectionEnabled(false);
    client.setCollectionEnabled(true);
    ASSERT_EQ(fetcher.requests.size(), 1u) << "one session start per launch";
    EXPECT_EQ(RemoteServicesTest::decodedSessionStartVersion(fetcher.requests[0].body), "2.4.1");

    // A version the message cannot hold is not cut short: nothing is sent.
    EXPECT_EQ(AnalyticsClient::encodeSessionStart(std::string(64, '9')), std::nullopt);
    EXPECT_TRUE(AnalyticsClient::encodeSessionStart(std::string(63, '9')).has_value());
}

}  // namespace
