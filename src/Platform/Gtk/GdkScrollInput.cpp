/*
 * Turns one GDK scroll event into a call on the gesture synthesizer: a stop event ends the
 * gesture, a smooth event passes its deltas, and each discrete direction becomes one notch.
 */
#include "Platform/GdkScrollInput.h"

namespace Platform {

void feedScrollEvent(ScrollGestureSynthesizer& gestures, const GdkEventScroll& event, Clock::TimePoint now)
{
    if (event.is_stop) {
        gestures.endGesture();
        return;
    }
    // A direction value not listed here does nothing.
    switch (event.direction) {
    case GDK_SCROLL_SMOOTH: gestures.scroll(event.delta_x, event.delta_y, now); break;
    case GDK_SCROLL_UP: gestures.scroll(ScrollNotch::up, now); break;
    case GDK_SCROLL_DOWN: gestures.scroll(ScrollNotch::down, now); break;
    case GDK_SCROLL_LEFT: gestures.scroll(ScrollNotch::left, now); break;
    case GDK_SCROLL_RIGHT: gestures.scroll(ScrollNotch::right, now); break;
    }
}

}  // namespace Platform
