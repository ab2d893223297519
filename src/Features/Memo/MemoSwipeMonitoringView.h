#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <gdk/gdk.h>
#include <gtkmm/widget.h>
#include <sigc++/sigc++.h>

#include "Core/Support/SwipeAccumulator.h"
#include "Platform/Clock.h"
#include "Platform/ScrollGesture.h"

using MemoSwipeDirection = SwipeDirection;

// Watches the scroll input over the memo overlay and turns horizontal
// two-finger swipes into at most one tab switch per gesture (the memo pad's
// swipe rules). Scroll events are observed, never consumed: the editor under
// the pointer still scrolls.
//
// GTK delivers a scroll to the widget under the pointer and lets it bubble
// up while unhandled; the web view handles its own, so the monitor listens
// on the overlay itself (for everything outside the page) and on the page's
// widget, before the page scrolls. An event seen on both counts once.
class MemoSwipeMonitoringView : public sigc::trackable {
public:
    // Returns whether the selection moved.
    using SwipeHandler = std::function<bool(MemoSwipeDirection)>;

    MemoSwipeMonitoringView(Gtk::Widget& area, Platform::Clock& clock = Platform::Clock::system());
    MemoSwipeMonitoringView(const MemoSwipeMonitoringView&) = delete;
    MemoSwipeMonitoringView& operator=(const MemoSwipeMonitoringView&) = delete;

    // Also listens on `widget`, a descendant of the area that handles its
    // own scroll events.
    void watch(Gtk::Widget& widget);

    bool isEnabled() const { return isEnabled_; }
    void setEnabled(bool enabled);
    void setOnSwipe(SwipeHandler handler) { onSwipe_ = std::move(handler); }

    // One scroll input as GDK delivers it (tests may call it directly).
    void handleScroll(const GdkEventScroll& event);

private:
    void handleScrollGesture(const Platform::ScrollGestureEvent& event);

    Platform::Clock& clock_;
    bool isEnabled_ = true;
    SwipeHandler onSwipe_;
    SwipeAccumulator swipe_;
    Platform::ScrollGestureSynthesizer gestures_;
    // The last event handled, so one that bubbles from the page to the area
    // (or that the page hands back) is not counted twice.
    struct Seen {
        guint32 time = 0;
        GdkScrollDirection direction = GDK_SCROLL_SMOOTH;
        double deltaX = 0;
        double deltaY = 0;
        double xRoot = 0;
        double yRoot = 0;
        bool isStop = false;
        bool operator==(const Seen&) const = default;
    };
    std::optional<Seen> lastSeen_;
};
