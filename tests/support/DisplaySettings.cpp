/*
 * Changes the X screen's output layout through RandR, as a settings panel would. The constructor
 * opens its own connection and takes one snapshot of the screen resources, which every call reuses
 * and the destructor frees before closing the connection. Outputs are looked up by name in that
 * snapshot, so an output that appears later is not found. Each change ends with XSync, so it has
 * reached the server when the call returns.
 */
#include "DisplaySettings.h"

#include <stdexcept>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "X11Client.h"

namespace TestSupport {

namespace {

XRRScreenResources* screenResources(void* resources)
{
    return static_cast<XRRScreenResources*>(resources);
}

}  // namespace

DisplaySettings::DisplaySettings(const std::string& displayName)
    : display_(openXConnection(displayName)), resources_(XRRGetScreenResources(display_, DefaultRootWindow(display_)))
{
}

DisplaySettings::~DisplaySettings()
{
    XRRFreeScreenResources(screenResources(resources_));
    XCloseDisplay(display_);
}

void DisplaySettings::makePrimary(const std::string& outputName)
{
    XRRSetOutputPrimary(display_, DefaultRootWindow(display_), output(outputName));
    XSync(display_, False);
}

void DisplaySettings::switchOff(const std::string& outputName)
{
    XRROutputInfo* info = XRRGetOutputInfo(display_, screenResources(resources_), output(outputName));
    if (info == nullptr) {
        throw std::runtime_error("no output information for " + outputName);
    }
    // A null mode with no outputs disables the CRTC that drives the output.
    XRRSetCrtcConfig(display_, screenResources(resources_), info->crtc, CurrentTime, 0, 0, None, RR_Rotate_0, nullptr,
                     0);
    XRRFreeOutputInfo(info);
    XSync(display_, False);
}

unsigned long DisplaySettings::output(const std::string& name)
{
    auto* resources = screenResources(resources_);
    for (int i = 0; i < resources->noutput; ++i) {
        XRROutputInfo* info = XRRGetOutputInfo(display_, resources, resources->outputs[i]);
        const bool found = info != nullptr && name == info->name;
        XRRFreeOutputInfo(info);
        if (found) {
            return resources->outputs[i];
        }
    }
    throw std::runtime_error("no RandR output " + name);
}

}  // namespace TestSupport
