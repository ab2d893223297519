/*
 * Posts one desktop notification through the session bus's Notify method and blocks until the
 * notification server answers or `limit` runs out; it returns true only when the server replied
 * with an id.
 */
#include "Platform/DesktopNotification.h"

#include <gio/gio.h>

namespace Platform::DesktopNotification {

namespace {

constexpr const char* applicationName = "quorvelai";
constexpr const char* applicationId = "com.norbleck.quorvelai";

}  // namespace

bool postAndWait(const std::string& summary, const std::string& body, std::chrono::milliseconds limit)
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return false;
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
    // The desktop names the application by its menu entry.
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(applicationId));
    // Urgency byte 1 is the notification standard's normal level.
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
    const gchar* const noActions[] = {nullptr};
    // Expiry -1: the desktop's own default, which keeps it in its list.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "Notify",
        g_variant_new("(susss^as@a{sv}i)", applicationName, 0u, applicationId, summary.c_str(), body.c_str(), noActions,
                      g_variant_builder_end(&hints), -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, static_cast<int>(limit.count()), nullptr, &error);
    // The bus reference is dropped before the reply is checked, since neither path uses the bus
    // again.
    g_object_unref(bus);
    // No server, a refused call or no answer within `limit` milliseconds all end here.
    if (reply == nullptr) {
        g_clear_error(&error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

}  // namespace Platform::DesktopNotification
