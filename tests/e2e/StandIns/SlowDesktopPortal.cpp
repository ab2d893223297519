// A desktop portal that is slow to start, as the real one is on a cold
// session (it starts its desktop backends before it takes its name): started
// by the session bus from an activation file a test writes, it waits, then
// takes org.freedesktop.portal.Desktop and offers the Inhibit interface's
// properties. What happens is appended to a log, one word a line:
//   started        the bus started it
//   owned          it took the portal's name (the bus answers the start now)
//   inhibit-read   someone read the Inhibit interface's properties
// It ends with its bus.
//
//   slow_desktop_portal <log file> <seconds before taking the name>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <gio/gio.h>

namespace {

std::string logFile;

void note(const char* word)
{
    std::ofstream(logFile, std::ios::app) << word << std::endl;
}

constexpr const char* introspection = R"xml(<node>
  <interface name="org.freedesktop.portal.Inhibit">
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

GVariant* readProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                       gpointer)
{
    note("inhibit-read");
    return g_strcmp0(name, "version") == 0 ? g_variant_new_uint32(3) : nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: slow_desktop_portal <log file> <seconds before taking the name>\n");
        return 2;
    }
    logFile = argv[1];
    note("started");
    std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(argv[2])));

    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_STARTER, nullptr, &error);
    if (bus == nullptr) {
        std::fprintf(stderr, "slow_desktop_portal: no bus: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    static const GDBusInterfaceVTable vtable{nullptr, &readProperty, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", node->interfaces[0], &vtable, nullptr,
                                      nullptr, nullptr);
    g_bus_own_name_on_connection(
        bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer) { note("owned"); }, nullptr, nullptr, nullptr);
    // The process exits when the bus goes (the connection's exit-on-close).
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}
