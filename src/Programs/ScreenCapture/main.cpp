// quorvelai-screencapture: the capture program the screenshot service starts.
//
//   quorvelai-screencapture -c      the whole screen
//   quorvelai-screencapture -i -c   a range the user drags on a frozen picture
//                                   of the screen ("-i" alone does the same)
//
// The image goes to standard output as PNG. Exit status: 0 with the image
// written; 1 when the user cancels the range (Escape, a right click, a drag
// narrower than 2 pixels) and nothing is written; 2 for any failure.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

namespace {

constexpr int exitCaptured = 0;
constexpr int exitCancelled = 1;
constexpr int exitFailed = 2;

// A drag narrower or lower than this selects nothing.
constexpr int minimumSelectionSize = 2;
// Another client may hold a grab for a moment: try this often, this far apart.
constexpr int grabAttempts = 40;
constexpr guint grabRetryInterval = 50;

gboolean writeChunk(const gchar* bytes, gsize count, GError** error, gpointer)
{
    if (std::fwrite(bytes, 1, count, stdout) != count) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "cannot write to standard output");
        return FALSE;
    }
    return TRUE;
}

int writePNG(GdkPixbuf* image)
{
    GError* error = nullptr;
    const gboolean saved = gdk_pixbuf_save_to_callback(image, writeChunk, nullptr, "png", &error, nullptr);
    if (!saved) {
        std::fprintf(stderr, "quorvelai-screencapture: %s\n", error != nullptr ? error->message : "cannot encode PNG");
        g_clear_error(&error);
        return exitFailed;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "quorvelai-screencapture: cannot write to standard output\n");
        return exitFailed;
    }
    return exitCaptured;
}

// The range selection: a full-screen override-redirect window showing the
// grabbed picture, holding the keyboard and the pointer until the user has
// chosen or cancelled.
struct RangeSelection {
    GdkPixbuf* screen = nullptr;  // device pixels
    int scale = 1;
    GtkWidget* window = nullptr;
    GdkCursor* cursor = nullptr;
    int grabAttemptsLeft = grabAttempts;
    bool grabbed = false;
    guint readerWatch = 0;
    bool dragging = false;
    double startX = 0, startY = 0, currentX = 0, currentY = 0;
    int exitStatus = exitCancelled;
    GdkPixbuf* selected = nullptr;

    void finish(int status)
    {
        exitStatus = status;
        gtk_main_quit();
    }

    GdkRectangle dragRectangle() const
    {
        const double left = std::min(startX, currentX);
        const double top = std::min(startY, currentY);
        return GdkRectangle{static_cast<int>(std::lround(left)), static_cast<int>(std::lround(top)),
                            static_cast<int>(std::lround(std::fabs(currentX - startX))),
                            static_cast<int>(std::lround(std::fabs(currentY - startY)))};
    }

    void select()
    {
        const GdkRectangle area = dragRectangle();
        if (area.width < minimumSelectionSize || area.height < minimumSelectionSize) {
            finish(exitCancelled);
            return;
        }
        // Window coordinates are logical pixels; the picture has device pixels.
        const int imageWidth = gdk_pixbuf_get_width(screen);
        const int imageHeight = gdk_pixbuf_get_height(screen);
        const int x = std::clamp(area.x * scale, 0, imageWidth);
        const int y = std::clamp(area.y * scale, 0, imageHeight);
        const int width = std::min(area.width * scale, imageWidth - x);
        const int height = std::min(area.height * scale, imageHeight - y);
        if (width < minimumSelectionSize || height < minimumSelectionSize) {
            finish(exitCancelled);
            return;
        }
        GdkPixbuf* view = gdk_pixbuf_new_subpixbuf(screen, x, y, width, height);
        selected = gdk_pixbuf_copy(view);
        g_object_unref(view);
        finish(selected != nullptr ? exitCaptured : exitFailed);
    }

    static gboolean draw(GtkWidget*, cairo_t* cr, gpointer data)
    {
        auto* self = static_cast<RangeSelection*>(data);
        cairo_save(cr);
        cairo_scale(cr, 1.0 / self->scale, 1.0 / self->scale);
        gdk_cairo_set_source_pixbuf(cr, self->screen, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
        if (self->dragging) {
            const GdkRectangle area = self->dragRectangle();
            cairo_rectangle(cr, area.x + 0.5, area.y + 0.5, area.width, area.height);
            cairo_set_source_rgba(cr, 0.25, 0.55, 1.0, 0.18);
            cairo_fill_preserve(cr);
            cairo_set_line_width(cr, 3);
            cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
            cairo_stroke_preserve(cr);
            cairo_set_line_width(cr, 1);
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_stroke(cr);
        }
        return TRUE;
    }

    static gboolean buttonPressed(GtkWidget*, GdkEventButton* event, gpointer data)
    {
        auto* self = static_cast<RangeSelection*>(data);
        if (event->type != GDK_BUTTON_PRESS) {
            return TRUE;  // double and triple clicks
        }
        if (event->button == GDK_BUTTON_SECONDARY) {
            self->finish(exitCancelled);
        } else if (event->button == GDK_BUTTON_PRIMARY) {
            self->dragging = true;
            self->startX = self->currentX = event->x_root;
            self->startY = self->currentY = event->y_root;
            gtk_widget_queue_draw(self->window);
        }
        return TRUE;
    }

    static gboolean pointerMoved(GtkWidget*, GdkEventMotion* event, gpointer data)
    {
        auto* self = static_cast<RangeSelection*>(data);
        if (self->dragging) {
            self->currentX = event->x_root;
            self->currentY = event->y_root;
            gtk_widget_queue_draw(self->window);
        }
        return TRUE;
    }

    static gboolean buttonReleased(GtkWidget*, GdkEventButton* event, gpointer data)
    {
        auto* self = static_cast<RangeSelection*>(data);
        if (event->button == GDK_BUTTON_PRIMARY && self->dragging) {
            self->currentX = event->x_root;
            self->currentY = event->y_root;
            self->dragging = false;
            self->select();
        }
        return TRUE;
    }

    static gboolean keyPressed(GtkWidget*, GdkEventKey* event, gpointer data)
    {
        if (event->keyval == GDK_KEY_Escape) {
            static_cast<RangeSelection*>(data)->finish(exitCancelled);
        }
        return TRUE;
    }

    // Without the keyboard Escape could not cancel: the selection starts only
    // once both are ours.
    static gboolean tryGrab(gpointer data)
    {
        auto* self = static_cast<RangeSelection*>(data);
        GdkWindow* window = gtk_widget_get_window(self->window);
        GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
        const GdkGrabStatus status =
            gdk_seat_grab(seat, window, GDK_SEAT_CAPABILITY_ALL, FALSE, self->cursor, nullptr, nullptr, nullptr);
        if (status == GDK_GRAB_SUCCESS) {
            self->grabbed = true;
            return G_SOURCE_REMOVE;
        }
        if (--self->grabAttemptsLeft > 0) {
            return G_SOURCE_CONTINUE;
        }
        std::fprintf(stderr, "quorvelai-screencapture: cannot grab the keyboard and pointer\n");
        self->finish(exitFailed);
        return G_SOURCE_REMOVE;
    }

    // The reading end of standard output was closed: whoever started us is
    // gone (it ended, or crashed) and nobody will take the picture, nor stop
    // us at the time limit. The selection ends, and with it the grab.
    static gboolean readerGone(gint, GIOCondition, gpointer data)
    {
        auto* self = static_cast<RangeSelection*>(data);
        self->readerWatch = 0;
        std::fprintf(stderr, "quorvelai-screencapture: nobody reads standard output any more\n");
        self->finish(exitFailed);
        return G_SOURCE_REMOVE;
    }

    static gboolean mapped(GtkWidget* widget, GdkEvent*, gpointer data)
    {
        auto* self = static_cast<RangeSelection*>(data);
        gdk_window_set_cursor(gtk_widget_get_window(widget), self->cursor);
        if (tryGrab(self) == G_SOURCE_CONTINUE) {
            g_timeout_add(grabRetryInterval, tryGrab, self);
        }
        return FALSE;
    }

    int run()
    {
        GdkDisplay* display = gdk_display_get_default();
        GdkWindow* root = gdk_get_default_root_window();
        cursor = gdk_cursor_new_from_name(display, "crosshair");

        window = gtk_window_new(GTK_WINDOW_POPUP);
        gtk_window_set_title(GTK_WINDOW(window), "quorvelai-screencapture");
        gtk_widget_set_app_paintable(window, TRUE);
        gtk_window_move(GTK_WINDOW(window), 0, 0);
        gtk_widget_set_size_request(window, gdk_window_get_width(root), gdk_window_get_height(root));
        gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                          GDK_KEY_PRESS_MASK | GDK_STRUCTURE_MASK);
        g_signal_connect(window, "draw", G_CALLBACK(draw), this);
        g_signal_connect(window, "button-press-event", G_CALLBACK(buttonPressed), this);
        g_signal_connect(window, "button-release-event", G_CALLBACK(buttonReleased), this);
        g_signal_connect(window, "motion-notify-event", G_CALLBACK(pointerMoved), this);
        g_signal_connect(window, "key-press-event", G_CALLBACK(keyPressed), this);
        g_signal_connect(window, "map-event", G_CALLBACK(mapped), this);
        gtk_widget_show(window);
        readerWatch = g_unix_fd_add(STDOUT_FILENO, static_cast<GIOCondition>(G_IO_ERR | G_IO_HUP), readerGone, this);

        gtk_main();

        if (readerWatch != 0) {
            g_source_remove(readerWatch);
        }

        if (grabbed) {
            gdk_seat_ungrab(gdk_display_get_default_seat(display));
        }
        gtk_widget_destroy(window);
        g_clear_object(&cursor);
        gdk_display_flush(display);

        if (exitStatus != exitCaptured) {
            return exitStatus;
        }
        const int status = writePNG(selected);
        g_object_unref(selected);
        return status;
    }
};

// The image on `descriptor` up to its end; null when it does not decode.
GdkPixbuf* readImage(int descriptor)
{
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    bool fine = true;
    guchar buffer[65536];
    for (;;) {
        const ssize_t count = read(descriptor, buffer, sizeof buffer);
        if (count < 0) {
            fine = false;
            break;
        }
        if (count == 0) {
            break;
        }
        if (!gdk_pixbuf_loader_write(loader, buffer, static_cast<gsize>(count), nullptr)) {
            fine = false;
            break;
        }
    }
    fine = gdk_pixbuf_loader_close(loader, nullptr) && fine;
    GdkPixbuf* image = fine ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (image != nullptr) {
        g_object_ref(image);
    }
    g_object_unref(loader);
    return image;
}

int usage()
{
    std::fprintf(stderr, "usage: quorvelai-screencapture -c | -i [-c] [-s]\n");
    return exitFailed;
}

}  // namespace

int main(int argc, char** argv)
{
    bool interactive = false;
    bool screenFromInput = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "-i") {
            interactive = true;
        } else if (option == "-s") {
            screenFromInput = true;
        } else if (option != "-c") {
            return usage();
        }
    }
    if (argc < 2) {
        return usage();
    }

    // The screen is read through X11: there is no root window to read under Wayland.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "quorvelai-screencapture: cannot open the X display\n");
        return exitFailed;
    }

    GdkWindow* root = gdk_get_default_root_window();
    // With -s the screen comes as an image on standard input (the desktop's
    // own screenshot where the root window cannot be read).
    GdkPixbuf* screen = screenFromInput ? readImage(STDIN_FILENO)
                                        : gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                                     gdk_window_get_height(root));
    if (screen == nullptr) {
        std::fprintf(stderr, "quorvelai-screencapture: cannot read the screen\n");
        return exitFailed;
    }

    int status;
    if (interactive) {
        RangeSelection selection;
        selection.screen = screen;
        selection.scale = gdk_window_get_scale_factor(root);
        status = selection.run();
    } else {
        status = writePNG(screen);
    }
    g_object_unref(screen);
    return status;
}
