/*
 * Builds the analytics and remote-configuration clients from services.json and hands the latter to
 * RemoteConfigService. configure() looks for the file in the resource folder and loads it. It then
 * makes each client whose address the file holds, applies the opt-out setting, and configures the
 * service with the client or with null. shared() wires in the production collaborators.
 */
#include "Core/RemoteConfig/RemoteServicesRuntime.h"

#include <system_error>

#include "Core/AppVersion.h"
#include "Core/RemoteConfig/RemoteConfigService.h"
#include "Core/Settings/SettingsSchema.h"
#include "Platform/AppPaths.h"

RemoteServicesRuntime::RemoteServicesRuntime(Collaborators collaborators)
    : resourcesDirectory_(std::move(collaborators.resourcesDirectory)),
      cachesDirectory_(std::move(collaborators.cachesDirectory)),
      preferences_(collaborators.preferences),
      remoteConfigService_(collaborators.remoteConfigService),
      fetcher_(collaborators.fetcher),
      appVersion_(std::move(collaborators.appVersion)),
      now_(std::move(collaborators.now))
{
}

RemoteServicesRuntime& RemoteServicesRuntime::shared()
{
    static RemoteServicesRuntime runtime(Collaborators{
        .resourcesDirectory = Platform::AppPaths::shared().resourcesDirectory(),
        .cachesDirectory = Platform::AppPaths::shared().cachesDirectory(),
        .preferences = Platform::Preferences::shared(),
        .remoteConfigService = RemoteConfigService::shared(),
        .fetcher = Platform::HttpFetcher::shared(),
        .appVersion = AppVersion::string,
        .now = [] { return std::chrono::system_clock::now(); },
    });
    return runtime;
}

void RemoteServicesRuntime::configure()
{
    if (isConfigured_) {
        return;
    }
    const auto file = resourcesDirectory_ / RemoteServicesConfiguration::fileName;
    std::error_code error;
    // The error_code form does not throw; a missing path or any error reads false and returns
    // without marking the runtime configured, so a later call looks again.
    if (!std::filesystem::is_regular_file(file, error)) {
        return;
    }

    // Starting the clients: an unreadable file starts neither.
    configuration_ = RemoteServicesConfiguration::load(file);
    // Only a loaded file marks the runtime configured; after a failed load the service is still
    // configured below, with null.
    isConfigured_ = configuration_.has_value();
    // The !analytics_ and !remoteConfig_ tests keep a repeated call from making either client a
    // second time.
    if (configuration_ && configuration_->analyticsURL && !analytics_) {
        analytics_ = std::make_unique<AnalyticsClient>(*configuration_->analyticsURL, appVersion_, fetcher_);
    }
    if (configuration_ && configuration_->remoteConfigURL && !remoteConfig_) {
        remoteConfig_ = std::make_unique<RemoteConfigClient>(*configuration_->remoteConfigURL,
                                                             remoteConfigCacheFile(cachesDirectory_), fetcher_, now_);
    }

    // Opting out is honoured before anything of the clients runs.
    updateAnalyticsCollectionEnabled();
    remoteConfigService_.configure(remoteConfig_.get());
}

void RemoteServicesRuntime::updateAnalyticsCollectionEnabled()
{
    if (analytics_) {
        analytics_->setCollectionEnabled(!isAnalyticsOptedOut());
    }
}

bool RemoteServicesRuntime::isAnalyticsOptedOut(const Platform::Preferences& preferences)
{
    // Missing reads false; a value that reads as no boolean is taken as the
    // user's wish to opt out rather than ignored.
    return Settings::analyticsOptOut.get(preferences);
}

std::filesystem::path RemoteServicesRuntime::remoteConfigCacheFile(const std::filesystem::path& cachesDirectory)
{
    // For example, a caches directory /c gives /c/RemoteConfig/remote-config.json.
    return cachesDirectory / "RemoteConfig" / "remote-config.json";
}
