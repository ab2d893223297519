/*
 * Serves one bus method on the system bus, with all bookkeeping on the GLib main loop and each
 * admitted call's work on a detached thread. A call goes handleCall, accept, asynchronous caller
 * identification, then identified, which checks the per-user and total limits and starts a worker
 * running answer; the worker posts callFinished back to the main loop. callsInFlight_,
 * callsInFlightByUser_ and callersBeingIdentified_ make up busy(), and settle looks at it after
 * every finished or refused call to rearm the idle timer or quit the loop. retire releases the bus
 * name once, and the loop ends when nothing is busy.
 */
#include "Programs/PowerHelper/HelperService.h"

#include <unistd.h>

#include <cstdio>
#include <string_view>
#include <system_error>
#include <thread>

#include "Platform/HelperConnection.h"
#include "Programs/PowerHelper/CallerIdentification.h"
#include "Programs/PowerHelper/HelperRequest.h"

namespace PowerHelper {

namespace {

// handleCall ignores the method name; RunPMSet, taking a string array and returning a bool and a
// string, is the only method declared.
constexpr const char* introspectionXML =
    "<node><interface name='com.norbleck.quorvelai.helper.PowerHelper'>"
    "<method name='RunPMSet'><arg name='arguments' type='as' direction='in'/>"
    "<arg name='success' type='b' direction='out'/><arg name='text' type='s' direction='out'/></method>"
    "</interface></node>";

std::vector<std::string> argumentVector(GDBusMethodInvocation* invocation)
{
    std::vector<std::string> arguments;
    GVariantIter* iterator = nullptr;
    g_variant_get(g_dbus_method_invocation_get_parameters(invocation), "(as)", &iterator);
    const char* argument = nullptr;
    // "&s" borrows each string from the parameters, so it is copied into the vector before the
    // iterator is freed.
    while (g_variant_iter_next(iterator, "&s", &argument)) {
        arguments.emplace_back(argument);
    }
    g_variant_iter_free(iterator);
    return arguments;
}

// True when the program this process runs was replaced or removed since it
// started: the kernel then names it "<path> (deleted)".
bool ownProgramReplaced()
{
    char target[4096];
    // readlink writes no terminating NUL, so the view is bounded by length; a failed read counts
    // as not replaced and never forces retirement.
    const auto length = readlink("/proc/self/exe", target, sizeof target);
    if (length <= 0) {
        return false;
    }
    return std::string_view(target, static_cast<std::size_t>(length)).ends_with(" (deleted)");
}

}  // namespace

HelperService::HelperService(CallerCheck check, HelperCommands commands, std::chrono::milliseconds idleTimeout)
    : check_(std::move(check)), commands_(std::move(commands)), idleTimeout_(idleTimeout)
{
}

HelperService::~HelperService()
{
    // The timer goes first so its callback cannot reach a destroyed service; the object is
    // unregistered while the bus reference is still held.
    stopIdleTimer();
    if (loop_ != nullptr) {
        g_main_loop_unref(loop_);
    }
    if (bus_ != nullptr) {
        g_dbus_connection_unregister_object(bus_, registration_);
        g_object_unref(bus_);
    }
    if (introspection_ != nullptr) {
        g_dbus_node_info_unref(introspection_);
    }
}

bool HelperService::publish()
{
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (bus_ == nullptr) {
        std::fprintf(stderr, "QuorvelPowerHelper: no system bus: %s\n", error->message);
        g_error_free(error);
        return false;
    }
    // Losing the bus ends the helper; the bus starts it again when needed.
    g_dbus_connection_set_exit_on_close(bus_, TRUE);
    introspection_ = g_dbus_node_info_new_for_xml(introspectionXML, nullptr);
    // Static because the table must outlive the registration; only method calls are handled, with
    // no properties.
    static const GDBusInterfaceVTable vtable = {&HelperService::handleCall, nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(bus_, Platform::HelperBus::objectPath,
                                                      introspection_->interfaces[0], &vtable, this, nullptr, &error);
    if (registration_ == 0) {
        std::fprintf(stderr, "QuorvelPowerHelper: cannot register the object: %s\n", error->message);
        g_error_free(error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", Platform::HelperBus::name, 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr) {
        std::fprintf(stderr, "QuorvelPowerHelper: cannot own %s: %s\n", Platform::HelperBus::name, error->message);
        g_error_free(error);
        return false;
    }
    guint32 outcome = 0;
    g_variant_get(reply, "(u)", &outcome);
    g_variant_unref(reply);
    // Any outcome other than primary owner, for example the name already held elsewhere, fails
    // publish.
    if (outcome != 1 /* primary owner */) {
        std::fprintf(stderr, "QuorvelPowerHelper: %s is owned by another process\n", Platform::HelperBus::name);
        return false;
    }
    return true;
}

bool HelperService::run()
{
    if (!publish()) {
        return false;
    }
    // The loop must exist before the idle timer is armed, since its callback, through retire,
    // quits loop_.
    loop_ = g_main_loop_new(nullptr, FALSE);
    restartIdleTimer();
    g_main_loop_run(loop_);
    // Reached once the loop quits, whether idle or retired.
    return true;
}

void HelperService::handleCall(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                               GDBusMethodInvocation* invocation, gpointer data)
{
    static_cast<HelperService*>(data)->accept(invocation);
}

void HelperService::accept(GDBusMethodInvocation* invocation)
{
    // Such a call gets TryAgain without identifying the caller.
    if (retiring_ || ownProgramReplaced()) {
        answerTryAgain(invocation);
        return;
    }
    const char* sender = g_dbus_method_invocation_get_sender(invocation);
    if (sender == nullptr) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                   "The caller may not use the Quorvel helper");
        return;
    }
    // Counting before identification starts keeps busy() true, so the idle timer, stopped here,
    // cannot retire the helper meanwhile; identified undoes the count.
    ++callersBeingIdentified_;
    stopIdleTimer();
    CallerIdentification::start(bus_, sender, check_, [this, invocation](std::optional<uid_t> callerUID) {
        identified(invocation, callerUID);
    });
}

void HelperService::identified(GDBusMethodInvocation* invocation, std::optional<uid_t> callerUID)
{
    --callersBeingIdentified_;
    if (!callerUID) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                   "The caller may not use the Quorvel helper");
    } else if (retiring_) {
        answerTryAgain(invocation);
    } else if (callsInFlightOf(*callerUID) >= maxCallsInFlightPerUser || callsInFlight_ >= maxCallsInFlight) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.LimitsExceeded",
                                                   "Too many calls in flight");
    } else {
        // Counted before the thread starts, so the matching callFinished always has something to
        // take back.
        ++callsInFlight_;
        ++callsInFlightByUser_[*callerUID];
        try {
            // The invocation is ours until answer() returns it to the caller.
            std::thread([this, invocation, uid = *callerUID] {
                answer(invocation, uid);
                struct Finished {
                    HelperService* service;
                    uid_t uid;
                };
                // g_idle_add hands callFinished to the default main context, where the counters
                // live; the heap Finished carries this and uid there and is deleted there.
                g_idle_add(
                    [](gpointer data) {
                        auto* finished = static_cast<Finished*>(data);
                        finished->service->callFinished(finished->uid);
                        delete finished;
                        return G_SOURCE_REMOVE;
                    },
                    new Finished{this, uid});
            }).detach();
            // No settle here: the worker's callFinished settles once the call ends.
            return;
        } catch (const std::system_error&) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.LimitsExceeded",
                                                       "No worker for the call");
            // Undoes the counts taken above; callFinished also settles.
            callFinished(*callerUID);
            return;
        }
    }
    // Reached only for refused calls: the counts may now be zero, so the idle timer restarts or,
    // when retiring, the loop quits.
    settle();
}

void HelperService::answerTryAgain(GDBusMethodInvocation* invocation)
{
    // The name is given up first, so that asking again reaches the
    // installed program; the answer says so, and leaves before we do.
    retire();
    g_dbus_method_invocation_return_dbus_error(invocation, "com.norbleck.quorvelai.helper.Error.TryAgain",
                                               "The Quorvel helper has been updated or removed: call again");
    // retire may already have asked the loop to quit; flushing sends the error before the process
    // can end.
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

int HelperService::callsInFlightOf(uid_t callerUID) const
{
    const auto found = callsInFlightByUser_.find(callerUID);
    return found == callsInFlightByUser_.end() ? 0 : found->second;
}

void HelperService::callFinished(uid_t callerUID)
{
    --callsInFlight_;
    // Entries are erased at zero, so the map holds only users with calls running; callsInFlightOf
    // returns 0 for the rest.
    if (--callsInFlightByUser_[callerUID] <= 0) {
        callsInFlightByUser_.erase(callerUID);
    }
    settle();
}

void HelperService::settle()
{
    if (busy()) {
        return;
    }
    if (retiring_) {
        g_main_loop_quit(loop_);
        return;
    }
    restartIdleTimer();
}

void HelperService::restartIdleTimer()
{
    stopIdleTimer();
    // The callback clears idleTimer_ first: its source is removed by returning G_SOURCE_REMOVE,
    // and stopIdleTimer in retire must not remove it again.
    idleTimer_ = g_timeout_add(
        static_cast<guint>(idleTimeout_.count()),
        [](gpointer data) {
            auto* self = static_cast<HelperService*>(data);
            self->idleTimer_ = 0;
            self->retire();
            return G_SOURCE_REMOVE;
        },
        this);
}

void HelperService::stopIdleTimer()
{
    if (idleTimer_ != 0) {
        g_source_remove(idleTimer_);
        idleTimer_ = 0;
    }
}

void HelperService::retire()
{
    // The name is released only on the first call; later calls only check whether the loop can
    // end.
    if (!retiring_) {
        retiring_ = true;
        stopIdleTimer();
        // Without the name, the bus starts the installed program for the next
        // call while this one finishes what it has begun.
        GVariant* reply =
            g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "ReleaseName", g_variant_new("(s)", Platform::HelperBus::name),
                                        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply != nullptr) {
            g_variant_unref(reply);
        }
    }
    // While busy, the loop ends later, from settle after the last call.
    if (!busy()) {
        g_main_loop_quit(loop_);
    }
}

void HelperService::answer(GDBusMethodInvocation* invocation, uid_t callerUID) const
{
    const char* sender = g_dbus_method_invocation_get_sender(invocation);
    // Runs on the worker thread, so a slow polkit check holds only this call.
    if (!CallerCheck::polkitAuthorises(sender)) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                   "The caller may not use the Quorvel helper");
        return;
    }
    const auto request = parseHelperRequest(argumentVector(invocation));
    // A vector that matches no request is still answered normally, with false and
    // refusedOperationText, not with a bus error.
    const auto reply = request ? commands_.perform(*request, callerUID) : HelperReply{false, refusedOperationText};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(bs)", reply.success, reply.text.c_str()));
}

}  // namespace PowerHelper
