#pragma once

#include <filesystem>
#include <functional>

enum class GlobalKeyboardPermissionStatus {
    granted,
    denied,
    unknown,
};

// The one place that checks global key listening, "asks" for it and shows the
// user where it comes from. On X11 it is a capability of the display, not a
// permission: nothing can be requested, and the settings page is a help page
// shipped with the application.
class GlobalKeyboardPermissionService {
public:
    GlobalKeyboardPermissionService(std::function<bool()> accessCheck, std::filesystem::path helpPage,
                                    std::function<bool(const std::filesystem::path&)> openFile);
    static GlobalKeyboardPermissionService& shared();

    // Asked anew each time.
    GlobalKeyboardPermissionStatus inputMonitoringStatus() const;
    bool hasInputMonitoringAccess() const;
    // No prompt exists here: the answer is whether access is there now.
    bool requestInputMonitoringAccess();
    void openInputMonitoringSettings();

private:
    std::function<bool()> accessCheck_;
    std::filesystem::path helpPage_;
    std::function<bool(const std::filesystem::path&)> openFile_;
};
