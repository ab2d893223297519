#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Core/Analytics/AnalyticsClient.h"
#include "Core/RemoteConfig/RemoteConfigClient.h"
#include "Core/RemoteConfig/RemoteServicesConfiguration.h"
#include "Platform/HttpFetcher.h"
#include "Platform/Preferences.h"

class RemoteConfigService;

// Starts the two outside clients, analytics and remote configuration, when
// the service configuration file (services.json) is in the application's
// resource folder. Without it nothing starts, nothing is sent and the
// required-update gate stays off. The file is read from the installed resource
// folder only; nothing in the environment points elsewhere.
class RemoteServicesRuntime {
public:
    struct Collaborators {
        std::filesystem::path resourcesDirectory;  // where services.json is looked for
        std::filesystem::path cachesDirectory;     // the remote configuration's cache goes here
        Platform::Preferences& preferences;
        RemoteConfigService& remoteConfigService;
        Platform::HttpFetcher& fetcher;
        std::string appVersion;  // sent with the session start
        RemoteConfigClient::WallClock now;
    };

    explicit RemoteServicesRuntime(Collaborators collaborators);
    static RemoteServicesRuntime& shared();

    // The first step of the launch sequence; later calls do nothing once the
    // clients have started.
    void configure();
    bool isConfigured() const { return isConfigured_; }

    // Collection follows "analyticsOptOut" (the application never writes it).
    void updateAnalyticsCollectionEnabled();
    bool isAnalyticsOptedOut() const { return isAnalyticsOptedOut(preferences_); }
    static bool isAnalyticsOptedOut(const Platform::Preferences& preferences);

    // Where the remote configuration keeps its last fetch.
    static std::filesystem::path remoteConfigCacheFile(const std::filesystem::path& cachesDirectory);

private:
    std::filesystem::path resourcesDirectory_;
    std::filesystem::path cachesDirectory_;
    Platform::Preferences& preferences_;
    RemoteConfigService& remoteConfigService_;
    Platform::HttpFetcher& fetcher_;
    std::string appVersion_;
    RemoteConfigClient::WallClock now_;

    bool isConfigured_ = false;
    std::optional<RemoteServicesConfiguration> configuration_;
    std::unique_ptr<AnalyticsClient> analytics_;
    std::unique_ptr<RemoteConfigClient> remoteConfig_;
};
