#pragma once

#include <functional>

#include <gtk/gtk.h>
#include <gtkmm/container.h>
#include <gtkmm/widget.h>

namespace TestSupport {

// The first widget of type T in `root`'s tree (root itself included), depth
// first in the containers' order; null when there is none.
template <typename T>
T* findDescendant(Gtk::Widget& root)
{
    if (auto* found = dynamic_cast<T*>(&root)) {
        return found;
    }
    auto* container = dynamic_cast<Gtk::Container*>(&root);
    if (container == nullptr) {
        return nullptr;
    }
    for (Gtk::Widget* child : container->get_children()) {
        if (T* found = findDescendant<T>(*child)) {
            return found;
        }
    }
    return nullptr;
}

// Whether any menu or popover of this process is on screen.
inline bool menuIsShown()
{
    bool shown = false;
    std::function<void(GtkWidget*)> visit = [&](GtkWidget* widget) {
        if ((GTK_IS_MENU(widget) || GTK_IS_POPOVER(widget)) && gtk_widget_get_mapped(widget)) {
            shown = true;
        }
        if (GTK_IS_CONTAINER(widget)) {
            GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
            for (GList* it = children; it != nullptr; it = it->next) {
                visit(GTK_WIDGET(it->data));
            }
            g_list_free(children);
        }
    };
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* it = toplevels; it != nullptr; it = it->next) {
        visit(GTK_WIDGET(it->data));
    }
    g_list_free(toplevels);
    return shown;
}

}  // namespace TestSupport
