/*
 * Polls the pasteboard's change count on a repeating clock timer and, when the count has moved,
 * schedules a capture that runs only if the count still holds that value `captureDelay` later.
 * `start` records the current count first, so changes made before it are not captured. `stop`
 * cancels both timers and records the count again. The capture callback is injected; `shared`
 * wires it to the history store.
 */
#include "Core/Clipboard/ClipboardHistoryMonitor.h"

#include "Core/Clipboard/ClipboardHistoryStore.h"

ClipboardHistoryMonitor::ClipboardHistoryMonitor(Platform::Pasteboard& pasteboard, Platform::Clock& clock,
                                                 Capture capture)
    : pasteboard_(pasteboard),
      clock_(clock),
      capture_(std::move(capture)),
      lastSeenChangeCount_(pasteboard.changeCount())
{
}

ClipboardHistoryMonitor& ClipboardHistoryMonitor::shared()
{
    static ClipboardHistoryMonitor monitor(
        Platform::Pasteboard::general(), Platform::Clock::system(),
        [](long changeCount) { ClipboardHistoryStore::shared().captureCurrentPasteboard(changeCount); });
    return monitor;
}

void ClipboardHistoryMonitor::start()
{
    if (isRunning()) {
        return;
    }
    lastSeenChangeCount_ = pasteboard_.changeCount();
    scheduleNextPoll();
}

void ClipboardHistoryMonitor::stop()
{
    timer_.cancel();
    pendingCapture_.cancel();
    lastSeenChangeCount_ = pasteboard_.changeCount();
}

void ClipboardHistoryMonitor::scheduleNextPoll()
{
    // Each tick schedules the next poll before polling, so `timer_` is already holding the next
    // poll's timer while `pollPasteboard` runs.
    timer_ = clock_.schedule(pollingInterval, [this] {
        scheduleNextPoll();
        pollPasteboard();
    });
}

void ClipboardHistoryMonitor::pollPasteboard()
{
    const long changeCount = pasteboard_.changeCount();
    if (changeCount == lastSeenChangeCount_) {
        return;
    }
    lastSeenChangeCount_ = changeCount;
    // The check inside drops a capture that a later write overtook. For example, count 5 is seen
    // and a write makes it 6 within 160 ms: the capture for 5 finds 6 and does nothing, and the
    // next poll, 350 ms on, schedules the capture for 6.
    pendingCapture_ = clock_.schedule(captureDelay, [this, changeCount] {
        if (pasteboard_.changeCount() == changeCount) {
            capture_(changeCount);
        }
    });
}
