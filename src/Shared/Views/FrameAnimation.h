#pragma once

#include <functional>
#include <optional>

#include <gdkmm/frameclock.h>
#include <gtkmm/widget.h>

// A number that slides from one value to another on a widget's frame clock,
// eased in and out. Every step, and the end, call `onChange`; the slide is
// over when `isRunning()` turns false. A widget that is not on the screen
// has no frames: the value jumps there at once.
//
// The slide's time runs from its first frame, and one frame moves it on by
// at most `longestStep`: a first frame late behind a busy main loop (the
// page being laid out, a loaded machine) still shows the slide from its
// start, taking longer rather than skipping to its end.
class FrameAnimation {
public:
    FrameAnimation(Gtk::Widget& widget, std::function<void()> onChange);
    ~FrameAnimation();
    FrameAnimation(const FrameAnimation&) = delete;
    FrameAnimation& operator=(const FrameAnimation&) = delete;

    static constexpr gint64 longestStepMicroseconds = 1'000'000 / 30;

    // Ease in and out over t in [0, 1].
    static double easeInOut(double t);

    double value() const { return value_; }
    double target() const { return target_; }
    bool isRunning() const { return tickID_ != 0; }

    // Sets the value at once, ending any slide.
    void jump(double value);
    // Slides from the value it has now: a slide under way turns from where it is.
    void slide(double target, double seconds);
    // Ends a running slide at its target.
    void finish();

private:
    bool tick(const Glib::RefPtr<Gdk::FrameClock>& clock);
    void stop();

    Gtk::Widget& widget_;
    std::function<void()> onChange_;
    double value_ = 0;
    double from_ = 0;
    double target_ = 0;
    double seconds_ = 0;
    // The slide's own time, and the frame that last moved it on (none before its first frame).
    gint64 elapsed_ = 0;
    std::optional<gint64> lastFrame_;
    guint tickID_ = 0;
};
