#pragma once

#include <optional>

#include <gdkmm/rgba.h>
#include <gtkmm/widget.h>

// The theme colours a view draws in, read from its style once and kept until
// its style changes: asking the style context on every draw costs more than
// the drawing of a small view. The view owns it and asks while it draws.
class ThemeColors : public sigc::trackable {
public:
    explicit ThemeColors(Gtk::Widget& widget);
    ~ThemeColors();
    ThemeColors(const ThemeColors&) = delete;
    ThemeColors& operator=(const ThemeColors&) = delete;

    // As Drawing::primaryColor, accentColor and windowBackgroundColor answer.
    const Gdk::RGBA& primary();
    const Gdk::RGBA& accent();
    const Gdk::RGBA& windowBackground();

private:
    void forget();

    Gtk::Widget& widget_;
    sigc::connection styleConnection_;
    std::optional<Gdk::RGBA> primary_;
    std::optional<Gdk::RGBA> accent_;
    std::optional<Gdk::RGBA> windowBackground_;
};
