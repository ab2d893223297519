/*
 * Makes a title-bar button from a windowless Gtk::EventBox. A primary-button gesture turns a press
 * and a release inside the frame into activate, which runs the action only while enabled. Colours
 * come from lookProvider_, which is asked again by refreshLook after any change of content,
 * provider, enabled state or style, and by on_draw for the background. The foreground reaches the
 * content widget through this button's own CSS provider.
 */
#include "Features/ImageAnnotation/ImageAnnotationTitlebarButton.h"

#include <utility>

#include <gtkmm/stylecontext.h>

#include "Shared/Views/Drawing.h"

ImageAnnotationTitlebarButton::ImageAnnotationTitlebarButton(int width, int height, std::function<void()> action)
    : action_(std::move(action)),
      foregroundStyle_(Gtk::CssProvider::create()),
      click_(Gtk::GestureMultiPress::create(*this))
{
    get_style_context()->add_class("image-annotation-titlebar-button");
    set_visible_window(false);
    // The box gets the pointer events before its child, so a click on the content still reaches
    // the gesture.
    set_above_child(true);
    // A click is a press while enabled and a release inside the frame.
    click_->set_button(GDK_BUTTON_PRIMARY);
    // A press while disabled leaves isPressed_ false, so its release does nothing.
    click_->signal_pressed().connect([this](int, double, double) { isPressed_ = isEnabled_; });
    click_->signal_released().connect([this](int, double x, double y) {
        const bool inside = x >= 0 && y >= 0 && x < get_allocated_width() && y < get_allocated_height();
        // std::exchange clears the flag on every release, inside or outside the frame.
        if (std::exchange(isPressed_, false) && inside) {
            activate();
        }
    });
    set_size_request(width, height);
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);
    // Default look: the theme's primary colour, with the same colour at 0.09 of its alpha behind
    // it.
    lookProvider_ = [](Gtk::Widget& themed) {
        return Look{Drawing::primaryColor(themed), withAlpha(Drawing::primaryColor(themed), 0.09)};
    };
}

Gdk::RGBA ImageAnnotationTitlebarButton::withAlpha(Gdk::RGBA color, double alpha)
{
    // Scales the alpha instead of setting it: a colour at 0.5 with alpha 0.09 ends at 0.045.
    color.set_alpha(color.get_alpha() * alpha);
    return color;
}

void ImageAnnotationTitlebarButton::setContent(Gtk::Widget* content)
{
    if (Gtk::Widget* old = get_child()) {
        // The provider leaves the old child, so it styles only the content now shown.
        old->get_style_context()->remove_provider(foregroundStyle_);
        remove();
    }
    content->set_halign(Gtk::ALIGN_CENTER);
    content->set_valign(Gtk::ALIGN_CENTER);
    // One step above application priority, so the look's colour wins over application-wide CSS.
    content->get_style_context()->add_provider(foregroundStyle_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    add(*Gtk::manage(content));
    content->show();
    refreshLook();
}

void ImageAnnotationTitlebarButton::setLookProvider(LookProvider provider)
{
    lookProvider_ = std::move(provider);
    refreshLook();
}

ImageAnnotationTitlebarButton::Look ImageAnnotationTitlebarButton::currentLook()
{
    return lookProvider_(*this);
}

void ImageAnnotationTitlebarButton::refreshLook()
{
    applyForeground(currentLook().foreground);
    queue_draw();
}

void ImageAnnotationTitlebarButton::applyForeground(const Gdk::RGBA& color)
{
    // Each load replaces the provider's rule, so one provider serves every change of look.
    foregroundStyle_->load_from_data("* { color: " + color.to_string() + "; }");
}

void ImageAnnotationTitlebarButton::setEnabled(bool enabled)
{
    if (!enabled) {
        // Drops a press under way, so its release can't activate after a later re-enable.
        isPressed_ = false;
    }
    isEnabled_ = enabled;
    refreshLook();
}

void ImageAnnotationTitlebarButton::activate()
{
    // Checked here as well, so a direct call on a disabled button, or one with no action, does
    // nothing.
    if (isEnabled_ && action_) {
        action_();
    }
}

bool ImageAnnotationTitlebarButton::on_draw(const Cairo::RefPtr<Cairo::Context>& cr)
{
    const Look look = currentLook();
    Drawing::roundedRectangle(cr, 0, 0, get_allocated_width(), get_allocated_height(), cornerRadius);
    Drawing::setSourceColor(cr, look.background, 1.0);
    cr->fill();
    // The rounded background goes down first, and the base class then draws the content over it.
    return Gtk::EventBox::on_draw(cr);
}

void ImageAnnotationTitlebarButton::on_style_updated()
{
    Gtk::EventBox::on_style_updated();
    refreshLook();
}
