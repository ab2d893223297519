#include "Platform/Screens.h"

#include <string>
#include <utility>

#include <glibmm/main.h>

#include "Platform/ScreenCoordinates.h"

// GDK and X11 after glibmm: Xlib's macros break glibmm.
#include <X11/extensions/XInput2.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

namespace Platform {

namespace {

// The monitors of a display, the primary one first. GDK's X11 backend always
// names a primary monitor when there is any, but fall back to the first one
// all the same (a backend may leave it unset).
std::vector<GdkMonitor*> monitorsPrimaryFirst(GdkDisplay* display)
{
    std::vector<GdkMonitor*> monitors;
    const int count = gdk_display_get_n_monitors(display);
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    if (primary == nullptr && count > 0) {
        primary = gdk_display_get_monitor(display, 0);
    }
    if (primary != nullptr) {
        monitors.push_back(primary);
    }
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        if (monitor != nullptr && monitor != primary) {
            monitors.push_back(monitor);
        }
    }
    return monitors;
}

PixelRect x11Rect(const GdkRectangle& rectangle)
{
    return {.x = rectangle.x, .y = rectangle.y, .width = rectangle.width, .height = rectangle.height};
}

// The bottom edge of the display's primary monitor in root coordinates: the
// line y = 0 of the product's coordinates.
int primaryBottom(GdkDisplay* display)
{
    if (display == gdk_display_get_default()) {
        return ScreenCoordinates::primaryBottomInRoot();
    }
    const auto monitors = monitorsPrimaryFirst(display);
    if (monitors.empty()) {
        return 0;
    }
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitors.front(), &geometry);
    return geometry.y + geometry.height;
}

// On X11 a monitor's model is its RandR output name ("DP-1", "screen"),
// which stays with the monitor while others come and go. Two monitors
// without a distinct name are told apart by their position in the list.
std::string identifierOf(GdkMonitor* monitor, size_t index, const std::vector<GdkMonitor*>& monitors)
{
    const char* model = gdk_monitor_get_model(monitor);
    std::string name = model != nullptr && *model != '\0' ? model : "monitor";
    for (GdkMonitor* other : monitors) {
        const char* otherModel = gdk_monitor_get_model(other);
        const std::string otherName = otherModel != nullptr && *otherModel != '\0' ? otherModel : "monitor";
        if (other != monitor && otherName == name) {
            return name + "#" + std::to_string(index);
        }
    }
    return name;
}

GdkWindow* rootWindowOf(GdkDisplay* display)
{
    return gdk_screen_get_root_window(gdk_display_get_default_screen(display));
}

class GdkScreens final : public Screens, public sigc::trackable {
public:
    explicit GdkScreens(GdkDisplay* display)
        : display_(GDK_DISPLAY(g_object_ref(display))), root_(rootWindowOf(display))
    {
        GdkScreen* screen = gdk_display_get_default_screen(display_);
        displayHandlers_ = {
            g_signal_connect_swapped(display_, "monitor-added", G_CALLBACK(&GdkScreens::onGdkChange), this),
            g_signal_connect_swapped(display_, "monitor-removed", G_CALLBACK(&GdkScreens::onGdkChange), this),
        };
        screenHandlers_ = {
            g_signal_connect_swapped(screen, "monitors-changed", G_CALLBACK(&GdkScreens::onGdkChange), this),
            g_signal_connect_swapped(screen, "size-changed", G_CALLBACK(&GdkScreens::onGdkChange), this),
        };
        // The work area is a property of the root window: select its changes
        // on top of what GDK already selects there.
        gdk_window_set_events(root_,
                              static_cast<GdkEventMask>(gdk_window_get_events(root_) | GDK_PROPERTY_CHANGE_MASK));
        gdk_window_add_filter(root_, &GdkScreens::filterRootEvent, this);
        workAreaAtom_ = gdk_x11_get_xatom_by_name_for_display(display_, "_NET_WORKAREA");
    }

    ~GdkScreens() override
    {
        gdk_window_remove_filter(root_, &GdkScreens::filterRootEvent, this);
        GdkScreen* screen = gdk_display_get_default_screen(display_);
        for (const gulong handler : displayHandlers_) {
            g_signal_handler_disconnect(display_, handler);
        }
        for (const gulong handler : screenHandlers_) {
            g_signal_handler_disconnect(screen, handler);
        }
        pendingChange_.disconnect();
        g_object_unref(display_);
    }

    std::vector<Screen> all() const override
    {
        const auto monitors = monitorsPrimaryFirst(display_);
        const int bottom = primaryBottom(display_);
        std::vector<Screen> screens;
        screens.reserve(monitors.size());
        for (size_t i = 0; i < monitors.size(); ++i) {
            GdkRectangle geometry;
            GdkRectangle workArea;
            gdk_monitor_get_geometry(monitors[i], &geometry);
            gdk_monitor_get_workarea(monitors[i], &workArea);
            screens.push_back(Screen{
                .identifier = identifierOf(monitors[i], i, monitors),
                .frame = ScreenCoordinates::fromX11(x11Rect(geometry), bottom),
                .visibleFrame = ScreenCoordinates::fromX11(x11Rect(workArea), bottom),
            });
        }
        return screens;
    }

    sigc::signal<void()>& signalChanged() override { return changed_; }

private:
    static void onGdkChange(GdkScreens* self) { self->scheduleChanged(); }

    static GdkFilterReturn filterRootEvent(GdkXEvent* xevent, GdkEvent*, gpointer data)
    {
        auto* self = static_cast<GdkScreens*>(data);
        const auto* event = static_cast<const XEvent*>(xevent);
        if (event->type == PropertyNotify && event->xproperty.atom == self->workAreaAtom_) {
            self->scheduleChanged();
        }
        return GDK_FILTER_CONTINUE;
    }

    // One change of the layout arrives as several GDK signals (an added
    // monitor, the new screen size, the monitor list); listeners hear of it
    // once, after GDK has taken all of it in.
    void scheduleChanged()
    {
        if (pendingChange_.connected()) {
            return;
        }
        pendingChange_ = Glib::signal_idle().connect(
            [this] {
                changed_.emit();
                return false;
            },
            Glib::PRIORITY_DEFAULT_IDLE);
    }

    GdkDisplay* display_;
    GdkWindow* root_;
    Atom workAreaAtom_ = None;
    std::vector<gulong> displayHandlers_;
    std::vector<gulong> screenHandlers_;
    sigc::connection pendingChange_;
    sigc::signal<void()> changed_;
};

class GdkPointer final : public Pointer {
public:
    explicit GdkPointer(GdkDisplay* display) : display_(GDK_DISPLAY(g_object_ref(display))) {}
    ~GdkPointer() override { g_object_unref(display_); }

    Point location() const override
    {
        GdkDevice* device = pointerDevice();
        if (device == nullptr) {
            return {};
        }
        double x = 0;
        double y = 0;
        gdk_device_get_position_double(device, nullptr, &x, &y);
        return ScreenCoordinates::pointFromX11(x, y, primaryBottom(display_));
    }

    bool isOverDisplayWindow() const override
    {
        Display* xdisplay = GDK_DISPLAY_XDISPLAY(display_);
        ::Window root = 0;
        ::Window child = 0;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned int mask = 0;
        return XQueryPointer(xdisplay, DefaultRootWindow(xdisplay), &root, &child, &rootX, &rootY, &x, &y, &mask) &&
               child != None;
    }

    bool isAnyButtonPressed() const override
    {
        GdkDevice* device = pointerDevice();
        if (device == nullptr) {
            return false;
        }
        if (GDK_IS_X11_DEVICE_XI2(device)) {
            if (const auto pressed = anyButtonPressedXI2(device)) {
                return *pressed;
            }
        }
        // Core devices (GDK_CORE_DEVICES=1) report buttons 1 to 5 only.
        GdkModifierType state{};
        gdk_device_get_state(device, rootWindowOf(display_), nullptr, &state);
        return (state & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK)) != 0;
    }

private:
    GdkDevice* pointerDevice() const
    {
        GdkSeat* seat = gdk_display_get_default_seat(display_);
        return seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    }

    // GDK's modifier state stops at button 5, so the side buttons (8 and up)
    // are read from the master pointer's XInput 2 button mask. Buttons 4 to 7
    // are the wheel's: each notch is a press and a release, never held.
    std::optional<bool> anyButtonPressedXI2(GdkDevice* device) const
    {
        Display* xdisplay = gdk_x11_display_get_xdisplay(display_);
        const Window root = gdk_x11_window_get_xid(rootWindowOf(display_));
        Window rootReturn = None;
        Window child = None;
        double rootX = 0, rootY = 0, windowX = 0, windowY = 0;
        XIButtonState buttons{};
        XIModifierState modifiers{};
        XIGroupState group{};
        // The answer is false when the pointer is on another X screen; the
        // buttons are filled in all the same.
        gdk_x11_display_error_trap_push(display_);
        XIQueryPointer(xdisplay, gdk_x11_device_get_id(device), root, &rootReturn, &child, &rootX, &rootY, &windowX,
                       &windowY, &buttons, &modifiers, &group);
        if (gdk_x11_display_error_trap_pop(display_) != 0) {
            return std::nullopt;
        }
        bool pressed = false;
        for (int button = 1; button < buttons.mask_len * 8 && !pressed; ++button) {
            const bool wheel = button >= 4 && button <= 7;
            pressed = !wheel && XIMaskIsSet(buttons.mask, button);
        }
        XFree(buttons.mask);
        return pressed;
    }

    GdkDisplay* display_;
};

}  // namespace

std::optional<Screen> Screens::main() const
{
    auto screens = all();
    if (screens.empty()) {
        return std::nullopt;
    }
    return std::move(screens.front());
}

std::optional<Screen> Screens::containing(Point point) const
{
    for (auto& screen : all()) {
        if (screen.frame.contains(point)) {
            return std::move(screen);
        }
    }
    return std::nullopt;
}

Screens& Screens::system()
{
    static const auto instance = forDisplay(gdk_display_get_default());
    return *instance;
}

std::unique_ptr<Screens> Screens::forDisplay(GdkDisplay* display)
{
    return std::make_unique<GdkScreens>(display);
}

Pointer& Pointer::system()
{
    static const auto instance = forDisplay(gdk_display_get_default());
    return *instance;
}

std::unique_ptr<Pointer> Pointer::forDisplay(GdkDisplay* display)
{
    return std::make_unique<GdkPointer>(display);
}

}  // namespace Platform
