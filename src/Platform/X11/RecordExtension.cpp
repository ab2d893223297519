#include "Platform/X11/RecordExtension.h"

#include <X11/extensions/record.h>

namespace Platform::RecordExtension {

bool isAvailable(Display* connection)
{
    int opcode = 0;
    int firstEvent = 0;
    int firstError = 0;
    int major = 0;
    int minor = 0;
    return XQueryExtension(connection, "RECORD", &opcode, &firstEvent, &firstError) &&
           XRecordQueryVersion(connection, &major, &minor);
}

}  // namespace Platform::RecordExtension
