#pragma once

#include <chrono>

#include <gio/gio.h>

#include "Programs/PowerHelper/CallerCheck.h"
#include "Programs/PowerHelper/HelperCommands.h"

namespace PowerHelper {

// The helper's one object on the system bus. Each call is checked and
// performed on a worker of its own, so a slow command or polkit's dialog
// never holds up another caller; a refused caller gets AccessDenied. At most
// maxCallsInFlight calls run at once: one more is refused at once with
// LimitsExceeded.
//
// The helper lives only while it is used: it leaves the bus idleTimeout after
// the last call has finished, and the bus starts it again for the next one. A
// call that finds the helper's own program replaced or removed (an upgrade or
// an uninstall) is answered with an error (…helper.Error.TryAgain) that asks
// the caller to call again: the helper leaves the bus at once, so the call
// again reaches the installed program, or nothing.
class HelperService {
public:
    static constexpr int maxCallsInFlight = 4;
    static constexpr std::chrono::milliseconds defaultIdleTimeout{30'000};

    HelperService(CallerCheck check, HelperCommands commands,
                  std::chrono::milliseconds idleTimeout = defaultIdleTimeout);
    ~HelperService();

    // Registers the object, asks for the helper's name and serves calls until
    // the helper is idle or replaced. False (with the reason on standard
    // error) when the bus or the name is not ours.
    bool run();

private:
    static void handleCall(GDBusConnection* bus, const char* sender, const char* objectPath,
                           const char* interfaceName, const char* methodName, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer data);
    void accept(GDBusMethodInvocation* invocation);
    void answer(GDBusMethodInvocation* invocation) const;
    void callFinished();
    void restartIdleTimer();
    void stopIdleTimer();
    // Gives up the name and ends the main loop once no call is in flight.
    void retire();
    bool publish();

    CallerCheck check_;
    HelperCommands commands_;
    std::chrono::milliseconds idleTimeout_;
    GDBusConnection* bus_ = nullptr;
    GDBusNodeInfo* introspection_ = nullptr;
    GMainLoop* loop_ = nullptr;
    guint registration_ = 0;
    guint idleTimer_ = 0;
    // Touched on the main loop only.
    int callsInFlight_ = 0;
    bool retiring_ = false;
};

}  // namespace PowerHelper
