// Floods the helper on $DBUS_SYSTEM_BUS_ADDRESS with calls: keeps PENDING
// calls of RunPMSet waiting on one connection for SECONDS, sending a new one
// as each is answered, then prints how the calls were answered, one count a
// line ("answered N", "<error name> N"). Run by tests/Programs/PowerHelper's
// bus check as a user the helper does not serve.
#include <charconv>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>

#include <gio/gio.h>

namespace {

struct Flood {
    GDBusConnection* bus = nullptr;
    GMainLoop* loop = nullptr;
    gint64 endTime = 0;
    int pending = 0;
    std::map<std::string, int> outcomes;
};

void send(Flood& flood);

void answered(GObject* source, GAsyncResult* result, gpointer data)
{
    auto& flood = *static_cast<Flood*>(data);
    --flood.pending;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply != nullptr) {
        ++flood.outcomes["answered"];
        g_variant_unref(reply);
    } else {
        gchar* name = g_dbus_error_get_remote_error(error);
        ++flood.outcomes[name != nullptr ? name : "local error"];
        g_free(name);
        g_error_free(error);
    }
    if (g_get_monotonic_time() < flood.endTime) {
        send(flood);
    } else if (flood.pending == 0) {
        g_main_loop_quit(flood.loop);
    }
}

void send(Flood& flood)
{
    const char* arguments[] = {"-g", "everything", nullptr};
    ++flood.pending;
    g_dbus_connection_call(flood.bus, "com.norbleck.quorvelai.helper", "/com/norbleck/quorvelai/helper",
                           "com.norbleck.quorvelai.helper.PowerHelper", "RunPMSet", g_variant_new("(^as)", arguments),
                           G_VARIANT_TYPE("(bs)"), G_DBUS_CALL_FLAGS_NONE, 60'000, nullptr, &answered, &flood);
}

bool readCount(const char* text, int& count)
{
    const std::string_view view(text);
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), count);
    return error == std::errc() && end == view.data() + view.size() && count > 0;
}

}  // namespace

int main(int argc, char** argv)
{
    int seconds = 0;
    int pending = 0;
    if (argc != 3 || !readCount(argv[1], seconds) || !readCount(argv[2], pending)) {
        std::fprintf(stderr, "usage: %s SECONDS PENDING\n", argv[0]);
        return 2;
    }
    GError* error = nullptr;
    Flood flood;
    flood.bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (flood.bus == nullptr) {
        std::fprintf(stderr, "no system bus: %s\n", error->message);
        g_error_free(error);
        return 1;
    }
    flood.loop = g_main_loop_new(nullptr, FALSE);
    flood.endTime = g_get_monotonic_time() + gint64(seconds) * G_USEC_PER_SEC;
    for (int i = 0; i < pending; ++i) {
        send(flood);
    }
    g_main_loop_run(flood.loop);
    for (const auto& [outcome, count] : flood.outcomes) {
        std::printf("%s %d\n", outcome.c_str(), count);
    }
    g_main_loop_unref(flood.loop);
    g_object_unref(flood.bus);
    return 0;
}
