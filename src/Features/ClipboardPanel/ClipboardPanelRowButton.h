#pragma once

#include <gtkmm/eventbox.h>
#include <gtkmm/gesturedrag.h>
#include <sigc++/sigc++.h>

// The card of a row in the clipboard panel's lists, acting as a button: a
// faint rounded background at rest; while the primary button is held, an
// accent tint and outline. Its action runs on the release that ends the
// press, also when the pointer has left the row by then. A press that an
// enclosing gesture takes over (the panel's page drag) is cancelled: no
// action follows.
//
// Styling: the "clipboard-panel-row-button" class, with the :active state
// while pressed.
class ClipboardPanelRowButton : public Gtk::EventBox {
public:
    ClipboardPanelRowButton();

    bool isHighlighted() const { return highlighted_; }
    sigc::signal<void()>& signalActivated() { return signalActivated_; }

private:
    void setHighlighted(bool highlighted);
    void onPressBegin(double x, double y);
    void onPressEnd(double offsetX, double offsetY);
    void onPressCancelled(GdkEventSequence* sequence);

    Glib::RefPtr<Gtk::GestureDrag> pressFeedbackGesture_;
    bool highlighted_ = false;
    bool pressCancelled_ = false;
    sigc::signal<void()> signalActivated_;
};
