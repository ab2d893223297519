#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <sigc++/sigc++.h>

#include "Platform/HttpFetcher.h"

// The remote-configuration client: one JSON object fetched from the
// configured address, whose values the application reads by key.
//
// Fetched values and the time of the fetch are kept in a cache file, so the
// minimum fetch interval holds across launches: while the last fetch is more
// recent than the interval, fetchAndActivate() makes no request and activates
// the cached values instead. A cache written for another address, dated in
// the future (the clock was set back) or at a time the clock cannot hold,
// does not count.
//
// A value is read as text: a JSON string as it is, a number or Boolean as its
// JSON text; other values are ignored. Until something is activated a key
// reads its in-app default, else the empty string.
class RemoteConfigClient : public sigc::trackable {
public:
    enum class FetchStatus { successFetchedFromRemote, successUsingPreFetchedData, failure };
    enum class FetchError {
        requestFailed,  // no answer (network, TLS, deadline, size)
        badResponse,    // an answer other than 200 with a JSON object
    };
    using Completion = sigc::slot<void(FetchStatus, std::optional<FetchError>)>;
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    static constexpr std::size_t maximumResponseBytes = 64 * 1024;
    // The cache holds the values of one response, however their texts are
    // escaped when written again.
    static constexpr std::size_t maximumCacheBytes = 1024 * 1024;
    static constexpr std::chrono::seconds requestDeadline{30};

    RemoteConfigClient(std::string address, std::filesystem::path cacheFile, Platform::HttpFetcher& fetcher,
                       WallClock now);

    // Settings: fetches are not made more often than this.
    void setMinimumFetchInterval(std::chrono::seconds interval) { minimumFetchInterval_ = interval; }
    void setDefaults(std::map<std::string, std::string> defaults) { defaults_ = std::move(defaults); }

    // Fetches (or takes the cached values, see above) and activates them.
    // `completion` runs later on the main loop, never inside this call.
    void fetchAndActivate(Completion completion);

    std::string stringValue(std::string_view key) const;

private:
    struct Cache {
        std::chrono::system_clock::time_point fetchTime;
        std::map<std::string, std::string> values;
    };

    std::optional<Cache> readCache() const;
    void writeCache(const Cache& cache) const;
    void didFetch(Platform::HttpFetchResult result);
    void complete(FetchStatus status, std::optional<FetchError> error);

    static std::map<std::string, std::string> valuesFromJson(const nlohmann::json& object);

    std::string address_;
    std::filesystem::path cacheFile_;
    Platform::HttpFetcher& fetcher_;
    WallClock now_;
    std::chrono::seconds minimumFetchInterval_{0};
    std::map<std::string, std::string> defaults_;
    std::map<std::string, std::string> activated_;
    Completion completion_;
};
