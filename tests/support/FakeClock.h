/*
 * Holds scheduled actions in an unsorted list and runs them only from advance(). Each time it
 * takes the earliest due action and, on equal due times, the one scheduled first. Actions may
 * schedule more, and those due within the same step run in it too.
 */
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "Platform/Clock.h"

namespace TestSupport {

// A Clock whose time moves only when the test advances it; due actions run
// inside advance(), in order of their due time.
class FakeClock : public Platform::Clock {
public:
    TimePoint now() const override { return now_; }

    Platform::ClockTimer schedule(Duration delay, std::function<void()> action) override
    {
        auto state = std::make_shared<Platform::ClockTimer::State>();
        pending_.push_back({now_ + delay, sequence_++, state, std::move(action)});
        return Platform::ClockTimer(state);
    }

    void advance(Duration step)
    {
        const TimePoint target = now_ + step;
        for (;;) {
            // Example: starting from 1000 s, with A at +5 s, B at +5 s and C at +2 s, advance(10
            // s) runs C at 1002 s, then A and B at 1005 s, and ends at 1010 s.
            auto next = std::min_element(pending_.begin(), pending_.end(), [](const auto& a, const auto& b) {
                return a.due != b.due ? a.due < b.due : a.order < b.order;
            });
            if (next == pending_.end() || next->due > target) {
                break;
            }
            Entry entry = std::move(*next);
            pending_.erase(next);
            now_ = std::max(now_, entry.due);
            // Cancelled entries are dropped without running. finished is set before the action
            // runs.
            if (!entry.state->cancelled) {
                entry.state->finished = true;
                entry.action();
            }
        }
        now_ = target;
    }

    std::size_t pendingCount() const
    {
        return std::count_if(pending_.begin(), pending_.end(), [](const auto& e) { return !e.state->cancelled; });
    }

private:
    struct Entry {
        TimePoint due;
        unsigned long order;
        std::shared_ptr<Platform::ClockTimer::State> state;
        std::function<void()> action;
    };
    TimePoint now_{std::chrono::seconds(1000)};
    unsigned long sequence_ = 0;
    std::vector<Entry> pending_;
};

}  // namespace TestSupport
