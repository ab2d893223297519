#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <sigc++/sigc++.h>

#include "Platform/HttpFetcher.h"

// The analytics client. The application logs no events of its own; the
// client gathers one thing by itself: a session start with the version of the
// running application, posted once per launch (a protobuf SessionStart,
// AnalyticsEvents.proto) when collection is first enabled. Nothing is sent
// while collection is off, which it is until setCollectionEnabled(true);
// switching it off also abandons a post still under way.
class AnalyticsClient : public sigc::trackable {
public:
    static constexpr const char* contentType = "application/x-protobuf";
    static constexpr std::chrono::seconds requestDeadline{30};

    AnalyticsClient(std::string address, std::string appVersion, Platform::HttpFetcher& fetcher);
    ~AnalyticsClient();

    void setCollectionEnabled(bool enabled);
    bool isCollectionEnabled() const { return isCollectionEnabled_; }

    // The encoded SessionStart message; nothing for a version too long for it.
    static std::optional<std::string> encodeSessionStart(std::string_view appVersion);

private:
    void sendSessionStart();

    std::string address_;
    std::string appVersion_;
    Platform::HttpFetcher& fetcher_;
    bool isCollectionEnabled_ = false;
    bool didStartSession_ = false;
    std::stop_source sending_;
};
