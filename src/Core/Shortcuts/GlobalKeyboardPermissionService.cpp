/*
 * Answers whether global key listening is possible and points the user to where it comes from,
 * through an access check, a help page path and a file opener given to the constructor. shared()
 * connects these to the platform's input-monitoring check, the bundled help page under the
 * resources directory, and the workspace file opener. The check runs on every status query, so
 * nothing is cached. Only granted or denied comes out of it, never unknown.
 */
#include "Core/Shortcuts/GlobalKeyboardPermissionService.h"

#include "Platform/AppPaths.h"
#include "Platform/InputMonitoringAccess.h"
#include "Platform/Workspace.h"

GlobalKeyboardPermissionService::GlobalKeyboardPermissionService(
    std::function<bool()> accessCheck, std::filesystem::path helpPage,
    std::function<bool(const std::filesystem::path&)> openFile)
    : accessCheck_(std::move(accessCheck)), helpPage_(std::move(helpPage)), openFile_(std::move(openFile))
{
}

GlobalKeyboardPermissionService& GlobalKeyboardPermissionService::shared()
{
    // Built on the first call; the help page path is resolved from the resources directory at that
    // moment.
    static GlobalKeyboardPermissionService service(Platform::InputMonitoringAccess::isGranted,
                                                   Platform::AppPaths::shared().resourcesDirectory() /
                                                       "help/input-monitoring.html",
                                                   Platform::Workspace::openFile);
    return service;
}

GlobalKeyboardPermissionStatus GlobalKeyboardPermissionService::inputMonitoringStatus() const
{
    return accessCheck_() ? GlobalKeyboardPermissionStatus::granted : GlobalKeyboardPermissionStatus::denied;
}

bool GlobalKeyboardPermissionService::hasInputMonitoringAccess() const
{
    return inputMonitoringStatus() == GlobalKeyboardPermissionStatus::granted;
}

bool GlobalKeyboardPermissionService::requestInputMonitoringAccess()
{
    return hasInputMonitoringAccess();
}

void GlobalKeyboardPermissionService::openInputMonitoringSettings()
{
    // An empty path opens nothing. The opener's success flag is discarded, so a failed open leaves
    // no trace.
    if (!helpPage_.empty()) {
        (void)openFile_(helpPage_);
    }
}
