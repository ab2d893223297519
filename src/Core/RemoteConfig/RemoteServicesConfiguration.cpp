/*
 * Reads the service file into a RemoteServicesConfiguration. load() reads the bytes and parses
 * them as JSON, and fromJson() checks for an object. It keeps each address only when it is a
 * string that Platform::HttpFetcher::checkAddress() accepts.
 */
#include "Core/RemoteConfig/RemoteServicesConfiguration.h"

#include "Platform/AtomicFile.h"
#include "Platform/HttpFetcher.h"
#include "Platform/JsonReader.h"

namespace {

// Each key is judged on its own: a missing key, a non-string value or a rejected address leaves
// only that field empty.
std::optional<std::string> allowedAddress(const nlohmann::json& json, const char* key)
{
    const auto value = json.find(key);
    if (value == json.end() || !value->is_string()) {
        return std::nullopt;
    }
    auto address = value->get<std::string>();
    if (!Platform::HttpFetcher::checkAddress(address)) {
        return std::nullopt;
    }
    return address;
}

}  // namespace

std::optional<RemoteServicesConfiguration> RemoteServicesConfiguration::load(const std::filesystem::path& file)
{
    // A bundle resource may be installed as a link. It names a few
    // addresses: a file above a megabyte is no configuration of ours.
    auto bytes = Platform::AtomicFile::read(file, Platform::AtomicFile::Links::followed, std::uintmax_t(1) << 20);
    if (!bytes) {
        return std::nullopt;
    }
    const auto json = Platform::readJson(*bytes);
    if (!json) {
        return std::nullopt;
    }
    return fromJson(*json);
}

std::optional<RemoteServicesConfiguration> RemoteServicesConfiguration::fromJson(const nlohmann::json& json)
{
    // An object with neither key still gives a configuration, with both fields empty.
    if (!json.is_object()) {
        return std::nullopt;
    }
    return RemoteServicesConfiguration{
        .remoteConfigURL = allowedAddress(json, remoteConfigURLKey),
        .analyticsURL = allowedAddress(json, analyticsURLKey),
    };
}
