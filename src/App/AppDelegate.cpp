#include "App/AppDelegate.h"

#include <chrono>
#include <mutex>

#include <glibmm/main.h>

#include "App/AppWiring.h"
#include "Core/Clipboard/ClipboardHistoryMonitor.h"
#include "Core/Clipboard/ClipboardPanelStore.h"
#include "Core/KeepAwake/MacAwakePowerService.h"
#include "Core/RemoteConfig/RemoteServicesRuntime.h"
#include "Core/Screenshots/ScreenshotCaptureService.h"
#include "Core/Settings/SettingsSchema.h"
#include "Core/SoundEQ/SystemAudioEqualizerService.h"
#include "Core/Transforms/StaleWorkingFiles.h"
#include "Features/Dock/WindowDockController.h"
#include "Platform/AppPaths.h"
#include "Platform/HeapRelease.h"

void AppDelegate::applicationDidFinishLaunching()
{
    // Remote configuration and analytics start first; then the local state.
    RemoteServicesRuntime::shared().configure();
    registerDefaultPreferences();
    prepareClipboardPanelStore();
}

void AppDelegate::applicationDidShowFirstFrame()
{
    restorePowerState();
    restoreSoundEQState();
    // Screenshots move the docked window out of the way while they run.
    ScreenshotCaptureService::shared().setWindowControl(&AppWiring::windowDockController());
    releaseStartUpMemory();
}

// Building the window and the first pages allocates far more than stays in
// use; what the allocator keeps free afterwards is given back once the local
// pages have settled, and again once remote pages usually have.
void AppDelegate::releaseStartUpMemory()
{
    for (const unsigned seconds : {3U, 30U}) {
        Glib::signal_timeout().connect_seconds_once([] { Platform::HeapRelease::returnFreePages(); }, seconds);
    }
}

void AppDelegate::applicationWillTerminate()
{
    ClipboardHistoryMonitor::shared().stop();
    // Their workers are detached: stopped here, or their encoders would run on.
    ClipboardPanelStore::shared().stopAllDropProcessing(std::chrono::seconds(3));

    auto& equalizer = SystemAudioEqualizerService::shared();
    std::lock_guard lock(equalizer.lifecycleLock);
    equalizer.stopLocked();
}

bool AppDelegate::applicationShouldHandleReopen()
{
    return AppWiring::windowDockController().toggleMainWindowFromDockIcon();
}

// The panel store empties the drop shelf's cache when it is made, so it is
// made before anything (a chat download) can put a file there. What an
// earlier run killed in the middle of a transform left in the temporary
// folder goes too; nothing of this run exists yet.
void AppDelegate::prepareClipboardPanelStore()
{
    StaleWorkingFiles::remove(Platform::AppPaths::shared().temporaryDirectory(), std::chrono::system_clock::now());
    ClipboardPanelStore::shared();
}

void AppDelegate::registerDefaultPreferences()
{
    Settings::registerDefaults();
}

// The helper is asked without waiting for it: a missing or slow helper must
// not hold the window back. Its answer (or failure, which is ignored) arrives
// on the main loop later.
void AppDelegate::restorePowerState()
{
    // The border follows every state read from now on, this first one too.
    AppWiring::macAwakeBorderController();
    MacAwakePowerService::shared().refreshStoredStateFromSystem();
}

void AppDelegate::restoreSoundEQState()
{
    SystemAudioEqualizerService::shared().applyStoredPreferences();
}
