#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>

#include <gio/gio.h>

#include "Programs/PowerHelper/CallerCheck.h"
#include "Programs/PowerHelper/HelperCommands.h"

namespace PowerHelper {

// The helper's one object on the system bus. Each call is checked in two
// steps: who sent it, found out on the main loop without a worker (see
// CallerIdentification), then, for the installed application only, polkit
// and the command on a worker of its own, so a slow command or polkit's
// dialog never holds up another caller. A refused caller gets AccessDenied.
//
// Workers are counted per user: at most maxCallsInFlightPerUser calls of one
// user, and maxCallsInFlight in all, run at once; one more is refused at once
// with LimitsExceeded. A process that is not the application never holds a
// worker, and one user's flood of calls never takes another user's.
//
// The helper lives only while it is used: it leaves the bus idleTimeout after
// the last call has finished, and the bus starts it again for the next one. A
// call that finds the helper's own program replaced or removed (an upgrade or
// an uninstall) is answered with an error (…helper.Error.TryAgain) that asks
// the caller to call again: the helper leaves the bus at once, so the call
// again reaches the installed program, or nothing.
class HelperService {
public:
    static constexpr int maxCallsInFlightPerUser = 4;
    static constexpr int maxCallsInFlight = 32;
    static constexpr std::chrono::milliseconds defaultIdleTimeout{30'000};

    HelperService(CallerCheck check, HelperCommands commands,
                  std::chrono::milliseconds idleTimeout = defaultIdleTimeout);
    ~HelperService();

    // Registers the object, asks for the helper's name and serves calls until
    // the helper is idle or replaced. False (with the reason on standard
    // error) when the bus or the name is not ours.
    bool run();

private:
    static void handleCall(GDBusConnection* bus, const char* sender, const char* objectPath, const char* interfaceName,
                           const char* methodName, GVariant* parameters, GDBusMethodInvocation* invocation,
                           gpointer data);
    void accept(GDBusMethodInvocation* invocation);
    void identified(GDBusMethodInvocation* invocation, std::optional<uid_t> callerUID);
    // Answers that the helper is leaving and the caller should call again.
    void answerTryAgain(GDBusMethodInvocation* invocation);
    void answer(GDBusMethodInvocation* invocation, uid_t callerUID) const;
    int callsInFlightOf(uid_t callerUID) const;
    void callFinished(uid_t callerUID);
    // Once nothing is pending: the idle timer again, or the end when retiring.
    void settle();
    bool busy() const { return callsInFlight_ > 0 || callersBeingIdentified_ > 0; }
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
    std::map<uid_t, int> callsInFlightByUser_;
    int callersBeingIdentified_ = 0;
    bool retiring_ = false;
};

}  // namespace PowerHelper
