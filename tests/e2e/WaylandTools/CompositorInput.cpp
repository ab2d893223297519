// The pointer of a Wayland desktop's own seat, for the session tests: a
// click lands where a user's would, in native and XWayland windows alike,
// with no X11 injection. GNOME through mutter's RemoteDesktop session on the
// session bus, KDE through KWin's fake-input protocol (the compositor runs
// with KWIN_WAYLAND_NO_PERMISSION_CHECKS=1).
//   compositor_input click X Y     a left click at (X, Y) of the screen
//   compositor_input drag X1 Y1 X2 Y2 [FILE]
//                                   a left-button drag (GNOME only); with
//                                   FILE the button is held until it exists
//   compositor_input key Escape     the key pressed and released
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include <gio/gio.h>
#include <unistd.h>
#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include "fake-input-client-protocol.h"

namespace {

using namespace std::chrono_literals;

int fail(const std::string& message)
{
    std::fprintf(stderr, "compositor_input: %s\n", message.c_str());
    return 1;
}

// The key's evdev code, as both compositors take it; 0 when unknown.
std::uint32_t keyCode(std::string_view name)
{
    if (name == "Escape") {
        return KEY_ESC;
    }
    return 0;
}

constexpr const char* usage = "usage: compositor_input click X Y | drag X1 Y1 X2 Y2 [FILE] | key Escape";

// --- GNOME ---------------------------------------------------------------

constexpr const char* mutterName = "org.gnome.Mutter.RemoteDesktop";

GVariant* callMutter(GDBusConnection* bus, const char* path, const char* interface, const char* method,
                     GVariant* arguments, std::string& error)
{
    GError* failure = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, mutterName, path, interface, method, arguments, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &failure);
    if (reply == nullptr) {
        error = std::string(method) + ": " + failure->message;
        g_error_free(failure);
    }
    return reply;
}

int mutterInput(int argc, char** argv)
{
    GError* failure = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure);
    if (bus == nullptr) {
        return fail(failure->message);
    }
    std::string error;
    GVariant* created = callMutter(bus, "/org/gnome/Mutter/RemoteDesktop", mutterName, "CreateSession", nullptr,
                                   error);
    if (created == nullptr) {
        return fail(error);
    }
    const gchar* session = nullptr;
    g_variant_get(created, "(&o)", &session);
    const std::string path = session;
    g_variant_unref(created);
    constexpr const char* sessionInterface = "org.gnome.Mutter.RemoteDesktop.Session";
    auto call = [&](const char* method, GVariant* arguments) {
        GVariant* reply = callMutter(bus, path.c_str(), sessionInterface, method, arguments, error);
        if (reply != nullptr) {
            g_variant_unref(reply);
        }
        return reply != nullptr;
    };
    if (!call("Start", nullptr)) {
        return fail(error);
    }
    // The virtual devices need a moment before the seat takes their events.
    std::this_thread::sleep_for(500ms);
    bool done = false;
    const std::string_view action = argv[1];
    if ((action == "click" && argc == 4) || (action == "drag" && (argc == 6 || argc == 7))) {
        // Without a screen cast stream mutter moves the pointer only
        // relatively: first into the top left corner, then to the point.
        const double x = std::strtod(argv[2], nullptr);
        const double y = std::strtod(argv[3], nullptr);
        done = call("NotifyPointerMotionRelative", g_variant_new("(dd)", -100000.0, -100000.0)) &&
               call("NotifyPointerMotionRelative", g_variant_new("(dd)", x, y));
        std::this_thread::sleep_for(300ms);
        done = done && call("NotifyPointerButton", g_variant_new("(ib)", BTN_LEFT, TRUE));
        if (action == "drag") {
            // In steps, as a hand moves: each one a motion the window sees.
            constexpr int steps = 10;
            const double dx = (std::strtod(argv[4], nullptr) - x) / steps;
            const double dy = (std::strtod(argv[5], nullptr) - y) / steps;
            for (int step = 0; done && step < steps; ++step) {
                done = call("NotifyPointerMotionRelative", g_variant_new("(dd)", dx, dy));
                std::this_thread::sleep_for(30ms);
            }
            std::this_thread::sleep_for(200ms);
            if (argc == 7) {
                for (int wait = 0; wait < 600 && ::access(argv[6], F_OK) != 0; ++wait) {
                    std::this_thread::sleep_for(100ms);
                }
            }
        }
        done = done && call("NotifyPointerButton", g_variant_new("(ib)", BTN_LEFT, FALSE));
    } else if (std::string_view(argv[1]) == "key" && argc == 3 && keyCode(argv[2]) != 0) {
        const std::uint32_t code = keyCode(argv[2]);
        done = call("NotifyKeyboardKeycode", g_variant_new("(ub)", code, TRUE)) &&
               call("NotifyKeyboardKeycode", g_variant_new("(ub)", code, FALSE));
    } else {
        error = usage;
    }
    std::this_thread::sleep_for(300ms);
    call("Stop", nullptr);
    g_object_unref(bus);
    return done ? 0 : fail(error);
}

// --- KDE -----------------------------------------------------------------

struct Globals {
    org_kde_kwin_fake_input* fakeInput = nullptr;
};

void announce(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version)
{
    auto* globals = static_cast<Globals*>(data);
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4) {
        globals->fakeInput = static_cast<org_kde_kwin_fake_input*>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
    }
}

void withdraw(void*, wl_registry*, uint32_t) {}

int kwinInput(int argc, char** argv)
{
    const bool click = std::string_view(argv[1]) == "click" && argc == 4;
    const bool key = std::string_view(argv[1]) == "key" && argc == 3 && keyCode(argv[2]) != 0;
    if (!click && !key) {
        return fail(usage);
    }
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
        return fail("no Wayland display");
    }
    Globals globals;
    static const wl_registry_listener listener{&announce, &withdraw};
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, &globals);
    wl_display_roundtrip(display);
    if (globals.fakeInput == nullptr) {
        return fail("the compositor offers no org_kde_kwin_fake_input");
    }
    org_kde_kwin_fake_input_authenticate(globals.fakeInput, "quorvelai tests", "the session tests' input");
    if (key) {
        org_kde_kwin_fake_input_keyboard_key(globals.fakeInput, keyCode(argv[2]), WL_KEYBOARD_KEY_STATE_PRESSED);
        org_kde_kwin_fake_input_keyboard_key(globals.fakeInput, keyCode(argv[2]), WL_KEYBOARD_KEY_STATE_RELEASED);
        wl_display_roundtrip(display);
        wl_display_disconnect(display);
        return 0;
    }
    org_kde_kwin_fake_input_pointer_motion_absolute(globals.fakeInput, wl_fixed_from_double(std::strtod(argv[2], nullptr)),
                                                    wl_fixed_from_double(std::strtod(argv[3], nullptr)));
    wl_display_roundtrip(display);
    std::this_thread::sleep_for(300ms);
    org_kde_kwin_fake_input_button(globals.fakeInput, BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
    org_kde_kwin_fake_input_button(globals.fakeInput, BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        return fail(usage);
    }
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    if (desktop != nullptr && std::string_view(desktop) == "GNOME") {
        return mutterInput(argc, argv);
    }
    return kwinInput(argc, argv);
}
