/*
 * Sends one request over the system D-Bus without blocking. send() allocates a Request that
 * travels as the callback data through busReady, which gets the bus and starts the method call
 * with an "as" argument array, and replied, which unpacks the "(bs)" answer. Each path, success or
 * failure, ends in finish(), which runs the completion once and deletes the Request. GError values
 * become HelperConnectionError, which marks timeouts and keeps the message without the remote
 * error name.
 */
#include "Platform/HelperConnection.h"

#include <memory>

#include <gio/gio.h>

namespace Platform {

namespace {

class SystemBusHelperConnection final : public HelperConnection {
public:
    void send(std::vector<std::string> arguments, std::chrono::milliseconds timeout, Completion completion) override
    {
        // The Request is owned by the callback chain until finish() deletes it. The timeout is
        // kept as whole milliseconds for the D-Bus call.
        auto* request = new Request{std::move(arguments), static_cast<int>(timeout.count()), std::move(completion)};
        g_bus_get(G_BUS_TYPE_SYSTEM, nullptr, &SystemBusHelperConnection::busReady, request);
    }

private:
    struct Request {
        std::vector<std::string> arguments;
        int timeoutMilliseconds;
        Completion completion;
    };

    static void finish(Request* request, Result result)
    {
        // Taken into a unique_ptr before the completion runs, so the Request is freed even if the
        // completion throws.
        std::unique_ptr<Request> owned(request);
        owned->completion(std::move(result));
    }

    static HelperConnectionError errorFrom(GError* error)
    {
        HelperConnectionError failure;
        // Only a GIO timeout sets timedOut; every other cause is reported through detail alone.
        failure.timedOut = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
        // The remote error name is noise for the user; the message stays.
        g_dbus_error_strip_remote_error(error);
        failure.detail = error->message ? error->message : "";
        // The GError is freed here, so callers must not touch it afterwards.
        g_error_free(error);
        return failure;
    }

    static void busReady(GObject*, GAsyncResult* result, gpointer data)
    {
        auto* request = static_cast<Request*>(data);
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_finish(result, &error);
        if (bus == nullptr) {
            finish(request, std::unexpected(errorFrom(error)));
            return;
        }
        GVariantBuilder argv;
        g_variant_builder_init(&argv, G_VARIANT_TYPE("as"));
        for (const auto& argument : request->arguments) {
            g_variant_builder_add(&argv, "s", argument.c_str());
        }
        // The same Request pointer is passed on to replied. The timeout applies to this call only,
        // not to getting the bus.
        g_dbus_connection_call(bus, HelperBus::name, HelperBus::objectPath, HelperBus::interface, HelperBus::method,
                               g_variant_new("(as)", &argv), G_VARIANT_TYPE("(bs)"), G_DBUS_CALL_FLAGS_NONE,
                               request->timeoutMilliseconds, nullptr, &SystemBusHelperConnection::replied, request);
        g_object_unref(bus);
    }

    static void replied(GObject* source, GAsyncResult* result, gpointer data)
    {
        auto* request = static_cast<Request*>(data);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply == nullptr) {
            finish(request, std::unexpected(errorFrom(error)));
            return;
        }
        gboolean success = FALSE;
        const char* text = nullptr;
        // "&s" points into the reply, so the text is copied into a std::string before the reply is
        // unreferenced. An empty string becomes no text.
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
    // One connection for the whole process, created on first use.
    static SystemBusHelperConnection connection;
    return connection;
}

}  // namespace Platform

