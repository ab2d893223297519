#pragma once

#include <chrono>
#include <functional>

#include "Platform/Clock.h"
#include "Platform/Pasteboard.h"

// Notices copies made on the clipboard by any application and hands each one
// to the history once it has settled: the clipboard's change count is polled
// every 0.35 s, and a change is captured 160 ms after it was noticed if
// nothing changed meanwhile, so a burst of writes gives one capture.
class ClipboardHistoryMonitor {
public:
    static constexpr std::chrono::milliseconds pollingInterval{350};
    static constexpr std::chrono::milliseconds captureDelay{160};

    using Capture = std::function<void(long changeCount)>;

    ClipboardHistoryMonitor(Platform::Pasteboard& pasteboard, Platform::Clock& clock, Capture capture);
    static ClipboardHistoryMonitor& shared();

    // Begins polling; a change made while stopped is never captured.
    void start();
    // Ends polling and forgets a pending capture.
    void stop();
    bool isRunning() const { return timer_.isPending(); }

private:
    void scheduleNextPoll();
    void pollPasteboard();

    Platform::Pasteboard& pasteboard_;
    Platform::Clock& clock_;
    Capture capture_;
    long lastSeenChangeCount_;
    Platform::ClockTimer timer_;
    Platform::ClockTimer pendingCapture_;
};
