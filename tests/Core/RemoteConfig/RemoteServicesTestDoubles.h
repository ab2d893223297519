/*
 * Test helpers for the remote services: a fetcher that answers from a queue of canned results on a
 * later main-loop turn, a wall clock the test moves by hand, and a decoder for posted
 * session-start bodies. The fetcher records every request so tests can count them by method
 * afterwards.
 */
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <glibmm/main.h>
#include <pb_decode.h>

#include "Core/Analytics/AnalyticsEvents.pb.h"

#include "Platform/HttpFetcher.h"

namespace RemoteServicesTest {

// Records every request and answers it on the next main-loop turn with the
// answer queued for its address (else a connection failure).
class FakeHttpFetcher : public Platform::HttpFetcher {
public:
    // Scans the queue in order and takes the first answer for this exact URL, removing it, so each
    // queued answer serves one request and repeated answers for one URL are used first in, first
    // out.
    void fetch(Platform::HttpRequest request, Completion onDone, std::stop_token) override
    {
        Platform::HttpFetchResult result = std::unexpected(Platform::HttpFetchError::connectionFailed);
        for (auto answer = answers.begin(); answer != answers.end(); ++answer) {
            if (answer->first == request.url) {
                result = answer->second;
                answers.erase(answer);
                break;
            }
        }
        requests.push_back(request);
        // Delivered from an idle callback, so the completion never runs inside fetch() itself.
        Glib::signal_idle().connect_once(
            [onDone = std::move(onDone), result = std::move(result)]() mutable { onDone(std::move(result)); });
    }

    void answer(const std::string& url, Platform::HttpFetchResult result)
    {
        answers.emplace_back(url, std::move(result));
    }
    void answerJson(const std::string& url, const std::string& json, unsigned status = 200)
    {
        answer(url,
               Platform::HttpResponse{.status = status, .contentType = "application/json", .body = json, .url = url});
    }

    // Counts recorded requests with the given method, whether or not they were answered.
    std::size_t countFor(Platform::HttpRequest::Method method) const
    {
        std::size_t count = 0;
        for (const auto& request : requests) {
            count += request.method == method ? 1 : 0;
        }
        return count;
    }

    std::vector<Platform::HttpRequest> requests;
    std::deque<std::pair<std::string, Platform::HttpFetchResult>> answers;
};

// A wall clock the test sets.
struct ManualWallClock {
    // A fixed starting instant, so runs do not depend on the real time.
    std::chrono::system_clock::time_point now{std::chrono::seconds(1'750'000'000)};
    auto function()
    {
        // Captures this, so the clock must outlive every function handed out; later changes to now
        // are seen by every caller.
        return [this] { return now; };
    }
};

// The app version a posted SessionStart carries; nothing when it does not
// decode as one.
inline std::optional<std::string> decodedSessionStartVersion(const std::string& body)
{
    quorvelai_analytics_SessionStart message = quorvelai_analytics_SessionStart_init_zero;
    pb_istream_t stream = pb_istream_from_buffer(reinterpret_cast<const pb_byte_t*>(body.data()), body.size());
    // A body that does not decode yields nullopt, which a test's comparison against a version then
    // rejects.
    if (!pb_decode(&stream, quorvelai_analytics_SessionStart_fields, &message)) {
        return std::nullopt;
    }
    return std::string(message.app_version);
}

}  // namespace RemoteServicesTest
