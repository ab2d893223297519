#pragma once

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

}  // namespace TestSupport
