/*
 * Caches three theme colours of one widget, each fetched through Drawing on its first request, and
 * drops all three when the widget's style is updated so the next request reads fresh values.
 */
#include "Shared/Views/ThemeColors.h"

#include "Shared/Views/Drawing.h"

ThemeColors::ThemeColors(Gtk::Widget& widget) : widget_(widget)
{
    // Before the widget's own handler, which queues the redraw in the new colours.
    styleConnection_ = widget_.signal_style_updated().connect(sigc::mem_fun(*this, &ThemeColors::forget), false);
}

ThemeColors::~ThemeColors()
{
    styleConnection_.disconnect();
}

const Gdk::RGBA& ThemeColors::primary()
{
    if (!primary_) {
        primary_ = Drawing::primaryColor(widget_);
    }
    return *primary_;
}

const Gdk::RGBA& ThemeColors::accent()
{
    if (!accent_) {
        accent_ = Drawing::accentColor(widget_);
    }
    return *accent_;
}

const Gdk::RGBA& ThemeColors::windowBackground()
{
    if (!windowBackground_) {
        windowBackground_ = Drawing::windowBackgroundColor(widget_);
    }
    return *windowBackground_;
}

void ThemeColors::forget()
{
    // Only the caches are emptied; each colour is read again when next asked for.
    primary_.reset();
    accent_.reset();
    windowBackground_.reset();
}
