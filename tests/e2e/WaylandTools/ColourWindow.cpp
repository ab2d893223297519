// A native Wayland client for the session tests: a full-screen window of one
// colour, as a user's own application would show it. Run with
// GDK_BACKEND=wayland; prints "shown" once its first frame is drawn.
//   wayland_colour_window RRGGBB
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtk/gtk.h>

namespace {

struct Colour {
    double red = 0;
    double green = 0;
    double blue = 0;
};

gboolean draw(GtkWidget*, cairo_t* cairo, gpointer data)
{
    static bool reported = false;
    const auto* colour = static_cast<const Colour*>(data);
    cairo_set_source_rgb(cairo, colour->red, colour->green, colour->blue);
    cairo_set_operator(cairo, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cairo);
    if (!reported) {
        reported = true;
        std::puts("shown");
        std::fflush(stdout);
    }
    return TRUE;
}

}  // namespace

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    if (argc != 2 || std::string(argv[1]).size() != 6) {
        std::fprintf(stderr, "usage: wayland_colour_window RRGGBB\n");
        return 2;
    }
    const unsigned long value = std::strtoul(argv[1], nullptr, 16);
    Colour colour{((value >> 16) & 0xff) / 255.0, ((value >> 8) & 0xff) / 255.0, (value & 0xff) / 255.0};
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_app_paintable(window, TRUE);
    g_signal_connect(window, "draw", G_CALLBACK(draw), &colour);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_window_fullscreen(GTK_WINDOW(window));
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
