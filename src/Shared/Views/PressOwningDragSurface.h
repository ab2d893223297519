#pragma once

#include <gtkmm/widget.h>

// A widget whose presses start a drag of its own after a few points of travel
// (a shelf entry's drag-out). An enclosing gesture that would take a moving
// press over, such as the clipboard panel's page drag, leaves the presses
// such a widget owns to it, however far the first motion goes.
class PressOwningDragSurface {
public:
    virtual ~PressOwningDragSurface() = default;

    // Whether a press on the widget now belongs to its drag (an entry that
    // cannot be dragged leaves its presses to others).
    virtual bool ownsPresses() const = 0;

    // The surface at `widget` or around it that owns its presses, if any.
    static PressOwningDragSurface* owning(Gtk::Widget* widget)
    {
        for (; widget != nullptr; widget = widget->get_parent()) {
            if (auto* surface = dynamic_cast<PressOwningDragSurface*>(widget); surface != nullptr) {
                return surface->ownsPresses() ? surface : nullptr;
            }
        }
        return nullptr;
    }
};
