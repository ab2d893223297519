#include "Platform/AppActivation.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

// gtkmm and glibmm before any X11 header: Xlib's macros break glibmm.
#include <giomm/application.h>
#include <giomm/dbusconnection.h>
#include <glibmm/main.h>
#include <gtkmm/window.h>

#include "Platform/X11/X11Properties.h"
#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace Platform {

namespace {

void presentNow(Gtk::Window& window)
{
    auto gdkWindow = window.get_window();
    if (gdkWindow && GDK_IS_X11_WINDOW(gdkWindow->gobj())) {
        window.present(gdk_x11_get_server_time(gdkWindow->gobj()));
        return;
    }
    window.present();
}

}  // namespace

void AppActivation::presentWindow(Gtk::Window& window)
{
    presentNow(window);
    // A window just shown is still withdrawn until the window manager maps
    // it, and a manager ignores an activation request for a window it does
    // not manage yet: on a busy desktop the new window would open behind the
    // one that has the focus. The request is made again once it is mapped.
    auto gdkWindow = window.get_window();
    if (!gdkWindow || (gdk_window_get_state(gdkWindow->gobj()) & GDK_WINDOW_STATE_WITHDRAWN) == 0) {
        return;
    }
    auto once = std::make_shared<sigc::connection>();
    *once = window.signal_map_event().connect(
        [&window, once](GdkEventAny*) {
            presentNow(window);
            // Disconnecting destroys this handler and what it holds: the
            // connection is kept alive here until the call returns.
            const auto connection = once;
            connection->disconnect();
            return false;
        },
        false);
}

namespace {

// Whether another process owns the application's name on the session bus.
// Without a session bus nothing can run elsewhere.
bool applicationRunsOnSessionBus()
{
    try {
        const auto bus = Gio::DBus::Connection::get_sync(Gio::DBus::BUS_TYPE_SESSION);
        const auto reply = bus->call_sync("/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                                          Glib::VariantContainerBase::create_tuple(
                                              Glib::Variant<Glib::ustring>::create(AppActivation::applicationId)),
                                          "org.freedesktop.DBus");
        Glib::Variant<bool> owned;
        reply.get_child(owned, 0);
        return owned.get();
    } catch (const Glib::Error&) {
        return false;
    }
}

}  // namespace

void AppActivation::treatServiceStartAsSecondLaunchWhenRunning(Gio::Application& application)
{
    const auto flags = application.get_flags();
    if ((flags & Gio::APPLICATION_IS_SERVICE) && applicationRunsOnSessionBus()) {
        application.set_flags(flags & ~Gio::APPLICATION_IS_SERVICE);
    }
}

void AppActivation::afterPendingWindowEvents(std::function<void()> then)
{
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
        then();
        return;
    }
    // The reply to a round trip comes after every event the server sent
    // before it: those are all in GDK's queue now, and its event source,
    // at a higher priority than an idle, hands them out first.
    gdk_display_sync(display);
    Glib::signal_idle().connect_once(std::move(then), Glib::PRIORITY_DEFAULT_IDLE);
}

namespace {

// How long focus changes settle before the application's state is decided.
constexpr unsigned settleMilliseconds = 50;
// Rounds of "events still pending" a settle waits through before deciding.
constexpr int settleRetries = 20;

class X11ActivationMonitor final : public ActivationMonitor, public sigc::trackable {
public:
    explicit X11ActivationMonitor(GdkDisplay* display)
        : display_(GDK_DISPLAY(g_object_ref(display))),
          root_(gdk_screen_get_root_window(gdk_display_get_default_screen(display))),
          windowClass_(g_type_class_ref(GTK_TYPE_WINDOW)),
          activeWindowAtom_(atom("_NET_ACTIVE_WINDOW")),
          supportingCheckAtom_(atom("_NET_SUPPORTING_WM_CHECK")),
          supportedAtom_(atom("_NET_SUPPORTED")),
          currentDesktopAtom_(atom("_NET_CURRENT_DESKTOP"))
    {
        gdk_window_set_events(root_,
                              static_cast<GdkEventMask>(gdk_window_get_events(root_) | GDK_PROPERTY_CHANGE_MASK));
        gdk_window_add_filter(root_, &X11ActivationMonitor::filterRootEvent, this);
        for (const char* name : {"focus-in-event", "focus-out-event", "unmap"}) {
            const guint signal = g_signal_lookup(name, GTK_TYPE_WIDGET);
            hooks_.push_back({signal, g_signal_add_emission_hook(
                                          signal, 0, &X11ActivationMonitor::onWindowFocusEmission, this, nullptr)});
        }

        usesWindowManager_ = windowManagerMaintainsActiveWindow();
        active_ = usesWindowManager_ ? activeWindowIsOurs() : anyOfOurWindowsFocused();
        desktop_ = currentDesktop();
    }

    ~X11ActivationMonitor() override
    {
        settle_.disconnect();
        for (const auto& [signal, hook] : hooks_) {
            g_signal_remove_emission_hook(signal, hook);
        }
        gdk_window_remove_filter(root_, &X11ActivationMonitor::filterRootEvent, this);
        g_type_class_unref(windowClass_);
        g_object_unref(display_);
    }

    bool isApplicationActive() const override { return active_; }
    sigc::signal<void()>& signalApplicationDidResignActive() override { return resignActive_; }
    sigc::signal<void()>& signalActiveDesktopDidChange() override { return desktopChanged_; }

private:
    struct Hook {
        guint signal;
        gulong id;
    };

    Atom atom(const char* name) const { return gdk_x11_get_xatom_by_name_for_display(display_, name); }
    Display* xdisplay() const { return gdk_x11_display_get_xdisplay(display_); }
    Window rootXid() const { return gdk_x11_window_get_xid(root_); }

    std::vector<unsigned long> property32(Window window, Atom property, Atom type) const
    {
        return X11Properties::read32(display_, window, property, type);
    }

    bool windowManagerMaintainsActiveWindow() const
    {
        return X11Properties::windowManagerMaintainsActiveWindow(display_);
    }

    // Under a reparenting window manager the property still names the client
    // window, which is one of our toplevel GDK windows.
    bool activeWindowIsOurs() const
    {
        const auto active = property32(rootXid(), activeWindowAtom_, XA_WINDOW);
        if (active.empty() || active.front() == None) {
            return false;
        }
        GList* toplevels = gdk_screen_get_toplevel_windows(gdk_display_get_default_screen(display_));
        bool ours = false;
        for (GList* item = toplevels; item != nullptr && !ours; item = item->next) {
            ours = gdk_x11_window_get_xid(GDK_WINDOW(item->data)) == active.front();
        }
        g_list_free(toplevels);
        return ours;
    }

    bool anyOfOurWindowsFocused() const
    {
        GList* windows = gtk_window_list_toplevels();
        bool focused = false;
        for (GList* item = windows; item != nullptr && !focused; item = item->next) {
            auto* window = GTK_WINDOW(item->data);
            focused = gtk_widget_get_display(GTK_WIDGET(window)) == display_ &&
                      gtk_widget_get_mapped(GTK_WIDGET(window)) && gtk_window_is_active(window);
        }
        g_list_free(windows);
        return focused;
    }

    std::optional<unsigned long> currentDesktop() const
    {
        const auto value = property32(rootXid(), currentDesktopAtom_, XA_CARDINAL);
        if (value.empty()) {
            return std::nullopt;
        }
        return value.front();
    }

    void setActive(bool active)
    {
        const bool resigned = active_ && !active;
        active_ = active;
        if (resigned) {
            resignActive_.emit();
        }
    }

    static GdkFilterReturn filterRootEvent(GdkXEvent* xevent, GdkEvent*, gpointer data)
    {
        const auto* event = static_cast<const XEvent*>(xevent);
        if (event->type == PropertyNotify) {
            static_cast<X11ActivationMonitor*>(data)->onRootPropertyChanged(event->xproperty.atom);
        }
        return GDK_FILTER_CONTINUE;
    }

    void onRootPropertyChanged(Atom property)
    {
        if (property == activeWindowAtom_) {
            if (usesWindowManager_) {
                setActive(activeWindowIsOurs());
            }
        } else if (property == supportingCheckAtom_ || property == supportedAtom_) {
            followWindowManager();
        } else if (property == currentDesktopAtom_) {
            onCurrentDesktopChanged();
        }
    }

    // A window manager started, left or was replaced.
    void followWindowManager()
    {
        usesWindowManager_ = windowManagerMaintainsActiveWindow();
        if (usesWindowManager_) {
            settle_.disconnect();
            setActive(activeWindowIsOurs());
        } else {
            scheduleSettle();
        }
    }

    // A window manager that leaves may delete the property: the desktop
    // stays what it was. A first value is no change either.
    void onCurrentDesktopChanged()
    {
        const auto desktop = currentDesktop();
        if (!desktop) {
            return;
        }
        const bool changed = desktop_ && *desktop_ != *desktop;
        desktop_ = desktop;
        if (changed) {
            desktopChanged_.emit();
        }
    }

    static gboolean onWindowFocusEmission(GSignalInvocationHint*, guint count, const GValue* values, gpointer data)
    {
        auto* self = static_cast<X11ActivationMonitor*>(data);
        auto* instance = count > 0 ? static_cast<GObject*>(g_value_get_object(&values[0])) : nullptr;
        if (instance != nullptr && GTK_IS_WINDOW(instance) &&
            gtk_widget_get_display(GTK_WIDGET(instance)) == self->display_) {
            self->scheduleSettle();
        }
        return TRUE;  // stay hooked
    }

    // Without a window manager, X reports focus leaving one of our windows
    // before it reports focus arriving at another of ours. The decision waits
    // until the burst is over: a short delay, then at a priority below GDK's
    // event dispatch, and again while events are still queued.
    void scheduleSettle()
    {
        if (usesWindowManager_) {
            return;
        }
        settle_.disconnect();
        retriesLeft_ = settleRetries;
        settle_ = Glib::signal_timeout().connect(sigc::mem_fun(*this, &X11ActivationMonitor::settle),
                                                 settleMilliseconds, Glib::PRIORITY_LOW);
    }

    bool settle()
    {
        if (usesWindowManager_) {
            return false;
        }
        gdk_display_sync(display_);
        if (gdk_display_has_pending(display_) && retriesLeft_-- > 0) {
            return true;  // run again once GDK has dispatched what is queued
        }
        setActive(anyOfOurWindowsFocused());
        return false;
    }

    GdkDisplay* display_;
    GdkWindow* root_;
    gpointer windowClass_;
    const Atom activeWindowAtom_;
    const Atom supportingCheckAtom_;
    const Atom supportedAtom_;
    const Atom currentDesktopAtom_;
    std::vector<Hook> hooks_;
    bool usesWindowManager_ = false;
    bool active_ = false;
    std::optional<unsigned long> desktop_;
    sigc::connection settle_;
    int retriesLeft_ = 0;
    sigc::signal<void()> resignActive_;
    sigc::signal<void()> desktopChanged_;
};

}  // namespace

ActivationMonitor& ActivationMonitor::system()
{
    static const auto instance = forDisplay(gdk_display_get_default());
    return *instance;
}

std::unique_ptr<ActivationMonitor> ActivationMonitor::forDisplay(GdkDisplay* display)
{
    return std::make_unique<X11ActivationMonitor>(display);
}

}  // namespace Platform
