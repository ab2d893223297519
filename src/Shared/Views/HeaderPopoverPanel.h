#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/eventbox.h>

// The card every header popover is drawn in: its content on the window
// background, a 1-px border in the text colour at 12 %, corners of radius 12
// and a soft two-layer shadow. The card is part of the window, not a window
// of its own: the header lays it over the chat view.
//
// The content is made by the factory each time the card opens and destroyed
// after it has closed, so a card's view state starts afresh every time.
// GTK 3 cannot scale widgets, so the card fades in and out instead of
// growing from 98 %.
//
// The shadow needs room around the card: the panel is larger than the card
// by `shadowInsets` on each side. The host lays the panel over an overlay
// with pass-through input (Gtk::Overlay::set_overlay_pass_through), so only
// the card itself, an event box of its own, takes clicks; the shadow lets
// them through to whatever lies below.
class HeaderPopoverPanel : public Gtk::Box {
public:
    using ContentFactory = std::function<std::unique_ptr<Gtk::Widget>()>;

    struct Insets {
        int left;
        int top;
        int right;
        int bottom;
    };
    // Black at 30 %, blur 22, 10 px down; black at 14 %, blur 5, 2 px down.
    static constexpr Insets shadowInsets{22, 12, 22, 32};
    static constexpr std::chrono::milliseconds defaultTransition{200};

    explicit HeaderPopoverPanel(ContentFactory makeContent);
    ~HeaderPopoverPanel() override;

    // Opens the card with a new content, or closes it; both fade over
    // `duration` (at once while the panel is not on screen). Setting the
    // state it already has changes nothing.
    void setPresented(bool presented, std::chrono::milliseconds duration = defaultTransition);
    bool isPresented() const { return isPresented_; }

    // The content of the open (or closing) card; nullptr while closed.
    Gtk::Widget* content() { return content_.get(); }
    // The region that takes clicks: the card without its shadow.
    Gtk::EventBox& card() { return eventBox_; }

private:
    // A fade cannot run off screen: it ends at once.
    void on_unmap() override;
    void startFade(double targetOpacity, std::chrono::milliseconds duration);
    bool onFadeTick(const Glib::RefPtr<Gdk::FrameClock>& clock);
    void finishFade();
    void retireContent();

    ContentFactory makeContent_;
    bool isPresented_ = false;
    // Measures as its card does at the width it gets. Left to itself, the
    // event box answered with the card's height at its narrowest, where
    // every wrapping text stands one character a line: a card placed by that
    // height was pushed up over the header and made the window taller. Asked
    // for a height alone (as Gtk::Fixed asks), it gives the one for the
    // card's natural width, which is the width it is given.
    class CardEventBox : public Gtk::EventBox {
    protected:
        Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }
        void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override
        {
            minimum = natural = 0;
            if (const Gtk::Widget* child = get_child(); child != nullptr && child->get_visible()) {
                child->get_preferred_height_for_width(width, minimum, natural);
            }
        }
        void get_preferred_height_vfunc(int& minimum, int& natural) const override
        {
            minimum = natural = 0;
            if (const Gtk::Widget* child = get_child(); child != nullptr && child->get_visible()) {
                int narrowest = 0;
                int width = 0;
                child->get_preferred_width(narrowest, width);
                child->get_preferred_height_for_width(width, minimum, natural);
            }
        }
    };
    CardEventBox eventBox_;
    Gtk::Box card_{Gtk::ORIENTATION_VERTICAL, 0};
    std::unique_ptr<Gtk::Widget> content_;
    // Closed contents wait for the next idle turn before they go: a card is
    // often closed from inside one of its own handlers.
    std::vector<std::unique_ptr<Gtk::Widget>> retiredContents_;
    sigc::connection retireConnection_;

    guint tickId_ = 0;
    gint64 fadeStart_ = 0;
    double fadeFrom_ = 0;
    double fadeTo_ = 0;
    std::chrono::milliseconds fadeDuration_{0};
};
