#pragma once

#include <string>

// Why the colour picker did not start.
enum class ColorEyedropperStartError {
    inputMonitoringPermissionDenied,
    screenRecordingPermissionDenied,
    eventTapUnavailable,
};

std::string description(ColorEyedropperStartError error);
