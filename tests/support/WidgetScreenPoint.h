#pragma once

// Where a point of a widget lies on the screen, for pointer input through
// XTest: asked for only once the window has laid the widget out, since a
// widget just shown has no place until the window's next layout, which a
// slow run (a sanitized build, a loaded machine) reaches late.

#include <chrono>
#include <tuple>
#include <utility>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/widget.h>

#include "MainLoopSpin.h"

namespace TestSupport {

// Waits until `widget` is mapped, has a size, and keeps its place and size
// in its window from one frame to the next.
inline void waitUntilLaidOut(GtkWidget* widget)
{
    using namespace std::chrono_literals;
    const auto place = [widget] {
        int x = 0;
        int y = 0;
        gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &x, &y);
        return std::tuple{x, y, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};
    };
    EXPECT_TRUE(spinMainLoopUntil(
        [&] {
            if (!gtk_widget_get_mapped(widget) || gtk_widget_get_allocated_width(widget) <= 1 ||
                gtk_widget_get_allocated_height(widget) <= 1) {
                return false;
            }
            const auto before = place();
            spinMainLoopFor(50ms);
            return place() == before;
        },
        std::chrono::seconds(10)))
        << "the widget was never laid out";
}

namespace Detail {

// Pixel (x, y) of a laid-out widget in root-window pixels.
inline std::pair<int, int> rootPixel(GtkWidget* widget, int x, int y)
{
    GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
    int windowX = 0;
    int windowY = 0;
    gtk_widget_translate_coordinates(widget, toplevel, x, y, &windowX, &windowY);
    int originX = 0;
    int originY = 0;
    gdk_window_get_origin(gtk_widget_get_window(toplevel), &originX, &originY);
    return {originX + windowX, originY + windowY};
}

}  // namespace Detail

// Pixel (x, y) of `widget` (its own coordinates) in root-window pixels, once
// it is laid out.
inline std::pair<int, int> screenPixel(GtkWidget* widget, int x, int y)
{
    waitUntilLaidOut(widget);
    return Detail::rootPixel(widget, x, y);
}

inline std::pair<int, int> screenPixel(Gtk::Widget& widget, int x, int y)
{
    return screenPixel(widget.gobj(), x, y);
}

// Point (fx, fy) of `widget`'s allocation (fractions of its size) in
// root-window pixels, once it is laid out.
inline std::pair<int, int> screenPoint(GtkWidget* widget, double fx = 0.5, double fy = 0.5)
{
    waitUntilLaidOut(widget);
    return Detail::rootPixel(widget, int(gtk_widget_get_allocated_width(widget) * fx),
                             int(gtk_widget_get_allocated_height(widget) * fy));
}

inline std::pair<int, int> screenPoint(Gtk::Widget& widget, double fx = 0.5, double fy = 0.5)
{
    return screenPoint(widget.gobj(), fx, fy);
}

}  // namespace TestSupport
