#pragma once

#include <string>

// Xlib's connection type; Xlib and RandR stay in DisplaySettings.cpp.
struct _XDisplay;

namespace TestSupport {

// What a display settings panel does, through RandR on a connection of its
// own: outputs are named as the server names them ("DUMMY1").
class DisplaySettings {
public:
    explicit DisplaySettings(const std::string& displayName);
    ~DisplaySettings();
    DisplaySettings(const DisplaySettings&) = delete;
    DisplaySettings& operator=(const DisplaySettings&) = delete;

    void makePrimary(const std::string& outputName);
    // Throws std::runtime_error when the output has no CRTC to switch off.
    void switchOff(const std::string& outputName);

private:
    unsigned long output(const std::string& name);

    _XDisplay* display_;
    void* resources_;
};

}  // namespace TestSupport
