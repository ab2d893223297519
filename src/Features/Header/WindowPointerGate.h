#pragma once

#include <gtkmm/widget.h>
#include <gtkmm/window.h>

// Keeps the pointer of one window for one widget: while closed, every click,
// scroll, motion and touch in the window whose target lies outside `keeper`
// (the widget and what it holds) is dropped before any widget of the window
// sees it.
//
// It acts on where an event is headed, not on where things are drawn, so it
// holds from the moment it is closed: an event queued while the window was
// busy, or one that lands before `keeper` has its first place on screen (its
// window is placed only at the next layout), still reaches nothing beneath.
//
// GTK 3 offers a window's capture phase only through the widget's
// captured-event handler (the hook its own scrolled windows and menus use,
// kept under the widget's "captured-event-handler" data): the gate sets it on
// the window while closed, hands events it lets go to any handler that was
// there before, and puts that one back when it opens.
class WindowPointerGate {
public:
    explicit WindowPointerGate(Gtk::Widget& keeper) : keeper_(keeper) {}
    ~WindowPointerGate() { open(); }
    WindowPointerGate(const WindowPointerGate&) = delete;
    WindowPointerGate& operator=(const WindowPointerGate&) = delete;

    // From now on `window`'s pointer goes to `keeper` alone; a gate closed
    // over another window opens there first.
    void close(Gtk::Window& window);
    void open();
    bool isClosed() const { return window_ != nullptr; }

private:
    bool admits(const GdkEvent& event) const;
    static gboolean capturedEvent(GtkWidget* widget, GdkEvent* event);

    using CapturedEventHandler = gboolean (*)(GtkWidget*, GdkEvent*);

    Gtk::Widget& keeper_;
    Gtk::Window* window_ = nullptr;
    CapturedEventHandler previousHandler_ = nullptr;
};
