#pragma once

#include <gio/gio.h>

#include "QuorvelPowerHelper/CallerCheck.h"
#include "QuorvelPowerHelper/HelperCommands.h"

namespace PowerHelper {

// The helper's one object on the system bus. Each call is checked and
// performed on a thread of its own, so a slow command or polkit's dialog
// never holds up another caller; a refused caller gets AccessDenied.
class HelperService {
public:
    HelperService(CallerCheck check, HelperCommands commands);
    ~HelperService();

    // Registers the object, then asks for the helper's name. False (with the
    // reason on standard error) when the bus or the name is not ours.
    bool publish();

private:
    static void handleCall(GDBusConnection* bus, const char* sender, const char* objectPath,
                           const char* interfaceName, const char* methodName, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer data);
    void answer(GDBusMethodInvocation* invocation) const;

    CallerCheck check_;
    HelperCommands commands_;
    GDBusConnection* bus_ = nullptr;
    GDBusNodeInfo* introspection_ = nullptr;
    guint registration_ = 0;
};

}  // namespace PowerHelper
