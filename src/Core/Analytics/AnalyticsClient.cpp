/*
 * Posts at most one encoded session start per client, the first time collection is switched on. A
 * stop source cancels that post when collection is switched off or the client is destroyed.
 * setCollectionEnabled drives the flow, encodeSessionStart builds the body into a fixed nanopb
 * buffer, and sendSessionStart hands that body to the fetcher with a fresh token.
 */
#include "Core/Analytics/AnalyticsClient.h"

#include <cstring>

#include <pb_encode.h>

#include "Core/Analytics/AnalyticsEvents.pb.h"

AnalyticsClient::AnalyticsClient(std::string address, std::string appVersion, Platform::HttpFetcher& fetcher)
    : address_(std::move(address)), appVersion_(std::move(appVersion)), fetcher_(fetcher)
{
}

AnalyticsClient::~AnalyticsClient()
{
    sending_.request_stop();
}

void AnalyticsClient::setCollectionEnabled(bool enabled)
{
    if (isCollectionEnabled_ == enabled) {
        return;
    }
    isCollectionEnabled_ = enabled;
    if (!enabled) {
        sending_.request_stop();
        return;
    }
    // didStartSession_ is never cleared, so switching collection off and on again sends nothing
    // more.
    if (!didStartSession_) {
        didStartSession_ = true;
        sendSessionStart();
    }
}

std::optional<std::string> AnalyticsClient::encodeSessionStart(std::string_view appVersion)
{
    quorvelai_analytics_SessionStart message = quorvelai_analytics_SessionStart_init_zero;
    // The message starts zeroed, so a version at least one byte shorter than the field keeps a
    // terminating zero after the copy; any longer version gives nothing.
    if (appVersion.size() >= sizeof(message.app_version)) {
        return std::nullopt;
    }
    std::memcpy(message.app_version, appVersion.data(), appVersion.size());
    pb_byte_t buffer[quorvelai_analytics_SessionStart_size];
    pb_ostream_t stream = pb_ostream_from_buffer(buffer, sizeof(buffer));
    if (!pb_encode(&stream, quorvelai_analytics_SessionStart_fields, &message)) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(buffer), stream.bytes_written);
}

void AnalyticsClient::sendSessionStart()
{
    auto body = encodeSessionStart(appVersion_);
    if (!body) {
        return;
    }
    // A new source is needed because one that has been stopped stays stopped.
    sending_ = std::stop_source();
    Platform::HttpRequest request;
    request.method = Platform::HttpRequest::Method::post;
    request.url = address_;
    request.body = std::move(*body);
    request.contentType = contentType;
    request.deadline = requestDeadline;
    request.maximumBodyBytes = 64 * 1024;
    // The answer does not matter: a lost session start is not sent again.
    fetcher_.fetch(std::move(request), {}, sending_.get_token());
}
