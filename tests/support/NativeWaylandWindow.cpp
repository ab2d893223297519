// A plain native Wayland application for tests in a Wayland session: one
// GTK window on GDK's Wayland backend, which the compositor focuses when it
// maps, as it does any newly opened application. It prints "shown" once its
// first frame is drawn and runs until it is ended.
//   native_wayland_window [TITLE]          a window of 400 × 300 titled TITLE
//   native_wayland_window --fill RRGGBB    a full-screen window of one colour,
//                                          as a user's own application shows it
//   native_wayland_window --text TEXT      a full-screen white window with TEXT
//                                          in black, 24 px, its layout's top left
//                                          corner at (textLeft, textTop)
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtk/gtk.h>

namespace {

struct Colour {
    double red = 0;
    double green = 0;
    double blue = 0;
};

constexpr int textLeft = 400;
constexpr int textTop = 480;
constexpr int textPixels = 24;

// What the window shows: a colour over all of it, and a text when it has one.
struct Content {
    std::optional<Colour> fill;
    std::string text;
};

std::optional<Colour> parseColour(const std::string& text)
{
    if (text.size() != 6 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return std::nullopt;
    }
    const unsigned long value = std::strtoul(text.c_str(), nullptr, 16);
    return Colour{((value >> 16) & 0xff) / 255.0, ((value >> 8) & 0xff) / 255.0, (value & 0xff) / 255.0};
}

// Fills the window with the colour, when it has one, and reports its first
// frame.
gboolean draw(GtkWidget*, cairo_t* cairo, gpointer data)
{
    const auto& content = *static_cast<const Content*>(data);
    const auto& fill = content.fill;
    if (fill) {
        cairo_set_source_rgb(cairo, fill->red, fill->green, fill->blue);
        cairo_set_operator(cairo, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cairo);
    }
    if (!content.text.empty()) {
        PangoLayout* layout = pango_cairo_create_layout(cairo);
        PangoFontDescription* font = pango_font_description_from_string("Noto Sans CJK JP");
        pango_font_description_set_absolute_size(font, textPixels * PANGO_SCALE);
        pango_layout_set_font_description(layout, font);
        pango_layout_set_text(layout, content.text.c_str(), -1);
        cairo_set_operator(cairo, CAIRO_OPERATOR_OVER);
        cairo_set_source_rgb(cairo, 0, 0, 0);
        cairo_move_to(cairo, textLeft, textTop);
        pango_cairo_show_layout(cairo, layout);
        pango_font_description_free(font);
        g_object_unref(layout);
    }
    static bool reported = false;
    if (!reported) {
        reported = true;
        std::puts("shown");
        std::fflush(stdout);
    }
    return fill ? TRUE : FALSE;
}

}  // namespace

int main(int argc, char** argv)
{
    gdk_set_allowed_backends("wayland");
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "native_wayland_window: no Wayland display\n");
        return 2;
    }
    Content content;
    auto& fill = content.fill;
    std::string title = "native window";
    if (argc == 3 && std::string(argv[1]) == "--fill") {
        fill = parseColour(argv[2]);
        if (!fill) {
            std::fprintf(stderr, "native_wayland_window: not a colour RRGGBB: %s\n", argv[2]);
            return 2;
        }
    } else if (argc == 3 && std::string(argv[1]) == "--text") {
        fill = Colour{1, 1, 1};
        content.text = argv[2];
    } else if (argc == 2) {
        title = argv[1];
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: native_wayland_window [TITLE] | --fill RRGGBB | --text TEXT\n");
        return 2;
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    if (fill) {
        gtk_widget_set_app_paintable(window, TRUE);
        gtk_window_fullscreen(GTK_WINDOW(window));
    } else {
        gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    }
    g_signal_connect(window, "draw", G_CALLBACK(draw), &content);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
