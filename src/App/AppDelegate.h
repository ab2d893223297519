#pragma once

// The application's launch, termination and reopen.
class AppDelegate {
public:
    // The launch sequence, what the window's first frame needs, in order:
    // remote services, the default preferences, the clipboard panel's store.
    void applicationDidFinishLaunching();

    // The rest of the launch, once the window's first frame is on screen:
    // the keep-awake state from the system, the stored equaliser settings
    // (which may talk to the sound server), the screenshots' hold on the
    // docked window, and the return of start-up's spare memory.
    void applicationDidShowFirstFrame();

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
