#pragma once

#include <X11/Xlib.h>

// Platform-internal: whether an X connection's server offers the RECORD
// extension, asked quietly (XRecordQueryVersion alone prints a warning on a
// server without it).
namespace Platform::RecordExtension {

bool isAvailable(Display* connection);

}  // namespace Platform::RecordExtension
