#pragma once

#include <gdk/gdk.h>

#include "Platform/Clock.h"
#include "Platform/ScrollGesture.h"

namespace Platform {

// Hands one GDK scroll event to `gestures`: smooth deltas, a discrete notch,
// or the end of a touchpad scroll (GDK's scroll-stop), at `now`.
void feedScrollEvent(ScrollGestureSynthesizer& gestures, const GdkEventScroll& event, Clock::TimePoint now);

}  // namespace Platform
