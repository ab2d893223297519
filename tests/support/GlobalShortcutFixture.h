#pragma once

#include <filesystem>

#include "ClipboardTestDoubles.h"
#include "Core/Services/GlobalKeyboardPermissionService.h"
#include "FakeClock.h"
#include "Platform/Preferences.h"
#include "TestHome.h"

namespace TestSupport {

// A test home with what a GlobalShortcutManager is built on: the home's
// preferences file, a clipboard in memory, a fake clock and a keyboard
// permission that is granted while `accessGranted` says so (its settings
// page opens without a fuss). The test adds the sounds, the monitor and the
// taps it wants.
class GlobalShortcutFixture : public TestHomeFixture {
protected:
    Platform::Preferences preferences{home.configHome() / "quorvelai/quorvelai.conf"};
    ClipboardTest::FakePasteboard pasteboard;
    FakeClock clock;
    bool accessGranted = true;
    GlobalKeyboardPermissionService permission{[this] { return accessGranted; }, {},
                                              [](const std::filesystem::path&) { return true; }};
};

}  // namespace TestSupport
