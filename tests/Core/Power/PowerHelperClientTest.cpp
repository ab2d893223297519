// The client's repair rules against a scripted connection and a fake clock.
#include <deque>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "Core/Power/PowerHelperClient.h"
#include "FakeClock.h"
#include "TestFiles.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Platform::HelperConnectionError;
using Platform::HelperReply;

// Answers each request with the next scripted result, at once.
class ScriptedHelperConnection : public Platform::HelperConnection {
public:
    std::deque<Result> replies;
    std::vector<std::vector<std::string>> requests;
    std::vector<std::chrono::milliseconds> timeouts;

    void send(std::vector<std::string> arguments, std::chrono::milliseconds timeout, Completion completion) override
    {
        requests.push_back(std::move(arguments));
        timeouts.push_back(timeout);
        Result next = std::unexpected(HelperConnectionError{false, "no script"});
        if (!replies.empty()) {
            next = replies.front();
            replies.pop_front();
        }
        completion(std::move(next));
    }
};

const std::string refusal = "許可されていない補助ツール操作です。";

class PowerHelperClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        installation = {folder / "policy.conf", folder / "helper.service", folder / "QuorvelPowerHelper"};
        for (const auto& file : {installation.busPolicy, installation.busActivation, installation.program}) {
            std::ofstream(file) << "installed\n";
        }
    }

    PowerHelperClient::Result run(PowerHelperClient& client, std::vector<std::string> arguments)
    {
        std::optional<PowerHelperClient::Result> result;
        client.runPMSet(std::move(arguments), [&](PowerHelperClient::Result r) { result = std::move(r); });
        clock.advance(1s);
        EXPECT_TRUE(result.has_value());
        return result.value_or(std::unexpected(PowerHelperClientError{}));
    }

    TestSupport::TemporaryFolder temporary{"quorvelai-helper-client."};
    const fs::path& folder = temporary.path();
    PowerHelperInstallation installation;
    TestSupport::FakeClock clock;
    ScriptedHelperConnection connection;
};

TEST_F(PowerHelperClientTest, RetriesOnceAfterAFailedConnectionOrARefusal)
{
    PowerHelperClient client(connection, installation, 300ms, clock);
    struct Row {
        std::deque<Platform::HelperConnection::Result> replies;
        std::string expected;  // the text, or the error's description
        std::size_t requests;
    };
    const std::vector<Row> rows = {
        {{HelperReply{true, std::nullopt}}, "", 1},
        {{HelperReply{true, "SleepDisabled 1"}}, "SleepDisabled 1", 1},
        {{HelperReply{false, std::nullopt}}, "Quorvelの補助ツール操作に失敗しました。", 1},
        {{HelperReply{false, "Operation not permitted"}}, "Operation not permitted", 1},
        {{std::unexpected(HelperConnectionError{true, "Timeout was reached"}),
          std::unexpected(HelperConnectionError{true, "Timeout was reached"})},
         "Quorvelの補助ツールに接続できませんでした。応答がタイムアウトしました。",
         2},
        {{std::unexpected(HelperConnectionError{false, "AccessDenied"}), HelperReply{true, "0"}}, "0", 2},
        {{HelperReply{false, refusal}, HelperReply{false, refusal}}, refusal, 2},
        {{HelperReply{false, "許可されていないpmset操作です。"}, HelperReply{true, "1"}}, "1", 2},
    };
    for (const auto& row : rows) {
        connection.requests.clear();
        connection.replies = row.replies;
        const auto result = run(client, {"-g", "everything"});
        EXPECT_EQ(result ? *result : result.error().description(), row.expected);
        EXPECT_EQ(connection.requests.size(), row.requests) << row.expected;
        EXPECT_TRUE(connection.replies.empty()) << row.expected;
    }
    EXPECT_EQ(connection.timeouts.front(), 300ms);
}

TEST_F(PowerHelperClientTest, WaitsAMomentBeforeRetryingARefusal)
{
    PowerHelperClient client(connection, installation, 300ms, clock);
    connection.replies = {HelperReply{false, refusal}, HelperReply{true, "1"}};
    std::optional<PowerHelperClient::Result> result;
    client.runPMSet({"__quorvelai_read_sleep_disabled"}, [&](PowerHelperClient::Result r) { result = std::move(r); });
    clock.advance(199ms);
    EXPECT_EQ(connection.requests.size(), 1u);
    clock.advance(1ms);
    ASSERT_EQ(connection.requests.size(), 2u);
    EXPECT_EQ(connection.requests[1], std::vector<std::string>{"__quorvelai_read_sleep_disabled"});
    ASSERT_TRUE(result.has_value() && result->has_value());
    EXPECT_EQ(**result, "1");
}

TEST_F(PowerHelperClientTest, NamesTheMissingFilesInsteadOfASecondRequest)
{
    fs::remove(installation.busPolicy);
    fs::remove(installation.program);
    PowerHelperClient client(connection, installation, 300ms, clock);
    connection.replies = {std::unexpected(HelperConnectionError{false, "The name is not activatable"})};
    const auto result = run(client, {"-g", "everything"});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, PowerHelperClientError::Kind::registrationFailed);
    EXPECT_EQ(result.error().description(),
              "この機能は、インストールしたQuorvelで使えます（必要な補助ツールが見つかりません）。"
              "\n見つからないファイル: " +
                  installation.busPolicy.string() + "\n見つからないファイル: " + installation.program.string());
    EXPECT_EQ(connection.requests.size(), 1u);

    connection.requests.clear();
    connection.replies = {HelperReply{false, refusal}};
    EXPECT_EQ(run(client, {"-g", "everything"}).error().kind, PowerHelperClientError::Kind::registrationFailed);
    EXPECT_EQ(connection.requests.size(), 1u);
}

TEST_F(PowerHelperClientTest, RestartsTheDesktopOfThisUser)
{
    PowerHelperClient client(connection, installation, 300ms, clock);
    connection.replies = {HelperReply{true, std::nullopt}};
    std::optional<std::expected<void, PowerHelperClientError>> result;
    client.restartFinder([&](std::expected<void, PowerHelperClientError> r) { result = r; });
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->has_value());
    EXPECT_EQ(connection.requests.front(),
              (std::vector<std::string>{"__quorvelai_restart_finder", std::to_string(getuid())}));
}

}  // namespace
