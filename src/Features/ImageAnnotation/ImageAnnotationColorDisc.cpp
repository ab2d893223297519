/*
 * Draws a filled circle with an outline, centred in a fixed square frame, and runs an action on a
 * primary-button click that starts and ends on the circle. The press handler arms the click; the
 * release handler disarms it and runs the action only if the release is also on the disc. press()
 * runs the action directly.
 */
#include "Features/ImageAnnotation/ImageAnnotationColorDisc.h"

#include <cmath>
#include <numbers>
#include <utility>

#include "Shared/Views/Drawing.h"

ImageAnnotationColorDisc::ImageAnnotationColorDisc(int frameSize, double diameter, double outlineAlpha,
                                                   Platform::Color color, std::function<void()> action)
    : diameter_(diameter), outlineAlpha_(outlineAlpha), color_(color), action_(std::move(action))
{
    // With no window of its own and sitting above its child, the box itself takes the button
    // events. The size request fixes the square frame, and the disc is centred in whatever is
    // allocated.
    set_visible_window(false);
    set_above_child(true);
    set_size_request(frameSize, frameSize);
    set_valign(Gtk::ALIGN_CENTER);
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
}

void ImageAnnotationColorDisc::setColor(const Platform::Color& color)
{
    // An equal colour skips the redraw.
    if (color == color_) {
        return;
    }
    color_ = color;
    queue_draw();
}

bool ImageAnnotationColorDisc::discContains(double x, double y) const
{
    const double dx = x - get_allocated_width() / 2.0;
    const double dy = y - get_allocated_height() / 2.0;
    // Squared distances avoid a square root, and points exactly on the edge count. Example: with
    // diameter 18 in a 24 frame, (21, 12) is 9 from the centre and is inside.
    return dx * dx + dy * dy <= (diameter_ / 2) * (diameter_ / 2);
}

void ImageAnnotationColorDisc::press()
{
    if (action_) {
        action_();
    }
}

bool ImageAnnotationColorDisc::on_draw(const Cairo::RefPtr<Cairo::Context>& cr)
{
    const double centerX = get_allocated_width() / 2.0;
    const double centerY = get_allocated_height() / 2.0;
    const double radius = diameter_ / 2;
    cr->arc(centerX, centerY, radius, 0, 2 * std::numbers::pi);
    cr->set_source_rgba(color_.red, color_.green, color_.blue, color_.alpha);
    cr->fill();
    // The outline is inset half a pixel so that the 1-pixel line stays within the filled disc.
    cr->arc(centerX, centerY, radius - 0.5, 0, 2 * std::numbers::pi);
    Drawing::setSourceColor(cr, Drawing::primaryColor(*this), outlineAlpha_);
    cr->set_line_width(1);
    cr->stroke();
    return true;
}

// A click: pressed and released on the disc with the primary button.
bool ImageAnnotationColorDisc::on_button_press_event(GdkEventButton* event)
{
    // A press outside the disc disarms the click. So does a 2BUTTON or 3BUTTON event, which GTK
    // sends after a quick second or third press, so the extra clicks of a double click do nothing.
    isPressed_ =
        event->button == GDK_BUTTON_PRIMARY && event->type == GDK_BUTTON_PRESS && discContains(event->x, event->y);
    return true;
}

bool ImageAnnotationColorDisc::on_button_release_event(GdkEventButton* event)
{
    // exchange disarms on every release, whatever the button, so each click needs a fresh press.
    if (std::exchange(isPressed_, false) && event->button == GDK_BUTTON_PRIMARY && discContains(event->x, event->y)) {
        press();
    }
    return true;
}
