#pragma once

#include <pulse/pulseaudio.h>

#include <mutex>
#include <string>

namespace Platform {

// The sound server connection and its audio thread, shared by the router and
// the streams made on it. Only Platform's audio files see this type.
class AudioServerConnection {
public:
    AudioServerConnection();
    ~AudioServerConnection();
    AudioServerConnection(const AudioServerConnection&) = delete;
    AudioServerConnection& operator=(const AudioServerConnection&) = delete;

    // Connects and waits until the context is ready; an empty text on
    // success, the server library's status otherwise.
    std::string connect(const char* server, const std::string& clientName);

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }
    std::string lastError() const { return pa_strerror(pa_context_errno(context_)); }

    // Waits (with the loop locked) until `operation` is done, then drops it.
    // False when there was no operation.
    bool await(pa_operation* operation);
    void signal() { pa_threaded_mainloop_signal(loop_, 0); }

    // Holds the loop's lock: while held, no callback of this connection runs.
    class Lock {
    public:
        explicit Lock(AudioServerConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        AudioServerConnection& connection_;
        bool ownsLock_;
    };

private:
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

}  // namespace Platform
