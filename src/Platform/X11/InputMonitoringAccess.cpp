#include "Platform/InputMonitoringAccess.h"

#include "Platform/X11/RecordExtension.h"
#include "Platform/X11/X11Display.h"

namespace Platform::InputMonitoringAccess {

bool isGranted()
{
    return X11Display::askDefault(RecordExtension::isAvailable);
}

bool isGrantedOn(const std::string& displayName)
{
    return X11Display::ask(displayName, RecordExtension::isAvailable);
}

}  // namespace Platform::InputMonitoringAccess
