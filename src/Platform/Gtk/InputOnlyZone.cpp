#include "Platform/InputOnlyZone.h"

#include <gtk/gtk.h>

#include "Platform/ScreenCoordinates.h"

namespace Platform {

namespace {

constexpr guint heldButtonsMask = GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK;

}  // namespace

// The zone's GdkWindow has no widget of its own; its events are routed to a
// private invisible widget through the window's user data.
struct InputOnlyZone::Native {
    GtkWidget* receiver = gtk_invisible_new();
    GdkWindow* window = nullptr;

    static gboolean receive(GtkWidget*, GdkEvent* event, gpointer zone)
    {
        return static_cast<InputOnlyZone*>(zone)->handle(event);
    }
};

InputOnlyZone::InputOnlyZone(const Rect& frame) : native_(std::make_unique<Native>()), frame_(frame)
{
    gtk_widget_realize(native_->receiver);
    const auto x11 = ScreenCoordinates::toX11(frame);
    GdkWindowAttr attributes{};
    gint attributeMask = GDK_WA_X | GDK_WA_Y;
    attributes.wclass = GDK_INPUT_ONLY;
    // A compositing desktop gives the pointer only to windows it draws: under
    // XWayland an input-only window has no surface at all and is never
    // entered. There the zone is a drawn window of the RGBA visual, every
    // pixel fully transparent.
    GdkScreen* screen = gdk_screen_get_default();
    GdkVisual* rgba =
        screen != nullptr && gdk_screen_is_composited(screen) ? gdk_screen_get_rgba_visual(screen) : nullptr;
    if (rgba != nullptr) {
        attributes.wclass = GDK_INPUT_OUTPUT;
        attributes.visual = rgba;
        attributeMask |= GDK_WA_VISUAL;
    }
    attributes.window_type = GDK_WINDOW_TEMP;
    attributes.x = x11.x;
    attributes.y = x11.y;
    attributes.width = std::max(1, x11.width);
    attributes.height = std::max(1, x11.height);
    attributes.event_mask = GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_BUTTON_PRESS_MASK |
                            GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK;
    native_->window = gdk_window_new(nullptr, &attributes, attributeMask);
    if (rgba != nullptr) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        const GdkRGBA transparent{0, 0, 0, 0};
        gdk_window_set_background_rgba(native_->window, &transparent);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    // A temporary window is not override-redirect by itself on X11; without
    // it a window manager would manage, move and swallow the zone.
    gdk_window_set_override_redirect(native_->window, TRUE);
    gdk_window_set_user_data(native_->window, native_->receiver);
    g_signal_connect(native_->receiver, "event", G_CALLBACK(&Native::receive), this);
}

bool InputOnlyZone::handle(GdkEvent* event)
{
    if (event->any.window != native_->window) {
        return false;
    }
    switch (event->type) {
    case GDK_ENTER_NOTIFY:
        if (onEnter) {
            onEnter((event->crossing.state & heldButtonsMask) != 0);
        }
        return true;
    case GDK_LEAVE_NOTIFY:
        if (onLeave) {
            onLeave();
        }
        return true;
    case GDK_BUTTON_PRESS:
        // Wheel "buttons" are scrolling, not clicks.
        if (event->button.button <= 3 || event->button.button >= 8) {
            if (onButtonPress) {
                onButtonPress();
            }
        }
        return true;
    default: return false;
    }
}

InputOnlyZone::~InputOnlyZone()
{
    if (native_->window != nullptr) {
        gdk_window_set_user_data(native_->window, nullptr);
        gdk_window_destroy(native_->window);
    }
    g_signal_handlers_disconnect_by_data(native_->receiver, this);
    gtk_widget_destroy(native_->receiver);
}

void InputOnlyZone::setFrame(const Rect& frame)
{
    frame_ = frame;
    const auto x11 = ScreenCoordinates::toX11(frame);
    gdk_window_move_resize(native_->window, x11.x, x11.y, std::max(1, x11.width), std::max(1, x11.height));
}

void InputOnlyZone::show()
{
    gdk_window_show(native_->window);
    gdk_window_raise(native_->window);
    visible_ = true;
}

void InputOnlyZone::hide()
{
    gdk_window_hide(native_->window);
    visible_ = false;
}

}  // namespace Platform
