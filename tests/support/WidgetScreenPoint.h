#pragma once

// Where a point of a widget lies on the screen, for pointer input through
// XTest: asked for only once the window has laid the widget out, since a
// widget just shown has no place until the window's next layout, which a
// slow run (a sanitized build, a loaded machine) reaches late.

#include <chrono>
#include <utility>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/widget.h>

#include "MainLoopSpin.h"

namespace TestSupport {

// Point (fx, fy) of `widget`'s allocation (fractions of its size) in
// root-window pixels, once the widget is mapped, has a size, and stands
// still from one frame to the next.
inline std::pair<int, int> screenPoint(GtkWidget* widget, double fx = 0.5, double fy = 0.5)
{
    using namespace std::chrono_literals;
    GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
    const auto inWindow = [&] {
        int x = 0;
        int y = 0;
        gtk_widget_translate_coordinates(widget, toplevel, int(gtk_widget_get_allocated_width(widget) * fx),
                                         int(gtk_widget_get_allocated_height(widget) * fy), &x, &y);
        return std::pair{x, y};
    };
    EXPECT_TRUE(spinMainLoopUntil(
        [&] {
            if (!gtk_widget_get_mapped(widget) || gtk_widget_get_allocated_width(widget) <= 1 ||
                gtk_widget_get_allocated_height(widget) <= 1) {
                return false;
            }
            const auto before = inWindow();
            spinMainLoopFor(50ms);
            return inWindow() == before;
        },
        std::chrono::seconds(10)))
        << "the widget was never laid out";
    const auto [x, y] = inWindow();
    int originX = 0;
    int originY = 0;
    gdk_window_get_origin(gtk_widget_get_window(toplevel), &originX, &originY);
    return {originX + x, originY + y};
}

inline std::pair<int, int> screenPoint(Gtk::Widget& widget, double fx = 0.5, double fy = 0.5)
{
    return screenPoint(widget.gobj(), fx, fy);
}

}  // namespace TestSupport
