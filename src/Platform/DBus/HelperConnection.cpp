#include "Platform/HelperConnection.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include <gio/gio.h>

#include "Platform/SystemLog.h"

namespace Platform {

namespace {

// Each request finds the helper's current owner (starting it when the bus
// can), accepts it only when it runs as root, and sends the request to that
// owner's unique name, so no later owner of the well-known name answers.
class SystemBusHelperConnection final : public HelperConnection {
public:
    void send(std::vector<std::string> arguments, std::chrono::milliseconds timeout, Completion completion) override
    {
        auto* request = new Request{
            std::move(arguments), std::chrono::steady_clock::now() + timeout, std::move(completion), nullptr, {}};
        g_bus_get(G_BUS_TYPE_SYSTEM, nullptr, &SystemBusHelperConnection::busReady, request);
    }

private:
    struct Request {
        std::vector<std::string> arguments;
        std::chrono::steady_clock::time_point deadline;
        Completion completion;
        GDBusConnection* bus;
        std::string owner;
    };

    static void finish(Request* request, Result result)
    {
        std::unique_ptr<Request> owned(request);
        if (owned->bus != nullptr) {
            g_object_unref(owned->bus);
        }
        owned->completion(std::move(result));
    }

    static void fail(Request* request, GError* error)
    {
        HelperConnectionError failure;
        failure.timedOut = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
        // The bus's and the helper's messages are English and technical: they
        // go to the log, and the user reads the client's Japanese sentence.
        // A machine without the helper is no fault: nothing is logged there
        // (the feature that asked says so when the user turns it on).
        if (!meansNoHelperInstalled(error)) {
            SystemLog::write(std::string("HelperConnection: request failed: ") +
                             (error->message != nullptr ? error->message : ""));
        }
        g_error_free(error);
        finish(request, std::unexpected(failure));
    }

    // No system bus to reach (a container, a minimal session), or a bus that
    // knows no service of the helper's name: nothing was ever installed to
    // answer. A helper that is installed but fails is another matter.
    static bool meansNoHelperInstalled(const GError* error)
    {
        return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
               (error->domain == G_IO_ERROR &&
                (error->code == G_IO_ERROR_NOT_FOUND || error->code == G_IO_ERROR_CONNECTION_REFUSED));
    }

    // What is left of the request's deadline, for the next round trip.
    static int remainingMilliseconds(const Request* request)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(request->deadline - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<std::int64_t>(left.count(), 1));
    }

    static void callBus(Request* request, const char* method, GVariant* parameters, const char* replyType,
                        GAsyncReadyCallback next)
    {
        g_dbus_connection_call(request->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               method, parameters, G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE,
                               remainingMilliseconds(request), nullptr, next, request);
    }

    static GVariant* replyOf(Request* request, GAsyncResult* result)
    {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(request->bus, result, &error);
        if (reply == nullptr) {
            fail(request, error);
        }
        return reply;
    }

    static void busReady(GObject*, GAsyncResult* result, gpointer data)
    {
        auto* request = static_cast<Request*>(data);
        GError* error = nullptr;
        request->bus = g_bus_get_finish(result, &error);
        if (request->bus == nullptr) {
            fail(request, error);
            return;
        }
        askForOwner(request, &SystemBusHelperConnection::firstOwnerFound);
    }

    static void askForOwner(Request* request, GAsyncReadyCallback next)
    {
        g_dbus_connection_call(request->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "GetNameOwner", g_variant_new("(s)", HelperBus::name), G_VARIANT_TYPE("(s)"),
                               G_DBUS_CALL_FLAGS_NONE, remainingMilliseconds(request), nullptr, next, request);
    }

    // Without an owner the bus is asked to start the helper, once.
    static void firstOwnerFound(GObject*, GAsyncResult* result, gpointer data)
    {
        auto* request = static_cast<Request*>(data);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(request->bus, result, &error);
        if (reply == nullptr && g_dbus_error_is_remote_error(error)) {
            g_autofree char* name = g_dbus_error_get_remote_error(error);
            if (g_strcmp0(name, "org.freedesktop.DBus.Error.NameHasNoOwner") == 0) {
                g_error_free(error);
                callBus(request, "StartServiceByName", g_variant_new("(su)", HelperBus::name, 0u), "(u)",
                        &SystemBusHelperConnection::started);
                return;
            }
        }
        if (reply == nullptr) {
            fail(request, error);
            return;
        }
        checkOwner(request, reply);
    }

    static void started(GObject*, GAsyncResult* result, gpointer data)
    {
        auto* request = static_cast<Request*>(data);
        if (GVariant* reply = replyOf(request, result)) {
            g_variant_unref(reply);
            askForOwner(request, &SystemBusHelperConnection::ownerFound);
        }
    }

    static void ownerFound(GObject*, GAsyncResult* result, gpointer data)
    {
        auto* request = static_cast<Request*>(data);
        if (GVariant* reply = replyOf(request, result)) {
            checkOwner(request, reply);
        }
    }

    static void checkOwner(Request* request, GVariant* reply)
    {
        const char* owner = nullptr;
        g_variant_get(reply, "(&s)", &owner);
        request->owner = owner;
        g_variant_unref(reply);
        callBus(request, "GetConnectionUnixUser", g_variant_new("(s)", request->owner.c_str()), "(u)",
                &SystemBusHelperConnection::ownerChecked);
    }

    static void ownerChecked(GObject*, GAsyncResult* result, gpointer data)
    {
        auto* request = static_cast<Request*>(data);
        GVariant* reply = replyOf(request, result);
        if (reply == nullptr) {
            return;
        }
        guint32 uid = 1;
        g_variant_get(reply, "(u)", &uid);
        g_variant_unref(reply);
        if (uid != 0) {
            finish(request, std::unexpected(HelperConnectionError{false, "補助ツールが root で動作していません。"}));
            return;
        }
        GVariantBuilder argv;
        g_variant_builder_init(&argv, G_VARIANT_TYPE("as"));
        for (const auto& argument : request->arguments) {
            g_variant_builder_add(&argv, "s", argument.c_str());
        }
        g_dbus_connection_call(request->bus, request->owner.c_str(), HelperBus::objectPath, HelperBus::interface,
                               HelperBus::method, g_variant_new("(as)", &argv), G_VARIANT_TYPE("(bs)"),
                               G_DBUS_CALL_FLAGS_NONE, remainingMilliseconds(request), nullptr,
                               &SystemBusHelperConnection::replied, request);
    }

    static void replied(GObject*, GAsyncResult* result, gpointer data)
    {
        auto* request = static_cast<Request*>(data);
        GVariant* reply = replyOf(request, result);
        if (reply == nullptr) {
            return;
        }
        gboolean success = FALSE;
        const char* text = nullptr;
        g_variant_get(reply, "(b&s)", &success, &text);
        HelperReply answer{.success = success != FALSE,
                           .text = (text && *text) ? std::optional<std::string>(text) : std::nullopt};
        g_variant_unref(reply);
        finish(request, answer);
    }
};

}  // namespace

HelperConnection& HelperConnection::system()
{
    static SystemBusHelperConnection connection;
    return connection;
}

}  // namespace Platform
