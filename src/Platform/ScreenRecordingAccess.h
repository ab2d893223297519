#pragma once

#include <string>

namespace Platform::ScreenRecordingAccess {

// Reading the screen works: the application's X display lets a client read
// the root window's pixels. Asked anew each time. Denied through XWayland,
// whose root window has no pixels to read (the desktop portal stands in).
bool isGranted();

// The same for the named X display (":1"); denied when it cannot be opened.
bool isGrantedOn(const std::string& displayName);

}  // namespace Platform::ScreenRecordingAccess
