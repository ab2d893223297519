/*
 * Draws a settings switch as a rounded track and a white knob in a DrawingArea, at the end of a
 * row whose labels show the title and the on or off text. The host's setOn slides the knob.
 * setActive records the start position and time on the given Platform::Clock, scheduleFrame
 * redraws about every 16 ms until the duration has passed, and on_draw reads knobPosition each
 * time. Clicks and keys flip the state at once and emit signalUserToggled, which the row uses to
 * refresh its state text.
 */
#include "Shared/Views/SettingsShortcutToggle.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <atkmm/object.h>
#include <gdk/gdkkeysyms.h>

#include "Shared/Views/Drawing.h"

namespace {

// Redraws while the knob slides, about sixty a second.
constexpr std::chrono::milliseconds frameInterval{16};

// Quadratic ease in and out, clamped to [0, 1]. For example t = 0.25 gives 0.125, t = 0.5 gives
// 0.5 and t = 0.75 gives 1 - 0.25 / 2 = 0.875.
double easeInOut(double t)
{
    t = std::clamp(t, 0.0, 1.0);
    return t < 0.5 ? 2 * t * t : 1 - std::pow(-2 * t + 2, 2) / 2;
}

// Blends every channel, alpha included, linearly: amount 0 gives `from`, 1 gives `to`.
Gdk::RGBA mixed(const Gdk::RGBA& from, const Gdk::RGBA& to, double amount)
{
    Gdk::RGBA result;
    result.set_rgba(from.get_red() + (to.get_red() - from.get_red()) * amount,
                    from.get_green() + (to.get_green() - from.get_green()) * amount,
                    from.get_blue() + (to.get_blue() - from.get_blue()) * amount,
                    from.get_alpha() + (to.get_alpha() - from.get_alpha()) * amount);
    return result;
}

void setSource(const Cairo::RefPtr<Cairo::Context>& cr, const Gdk::RGBA& color)
{
    cr->set_source_rgba(color.get_red(), color.get_green(), color.get_blue(), color.get_alpha());
}

}  // namespace

// ---------------------------------------------------------------------------
// Switch

SettingsShortcutToggle::Switch::Switch(bool isOn, Platform::Clock& clock) : clock_(clock), isOn_(isOn)
{
    get_style_context()->add_class("settings-shortcut-switch");
    set_size_request(width, height);
    set_halign(Gtk::ALIGN_END);
    set_valign(Gtk::ALIGN_CENTER);
    // It takes the focus and listens for keys so Space and Return can toggle it. The accessible
    // role presents the drawing as a toggle button, and the row names it after its title.
    set_can_focus(true);
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::KEY_PRESS_MASK);
    get_accessible()->set_role(Atk::ROLE_TOGGLE_BUTTON);
}

void SettingsShortcutToggle::Switch::setActive(bool isOn, std::chrono::milliseconds slide)
{
    // Asking for the state it already has changes nothing, and a slide toward that state keeps
    // running.
    if (isOn == isOn_) {
        return;
    }
    // The position is read before isOn_ changes, so it is the old end or the point a running slide
    // has reached.
    const double from = knobPosition();
    isOn_ = isOn;
    // A zero or negative duration, or a switch not on screen, jumps straight to the new end.
    if (slide.count() <= 0 || !get_mapped()) {
        finishSlide();
        return;
    }
    // A slide that is under way turns round from where the knob is now.
    slideFrom_ = from;
    slideStart_ = clock_.now();
    slideDuration_ = slide;
    isSliding_ = true;
    scheduleFrame();
    queue_draw();
}

double SettingsShortcutToggle::Switch::knobPosition() const
{
    const double target = isOn_ ? 1.0 : 0.0;
    if (!isSliding_) {
        return target;
    }
    // Example: 100 ms into a 200 ms slide from 0 toward on, progress is 0.5 and the knob sits at 0
    // + 1 * easeInOut(0.5) = 0.5.
    const double progress = std::chrono::duration<double>(clock_.now() - slideStart_).count() /
                            std::chrono::duration<double>(slideDuration_).count();
    if (progress >= 1) {
        return target;
    }
    return slideFrom_ + (target - slideFrom_) * easeInOut(progress);
}

bool SettingsShortcutToggle::Switch::isSliding() const
{
    // isSliding_ can stay true past the end until the next frame calls finishSlide, so this check
    // also goes by the clock.
    return isSliding_ && clock_.now() - slideStart_ < slideDuration_;
}

void SettingsShortcutToggle::Switch::scheduleFrame()
{
    // Each frame redraws and books the next only while time remains. The first frame after the end
    // clears the slide instead. The handle kept in frame_ lets finishSlide cancel a frame still
    // pending.
    frame_ = clock_.schedule(frameInterval, [this] {
        queue_draw();
        if (isSliding()) {
            scheduleFrame();
        } else {
            finishSlide();
        }
    });
}

void SettingsShortcutToggle::Switch::finishSlide()
{
    isSliding_ = false;
    frame_.cancel();
    queue_draw();
}

void SettingsShortcutToggle::Switch::on_unmap()
{
    // A slide cannot advance off screen, so unmapping puts the knob at its end first.
    finishSlide();
    Gtk::DrawingArea::on_unmap();
}

void SettingsShortcutToggle::Switch::toggleByUser()
{
    // The user's change shows at once; only the host's changes slide.
    isOn_ = !isOn_;
    // Any host slide under way stops, so the knob jumps to the new side.
    finishSlide();
    signalUserToggled_.emit(isOn_);
}

bool SettingsShortcutToggle::Switch::on_button_press_event(GdkEventButton* event)
{
    // Only a single primary press arms the toggle. It is consumed so it does not travel on to the
    // parents.
    if (event->button == GDK_BUTTON_PRIMARY && event->type == GDK_BUTTON_PRESS) {
        isPressed_ = true;
        return true;
    }
    return false;
}

bool SettingsShortcutToggle::Switch::on_button_release_event(GdkEventButton* event)
{
    // Releases of other buttons, or without an armed press, are left to others.
    if (event->button != GDK_BUTTON_PRIMARY || !isPressed_) {
        return false;
    }
    isPressed_ = false;
    // Released away from the switch: no change, as with any button.
    if (event->x >= 0 && event->y >= 0 && event->x < get_allocated_width() && event->y < get_allocated_height()) {
        toggleByUser();
    }
    return true;
}

bool SettingsShortcutToggle::Switch::on_key_press_event(GdkEventKey* event)
{
    // Space, Return and their keypad and ISO forms toggle. Other keys get the default handling.
    switch (event->keyval) {
    case GDK_KEY_space:
    case GDK_KEY_KP_Space:
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter: toggleByUser(); return true;
    default: return Gtk::DrawingArea::on_key_press_event(event);
    }
}

bool SettingsShortcutToggle::Switch::on_draw(const Cairo::RefPtr<Cairo::Context>& cr)
{
    auto style = get_style_context();
    const double w = get_allocated_width();
    const double h = get_allocated_height();
    // The track is at most width by height, right-aligned and vertically centred in whatever space
    // the switch is given.
    const double trackHeight = std::min<double>(h, height);
    const double trackWidth = std::min<double>(w, width);
    const double x = w - trackWidth;
    const double y = (h - trackHeight) / 2;
    const double radius = trackHeight / 2;
    const double position = knobPosition();

    // The track: a faint grey off, the accent colour on.
    Gdk::RGBA foreground = style->get_color(style->get_state());
    Gdk::RGBA offColor = foreground;
    // The off colour is the style's text colour at 18 % of its alpha, so it follows the theme.
    offColor.set_alpha(foreground.get_alpha() * 0.18);
    const Gdk::RGBA onColor = Drawing::accentColor(*this);
    constexpr double quarter = std::numbers::pi / 2;
    cr->begin_new_sub_path();
    cr->arc(x + radius, y + radius, radius, quarter, 3 * quarter);
    cr->arc(x + trackWidth - radius, y + radius, radius, -quarter, quarter);
    cr->close_path();
    // The track colour blends by the knob's position, so in mid-slide it lies between grey and the
    // accent.
    setSource(cr, mixed(offColor, onColor, position));
    cr->fill();

    // The knob: white with a soft edge.
    const double inset = 2;
    const double knobRadius = radius - inset;
    // For a track 40 wide and 24 high, radius 12 and knob radius 10 give a knob centre that runs
    // from x + 12 at position 0 to x + 28 at position 1.
    const double knobX = x + inset + knobRadius + position * (trackWidth - 2 * inset - 2 * knobRadius);
    const double knobY = y + radius;
    // A circle 0.5 px larger and 0.5 px lower, in black at 18 %, drawn under the knob, gives it
    // its soft edge.
    cr->arc(knobX, knobY + 0.5, knobRadius + 0.5, 0, 2 * std::numbers::pi);
    cr->set_source_rgba(0, 0, 0, 0.18);
    cr->fill();
    cr->arc(knobX, knobY, knobRadius, 0, 2 * std::numbers::pi);
    cr->set_source_rgba(1, 1, 1, 1);
    cr->fill();

    if (has_focus()) {
        // The focus ring is drawn 1 px outside the track.
        style->render_focus(cr, x - 1, y - 1, trackWidth + 2, trackHeight + 2);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Row

SettingsShortcutToggle::SettingsShortcutToggle(const std::string& title, bool isOn, Platform::Clock& clock)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8), title_(title), switch_(isOn, clock)
{
    get_style_context()->add_class("settings-shortcut-toggle");
    title_.get_style_context()->add_class("switch-title");
    title_.set_xalign(0);
    state_.get_style_context()->add_class("switch-state");
    state_.set_xalign(0);
    labels_.pack_start(title_, Gtk::PACK_SHRINK);
    labels_.pack_start(state_, Gtk::PACK_SHRINK);
    pack_start(labels_, Gtk::PACK_EXPAND_WIDGET);
    // The labels take the spare width, which pushes the switch to the row's right end.
    pack_end(switch_, Gtk::PACK_SHRINK);
    switch_.get_accessible()->set_name(title);

    // Only user toggles come through this signal. setOn refreshes the text itself because the
    // host's changes emit nothing.
    switch_.signalUserToggled().connect([this](bool) { updateStateText(); });
    updateStateText();
    show_all();
}

void SettingsShortcutToggle::setOn(bool isOn, std::chrono::milliseconds slide)
{
    switch_.setActive(isOn, slide);
    updateStateText();
}

void SettingsShortcutToggle::updateStateText()
{
    state_.set_text(isOn() ? onText : offText);
}
