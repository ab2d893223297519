#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>

// The wall-clock deadline of work an encoder does inside this process (libwebp,
// libjpeg-turbo, libpng), the same one the external encoders' runs have: its
// token is stopped by the caller's stop request or once the deadline has
// passed, whichever comes first. The in-process encoders give up at a stopped
// token as they give up at a cancellation; passed() tells the two apart.
//
// One thread of the process watches every deadline: making one and letting it
// go never waits for a thread to start or end, which on a busy desktop is a
// turn on a processor each (a thread of its own per deadline, started and
// joined, took from under a millisecond to 50 ms at loads of 75 to 106 on
// three processors).
class EncoderDeadline {
public:
    EncoderDeadline(std::stop_token callerStop, std::chrono::milliseconds deadline);
    // Once it returns, the deadline can no longer stop the token.
    ~EncoderDeadline();
    EncoderDeadline(const EncoderDeadline&) = delete;
    EncoderDeadline& operator=(const EncoderDeadline&) = delete;

    std::stop_token token() const { return source_.get_token(); }
    // Whether the deadline stopped the token (not the caller).
    bool passed() const { return passed_.load(); }

private:
    struct Forward {
        std::stop_source* target;
        void operator()() const noexcept { target->request_stop(); }
    };

    // Called by the watching thread when the deadline comes.
    void expire();

    std::stop_source source_;
    std::atomic<bool> passed_{false};
    std::optional<std::stop_callback<Forward>> forwarding_;
    // The watch's number for this deadline; none when it never comes.
    std::optional<std::uint64_t> watched_;
};
