#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "Platform/Clock.h"
#include "Platform/HelperConnection.h"

namespace TestSupport {

// A helper that answers each request with the next scripted result, at once
// (a connection failure when nothing is left), and records the requests.
class ScriptedHelperConnection : public Platform::HelperConnection {
public:
    std::deque<Result> replies;
    std::vector<std::vector<std::string>> requests;
    // While set, requests wait in `deferred` until the test answers them.
    bool defers = false;
    std::deque<Completion> deferred;

    void send(std::vector<std::string> arguments, std::chrono::milliseconds, Completion completion) override
    {
        requests.push_back(std::move(arguments));
        if (defers) {
            deferred.push_back(std::move(completion));
            return;
        }
        Result next = std::unexpected(Platform::HelperConnectionError{false, "no script"});
        if (!replies.empty()) {
            next = replies.front();
            replies.pop_front();
        }
        completion(std::move(next));
    }

    // Answers the oldest waiting request.
    void answerDeferred(Result result)
    {
        auto completion = std::move(deferred.front());
        deferred.pop_front();
        completion(std::move(result));
    }

    static Result reply(bool success, std::optional<std::string> text)
    {
        return Platform::HelperReply{success, std::move(text)};
    }

    // The helper's settings listing with the given SleepDisabled value.
    static Result listing(int sleepDisabled)
    {
        return reply(true, " Sleep On Power Button 1\n SleepDisabled\t\t" + std::to_string(sleepDisabled) + "\n");
    }
};

// A helper that never answers: each request fails with the time-out when its
// deadline passes on the clock.
class HungHelperConnection : public Platform::HelperConnection {
public:
    explicit HungHelperConnection(Platform::Clock& clock) : clock_(clock) {}

    std::size_t requestCount = 0;

    void send(std::vector<std::string>, std::chrono::milliseconds timeout, Completion completion) override
    {
        ++requestCount;
        deadlines_.push_back(clock_.schedule(timeout, [completion]() mutable {
            completion(std::unexpected(Platform::HelperConnectionError{true, "Timeout was reached"}));
        }));
    }

private:
    Platform::Clock& clock_;
    std::vector<Platform::ClockTimer> deadlines_;
};

}  // namespace TestSupport
