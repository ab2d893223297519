#include "Core/Transforms/EncoderDeadline.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// Every deadline of the process on one thread, started with the first. A
// deadline's action runs on that thread without the lock held; letting go
// of a deadline whose action is running waits for the action to end.
class DeadlineWatch {
public:
    static DeadlineWatch& shared()
    {
        static DeadlineWatch watch;
        return watch;
    }

    std::uint64_t add(Clock::time_point due, std::function<void()> action)
    {
        std::uint64_t number = 0;
        bool soonest = false;
        {
            const std::lock_guard lock(mutex_);
            number = nextNumber_++;
            soonest = byTime_.empty() || due < byTime_.begin()->first.first;
            byTime_.emplace(std::pair{due, number}, std::move(action));
        }
        // Only a deadline sooner than every other changes how long the thread sleeps.
        if (soonest) {
            changed_.notify_all();
        }
        return number;
    }

    void remove(std::uint64_t number)
    {
        std::unique_lock lock(mutex_);
        std::erase_if(byTime_, [&](const auto& entry) { return entry.first.second == number; });
        changed_.wait(lock, [&] { return running_ != number; });
    }

private:
    DeadlineWatch() : thread_([this](std::stop_token ended) { run(std::move(ended)); }) {}

    void run(std::stop_token ended)
    {
        std::unique_lock lock(mutex_);
        while (!ended.stop_requested()) {
            if (byTime_.empty()) {
                changed_.wait(lock, ended, [&] { return !byTime_.empty(); });
                continue;
            }
            const auto first = byTime_.begin();
            if (Clock::now() < first->first.first) {
                const Clock::time_point due = first->first.first;
                changed_.wait_until(lock, ended, due, [&] {
                    return byTime_.empty() || byTime_.begin()->first.first != due || Clock::now() >= due;
                });
                continue;
            }
            const std::function<void()> action = std::move(first->second);
            running_ = first->first.second;
            byTime_.erase(first);
            lock.unlock();
            action();
            lock.lock();
            running_ = 0;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable_any changed_;
    // Ordered by when each comes, then by number (never 0).
    std::map<std::pair<Clock::time_point, std::uint64_t>, std::function<void()>> byTime_;
    std::uint64_t nextNumber_ = 1;
    std::uint64_t running_ = 0;
    std::jthread thread_;  // last: it ends before the members it uses
};

}  // namespace

EncoderDeadline::EncoderDeadline(std::stop_token callerStop, std::chrono::milliseconds deadline)
{
    forwarding_.emplace(std::move(callerStop), Forward{&source_});
    const Clock::time_point now = Clock::now();
    // A deadline beyond what the clock can hold never comes.
    if (deadline.count() >= 0 &&
        deadline < std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now)) {
        watched_ = DeadlineWatch::shared().add(now + deadline, [this] { expire(); });
    } else if (deadline.count() < 0) {
        expire();
    }
}

EncoderDeadline::~EncoderDeadline()
{
    if (watched_) {
        DeadlineWatch::shared().remove(*watched_);
    }
}

void EncoderDeadline::expire()
{
    // A token the caller stopped first stays the caller's stop.
    if (!source_.stop_requested()) {
        passed_ = true;
        source_.request_stop();
    }
}
