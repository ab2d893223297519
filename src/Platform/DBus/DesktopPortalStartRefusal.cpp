#include <atomic>
#include <cstring>

#include <giomm/application.h>
#include <giomm/dbusconnection.h>

#include <gio/gio.h>

#include "Platform/AppActivation.h"

namespace Platform {

namespace {

constexpr const char* busName = "org.freedesktop.DBus";
constexpr const char* portalName = "org.freedesktop.portal.Desktop";

// Set while GTK's start-up runs; read by the filter on the bus's worker thread.
std::atomic<bool> refusingPortalStart{false};

bool isStartOfPortal(GDBusMessage* message)
{
    if (g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
        g_strcmp0(g_dbus_message_get_destination(message), busName) != 0 ||
        g_strcmp0(g_dbus_message_get_interface(message), busName) != 0 ||
        g_strcmp0(g_dbus_message_get_member(message), "StartServiceByName") != 0) {
        return false;
    }
    GVariant* body = g_dbus_message_get_body(message);
    if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(su)"))) {
        return false;
    }
    const gchar* name = nullptr;
    g_variant_get_child(body, 0, "&s", &name);
    return std::strcmp(name, portalName) == 0;
}

// An outgoing request to start the portal goes to the portal's own name
// instead, marked not to start anything: the bus answers at once that the
// name has no owner (or, should the portal have come up meanwhile, the
// portal answers that it has no such method). Either way the caller's
// proxy fails quickly and the portal is not started on its behalf.
GDBusMessage* refusePortalStart(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer)
{
    if (incoming || !refusingPortalStart.load() || !isStartOfPortal(message)) {
        return message;
    }
    GDBusMessage* refused = g_dbus_message_copy(message, nullptr);
    if (refused == nullptr) {
        return message;
    }
    g_object_unref(message);
    g_dbus_message_set_destination(refused, portalName);
    g_dbus_message_set_flags(refused, static_cast<GDBusMessageFlags>(g_dbus_message_get_flags(refused) |
                                                                     G_DBUS_MESSAGE_FLAGS_NO_AUTO_START));
    return refused;
}

// Whether the portal's name has an owner: the bus itself answers, at once.
bool portalRuns(GDBusConnection* bus)
{
    GVariant* reply = g_dbus_connection_call_sync(bus, busName, "/org/freedesktop/DBus", busName, "NameHasOwner",
                                                  g_variant_new("(s)", portalName), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply == nullptr) {
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

}  // namespace

void AppActivation::startUpWithoutWaitingForDesktopPortal(Gio::Application& application,
                                                          const std::function<void()>& gtkStartup)
{
    const auto connection = application.get_dbus_connection();
    // GLib's proxies ask the bus to start their service even when it runs
    // already (the bus then answers at once): the start is refused only
    // while the portal has no owner, so a running portal is found as before.
    if (!connection || portalRuns(connection->gobj())) {
        gtkStartup();
        return;
    }
    // Only for as long as GTK's start-up runs: later starts of the portal
    // (our own calls, made without waiting) go through.
    struct Refusal {
        GDBusConnection* bus;
        guint filter = g_dbus_connection_add_filter(bus, &refusePortalStart, nullptr, nullptr);
        explicit Refusal(GDBusConnection* connection) : bus(connection) { refusingPortalStart.store(true); }
        ~Refusal()
        {
            refusingPortalStart.store(false);
            g_dbus_connection_remove_filter(bus, filter);
        }
        Refusal(const Refusal&) = delete;
        Refusal& operator=(const Refusal&) = delete;
    } refusal(connection->gobj());
    gtkStartup();
}

}  // namespace Platform
