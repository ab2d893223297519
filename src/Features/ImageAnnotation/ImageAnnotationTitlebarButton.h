#pragma once

#include <functional>

#include <cairomm/context.h>
#include <gdkmm/rgba.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/gesturemultipress.h>

// One button of the editor's title bar: a fixed-size frame, clickable in
// full, painted as a rounded rectangle (radius 5) with a content widget
// (a symbol, a label or a spinner) centred in it. Colours come from a look
// the owner gives, worked out against the current theme at every redraw.
//
// A disabled button ignores presses but still tracks the pointer, so its
// instant help shows.
class ImageAnnotationTitlebarButton : public Gtk::EventBox {
public:
    static constexpr double cornerRadius = 5;

    // Colours with their alpha.
    struct Look {
        Gdk::RGBA foreground;
        Gdk::RGBA background;
    };
    using LookProvider = std::function<Look(Gtk::Widget& themed)>;

    ImageAnnotationTitlebarButton(int width, int height, std::function<void()> action);

    // Puts the content in (managed); replaces the content shown before.
    void setContent(Gtk::Widget* content);
    Gtk::Widget* content() { return get_child(); }
    void setLookProvider(LookProvider provider);
    // Works the look out again after a state change of the owner.
    void refreshLook();
    Look currentLook();

    void setEnabled(bool enabled);
    bool isEnabled() const { return isEnabled_; }
    // A click as the pointer gives it: the action when enabled.
    void activate();

    // Helpers for looks.
    static Gdk::RGBA withAlpha(Gdk::RGBA color, double alpha);

private:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    void on_style_updated() override;
    void applyForeground(const Gdk::RGBA& color);

    std::function<void()> action_;
    LookProvider lookProvider_;
    Glib::RefPtr<Gtk::CssProvider> foregroundStyle_;
    Glib::RefPtr<Gtk::GestureMultiPress> click_;
    bool isEnabled_ = true;
    // The press came while the button was enabled.
    bool isPressed_ = false;
};
