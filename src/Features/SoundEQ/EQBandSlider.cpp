/*
 * One equaliser band: a vertical Box holding a drawn Track and a label. The Track turns
 * left-button presses, drags and releases into moveTo calls with the pointer's y. moveTo maps that
 * y to a gain on the shared band geometry, redraws and emits the gain. setGain and setEnabled only
 * store and redraw. gain_ and isEnabled_ live on the slider, and the Track reads them through its
 * owner reference when it draws.
 */
#include "Features/SoundEQ/EQBandSlider.h"

#include <numbers>

#include "Features/SoundEQ/EQBandGeometry.h"
#include "Shared/Views/Drawing.h"

EQBandSlider::EQBandSlider(const std::string& label)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 7), track_(*this), label_(label)
{
    get_style_context()->add_class("eq-band-slider");
    label_.get_style_context()->add_class("eq-band-label");
    // The label is as wide as the slider column, so the labels line up under their tracks.
    label_.set_size_request(static_cast<int>(EQBandGeometry::sliderWidth), -1);
    pack_start(track_, Gtk::PACK_SHRINK);
    pack_start(label_, Gtk::PACK_SHRINK);
}

void EQBandSlider::setGain(double gain)
{
    gain_ = gain;
    track_.queue_draw();
}

void EQBandSlider::setEnabled(bool isEnabled)
{
    isEnabled_ = isEnabled;
    track_.queue_draw();
}

void EQBandSlider::moveTo(double y)
{
    if (!isEnabled_) {
        return;
    }
    // With height 118, the track runs from 6.5 to 111.5 (height 105), so y = 59 gives the middle
    // of the gain range; a y above 6.5 gives the highest gain.
    gain_ = EQBandGeometry::gainFromLocation(y, track_.get_allocated_height());
    track_.queue_draw();
    // This is emitted on the press, on each motion step and on the release.
    signalGainChanged_.emit(gain_);
}

EQBandSlider::Track::Track(EQBandSlider& owner) : owner_(owner)
{
    // The track has the band area's height, so its gain scale matches the curve drawn behind it.
    set_size_request(static_cast<int>(EQBandGeometry::sliderWidth), static_cast<int>(EQBandGeometry::areaHeight));
    // BUTTON1_MOTION_MASK reports motion only while button 1 is held, which is all a drag needs.
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::BUTTON1_MOTION_MASK);
}

bool EQBandSlider::Track::on_draw(const Cairo::RefPtr<Cairo::Context>& cr)
{
    const double w = get_allocated_width();
    const double h = get_allocated_height();
    const bool enabled = owner_.isEnabled_;
    const Gdk::RGBA primary = Drawing::primaryColor(*this);

    // The track: a capsule 2 points wide over the whole height.
    Drawing::roundedRectangle(cr, w / 2 - 1, 0, 2, h, 1);
    Drawing::setSourceColor(cr, primary, enabled ? 0.09 : 0.05);
    cr->fill();

    // The knob with its green glow and a soft drop shadow.
    const double x = w / 2;
    // The knob uses the same yPosition as the curve, so it sits on the curve's vertical scale.
    const double y = EQBandGeometry::yPosition(owner_.gain_, h);
    constexpr double radius = 6.5;
    constexpr double fullTurn = 2 * std::numbers::pi;
    // Three layers are painted in order: a shadow 1 point lower and 2 points wider, a green glow,
    // then the white knob with an outline.
    cr->arc(x, y + 1, radius + 2, 0, fullTurn);
    cr->set_source_rgba(0, 0, 0, enabled ? 0.20 * 0.5 : 0.06 * 0.5);
    cr->fill();
    cr->arc(x, y + 1, radius + 1.5, 0, fullTurn);
    cr->set_source_rgba(0.20, 0.78, 0.35, enabled ? 0.42 * 0.6 : 0.10 * 0.6);
    cr->fill();
    cr->arc(x, y, radius, 0, fullTurn);
    cr->set_source_rgba(1, 1, 1, enabled ? 0.96 : 0.54);
    // fill_preserve keeps the circle path so the outline below strokes the same circle.
    cr->fill_preserve();
    Drawing::setSourceColor(cr, primary, enabled ? 0.16 : 0.10);
    cr->set_line_width(1);
    cr->stroke();
    return true;
}

bool EQBandSlider::Track::on_button_press_event(GdkEventButton* event)
{
    // The type check ignores the extra double and triple press events GTK sends after a plain
    // press.
    if (event->button != GDK_BUTTON_PRIMARY || event->type != GDK_BUTTON_PRESS) {
        return false;
    }
    isDragging_ = true;
    owner_.moveTo(event->y);
    return true;
}

bool EQBandSlider::Track::on_motion_notify_event(GdkEventMotion* event)
{
    if (isDragging_) {
        owner_.moveTo(event->y);
    }
    // Motion is claimed only during a drag started on this track; otherwise it propagates.
    return isDragging_;
}

bool EQBandSlider::Track::on_button_release_event(GdkEventButton* event)
{
    // A release with no drag started here is left to other handlers.
    if (event->button != GDK_BUTTON_PRIMARY || !isDragging_) {
        return false;
    }
    isDragging_ = false;
    // The release position counts as the drag's last step.
    owner_.moveTo(event->y);
    return true;
}
