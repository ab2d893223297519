/*
 * Hands packets from the demuxer's thread to a pump's thread over one lock and one condition
 * variable, notified after every change. push waits for room and pop waits for a packet; finish()
 * drops whatever is queued and refuses every later push.
 */
#include "Platform/Media/PacketQueue.h"

namespace Platform::Media {

bool PacketQueue::push(PacketHandle packet, std::stop_token stopToken)
{
    std::unique_lock lock(lock_);
    if (!changed_.wait(lock, stopToken, [&] { return finished_ || packets_.size() < capacity_; }) || finished_) {
        return false;
    }
    packets_.push_back(std::move(packet));
    lock.unlock();
    changed_.notify_all();
    return true;
}

void PacketQueue::endInput()
{
    {
        const std::lock_guard lock(lock_);
        inputEnded_ = true;
    }
    changed_.notify_all();
}

std::optional<PacketHandle> PacketQueue::pop(std::stop_token stopToken)
{
    std::unique_lock lock(lock_);
    // Packets still queued after endInput() are handed out; pop gives nothing only once the queue
    // is also empty.
    if (!changed_.wait(lock, stopToken, [&] { return inputEnded_ || !packets_.empty(); }) || packets_.empty()) {
        return std::nullopt;
    }
    PacketHandle packet = std::move(packets_.front());
    packets_.pop_front();
    lock.unlock();
    changed_.notify_all();
    return packet;
}

void PacketQueue::finish()
{
    {
        const std::lock_guard lock(lock_);
        if (finished_) {
            return;
        }
        finished_ = true;
        packets_.clear();
    }
    changed_.notify_all();
}

}  // namespace Platform::Media
