#pragma once

#include <chrono>
#include <string>

namespace Platform::DesktopNotification {

// A notification the desktop shows (org.freedesktop.Notifications on the
// session bus), for what has to reach the user when there is no window to
// show it in: a launch that cannot open any display. Waits for the desktop's
// answer for at most `limit`, so it belongs only where nothing else runs yet.
// False when no notification server answered.
bool postAndWait(const std::string& summary, const std::string& body,
                 std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace Platform::DesktopNotification
