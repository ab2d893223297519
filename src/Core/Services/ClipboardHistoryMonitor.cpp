/*
 * Keeps only a running flag, which start and stop set.
 */
#include "Core/Services/ClipboardHistoryMonitor.h"

ClipboardHistoryMonitor& ClipboardHistoryMonitor::shared()
{
    static ClipboardHistoryMonitor monitor;
    return monitor;
}

void ClipboardHistoryMonitor::start()
{
    isRunning_ = true;
}

void ClipboardHistoryMonitor::stop()
{
    isRunning_ = false;
}
