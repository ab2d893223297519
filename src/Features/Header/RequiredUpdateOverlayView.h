#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <gtkmm/box.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/linkbutton.h>

#include "Features/Header/WindowPointerGate.h"

namespace Gtk {
class Window;
}

// The blocking notice shown over the whole main window while the remote
// configuration asks for a newer version (RemoteConfigService::
// isRequiredUpdate()). It dims the window, cannot be dismissed and offers one
// link to the download page, in Japanese or English after the user's first
// preferred language.
//
// While it is mapped nothing beneath it can be used: from the moment it maps,
// every click, scroll and motion in its window that is not headed for the
// overlay is dropped at the window (also those that land before the overlay
// has its first place on screen, as on a busy machine), it keeps keyboard
// focus on its link (focus moved elsewhere comes back),
// and hands the keys typed in its window to the link alone. Keys with Ctrl
// still reach the window's accelerators, so Ctrl+Q quits; the window's other
// accelerators check the gate themselves. Its host shows and hides it (and
// not merely makes it transparent), so that it lets go of the keyboard when
// hidden.
class RequiredUpdateOverlayView : public Gtk::EventBox {
public:
    // The product's landing page; the link adds "/ja/" or "/en/".
    static constexpr const char* landingPageAddress = "https://quorvelai.norbleck.com";

    using URLOpener = std::function<bool(const std::string&)>;

    // `openURL` opens the link (production: the desktop's default browser).
    explicit RequiredUpdateOverlayView(URLOpener openURL = {});

    // True when the first of the user's preferred languages (LANGUAGE,
    // LC_ALL, LC_MESSAGES, LANG, as GLib orders them) is Japanese.
    static bool isJapanesePreferred();
    static bool isJapaneseLanguage(std::string_view language);

    static std::string titleText(bool japanese);
    static std::string bodyText(bool japanese);
    static std::string updateURL(bool japanese);

    Gtk::Label& titleLabel() { return title_; }
    Gtk::Label& bodyLabel() { return body_; }
    Gtk::LinkButton& link() { return link_; }

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    bool on_button_press_event(GdkEventButton* event) override;
    bool on_button_release_event(GdkEventButton* event) override;
    bool on_scroll_event(GdkEventScroll* event) override;
    bool on_focus(Gtk::DirectionType direction) override;
    void on_map() override;
    void on_unmap() override;

private:
    // The card is 390 wide whatever its texts would like (narrower only in
    // a window too narrow for it).
    class Card : public Gtk::Box {
    public:
        static constexpr int width = 390;
        Card();

    protected:
        void get_preferred_width_vfunc(int& minimum, int& natural) const override;
    };

    void refreshTexts();
    void keepFocusOnLink();
    bool onWindowKeyEvent(GdkEventKey* event);
    void onWindowFocusChanged(Gtk::Widget* focus);
    void drawCard(const Cairo::RefPtr<Cairo::Context>& cr);

    URLOpener openURL_;
    Card card_;
    Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 14};
    Gtk::Box titleRow_{Gtk::ORIENTATION_HORIZONTAL, 10};
    Gtk::Image symbol_;
    bool symbolLoaded_ = false;
    Gtk::Label title_;
    Gtk::Label body_;
    Gtk::LinkButton link_;
    Gtk::Window* watchedWindow_ = nullptr;
    sigc::connection keyConnection_;
    sigc::connection focusConnection_;
    sigc::connection refocusConnection_;
    WindowPointerGate pointerGate_{*this};
};
