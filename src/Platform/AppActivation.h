#pragma once

#include <functional>
#include <memory>

#include <sigc++/sigc++.h>

typedef struct _GdkDisplay GdkDisplay;

namespace Gio {
class Application;
}

namespace Gtk {
class Window;
}

namespace Platform {

namespace AppActivation {

// The application's identity on the session bus. GApplication uses it to
// stay unique: a second launch hands its activation to the running instance
// and exits.
inline constexpr const char* applicationId = "com.norbleck.quorvelai";

// Brings a window of ours to the front and gives it the focus, with the X
// server's current time so the window manager does not treat it as stolen
// focus (a forwarded activation carries no user timestamp of its own).
void presentWindow(Gtk::Window& window);

// A start as the session bus's activation service (`--gapplication-service`,
// the Exec line of our D-Bus activation file) while the application already
// runs on that bus is a second launch like any other: the service mode is
// dropped, so the start hands its activation to the running instance and exits
// instead of failing to take the bus name. Called once the command line is
// parsed, before the application registers.
void treatServiceStartAsSecondLaunchWhenRunning(Gio::Application& application);

// Runs `gtkStartup` (GTK's own start-up of the application, which the
// start-up handler chains up to) without the one wait in it that is not
// ours. Where no session manager answers on the session bus, GTK looks for
// the desktop portal's Inhibit interface and, when the portal is not running
// yet, asks the bus to start it and waits on the main thread until it has:
// seconds on a cold session (the portal starts its desktop backends first),
// before any window can be drawn. That start is refused at once, as for a
// name nobody owns; GTK then carries on as in a session without a portal.
// Nothing of ours uses GTK's inhibit calls (keep-awake goes through the
// helper), a portal already running is found as before, and our own portal
// calls start the portal, without waiting, when a feature needs it.
void startUpWithoutWaitingForDesktopPortal(Gio::Application& application, const std::function<void()>& gtkStartup);

// Runs `then` on the main loop once the window system's events sent before
// this call are handled: a second launch then acts on our windows as the X
// server has them. A busy application may still hold, unread, the news that
// another program took its window off the screen just before the launch came.
void afterPendingWindowEvents(std::function<void()> then);

}  // namespace AppActivation

// Whether this application is the active one, and which desktop is current.
//
// The application resigns active when the active window stops being one of
// ours: where a window manager maintains _NET_ACTIVE_WINDOW, from its changes
// on the root window; without one, from focus changes, decided only once the
// pending X events are processed (a short settle), because X delivers the
// focus-out on one of our windows before the focus-in on another of ours.
// Moving the focus between our own windows never counts as resigning.
class ActivationMonitor {
public:
    virtual ~ActivationMonitor() = default;

    virtual bool isApplicationActive() const = 0;

    // Emitted once each time the application stops being the active one.
    virtual sigc::signal<void()>& signalApplicationDidResignActive() = 0;
    // Emitted when _NET_CURRENT_DESKTOP changes.
    virtual sigc::signal<void()>& signalActiveDesktopDidChange() = 0;

    // Watches the default GDK display; created on first use.
    static ActivationMonitor& system();
    // Watches another open display (a test's own X server), which stays open
    // at least as long as the object.
    static std::unique_ptr<ActivationMonitor> forDisplay(GdkDisplay* display);
};

}  // namespace Platform
