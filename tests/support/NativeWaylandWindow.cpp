// A plain native Wayland application for tests in a Wayland session: one
// GTK window on GDK's Wayland backend, titled by its argument, which the
// compositor focuses when it maps, as it does any newly opened application.
// It runs until it is ended.
#include <gtk/gtk.h>

int main(int argc, char** argv)
{
    gdk_set_allowed_backends("wayland");
    if (!gtk_init_check(&argc, &argv)) {
        return 2;  // no Wayland display
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), argc > 1 ? argv[1] : "native window");
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
