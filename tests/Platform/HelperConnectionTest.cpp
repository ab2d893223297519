// The client side of the helper connection against a real bus: the private
// system-like bus that scripts/test starts ($DBUS_SYSTEM_BUS_ADDRESS).
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "Core/Power/PowerHelperClient.h"
#include "MainLoopSpin.h"
#include "Platform/HelperConnection.h"
#include "Platform/SystemLog.h"

using namespace std::chrono_literals;
using Platform::HelperConnection;

namespace {

// A stand-in helper owning the helper's name on its own bus connection. It
// answers each request with `reply(arguments)`, or never when that is empty.
class StandInHelper {
public:
    using Reply = std::function<std::optional<std::pair<bool, std::string>>(const std::vector<std::string>&)>;

    explicit StandInHelper(Reply reply) : reply_(std::move(reply))
    {
        const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        GError* error = nullptr;
        bus_ =
            g_dbus_connection_new_for_address_sync(address,
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, &error);
        if (bus_ == nullptr) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return;
        }
        static const char* xml = "<node><interface name='com.norbleck.quorvelai.helper.PowerHelper'>"
                                 "<method name='RunPMSet'><arg type='as' direction='in'/>"
                                 "<arg type='b' direction='out'/><arg type='s' direction='out'/></method>"
                                 "</interface></node>";
        introspection_ = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable = {&StandInHelper::handle, nullptr, nullptr, {}};
        registration_ = g_dbus_connection_register_object(
            bus_, Platform::HelperBus::objectPath, introspection_->interfaces[0], &vtable, this, nullptr, nullptr);
        GVariant* owned = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", Platform::HelperBus::name, 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (owned == nullptr) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return;
        }
        g_variant_unref(owned);
    }

    ~StandInHelper()
    {
        for (auto* invocation : unanswered_) {
            g_object_unref(invocation);
        }
        if (bus_ != nullptr) {
            g_dbus_connection_unregister_object(bus_, registration_);
            g_dbus_connection_close_sync(bus_, nullptr, nullptr);
            g_object_unref(bus_);
        }
        if (introspection_ != nullptr) {
            g_dbus_node_info_unref(introspection_);
        }
    }

    std::vector<std::vector<std::string>> received;

private:
    static void handle(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                       GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<StandInHelper*>(data);
        GVariantIter* iterator = nullptr;
        g_variant_get(parameters, "(as)", &iterator);
        std::vector<std::string> arguments;
        const char* argument = nullptr;
        while (g_variant_iter_next(iterator, "&s", &argument)) {
            arguments.emplace_back(argument);
        }
        g_variant_iter_free(iterator);
        self->received.push_back(arguments);
        if (auto answer = self->reply_(arguments)) {
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(bs)", answer->first, answer->second.c_str()));
        } else {
            self->unanswered_.push_back(G_DBUS_METHOD_INVOCATION(g_object_ref(invocation)));
        }
    }

    Reply reply_;
    GDBusConnection* bus_ = nullptr;
    GDBusNodeInfo* introspection_ = nullptr;
    guint registration_ = 0;
    std::vector<GDBusMethodInvocation*> unanswered_;
};

class HelperConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        ASSERT_TRUE(address != nullptr && *address != '\0')
            << "needs the private system-like bus of scripts/test (DBUS_SYSTEM_BUS_ADDRESS)";
    }

    HelperConnection::Result send(std::vector<std::string> arguments, std::chrono::milliseconds timeout = 5s)
    {
        std::optional<HelperConnection::Result> result;
        HelperConnection::system().send(std::move(arguments), timeout,
                                        [&](HelperConnection::Result r) { result = std::move(r); });
        EXPECT_TRUE(TestSupport::spinMainLoopUntil([&] { return result.has_value(); }));
        return result.value_or(std::unexpected(Platform::HelperConnectionError{false, "no answer"}));
    }
};

// The bus knows no helper (none installed): the request fails at once, and
// since that is no fault nothing goes to the log.
TEST_F(HelperConnectionTest, FailsAtOnceAndQuietlyWhileNoHelperIsInstalled)
{
    std::vector<std::string> logged;
    Platform::SystemLog::setSinkForTesting([&](std::string line) { logged.push_back(std::move(line)); });
    const auto started = std::chrono::steady_clock::now();
    const auto result = send({"-g", "everything"}, 30s);
    Platform::SystemLog::setSinkForTesting({});
    ASSERT_FALSE(result.has_value());
    EXPECT_FALSE(result.error().timedOut);
    // Far below the 30 s deadline: the bus refuses at once.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);

    // The user reads one Japanese sentence when a feature asks.
    EXPECT_EQ(result.error().detail, "");
    EXPECT_EQ(
        PowerHelperClientError({PowerHelperClientError::Kind::connectionFailed, result.error().detail}).description(),
        "Quorvelの補助ツールに接続できませんでした。");
    EXPECT_EQ(logged, std::vector<std::string>{});
}

// No system bus at all, as in a container: as quiet. Run in a child of this
// program, since a process keeps the first system bus it reached.
TEST(HelperConnectionWithoutABusTest, FailsAtOnceAndQuietly)
{
    const char* child = std::getenv("QUORVELAI_HELPER_CONNECTION_NO_BUS");
    if (child == nullptr) {
        const std::string missing =
            "unix:path=" + std::string(g_get_tmp_dir()) + "/quorvelai-no-such-bus-" + std::to_string(getpid());
        gchar** environment = g_get_environ();
        environment = g_environ_setenv(environment, "DBUS_SYSTEM_BUS_ADDRESS", missing.c_str(), TRUE);
        environment = g_environ_setenv(environment, "QUORVELAI_HELPER_CONNECTION_NO_BUS", "1", TRUE);
        const gchar* arguments[] = {"/proc/self/exe", "--gtest_filter=HelperConnectionWithoutABusTest.*", nullptr};
        gchar* output = nullptr;
        gint status = 0;
        GError* error = nullptr;
        const bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(arguments), environment, G_SPAWN_DEFAULT, nullptr,
                                      nullptr, &output, nullptr, &status, &error);
        g_strfreev(environment);
        ASSERT_TRUE(ran) << (error ? error->message : "");
        EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << output;
        EXPECT_NE(std::string(output).find("[  PASSED  ] 1 test"), std::string::npos) << output;
        g_free(output);
        return;
    }
    std::vector<std::string> logged;
    Platform::SystemLog::setSinkForTesting([&](std::string line) { logged.push_back(std::move(line)); });
    std::optional<HelperConnection::Result> result;
    HelperConnection::system().send({"-g", "everything"}, 30s,
                                    [&](HelperConnection::Result r) { result = std::move(r); });
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return result.has_value(); }, 15s));
    Platform::SystemLog::setSinkForTesting({});
    ASSERT_FALSE(result->has_value());
    EXPECT_FALSE(result->error().timedOut);
    EXPECT_EQ(logged, std::vector<std::string>{});
}

TEST_F(HelperConnectionTest, CarriesTheArgumentVectorAndTheReply)
{
    StandInHelper helper([](const std::vector<std::string>& arguments) {
        if (arguments == std::vector<std::string>{"-g", "everything"}) {
            return std::optional(std::pair(true, std::string(" SleepDisabled\t\t1\n")));
        }
        return std::optional(std::pair(false, std::string()));
    });

    const auto listing = send({"-g", "everything"});
    ASSERT_TRUE(listing.has_value()) << listing.error().detail;
    EXPECT_TRUE(listing->success);
    EXPECT_EQ(listing->text, " SleepDisabled\t\t1\n");

    const auto refused = send({"-a", "disablesleep", "2", "日本語 with spaces"});
    ASSERT_TRUE(refused.has_value());
    EXPECT_FALSE(refused->success);
    EXPECT_EQ(refused->text, std::nullopt) << "an empty text is no text";

    ASSERT_EQ(helper.received.size(), 2u);
    EXPECT_EQ(helper.received[1], (std::vector<std::string>{"-a", "disablesleep", "2", "日本語 with spaces"}));
}

// An installed helper that does not answer is a real fault: it is logged,
// with the bus's own words.
TEST_F(HelperConnectionTest, GivesUpAfterTheDeadlineAndLogsIt)
{
    StandInHelper silent([](const std::vector<std::string>&) { return std::nullopt; });
    std::vector<std::string> logged;
    Platform::SystemLog::setSinkForTesting([&](std::string line) { logged.push_back(std::move(line)); });
    const auto result = send({"__quorvelai_read_sleep_disabled"}, 300ms);
    Platform::SystemLog::setSinkForTesting({});
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().timedOut);
    EXPECT_EQ(silent.received.size(), 1u);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].starts_with("HelperConnection: request failed: ")) << logged[0];
    EXPECT_GT(logged[0].size(), std::string("HelperConnection: request failed: ").size()) << "with the bus's message";
}

TEST_F(HelperConnectionTest, TheClientGivesASilentHelperTwoRequestsAndReportsTheTimeOut)
{
    StandInHelper silent([](const std::vector<std::string>&) { return std::nullopt; });
    // The installation the client looks at before its second request: files
    // that exist, as after an install.
    const std::string installed = "/proc/self/exe";
    PowerHelperClient client(HelperConnection::system(), {installed, installed, installed}, 300ms);
    std::optional<PowerHelperClient::Result> result;
    client.runPMSet({"-g", "everything"}, [&](PowerHelperClient::Result r) { result = std::move(r); });
    ASSERT_TRUE(TestSupport::spinMainLoopUntil([&] { return result.has_value(); }));
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error().description(), "Quorvelの補助ツールに接続できませんでした。応答がタイムアウトしました。");
    EXPECT_EQ(silent.received.size(), 2u);
}

}  // namespace
