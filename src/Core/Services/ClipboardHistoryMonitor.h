#pragma once

// Watches the clipboard and records every copy into the history while it runs.
class ClipboardHistoryMonitor {
public:
    static ClipboardHistoryMonitor& shared();

    // Both are idempotent: a running monitor is not started twice, and a
    // stopped one stays stopped.
    void start();
    void stop();
    bool isRunning() const { return isRunning_; }

private:
    bool isRunning_ = false;
};
