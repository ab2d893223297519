/*
 * Checks MacAwakePowerService reading the sleep setting through PowerHelperClient, over a
 * connection that replays scripted results and logs every request. A successful read stores the
 * parsed state under keepAwakeEnabledKey and emits the border visibility. A missing or unusable
 * setting line leads to a private read, and failed reads store and emit nothing. A short table
 * also checks the setting parser.
 */
#include <deque>

#include <gtest/gtest.h>

#include "Core/Services/MacAwakePowerService.h"
#include "TestHome.h"

namespace {

// Answers each request with the next scripted result, at once.
class ScriptedHelperConnection : public Platform::HelperConnection {
public:
    // Consumed from the front, one entry per send.
    std::deque<Result> replies;
    // The arguments of every request in order, including requests answered with the fallback
    // error.
    std::vector<std::vector<std::string>> requests;

    void send(std::vector<std::string> arguments, std::chrono::milliseconds, Completion completion) override
    {
        requests.push_back(std::move(arguments));
        // Once the script runs out, the reply is a connection error that is not a time-out, so an
        // unexpected extra request shows up as that error text.
        Result next = replies.empty() ? Result(std::unexpected(Platform::HelperConnectionError{false, "no script"}))
                                      : replies.front();
        if (!replies.empty()) {
            replies.pop_front();
        }
        // The completion runs inside send, so the service's callbacks finish before the call that
        // started them returns.
        completion(std::move(next));
    }
};

// Builds a helper reply from a success flag and optional output text.
Platform::HelperConnection::Result reply(bool success, std::optional<std::string> text)
{
    return Platform::HelperReply{success, std::move(text)};
}

class MacAwakePowerServiceTest : public TestSupport::TestHomeFixture {
protected:
    ScriptedHelperConnection connection;
    // Files that exist stand for an installed helper, so a failed connection
    // is tried once more rather than reported as a missing installation.
    PowerHelperInstallation installation{home.configHome(), home.configHome(), home.configHome()};
    PowerHelperClient client{connection, installation};
    Platform::Preferences preferences{home.configHome() / "quorvelai/quorvelai.conf"};
    MacAwakePowerService service{client, preferences};
    std::vector<bool> borderStates;

    void SetUp() override
    {
        // Connected before any test step, so every visibility change is recorded in order.
        service.signalAwakeBorderVisibilityChanged().connect([this](bool visible) { borderStates.push_back(visible); });
    }

    MacAwakePowerService::StateResult refresh()
    {
        std::optional<MacAwakePowerService::StateResult> result;
        service.refreshStoredStateFromSystem([&](MacAwakePowerService::StateResult r) { result = std::move(r); });
        // Holds because the connection completes inside send. Otherwise a default error is
        // returned.
        EXPECT_TRUE(result.has_value());
        return result.value_or(std::unexpected(PowerHelperClientError{}));
    }
};

TEST(MacAwakeParsingTest, FindsTheFirstUsableSettingLine)
{
    struct Row {
        const char* text;
        std::optional<bool> expected;
    };
    // The rows cover a first usable line with 0 or 1, a line with value 2 skipped for a later good
    // line, a name with no value, and input with no matching line.
    const std::vector<Row> rows = {
        {"   SleepDisabled      1", true},
        {"System-wide power settings:\n SleepDisabled\t\t0\n", false},
        {" SleepDisabled 2\n", std::nullopt},
        {" SleepDisabled 2\n SleepDisabled 1\n", true},
        {"SleepDisabled\n", std::nullopt},
        {" sleep 1\n hibernatemode 3\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(MacAwakePowerService::parsePowerBooleanSetting("SleepDisabled", row.text), row.expected)
            << "'" << row.text << "'";
    }
}

TEST_F(MacAwakePowerServiceTest, StoresTheStateReadFromTheSystemAndShowsTheBorder)
{
    // The first line does not name the setting, so the tab-separated second line gives 1.
    connection.replies = {reply(true, " Sleep On Power Button 1\n SleepDisabled\t\t1\n")};
    EXPECT_EQ(refresh(), true);
    EXPECT_TRUE(preferences.getBool(MacAwakePowerService::keepAwakeEnabledKey));
    EXPECT_EQ(borderStates, std::vector<bool>{true});
    EXPECT_EQ(connection.requests, (std::vector<std::vector<std::string>>{{"-g", "everything"}}));
}

TEST_F(MacAwakePowerServiceTest, FallsBackToThePrivateReadWithoutASettingLine)
{
    preferences.setBool(MacAwakePowerService::keepAwakeEnabledKey, true);
    // Value 2 leads to the private read, whose "0" replaces the stored true.
    connection.replies = {reply(true, " SleepDisabled 2\n"), reply(true, "0\n")};
    EXPECT_EQ(refresh(), false);
    EXPECT_FALSE(preferences.getBool(MacAwakePowerService::keepAwakeEnabledKey, true));
    EXPECT_EQ(borderStates, std::vector<bool>{false});
    ASSERT_EQ(connection.requests.size(), 2u);
    EXPECT_EQ(connection.requests[1], std::vector<std::string>{"__quorvelai_read_sleep_disabled"});

    // A reply with no text also leads to the private read, whose trailing line feed is accepted.
    connection.replies = {reply(true, std::nullopt), reply(true, "1\n")};
    EXPECT_EQ(refresh(), true) << "a private reply with a trailing line feed";
}

TEST_F(MacAwakePowerServiceTest, AFailedReadStoresNothingAndLeavesTheBorder)
{
    preferences.setBool(MacAwakePowerService::keepAwakeEnabledKey, true);

    // Scripted twice because the existing installation files make a failed connection get one more
    // try.
    connection.replies = {std::unexpected(Platform::HelperConnectionError{false, "The name is not activatable"}),
                          std::unexpected(Platform::HelperConnectionError{false, "The name is not activatable"})};
    auto result = refresh();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().description(), "Quorvelの補助ツールに接続できませんでした。The name is not activatable");

    // A time-out is reported with the fixed timeout sentence rather than the connection's own
    // text.
    connection.replies = {std::unexpected(Platform::HelperConnectionError{true, "Timeout was reached"}),
                          std::unexpected(Platform::HelperConnectionError{true, "Timeout was reached"})};
    result = refresh();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().description(), "Quorvelの補助ツールに接続できませんでした。応答がタイムアウトしました。");

    // A failed helper reply gets no retry, so one entry is enough.
    connection.replies = {reply(false, std::nullopt)};
    result = refresh();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().description(), "Quorvelの補助ツール操作に失敗しました。");

    // None of the failures changed the stored key or emitted a border change.
    EXPECT_TRUE(preferences.getBool(MacAwakePowerService::keepAwakeEnabledKey)) << "left as it was";
    EXPECT_TRUE(borderStates.empty());
}

}  // namespace
