#pragma once

#include "Core/Support/DesktopCaptureNotice.h"

// Why the desktop gave no screenshot or colour, shown over the docked window
// until the user closes it (not a passing toast: the way back is a command
// to run, which the user copies from here). One at a time: a new notice
// replaces the one shown.
namespace DesktopCaptureNoticeDialog {

void present(const DesktopCaptureNotice& notice);

}  // namespace DesktopCaptureNoticeDialog
