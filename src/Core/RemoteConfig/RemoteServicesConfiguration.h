#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// The service configuration file, share/quorvelai/services.json: where the
// remote-configuration and analytics clients send their requests.
//
//   { "remoteConfigURL": "https://…/config.json", "analyticsURL": "https://…/events" }
//
// Both keys are optional. An address that is not https (or plain http to a
// loopback address, for local tests) is ignored, so its client never starts.
struct RemoteServicesConfiguration {
    static constexpr const char* fileName = "services.json";
    static constexpr const char* remoteConfigURLKey = "remoteConfigURL";
    static constexpr const char* analyticsURLKey = "analyticsURL";

    std::optional<std::string> remoteConfigURL;
    std::optional<std::string> analyticsURL;

    bool operator==(const RemoteServicesConfiguration&) const = default;

    // Nothing when the file cannot be read or is not a JSON object.
    static std::optional<RemoteServicesConfiguration> load(const std::filesystem::path& file);
    static std::optional<RemoteServicesConfiguration> fromJson(const nlohmann::json& json);
};
