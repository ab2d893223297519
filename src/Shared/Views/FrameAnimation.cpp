/*
 * Drives one eased number: slide records where it starts, its target and its length, then
 * registers a single tick callback on the widget. Each tick moves the slide's own clock on,
 * recomputes the value and calls onChange, and the callback removes itself at the end. jump and
 * finish end a slide through stop, which the destructor also calls so the callback does not
 * outlive the object.
 */
#include "Shared/Views/FrameAnimation.h"

#include <algorithm>
#include <cmath>

FrameAnimation::FrameAnimation(Gtk::Widget& widget, std::function<void()> onChange)
    : widget_(widget), onChange_(std::move(onChange))
{
}

FrameAnimation::~FrameAnimation()
{
    stop();
}

double FrameAnimation::easeInOut(double t)
{
    t = std::clamp(t, 0.0, 1.0);
    // Two quadratic halves meeting at t = 0.5 with value 0.5: t = 0.25 gives 0.125, and t = 0.75
    // gives 1 - 0.25/2 = 0.875.
    return t < 0.5 ? 2 * t * t : 1 - std::pow(-2 * t + 2, 2) / 2;
}

void FrameAnimation::jump(double value)
{
    stop();
    value_ = value;
    target_ = value;
    onChange_();
}

void FrameAnimation::slide(double target, double seconds)
{
    if (!widget_.get_mapped() || seconds <= 0 || std::abs(target - value_) < 1e-9) {
        jump(target);
        return;
    }
    from_ = value_;
    target_ = target;
    seconds_ = seconds;
    elapsed_ = 0;
    lastFrame_.reset();
    if (tickID_ == 0) {
        tickID_ = widget_.add_tick_callback(sigc::mem_fun(*this, &FrameAnimation::tick));
    }
}

void FrameAnimation::finish()
{
    if (isRunning()) {
        jump(target_);
    }
}

bool FrameAnimation::tick(const Glib::RefPtr<Gdk::FrameClock>& clock)
{
    const gint64 now = clock->get_frame_time();
    if (lastFrame_) {
        // The first tick only records its time. Each later step is clamped to 0..33333 µs, so a
        // 200 ms stall moves the slide on by a thirtieth of a second.
        elapsed_ += std::clamp<gint64>(now - *lastFrame_, 0, longestStepMicroseconds);
    }
    lastFrame_ = now;
    const double elapsed = double(elapsed_) / 1e6;
    if (elapsed >= seconds_) {
        tickID_ = 0;
        value_ = target_;
        onChange_();
        return false;
    }
    value_ = from_ + (target_ - from_) * easeInOut(elapsed / seconds_);
    onChange_();
    return true;
}

void FrameAnimation::stop()
{
    // Nothing to remove once GTK has destroyed the widget.
    if (tickID_ != 0 && widget_.gobj() != nullptr) {
        widget_.remove_tick_callback(tickID_);
    }
    tickID_ = 0;
}
