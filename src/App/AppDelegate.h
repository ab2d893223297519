#pragma once

// The application's launch, termination and reopen.
class AppDelegate {
public:
    // The launch sequence, in order: remote services, the equaliser's default
    // preferences, the clipboard panel's store, the keep-awake state from the
    // system, the stored equaliser settings. Nothing here blocks the main
    // thread.
    void applicationDidFinishLaunching();

    // The termination sequence: the clipboard monitor, the shelf's running
    // transforms (so no encoder child outlives the app), then the equaliser
    // under its lock.
    void applicationWillTerminate();

    // A second launch of the application (the dock-icon click). Answers true
    // when there is no main window yet and the caller must open one.
    bool applicationShouldHandleReopen();

private:
    void registerDefaultPreferences();
    void prepareClipboardPanelStore();
    void restorePowerState();
    void restoreSoundEQState();
    void releaseStartUpMemory();
};
