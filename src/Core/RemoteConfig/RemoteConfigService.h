#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <sigc++/sigc++.h>

#include "Core/RemoteConfig/RemoteConfigClient.h"

// The remote-configuration gate: once per launch the remote configuration's
// "minimum_required_version" is fetched and activated; when the running
// version is below it, isRequiredUpdate() turns true and the main window
// covers itself with the required-update overlay. Nothing turns it back.
// A failed fetch leaves the gate off until the application quits.
//
// While the gate is on, the window's accelerators (Ctrl+Q excepted) and its
// right-click monitor are to do nothing; they ask isRequiredUpdate().
class RemoteConfigService : public sigc::trackable {
public:
    static constexpr const char* minimumRequiredVersionKey = "minimum_required_version";
    static constexpr std::chrono::seconds minimumFetchInterval{3600};

    enum class VersionOrder { ascending, same, descending };

    // `runningVersion` is the application's version (production: AppVersion);
    // an empty one never turns the gate on.
    explicit RemoteConfigService(std::string runningVersion);
    static RemoteConfigService& shared();

    bool isRequiredUpdate() const { return isRequiredUpdate_; }
    const std::string& minimumRequiredVersion() const { return minimumRequiredVersion_; }
    bool isConfigured() const { return isConfigured_; }
    const std::string& runningVersion() const { return runningVersion_; }

    sigc::signal<void()>& signalIsRequiredUpdateChanged() { return signalIsRequiredUpdateChanged_; }
    sigc::signal<void()>& signalMinimumRequiredVersionChanged() { return signalMinimumRequiredVersionChanged_; }

    // Called once by RemoteServicesRuntime::configure() with the client it
    // started (none when it started none): applies the settings and defaults
    // and fetches once.
    void configure(RemoteConfigClient* remoteConfig);

    // "1.10.2" → [1, 10, 2]: pieces between dots (empty ones dropped), each
    // the number its leading run of numeric characters spells, 0 when that
    // run is empty or not plain ASCII decimal digits, or overflows.
    static std::vector<std::int64_t> versionComponents(std::string_view version);
    // Component by component, missing ones reading 0: "1.2" is the same as
    // "1.2.0", "1.9" is ascending to "1.10".
    static VersionOrder compareVersion(std::string_view left, std::string_view right);

private:
    void fetchAndActivate();
    void didFetchAndActivate(RemoteConfigClient::FetchStatus status,
                             std::optional<RemoteConfigClient::FetchError> error);
    std::string stringValue(std::string_view key) const;
    void applyActivatedValues();
    bool isAppVersionBelowMinimumRequiredVersion(std::string_view minimumRequiredVersion) const;

    void setRequiredUpdate(bool value);
    void setMinimumRequiredVersion(std::string value);

    std::string runningVersion_;
    bool isRequiredUpdate_ = false;
    std::string minimumRequiredVersion_;
    RemoteConfigClient* remoteConfig_ = nullptr;
    bool isConfigured_ = false;
    sigc::signal<void()> signalIsRequiredUpdateChanged_;
    sigc::signal<void()> signalMinimumRequiredVersionChanged_;
};
