#pragma once

// Platform-internal: the hand-over from the transcoder's demuxer to one pump.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>

#include "Platform/Media/FFmpegHandles.h"

namespace Platform::Media {

// A bounded queue of one stream's packets. Its lock also guards the pump's
// finish: once the pump has finished (at the end, on a failure or a stop) the
// demuxer's packets are no longer taken, so it never waits on a full queue
// nobody empties. A stop request wakes both sides.
class PacketQueue {
public:
    explicit PacketQueue(std::size_t capacity) : capacity_(capacity) {}

    // Waits while the queue is full. False, and the packet dropped, once the
    // pump has finished or a stop was requested.
    bool push(PacketHandle packet, std::stop_token stopToken);
    // The demuxer has no more packets for this queue.
    void endInput();

    // Waits while the queue is empty. Nothing at the end of the input or on a stop.
    std::optional<PacketHandle> pop(std::stop_token stopToken);
    // The pump takes no more packets; only the first call counts.
    void finish();

    // Finishes the queue when the pump leaves its loop, whichever way.
    struct FinishOnExit {
        PacketQueue& queue;
        ~FinishOnExit() { queue.finish(); }
    };

private:
    const std::size_t capacity_;
    std::mutex lock_;
    std::condition_variable_any changed_;
    std::deque<PacketHandle> packets_;
    bool inputEnded_ = false;
    bool finished_ = false;
};

}  // namespace Platform::Media
