#include "Platform/AudioServerConnection.h"

#include <gio/gio.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <optional>

namespace Platform {

namespace {

// Below the sound server's own threads (PulseAudio asks for 5), above
// everything that is not audio.
constexpr int audioThreadPriority = 4;

// RealtimeKit's answer to a thread of ours: it grants real-time scheduling to
// a thread whose process limits its real-time CPU time (RLIMIT_RTTIME) to at
// most its own maximum.
bool askRealtimeKit(pid_t thread, int priority)
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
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
    if (maximumPriority && maximumTime && *maximumPriority > 0) {
        rlimit limit{};
        getrlimit(RLIMIT_RTTIME, &limit);
        if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > rlim_t(*maximumTime)) {
            limit.rlim_cur = limit.rlim_max = rlim_t(*maximumTime);
            setrlimit(RLIMIT_RTTIME, &limit);
        }
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1", "org.freedesktop.RealtimeKit1",
            "MakeThreadRealtime",
            g_variant_new("(tu)", guint64(thread), guint32(std::min<int64_t>(priority, *maximumPriority))), nullptr,
            G_DBUS_CALL_FLAGS_NO_AUTO_START, 500, nullptr, nullptr);
        if (reply) {
            g_variant_unref(reply);
            granted = true;
        }
    }
    g_object_unref(bus);
    return granted;
}

}  // namespace

AudioServerConnection::AudioServerConnection() : loop_(pa_threaded_mainloop_new())
{
    // Named, so a look at the process's threads shows which one is ours.
    pa_threaded_mainloop_set_name(loop_, "quorvelai-audio");
}

bool AudioServerConnection::raiseAudioThreadPriority()
{
    // The thread's own id, asked of the thread itself.
    std::promise<pid_t> asked;
    auto answer = asked.get_future();
    {
        // Scheduled under the lock: the loop may otherwise run and free the
        // request before it is fully made.
        Lock lock(*this);
        pa_threaded_mainloop_once_unlocked(
            loop_, [](pa_threaded_mainloop*, void* data) {
                static_cast<std::promise<pid_t>*>(data)->set_value(static_cast<pid_t>(syscall(SYS_gettid)));
            },
            &asked);
    }
    const pid_t thread = answer.get();
    sched_param parameters{};
    parameters.sched_priority = audioThreadPriority;
    // Reset on fork: a child started from this thread never inherits it.
    if (sched_setscheduler(thread, SCHED_RR | SCHED_RESET_ON_FORK, &parameters) == 0) {
        return true;
    }
    return askRealtimeKit(thread, audioThreadPriority);
}

AudioServerConnection::~AudioServerConnection()
{
    if (context_) {
        {
            Lock lock(*this);
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_set_subscribe_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
        }
    }
    pa_threaded_mainloop_stop(loop_);
    if (context_) {
        pa_context_unref(context_);
    }
    pa_threaded_mainloop_free(loop_);
}

std::string AudioServerConnection::connect(const char* server, const std::string& clientName)
{
    if (pa_threaded_mainloop_start(loop_) < 0) {
        return pa_strerror(PA_ERR_INTERNAL);
    }
    Lock lock(*this);
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, clientName.c_str());
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), clientName.c_str(), properties);
    pa_proplist_free(properties);
    pa_context_set_state_callback(
        context_, [](pa_context*, void* data) { static_cast<AudioServerConnection*>(data)->signal(); }, this);
    if (pa_context_connect(context_, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return lastError();
    }
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) {
            return {};
        }
        if (!PA_CONTEXT_IS_GOOD(state)) {
            return lastError();
        }
        pa_threaded_mainloop_wait(loop_);
    }
}

bool AudioServerConnection::await(pa_operation* operation)
{
    if (!operation) {
        return false;
    }
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        pa_threaded_mainloop_wait(loop_);
    }
    pa_operation_unref(operation);
    return true;
}

AudioServerConnection::Lock::Lock(AudioServerConnection& connection)
    : connection_(connection), ownsLock_(!pa_threaded_mainloop_in_thread(connection.loop_))
{
    if (ownsLock_) {
        pa_threaded_mainloop_lock(connection_.loop_);
    }
}

AudioServerConnection::Lock::~Lock()
{
    if (ownsLock_) {
        pa_threaded_mainloop_unlock(connection_.loop_);
    }
}

}  // namespace Platform
