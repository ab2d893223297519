/*
 * Turns scroll events into swipes. The constructor enables scroll and smooth-scroll events on the
 * area and watches it; watch connects each widget's scroll signal ahead of its default handler.
 * handleScroll drops events while disabled or when they equal the last one seen, then feeds the
 * gesture synthesizer with the clock's time. The synthesizer calls handleScrollGesture, which asks
 * the swipe accumulator for an attempt, calls the swipe handler and reports the outcome back.
 */
#include "Features/Memo/MemoSwipeMonitoringView.h"

#include "Platform/GdkScrollInput.h"

MemoSwipeMonitoringView::MemoSwipeMonitoringView(Gtk::Widget& area, Platform::Clock& clock)
    : clock_(clock),
      swipe_(SwipeRules::memoPad, clock),
      gestures_(clock, [this](const Platform::ScrollGestureEvent& event) { handleScrollGesture(event); })
{
    area.add_events(Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK);
    watch(area);
}

void MemoSwipeMonitoringView::watch(Gtk::Widget& widget)
{
    // Before the widget's own handler, which may scroll and stop the event.
    widget.signal_scroll_event().connect(
        [this](GdkEventScroll* event) {
            if (event != nullptr) {
                handleScroll(*event);
            }
            // False leaves the event unhandled, so the widget still scrolls and the event keeps
            // bubbling.
            return false;
        },
        /*after=*/false);
}

void MemoSwipeMonitoringView::setEnabled(bool enabled)
{
    if (enabled == isEnabled_) {
        return;
    }
    isEnabled_ = enabled;
    if (!enabled) {
        // Disabling ends any gesture in progress, so the next one starts fresh.
        gestures_.endGesture();
    }
}

void MemoSwipeMonitoringView::handleScroll(const GdkEventScroll& event)
{
    if (!isEnabled_) {
        return;
    }
    const Seen seen{event.time,   event.direction, event.delta_x,     event.delta_y,
                    event.x_root, event.y_root,    event.is_stop != 0};
    // Events stamped GDK_CURRENT_TIME are never treated as duplicates.
    if (event.time != GDK_CURRENT_TIME && lastSeen_ == seen) {
        return;
    }
    lastSeen_ = seen;
    Platform::feedScrollEvent(gestures_, event, clock_.now());
}

void MemoSwipeMonitoringView::handleScrollGesture(const Platform::ScrollGestureEvent& event)
{
    if (!isEnabled_) {
        return;
    }
    const auto attempt = swipe_.handle(event);
    if (!attempt) {
        return;
    }
    bool switched = false;
    if (onSwipe_) {
        // Copied: the handler may replace itself.
        const SwipeHandler handler = onSwipe_;
        switched = handler(attempt->direction);
    }
    // Every attempt gets an outcome, notSwitched also when no handler is set.
    swipe_.finishAttempt(*attempt, switched ? SwipeAttemptOutcome::switched : SwipeAttemptOutcome::notSwitched);
}
