#pragma once

#include <string>

namespace Platform::InputMonitoringAccess {

// Global key and pointer listening works: the X server offers the RECORD
// extension on a fresh connection. Asked anew each time. Denied without
// RECORD. Through XWayland it is granted but hears only X11 windows: the
// session kind (DisplaySession) says so.
bool isGranted();

// The same for the named X display (":1"); denied when it cannot be opened.
bool isGrantedOn(const std::string& displayName);

}  // namespace Platform::InputMonitoringAccess
