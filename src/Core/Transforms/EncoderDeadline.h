#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <stop_token>
#include <thread>

// The wall-clock deadline of work an encoder does inside this process (libwebp,
// libjpeg-turbo, libpng), the same one the external encoders' runs have: its
// token is stopped by the caller's stop request or once the deadline has
// passed, whichever comes first. The in-process encoders give up at a stopped
// token as they give up at a cancellation; passed() tells the two apart.
class EncoderDeadline {
public:
    EncoderDeadline(std::stop_token callerStop, std::chrono::milliseconds deadline);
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

    std::stop_source source_;
    std::atomic<bool> passed_{false};
    std::optional<std::stop_callback<Forward>> forwarding_;
    // Last: it ends (and is joined) before the rest goes.
    std::jthread watch_;
};
