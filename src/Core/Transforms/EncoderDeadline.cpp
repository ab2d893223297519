#include "Core/Transforms/EncoderDeadline.h"

#include <condition_variable>
#include <mutex>

EncoderDeadline::EncoderDeadline(std::stop_token callerStop, std::chrono::milliseconds deadline)
{
    forwarding_.emplace(std::move(callerStop), Forward{&source_});
    // The watch waits for the deadline, for the token to stop on its own, or
    // for this object to go (which stops the watch's own token).
    watch_ = std::jthread([this, deadline, stopped = source_.get_token()](std::stop_token own) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::stop_source either;
        std::stop_callback ownEnds(own, [&] { either.request_stop(); });
        std::stop_callback workEnds(stopped, [&] { either.request_stop(); });
        std::unique_lock lock(mutex);
        if (!wake.wait_for(lock, either.get_token(), deadline, [] { return false; }) && !either.stop_requested()) {
            passed_ = true;
            source_.request_stop();
        }
    });
}

EncoderDeadline::~EncoderDeadline()
{
    watch_.request_stop();
    watch_.join();
}
