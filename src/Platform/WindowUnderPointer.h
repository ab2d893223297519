#pragma once

#include "Platform/Geometry.h"

namespace Platform::WindowUnderPointer {

// Hands the keyboard to the topmost client window at `point` (the product's
// coordinates) that is not one of ours: through the window manager's
// _NET_ACTIVE_WINDOW where one keeps it (in its stacking order), by the input
// focus where none runs. False when no such window is there.
bool activate(Point point);

}  // namespace Platform::WindowUnderPointer
