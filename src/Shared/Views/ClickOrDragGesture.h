#pragma once

#include <functional>
#include <optional>
#include <utility>

#include <gtkmm/gesturedrag.h>
#include <gtkmm/widget.h>
#include <sigc++/sigc++.h>

#include "Platform/DragSource.h"

// A primary-button press on a list row's card that ends either as a click or
// as a drag out of it. The press stays a click until it has moved the drag
// distance; from there on it drags what the row offers, or, when the row has
// nothing to offer, it is neither. A release before that is a click. A press
// that an enclosing gesture takes over (the clipboard panel's page drag) is
// cancelled: no click follows.
//
// Bubble phase and unclaimed until the drag starts, so an enclosing
// capture-phase gesture may still take a press over; the drag claims it.
class ClickOrDragGesture : public sigc::trackable {
public:
    // What a drag carries and the picture under the pointer (GTK's default
    // without one).
    struct DragOut {
        Platform::DragContent content;
        std::optional<Platform::DragIcon> icon;
    };

    struct Handlers {
        std::function<void()> click;
        // What a drag from the press at (pressX, pressY) carries, in the
        // widget's coordinates; nothing: no drag.
        std::function<std::optional<DragOut>(double pressX, double pressY)> dragOut;
        // After a drag began / ended (dropped, refused or cancelled).
        std::function<void()> dragStarted;
        std::function<void()> dragEnded;
    };

    // `dragDistance` in pixels; GTK's drag threshold (read at each move) when
    // not given.
    ClickOrDragGesture(Gtk::Widget& widget, std::optional<double> dragDistance, Handlers handlers);
    ~ClickOrDragGesture();
    ClickOrDragGesture(const ClickOrDragGesture&) = delete;
    ClickOrDragGesture& operator=(const ClickOrDragGesture&) = delete;

    bool isDragging() const { return dragSource_.isDragging(); }

private:
    void onPressBegin(double x, double y);
    void onPressUpdate(double offsetX, double offsetY);
    void onPressEnd(double offsetX, double offsetY);
    void onPressCancelled(GdkEventSequence* sequence);

    std::optional<double> dragDistance_;
    Handlers handlers_;
    Glib::RefPtr<Gtk::GestureDrag> gesture_;
    // The press, while it may still become a click.
    std::optional<std::pair<double, double>> pendingPress_;
    Platform::DragSource dragSource_;
};
