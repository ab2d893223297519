/*
 * Raises a thread to round-robin real-time scheduling. It first asks the kernel directly with
 * sched_setscheduler. If the kernel refuses, it asks the RealtimeKit service on the system D-Bus
 * instead. That path reads the service's two limits and, for a thread of this process, lowers the
 * process's RLIMIT_RTTIME to the service's maximum before it calls MakeThreadRealtime or
 * MakeThreadRealtimeWithPID. Each step reports only success or failure; errors are dropped.
 */
#include "Platform/RealtimeThread.h"

#include <gio/gio.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace Platform {

namespace {

// RealtimeKit's answer to a thread of ours: it grants real-time scheduling to
// a thread whose process limits its real-time CPU time (RLIMIT_RTTIME) to at
// most its own maximum.
// `process` none: a thread of this process.
bool askRealtimeKit(std::optional<pid_t> process, pid_t thread, int priority)
{
    GError* error = nullptr;
    // Any failure to reach the system bus, such as no bus running, ends the request with false
    // after the error is freed.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    // Reads one RealtimeKit property through the standard Properties interface, waiting at most
    // 500 ms. NO_AUTO_START means a service that is not running gives nullopt and is not started.
    // Only an int32 or int64 value gives a number; any other type also gives nullopt.
    const auto property = [&](const char* name) -> std::optional<int64_t> {
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1", "org.freedesktop.DBus.Properties",
            "Get", g_variant_new("(ss)", "org.freedesktop.RealtimeKit1", name), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NO_AUTO_START, 500, nullptr, nullptr);
        if (!reply) {
            return std::nullopt;
        }
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        std::optional<int64_t> number;
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) {
            number = g_variant_get_int32(value);
        } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT64)) {
            number = g_variant_get_int64(value);
        }
        g_variant_unref(value);
        g_variant_unref(reply);
        return number;
    };
    bool granted = false;
    const auto maximumPriority = property("MaxRealtimePriority");
    const auto maximumTime = property("RTTimeUSecMax");
    // Both limits must be readable and the maximum priority positive, or nothing is requested and
    // the result is false.
    if (maximumPriority && maximumTime && *maximumPriority > 0) {
        // Another process keeps its own limit (a sound server sets one for
        // RealtimeKit itself).
        if (!process) {
            rlimit limit{};
            getrlimit(RLIMIT_RTTIME, &limit);
            // The hard limit is only ever lowered, never raised. For example, with RTTimeUSecMax
            // 200000 and an infinite hard limit, both the soft and the hard limit become 200000
            // microseconds, while an existing hard limit of 100000 is kept.
            if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > rlim_t(*maximumTime)) {
                limit.rlim_cur = limit.rlim_max = rlim_t(*maximumTime);
                setrlimit(RLIMIT_RTTIME, &limit);
            }
        }
        // The requested priority is capped at the service's maximum, so asking for 50 when
        // MaxRealtimePriority is 20 sends 20.
        const auto grantedPriority = guint32(std::min<int64_t>(priority, *maximumPriority));
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1", "org.freedesktop.RealtimeKit1",
            process ? "MakeThreadRealtimeWithPID" : "MakeThreadRealtime",
            process ? g_variant_new("(ttu)", guint64(*process), guint64(thread), grantedPriority)
                    : g_variant_new("(tu)", guint64(thread), grantedPriority),
            nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 500, nullptr, nullptr);
        // Any reply counts as granted; a D-Bus error gives a null reply because no error
        // out-parameter is passed.
        if (reply) {
            g_variant_unref(reply);
            granted = true;
        }
    }
    // The bus reference is released on both the granted and the refused path.
    g_object_unref(bus);
    return granted;
}

}  // namespace

namespace {

// The kernel is tried first; RealtimeKit is asked only when sched_setscheduler fails, for example
// for lack of privilege.
bool raise(std::optional<pid_t> process, pid_t thread, int priority)
{
    sched_param parameters{};
    parameters.sched_priority = priority;
    // Reset on fork: a child started from this thread never inherits it.
    if (sched_setscheduler(thread, SCHED_RR | SCHED_RESET_ON_FORK, &parameters) == 0) {
        return true;
    }
    return askRealtimeKit(process, thread, priority);
}

}  // namespace

// The thread belongs to this process, so the fallback uses MakeThreadRealtime and may lower this
// process's RLIMIT_RTTIME.
bool raiseThreadToRealtime(pid_t thread, int priority)
{
    return raise(std::nullopt, thread, priority);
}

// The thread belongs to `process`, so the fallback uses MakeThreadRealtimeWithPID and leaves
// resource limits alone.
bool raiseThreadToRealtime(pid_t process, pid_t thread, int priority)
{
    return raise(process, thread, priority);
}

}  // namespace Platform
