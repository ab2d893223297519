#pragma once

#include <string>

// What the user reads when the desktop does not hand over the screen (a
// screenshot or a colour pick through its portal) and waiting or trying again
// will not change that: shown until the user closes it.
struct DesktopCaptureNotice {
    enum class Subject { screenshot, colorPick };
    enum class Reason {
        // The desktop keeps an earlier "Deny" and no longer asks.
        refused,
        // The desktop declined without asking (no dialog of its own could show).
        declined,
        failed,
    };

    std::string title;
    std::string message;
    // What to run in a terminal to allow it again; empty when nothing does.
    std::string command;

    bool operator==(const DesktopCaptureNotice&) const = default;

    // `resetCommand`: the command that allows screenshots and picks again
    // after a kept refusal.
    static DesktopCaptureNotice make(Subject subject, Reason reason, const std::string& resetCommand);
};
