#include "CompositorInput.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include <gio/gio.h>
#include <wayland-client.h>

#include "fake-input-client-protocol.h"

namespace TestSupport {

namespace {

std::string variable(const Environment& environment, const std::string& name)
{
    for (const auto& [key, value] : environment) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

}  // namespace

class CompositorInput::Backend {
public:
    virtual ~Backend() = default;
    virtual void moveTo(int x, int y) = 0;
    virtual void button(bool pressed) = 0;
    virtual void key(std::uint32_t code, bool pressed) = 0;
};

namespace {

using namespace std::chrono_literals;

// mutter's RemoteDesktop session on the session's bus. Its virtual pointer
// moves by relative motion without acceleration (absolute motion needs a
// screen cast stream, and so PipeWire) and stops at the screen's edges: a
// first move far into a corner puts it there, and from there each move goes
// by the difference to the point, exactly.
//
// That corner is the bottom left, reached from at least 50 pixels right of
// and below where the pointer was. The top left is GNOME's hot corner: its
// pointer barriers (along the top and left edges, as long as the top bar is
// high) stop a push up or left across them and count it as pressure, and a
// push that far toggles the overview, which covers every window (no window
// gets the pointer again). A push up and left from the screen's centre
// passes beside them, but one from a pointer left near that corner, or on
// the screen's diagonal, does not.
//
// GNOME starts in its overview, and the session's input is for its windows:
// the overview is closed through the shell's own OverviewActive property,
// as Escape would, and waited for until fully hidden.
class MutterRemoteDesktop final : public CompositorInput::Backend {
public:
    explicit MutterRemoteDesktop(const std::string& busAddress)
    {
        GError* error = nullptr;
        bus_ =
            g_dbus_connection_new_for_address_sync(busAddress.c_str(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, &error);
        check(error, "connect to the session bus");
        GVariant* reply =
            call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr, "(o)");
        const gchar* path = nullptr;
        g_variant_get(reply, "(&o)", &path);
        session_ = path;
        g_variant_unref(reply);
        g_variant_unref(call(session_, sessionInterface, "Start", nullptr, nullptr));
        // mutter makes each virtual device at its first event: a pointer
        // that does not move and a Shift that is let go give the seat both,
        // before anything waits for them.
        relative(0, 0);
        key(KEY_LEFTSHIFT, true);
        key(KEY_LEFTSHIFT, false);
        // The seat takes the new devices' events only a moment later.
        std::this_thread::sleep_for(500ms);
        leaveOverview();
    }

    ~MutterRemoteDesktop() override
    {
        if (bus_ != nullptr) {
            GVariant* reply =
                g_dbus_connection_call_sync(bus_, service, session_.c_str(), sessionInterface, "Stop", nullptr, nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (reply != nullptr) {
                g_variant_unref(reply);
            }
            g_object_unref(bus_);
        }
    }

    void moveTo(int x, int y) override
    {
        if (!position_) {
            relative(50, 50);
            relative(-100000, 100000);
            position_ = {0, WaylandSession::screenHeight - 1};
        }
        relative(x - position_->first, y - position_->second);
        position_ = {x, y};
    }

    void button(bool pressed) override
    {
        g_variant_unref(call(session_, sessionInterface, "NotifyPointerButton",
                             g_variant_new("(ib)", BTN_LEFT, pressed ? TRUE : FALSE), nullptr));
    }

    void key(std::uint32_t code, bool pressed) override
    {
        g_variant_unref(call(session_, sessionInterface, "NotifyKeyboardKeycode",
                             g_variant_new("(ub)", code, pressed ? TRUE : FALSE), nullptr));
    }

private:
    static constexpr const char* service = "org.gnome.Mutter.RemoteDesktop";
    static constexpr const char* sessionInterface = "org.gnome.Mutter.RemoteDesktop.Session";
    static constexpr const char* shell = "org.gnome.Shell";

    // The shell answers OverviewActive false once the overview's closing has
    // ended; a loaded machine can take seconds for it, and a close asked
    // while its opening still runs is asked again.
    void leaveOverview()
    {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        auto nextAsk = std::chrono::steady_clock::now();
        while (overviewActive()) {
            const auto now = std::chrono::steady_clock::now();
            if (now > deadline) {
                throw std::runtime_error("GNOME's overview never closed");
            }
            if (now >= nextAsk) {
                g_variant_unref(callOn(shell, "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Set",
                                       g_variant_new("(ssv)", shell, "OverviewActive", g_variant_new_boolean(FALSE)),
                                       nullptr));
                nextAsk = now + 5s;
            }
            std::this_thread::sleep_for(100ms);
        }
    }

    bool overviewActive()
    {
        GVariant* reply = callOn(shell, "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get",
                                 g_variant_new("(ss)", shell, "OverviewActive"), "(v)");
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        const bool active = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
        g_variant_unref(value);
        g_variant_unref(reply);
        return active;
    }

    void relative(double dx, double dy)
    {
        g_variant_unref(
            call(session_, sessionInterface, "NotifyPointerMotionRelative", g_variant_new("(dd)", dx, dy), nullptr));
    }

    GVariant* call(const std::string& path, const char* interface, const char* method, GVariant* parameters,
                   const char* replyType)
    {
        return callOn(service, path, interface, method, parameters, replyType);
    }

    GVariant* callOn(const char* destination, const std::string& path, const char* interface, const char* method,
                     GVariant* parameters, const char* replyType)
    {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus_, destination, path.c_str(), interface, method, parameters,
                                                      replyType != nullptr ? G_VARIANT_TYPE(replyType) : nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        check(error, std::string(interface) + "." + method);
        return reply;
    }

    static void check(GError* error, const std::string& what)
    {
        if (error != nullptr) {
            const std::string message = what + ": " + error->message;
            g_error_free(error);
            throw std::runtime_error(message);
        }
    }

    GDBusConnection* bus_ = nullptr;
    std::string session_;
    // Where the pointer was put last; nothing before the first move.
    std::optional<std::pair<int, int>> position_;
};

// KWin's org_kde_kwin_fake_input, which KWin grants to any client when
// started with KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 (as WaylandSession does).
// The pointer needs version 3 of the protocol, keys version 4.
class KWinFakeInput final : public CompositorInput::Backend {
public:
    explicit KWinFakeInput(const std::string& socket)
    {
        display_ = wl_display_connect(socket.c_str());
        if (display_ == nullptr) {
            throw std::runtime_error("cannot connect to " + socket);
        }
        registry_ = wl_display_get_registry(display_);
        static constexpr wl_registry_listener listener{
            [](void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
                auto* self = static_cast<KWinFakeInput*>(data);
                if (std::string(interface) == org_kde_kwin_fake_input_interface.name && version >= 3) {
                    self->version_ = std::min<std::uint32_t>(version, 4);
                    self->input_ = static_cast<org_kde_kwin_fake_input*>(
                        wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, self->version_));
                }
            },
            [](void*, wl_registry*, std::uint32_t) {}};
        wl_registry_add_listener(registry_, &listener, this);
        wl_display_roundtrip(display_);
        if (input_ == nullptr) {
            throw std::runtime_error("KWin offers no org_kde_kwin_fake_input of version 3");
        }
        org_kde_kwin_fake_input_authenticate(input_, "quorvelai tests", "moves the pointer as a user would");
        roundtrip();
    }

    ~KWinFakeInput() override
    {
        if (input_ != nullptr) {
            org_kde_kwin_fake_input_destroy(input_);
        }
        wl_registry_destroy(registry_);
        wl_display_disconnect(display_);
    }

    void moveTo(int x, int y) override
    {
        org_kde_kwin_fake_input_pointer_motion_absolute(input_, wl_fixed_from_int(x), wl_fixed_from_int(y));
        roundtrip();
    }

    void button(bool pressed) override
    {
        org_kde_kwin_fake_input_button(input_, BTN_LEFT,
                                       pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
        roundtrip();
    }

    void key(std::uint32_t code, bool pressed) override
    {
        if (version_ < 4) {
            throw std::runtime_error("KWin's org_kde_kwin_fake_input is older than version 4 and sends no keys");
        }
        org_kde_kwin_fake_input_keyboard_key(input_, code,
                                             pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
        roundtrip();
    }

private:
    void roundtrip()
    {
        if (wl_display_roundtrip(display_) < 0) {
            throw std::runtime_error("KWin closed the fake-input connection");
        }
    }

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    org_kde_kwin_fake_input* input_ = nullptr;
    std::uint32_t version_ = 0;
};

}  // namespace

CompositorInput::CompositorInput(const WaylandSession& session)
{
    const auto environment = session.environment();
    if (variable(environment, "XDG_CURRENT_DESKTOP") == "GNOME") {
        backend_ = std::make_unique<MutterRemoteDesktop>(session.sessionBusAddress());
    } else {
        backend_ = std::make_unique<KWinFakeInput>(variable(environment, "XDG_RUNTIME_DIR") + "/" +
                                                   variable(environment, "WAYLAND_DISPLAY"));
    }
}

CompositorInput::~CompositorInput() = default;

void CompositorInput::moveTo(int x, int y)
{
    backend_->moveTo(x, y);
    position_ = {x, y};
}

void CompositorInput::glideTo(int x, int y)
{
    constexpr int steps = 10;
    const auto [fromX, fromY] = position_;
    for (int step = 1; step <= steps; ++step) {
        moveTo(fromX + (x - fromX) * step / steps, fromY + (y - fromY) * step / steps);
        std::this_thread::sleep_for(30ms);
    }
}

void CompositorInput::press()
{
    // The compositor moves the pointer's focus to the surface under it on
    // its next frame; a press before then goes to the one it left.
    std::this_thread::sleep_for(300ms);
    backend_->button(true);
}

void CompositorInput::release()
{
    backend_->button(false);
}

void CompositorInput::click()
{
    press();
    release();
}

void CompositorInput::doubleClick()
{
    click();
    // The pointer has not moved: the second click goes at once, well within
    // the desktop's double-click time.
    backend_->button(true);
    backend_->button(false);
}

void CompositorInput::tapKey(std::uint32_t code)
{
    backend_->key(code, true);
    backend_->key(code, false);
}

}  // namespace TestSupport
