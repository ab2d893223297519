/*
 * A panel that builds its card content anew each time it is presented and fades itself in or out
 * on its frame clock. setPresented creates content through the factory and starts a fade.
 * finishFade runs at the fade's end or on unmap; when the panel is no longer presented, it hides
 * the panel and retires the content. Retired widgets wait in a list and are released on the next
 * idle pass, not during the call that removed them.
 */
#include "Shared/Views/HeaderPopoverPanel.h"

#include <algorithm>
#include <cmath>

#include <gdkmm/frameclock.h>
#include <glibmm/main.h>

namespace {

double easeInOut(double progress)
{
    progress = std::clamp(progress, 0.0, 1.0);
    // Cubic ease: progress 0.25 gives 4 · 0.015625 = 0.0625, and 0.75 gives 1 - 0.125/2 = 0.9375.
    return progress < 0.5 ? 4 * progress * progress * progress : 1 - std::pow(-2 * progress + 2, 3) / 2;
}

}  // namespace

HeaderPopoverPanel::HeaderPopoverPanel(ContentFactory makeContent)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), makeContent_(std::move(makeContent))
{
    get_style_context()->add_class("header-popover-panel");
    set_halign(Gtk::ALIGN_START);
    set_valign(Gtk::ALIGN_START);

    // The event box has no window of its own. It still takes events over the card's area, which
    // its margins keep clear of the shadow insets.
    eventBox_.set_visible_window(false);
    eventBox_.set_margin_start(shadowInsets.left);
    eventBox_.set_margin_top(shadowInsets.top);
    eventBox_.set_margin_end(shadowInsets.right);
    eventBox_.set_margin_bottom(shadowInsets.bottom);
    eventBox_.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::SCROLL_MASK);
    // Clicks on the card end here, so none reaches the chat view under it.
    eventBox_.signal_button_press_event().connect([](GdkEventButton*) { return true; });
    eventBox_.signal_button_release_event().connect([](GdkEventButton*) { return true; });

    card_.get_style_context()->add_class("header-popover-card");
    eventBox_.add(card_);
    pack_start(eventBox_, Gtk::PACK_SHRINK);
    eventBox_.show();
    card_.show();

    // The panel starts hidden and transparent; no_show_all keeps a parent's show_all from
    // revealing it before setPresented.
    set_no_show_all(true);
    set_opacity(0);
}

HeaderPopoverPanel::~HeaderPopoverPanel()
{
    // When GTK destroys the panel first, its tick callbacks went with it.
    if (tickId_ != 0 && gobj() != nullptr) {
        remove_tick_callback(tickId_);
    }
    retireConnection_.disconnect();
}

void HeaderPopoverPanel::setPresented(bool presented, std::chrono::milliseconds duration)
{
    // A repeated call is ignored, so presenting twice never rebuilds the content.
    if (presented == isPresented_) {
        return;
    }
    isPresented_ = presented;
    if (presented) {
        // A card closing right now is not brought back: the new one starts afresh.
        retireContent();
        content_ = makeContent_();
        if (content_) {
            card_.pack_start(*content_, Gtk::PACK_EXPAND_WIDGET);
            content_->show();
        }
        show();
        startFade(1, duration);
    } else {
        startFade(0, duration);
    }
}

void HeaderPopoverPanel::on_unmap()
{
    Gtk::Box::on_unmap();
    // An unmapped panel gets no frames, so a running fade is settled now; for a closing panel this
    // also hides it and retires its content.
    if (tickId_ != 0) {
        finishFade();
    }
}

void HeaderPopoverPanel::startFade(double targetOpacity, std::chrono::milliseconds duration)
{
    // A new fade starts from the current opacity, and a running tick callback is kept with fresh
    // endpoints.
    fadeFrom_ = get_opacity();
    fadeTo_ = targetOpacity;
    fadeDuration_ = duration;
    if (!get_mapped() || duration.count() <= 0) {
        finishFade();
        return;
    }
    fadeStart_ = 0;
    if (tickId_ == 0) {
        tickId_ = add_tick_callback(sigc::mem_fun(*this, &HeaderPopoverPanel::onFadeTick));
    }
}

bool HeaderPopoverPanel::onFadeTick(const Glib::RefPtr<Gdk::FrameClock>& clock)
{
    const gint64 now = clock->get_frame_time();
    if (fadeStart_ == 0) {
        fadeStart_ = now;
    }
    const double elapsed = static_cast<double>(now - fadeStart_) / 1000.0;
    // fadeDuration_ is positive here, because startFade settles a zero or negative duration at
    // once.
    const double progress = elapsed / static_cast<double>(fadeDuration_.count());
    if (progress >= 1 || !get_mapped()) {
        tickId_ = 0;
        finishFade();
        return false;
    }
    set_opacity(fadeFrom_ + (fadeTo_ - fadeFrom_) * easeInOut(progress));
    return true;
}

void HeaderPopoverPanel::finishFade()
{
    if (tickId_ != 0) {
        remove_tick_callback(tickId_);
        tickId_ = 0;
    }
    set_opacity(fadeTo_);
    if (!isPresented_) {
        hide();
        retireContent();
    }
}

void HeaderPopoverPanel::retireContent()
{
    if (!content_) {
        return;
    }
    card_.remove(*content_);
    retiredContents_.push_back(std::move(content_));
    // One idle handler at a time clears the whole list; content retired before it runs joins the
    // same batch.
    if (!retireConnection_.connected()) {
        retireConnection_ = Glib::signal_idle().connect([this] {
            retiredContents_.clear();
            return false;
        });
    }
}
