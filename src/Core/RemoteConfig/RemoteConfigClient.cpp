/*
 * Fetches one JSON object of remote settings, keeps its values as text and stores them with their
 * fetch time and address in a cache file. fetchAndActivate() either activates a fresh enough cache
 * and reports through an idle callback, or asks the HttpFetcher and continues in didFetch(), which
 * writes the cache and activates. Both ways end in complete(), which hands the status to the
 * stored completion. readCache() and writeCache() share the key names and the millisecond form of
 * the fetch time.
 */
#include "Core/RemoteConfig/RemoteConfigClient.h"

#include <limits>

#include <glibmm/main.h>

#include "Core/Support/UnixTime.h"
#include "Platform/AppPaths.h"
#include "Platform/AtomicFile.h"
#include "Platform/JsonReader.h"

namespace {

constexpr const char* addressKey = "address";
// Milliseconds since the Unix epoch.
constexpr const char* fetchTimeKey = "fetchTime";
constexpr const char* valuesKey = "values";

// Unsigned JSON numbers above the largest int64 are rejected here, since read as int64_t they
// could not keep their value; negative integers pass on to UnixTime::fromMilliseconds.
std::optional<std::chrono::system_clock::time_point> fetchTimeFrom(const nlohmann::json& milliseconds)
{
    if (milliseconds.is_number_unsigned() &&
        milliseconds.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
    }
    return UnixTime::fromMilliseconds(milliseconds.get<std::int64_t>());
}

}  // namespace

RemoteConfigClient::RemoteConfigClient(std::string address, std::filesystem::path cacheFile,
                                       Platform::HttpFetcher& fetcher, WallClock now)
    : address_(std::move(address)), cacheFile_(std::move(cacheFile)), fetcher_(fetcher), now_(std::move(now))
{
    Platform::AtomicFile::removeStaleTemporaries(cacheFile_);
}

void RemoteConfigClient::fetchAndActivate(Completion completion)
{
    completion_ = std::move(completion);
    const auto now = now_();
    // The first test drops a cache dated after now, so a clock set back cannot keep it fresh. With
    // the interval at 3600 s, a cache fetched 600 s ago is used and one fetched 7200 s ago leads
    // to a request; with the default interval of 0 no age is below it, so every call fetches.
    if (auto cache = readCache(); cache && cache->fetchTime <= now && now - cache->fetchTime < minimumFetchInterval_) {
        activated_ = std::move(cache->values);
        // The idle callback makes the completion run on a later main-loop turn; the values are
        // already active when it does.
        Glib::signal_idle().connect_once(sigc::bind(sigc::mem_fun(*this, &RemoteConfigClient::complete),
                                                    FetchStatus::successUsingPreFetchedData,
                                                    std::optional<FetchError>{}));
        return;
    }
    Platform::HttpRequest request;
    request.url = address_;
    request.deadline = requestDeadline;
    request.maximumBodyBytes = maximumResponseBytes;
    fetcher_.fetch(std::move(request), sigc::mem_fun(*this, &RemoteConfigClient::didFetch));
}

std::string RemoteConfigClient::stringValue(std::string_view key) const
{
    const std::string name(key);
    // Activated values are replaced as a whole, so a key missing from the latest response falls
    // back to its default here.
    if (auto value = activated_.find(name); value != activated_.end()) {
        return value->second;
    }
    if (auto value = defaults_.find(name); value != defaults_.end()) {
        return value->second;
    }
    return {};
}

void RemoteConfigClient::didFetch(Platform::HttpFetchResult result)
{
    if (!result) {
        complete(FetchStatus::failure, FetchError::requestFailed);
        return;
    }
    // A body that is not JSON becomes a discarded value, so one test below covers unparsable
    // bodies, non-200 statuses and non-object JSON alike.
    auto json = Platform::readJson(result->body).value_or(nlohmann::json::value_t::discarded);
    if (result->status != 200 || json.is_discarded() || !json.is_object()) {
        complete(FetchStatus::failure, FetchError::badResponse);
        return;
    }
    Cache cache{.fetchTime = now_(), .values = valuesFromJson(json)};
    // Written before activating; a failed write is not reported and the values are activated all
    // the same.
    writeCache(cache);
    activated_ = std::move(cache.values);
    complete(FetchStatus::successFetchedFromRemote, std::nullopt);
}

void RemoteConfigClient::complete(FetchStatus status, std::optional<FetchError> error)
{
    // The member is cleared before the call, so a completion that calls fetchAndActivate() again
    // keeps the new completion it installs; complete() with none stored does nothing.
    auto completion = std::move(completion_);
    completion_ = {};
    if (completion) {
        completion(status, error);
    }
}

std::map<std::string, std::string> RemoteConfigClient::valuesFromJson(const nlohmann::json& object)
{
    std::map<std::string, std::string> values;
    for (const auto& [key, value] : object.items()) {
        if (value.is_string()) {
            values[key] = value.get<std::string>();
        } else if (value.is_number() || value.is_boolean()) {
            // dump() gives the JSON text: 3 becomes "3", 1.5 "1.5", true "true". Null, arrays and
            // nested objects are skipped.
            values[key] = value.dump();
        }
    }
    return values;
}

std::optional<RemoteConfigClient::Cache> RemoteConfigClient::readCache() const
{
    auto bytes = Platform::AtomicFile::read(cacheFile_, Platform::AtomicFile::Links::notFollowed, maximumCacheBytes);
    if (!bytes) {
        // One larger than any cache we write is damaged: kept aside, and
        // replaced by the next fetch.
        if (bytes.error() == std::errc::file_too_large) {
            Platform::AtomicFile::setAsideDamaged(cacheFile_);
        }
        // Any other read error, such as a missing file, just means no cache and leaves the file in
        // place.
        return std::nullopt;
    }
    auto json = Platform::readJson(*bytes).value_or(nlohmann::json::value_t::discarded);
    const bool readable = !json.is_discarded() && json.is_object() && json.contains(fetchTimeKey) &&
                          json[fetchTimeKey].is_number_integer() && json.contains(valuesKey) &&
                          json[valuesKey].is_object() && json.contains(addressKey) && json[addressKey].is_string();
    if (!readable) {
        Platform::AtomicFile::setAsideDamaged(cacheFile_);
        return std::nullopt;
    }
    // A cache for another address is ignored but not set aside; the next successful fetch
    // overwrites it.
    if (json[addressKey].get<std::string>() != address_) {
        return std::nullopt;
    }
    // A time the clock cannot hold tells nothing about the cache's age.
    const auto fetchTime = fetchTimeFrom(json[fetchTimeKey]);
    if (!fetchTime) {
        return std::nullopt;
    }
    return Cache{
        .fetchTime = *fetchTime,
        .values = valuesFromJson(json[valuesKey]),
    };
}

// A cache that cannot be written only means the next launch fetches again.
void RemoteConfigClient::writeCache(const Cache& cache) const
{
    if (!Platform::AppPaths::ensureDirectory(cacheFile_.parent_path())) {
        return;
    }
    nlohmann::json json{
        {addressKey, address_},
        {fetchTimeKey,
         std::chrono::duration_cast<std::chrono::milliseconds>(cache.fetchTime.time_since_epoch()).count()},
        {valuesKey, cache.values},
    };
    (void)Platform::AtomicFile::write(cacheFile_, json.dump());
}
