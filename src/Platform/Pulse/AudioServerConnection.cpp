/*
 * Owns a PulseAudio threaded main loop and the context connected through it. connect starts the
 * loop thread, then creates the context and waits under the loop lock until it is ready. Server
 * callbacks run on the loop thread and call signal() to wake waiters in connect and await. Lock
 * takes the loop lock only off the loop thread, so the same code works from inside callbacks.
 */
#include "Platform/AudioServerConnection.h"

#include <algorithm>
#include <optional>

namespace Platform {

AudioServerConnection::AudioServerConnection() : loop_(pa_threaded_mainloop_new())
{
    // Named, so a look at the process's threads shows which one is ours.
    pa_threaded_mainloop_set_name(loop_, "quorvelai-audio");
}

AudioServerConnection::~AudioServerConnection()
{
    // Callbacks are cleared before disconnecting so none calls back into an object being
    // destroyed.
    if (context_) {
        {
            Lock lock(*this);
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_set_subscribe_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
        }
    }
    // Called with the lock released, since stopping waits for the loop thread to end.
    pa_threaded_mainloop_stop(loop_);
    if (context_) {
        pa_context_unref(context_);
    }
    pa_threaded_mainloop_free(loop_);
}

// Answers an empty string on success, else the error text.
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
    // NOAUTOSPAWN: when no server is running, the connection fails rather than starting one.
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

// The caller must hold the lock. A null operation answers false without waiting; true only means
// the operation stopped running, not that the server granted it.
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
