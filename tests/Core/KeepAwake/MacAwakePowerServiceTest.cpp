/*
 * Drives MacAwakePowerService through a scripted helper connection and a test clock from
 * KeepAwakeServiceFixture. It checks how the service reads the sleep setting, stores it under the
 * keep-awake preference and announces the awake border. A read first tries the general settings
 * query and falls back to a private read when no usable line comes back. A switch sends the set
 * request and re-reads the setting with 200 ms pauses until the value matches or six reads are
 * used up; after a failure, one more read decides the stored key and the border. Helper failures
 * end a read or a switch at once, with their own error text.
 */
#include <algorithm>
#include <deque>
#include <memory>

#include <gtest/gtest.h>

#include "Core/KeepAwake/MacAwakePowerService.h"
#include "Core/Settings/SettingsSchema.h"
#include "KeepAwakeServiceFixture.h"

namespace {

using namespace std::chrono_literals;

using TestSupport::ScriptedHelperConnection;
// Shorthands used to script replies: reply builds a helper reply from a success flag and optional
// text, and listing stands for a settings read that shows the setting off (0) or on (1).
constexpr auto reply = &ScriptedHelperConnection::reply;
constexpr auto listing = &ScriptedHelperConnection::listing;

class MacAwakePowerServiceTest : public TestSupport::KeepAwakeServiceFixture {
protected:
    // The arguments of a general settings read. settingsReads() counts the logged requests that
    // equal these.
    const std::vector<std::string> settingsRead{"-g", "everything"};

    MacAwakePowerService::StateResult refresh()
    {
        std::optional<MacAwakePowerService::StateResult> result;
        // refresh expects the callback to have run before it returns. If it has not, the EXPECT
        // fails and a default error is returned so the caller can go on.
        service.refreshStoredStateFromSystem([&](MacAwakePowerService::StateResult r) { result = std::move(r); });
        EXPECT_TRUE(result.has_value());
        return result.value_or(std::unexpected(PowerHelperClientError{}));
    }

    // Starts a switch; the result appears once the clock has moved far enough.
    std::shared_ptr<std::optional<MacAwakePowerService::SwitchResult>> startSwitch(bool enabled)
    {
        // Shared because the callback outlives this call: it fires only when later clock advances
        // cross the pauses.
        auto result = std::make_shared<std::optional<MacAwakePowerService::SwitchResult>>();
        service.setKeepAwakeEnabled(enabled, [result](MacAwakePowerService::SwitchResult r) { *result = r; });
        return result;
    }

    // Counts every general settings read in the request log, including the extra read made after a
    // failed confirmation.
    long settingsReads() const { return std::ranges::count(connection.requests, settingsRead); }
};

TEST(MacAwakeParsingTest, FindsTheFirstUsableSettingLine)
{
    struct Row {
        const char* text;
        std::optional<bool> expected;
    };
    // A line counts once it names the setting and its next field is exactly 0 or 1, and extra
    // fields after that are allowed. Lines with 2, "yes", a trailing carriage return or no value
    // are skipped and the search goes on. nullopt means no line counted.
    const std::vector<Row> rows = {
        {"   SleepDisabled      1", true},
        {"System-wide power settings:\n SleepDisabled\t\t0\n", false},
        {" SleepDisabled 2\n", std::nullopt},
        {" SleepDisabled 2\n SleepDisabled 1\n", true},
        {"SleepDisabled\n", std::nullopt},
        {" sleep 1\n hibernatemode 3\n", std::nullopt},
        {"", std::nullopt},
        {"\n\n  \t\n SleepDisabled 0\n", false},
        {" SleepDisabled 1 extra fields\n", true},
        {" SleepDisabled yes\n SleepDisabled 0\n", false},
        {" SleepDisabled 1\r\n", std::nullopt},
        {"SleepDisabledX 1\n", true},
        {" DisplaySleep 1\n", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(MacAwakePowerService::parsePowerBooleanSetting("SleepDisabled", row.text), row.expected)
            << "'" << row.text << "'";
    }
}

TEST_F(MacAwakePowerServiceTest, StoresTheStateReadFromTheSystemAndShowsTheBorder)
{
    // The first line does not name the setting, so the tab-separated second line decides, and only
    // one request is sent.
    connection.replies = {reply(true, " Sleep On Power Button 1\n SleepDisabled\t\t1\n")};
    EXPECT_EQ(refresh(), true);
    EXPECT_TRUE(preferences.getBool(Settings::keepAwakeEnabled.key));
    EXPECT_EQ(borderStates, std::vector<bool>{true});
    EXPECT_EQ(connection.requests, (std::vector<std::vector<std::string>>{{"-g", "everything"}}));
}

TEST_F(MacAwakePowerServiceTest, FallsBackToThePrivateReadWithoutASettingLine)
{
    preferences.setBool(Settings::keepAwakeEnabled.key, true);
    // Value 2 is no usable answer, so a second, private read follows. Its "0" replaces the stored
    // true.
    connection.replies = {reply(true, " SleepDisabled 2\n"), reply(true, "0\n")};
    EXPECT_EQ(refresh(), false);
    EXPECT_FALSE(preferences.getBool(Settings::keepAwakeEnabled.key, true));
    EXPECT_EQ(borderStates, std::vector<bool>{false});
    ASSERT_EQ(connection.requests.size(), 2u);
    EXPECT_EQ(connection.requests[1], std::vector<std::string>{"__quorvelai_read_sleep_disabled"});

    // A general read with no text at all also falls back to the private read.
    connection.replies = {reply(true, std::nullopt), reply(true, "1\n")};
    EXPECT_EQ(refresh(), true) << "a private reply with a trailing line feed";
}

TEST_F(MacAwakePowerServiceTest, AFailedReadStoresNothingAndLeavesTheBorder)
{
    preferences.setBool(Settings::keepAwakeEnabled.key, true);

    // Scripted twice because a connection failure gets one more try, which uses up the second
    // entry.
    connection.replies = {std::unexpected(Platform::HelperConnectionError{false, "The name is not activatable"}),
                          std::unexpected(Platform::HelperConnectionError{false, "The name is not activatable"})};
    auto result = refresh();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().description(), "Quorvelの補助ツールに接続できませんでした。The name is not activatable");

    // A time-out is reported with the fixed timeout sentence; the connection's own text does not
    // appear.
    connection.replies = {std::unexpected(Platform::HelperConnectionError{true, "Timeout was reached"}),
                          std::unexpected(Platform::HelperConnectionError{true, "Timeout was reached"})};
    result = refresh();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().description(), "Quorvelの補助ツールに接続できませんでした。応答がタイムアウトしました。");

    // A helper that answers with failure gives the generic operation error with no retry, so one
    // scripted reply is enough.
    connection.replies = {reply(false, std::nullopt)};
    result = refresh();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().description(), "Quorvelの補助ツール操作に失敗しました。");

    // None of the three failures touched the stored key or emitted a border change.
    EXPECT_TRUE(preferences.getBool(Settings::keepAwakeEnabled.key)) << "left as it was";
    EXPECT_TRUE(borderStates.empty());
}

TEST_F(MacAwakePowerServiceTest, ASwitchIsConfirmedByReadingItBackAPauseApart)
{
    // The set request, then three reads showing off, off, on. The third read confirms.
    connection.replies = {reply(true, std::nullopt), listing(0), listing(0), listing(1)};
    const auto result = startSwitch(true);
    EXPECT_EQ(connection.requests.front(), (std::vector<std::string>{"-a", "disablesleep", "1"}));
    EXPECT_EQ(settingsReads(), 1);
    // At 199 ms the first pause is still running, because reads are driven by the clock's timers.
    clock.advance(199ms);
    EXPECT_EQ(settingsReads(), 1) << "the second read waits the whole pause";
    EXPECT_FALSE(result->has_value());
    clock.advance(1ms);
    EXPECT_EQ(settingsReads(), 2);
    clock.advance(200ms);
    EXPECT_EQ(settingsReads(), 3);
    ASSERT_TRUE(result->has_value()) << "confirmed on the third read, after two pauses";
    EXPECT_TRUE(result->value().has_value());
    EXPECT_TRUE(preferences.getBool(Settings::keepAwakeEnabled.key));
    EXPECT_EQ(borderStates, std::vector<bool>{true});
    // No timer is left once the switch is confirmed.
    EXPECT_EQ(clock.pendingCount(), 0u);

    // Off, confirmed at once.
    connection.replies = {reply(true, std::string("")), listing(0)};
    const auto off = startSwitch(false);
    ASSERT_TRUE(off->has_value());
    EXPECT_TRUE(off->value().has_value());
    EXPECT_EQ(connection.requests[4], (std::vector<std::string>{"-a", "disablesleep", "0"}));
    EXPECT_FALSE(preferences.getBool(Settings::keepAwakeEnabled.key, true));
    // Border changes pile up across both switches.
    EXPECT_EQ(borderStates, (std::vector<bool>{true, false}));
}

TEST_F(MacAwakePowerServiceTest, AnUnconfirmedSwitchFailsAfterSixReadsAndTheNextReadSetsKeyAndBorder)
{
    struct Row {
        bool requested;
        Platform::HelperConnection::Result readAfterwards;
        std::optional<bool> stateAfterwards;
        const char* text;
    };
    // Each row gives the requested state, the read made after the six unchanged ones, the key and
    // border state it should leave, and the expected message.
    const Row rows[] = {
        // The mask lands just after the last read: the border still comes.
        {true, listing(1), true, "常時起動を有効にできませんでした。スリープ設定の実際の状態がONになっていません。"},
        {true, listing(0), false, "常時起動を有効にできませんでした。スリープ設定の実際の状態がONになっていません。"},
        {false, listing(1), true, "常時起動を解除できませんでした。スリープ設定の実際の状態がOFFになっていません。"},
        // The read afterwards fails as well: the key and the border stay.
        {true, reply(false, std::string("systemctl が見つかりません")), std::nullopt,
         "常時起動を有効にできませんでした。スリープ設定の実際の状態がONになっていません。"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        connection.requests.clear();
        borderStates.clear();
        // The key starts opposite to the request, so a key that did not change can be told apart.
        preferences.setBool(Settings::keepAwakeEnabled.key, !row.requested);
        const auto unchanged = listing(row.requested ? 0 : 1);
        connection.replies = {
            reply(true, std::nullopt), unchanged, unchanged, unchanged, unchanged, unchanged, unchanged,
            row.readAfterwards};
        const auto started = clock.now();
        const auto result = startSwitch(row.requested);
        // Reads happen at 0, 200, 400, 600 and 800 ms, so five have run by 999 ms. At 1000 ms the
        // sixth read fails the check and the seventh follows at once.
        clock.advance(999ms);
        EXPECT_EQ(settingsReads(), 5);
        EXPECT_FALSE(result->has_value());
        clock.advance(1ms);
        ASSERT_TRUE(result->has_value()) << "six reads and five pauses";
        EXPECT_EQ(clock.now() - started, 1000ms);
        EXPECT_EQ(settingsReads(), 7) << "six reads, then the one that sets the key and the border";
        ASSERT_FALSE(result->value().has_value());
        const auto& error = result->value().error();
        EXPECT_EQ(error.kind, MacAwakePowerServiceError::Kind::verificationFailed);
        EXPECT_EQ(error.description(), row.text);
        EXPECT_EQ(error.stateReadAfterFailure, row.stateAfterwards);
        // When the read afterwards fails too, the key keeps its starting value, the opposite of
        // the request.
        EXPECT_EQ(preferences.getBool(Settings::keepAwakeEnabled.key), row.stateAfterwards.value_or(!row.requested));
        EXPECT_EQ(borderStates, row.stateAfterwards ? std::vector<bool>{*row.stateAfterwards} : std::vector<bool>{});
    }
}

TEST_F(MacAwakePowerServiceTest, HelperErrorsPassThroughAndEndTheVerification)
{
    // The switch itself fails.
    connection.replies = {reply(false, std::string("Failed to mask unit: Access denied"))};
    // A failed set ends at once with the helper's text as the description, and no read is made.
    auto result = startSwitch(true);
    ASSERT_TRUE(result->has_value());
    ASSERT_FALSE(result->value().has_value());
    EXPECT_EQ(result->value().error().kind, MacAwakePowerServiceError::Kind::helperFailed);
    EXPECT_EQ(result->value().error().description(), "Failed to mask unit: Access denied");
    EXPECT_EQ(connection.requests.size(), 1u);

    // A read fails on the second try: no third read, the key and border stay.
    connection.requests.clear();
    // The set succeeds, the first read shows off, and the second read fails. That error ends
    // verification at 200 ms.
    connection.replies = {reply(true, std::nullopt), listing(0), reply(false, std::nullopt)};
    result = startSwitch(true);
    clock.advance(200ms);
    ASSERT_TRUE(result->has_value());
    ASSERT_FALSE(result->value().has_value());
    EXPECT_EQ(result->value().error().description(), "Quorvelの補助ツール操作に失敗しました。");
    EXPECT_EQ(settingsReads(), 2);
    // A further second shows that no read was left pending.
    clock.advance(1s);
    EXPECT_EQ(settingsReads(), 2);
    EXPECT_TRUE(borderStates.empty());
    // The key was never set in this test, so it still reads as the default false, and no border
    // was emitted.
    EXPECT_FALSE(preferences.getBool(Settings::keepAwakeEnabled.key, false));
}

TEST_F(MacAwakePowerServiceTest, AHungHelperCostsTwoTimeOutsThenTheError)
{
    // Each request here ends only by its time-out, which the clock steps below cross.
    HungHelper hung(*this);
    std::optional<MacAwakePowerService::SwitchResult> result;
    hung.service.setKeepAwakeEnabled(true, [&](MacAwakePowerService::SwitchResult r) { result = r; });

    // After 8 s the first request has timed out and its one retry has been sent. The error comes
    // only when the retry also times out, at 16 s.
    clock.advance(8s);
    EXPECT_EQ(hung.connection.requestCount, 2u) << "one more try after the first time-out";
    EXPECT_FALSE(result.has_value());
    clock.advance(8s);
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error().description(), "Quorvelの補助ツールに接続できませんでした。応答がタイムアウトしました。");
    // Another minute shows that nothing more was scheduled.
    clock.advance(60s);
    EXPECT_EQ(hung.connection.requestCount, 2u) << "nothing is sent after the error";
}

}  // namespace
