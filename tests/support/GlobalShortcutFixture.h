#pragma once

#include <filesystem>

#include "ClipboardTestDoubles.h"
#include "Core/Shortcuts/GlobalKeyboardPermissionService.h"
#include "FakeClock.h"
#include "Platform/GlobalEventTap.h"
#include "Platform/Preferences.h"
#include "TestHome.h"

namespace TestSupport {

// A key tap that starts when told to and reports no events of its own.
class FakeEventTap : public Platform::GlobalEventTap {
public:
    explicit FakeEventTap(bool startsUp = true) : startsUp_(startsUp) {}
    bool start() override { return running_ = startsUp_; }
    void stop() override { running_ = false; }
    bool isRunning() const override { return running_; }
    sigc::signal<void(Platform::TapEvent)>& signalEvent() override { return events_; }

private:
    bool startsUp_;
    bool running_ = false;
    sigc::signal<void(Platform::TapEvent)> events_;
};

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
    GlobalKeyboardPermissionService permission{
        [this] { return accessGranted; }, {}, [](const std::filesystem::path&) { return true; }};
};

}  // namespace TestSupport
