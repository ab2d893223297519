#pragma once

#include <functional>

#include <glibmm/refptr.h>
#include <gtkmm/gesturemultipress.h>
#include <gtkmm/widget.h>
#include <gtkmm/window.h>
#include <sigc++/sigc++.h>

// Toggles the memo overlay with right clicks anywhere in one window, web pages
// included, and swallows them: no context menu opens and the page never sees
// the click. Right clicks in other windows of the application (the fn-key
// panel) pass through.
//
// The click is taken in the capture phase on the window itself, which GTK
// runs before any child sees the event, by a button-3 press gesture that
// claims its sequence, so the press and its release go nowhere else.
class WindowRightClickMonitor : public sigc::trackable {
public:
    // Called on every right press in the watched window.
    using ToggleHandler = std::function<void()>;

    explicit WindowRightClickMonitor(ToggleHandler toggle);
    ~WindowRightClickMonitor();
    WindowRightClickMonitor(const WindowRightClickMonitor&) = delete;
    WindowRightClickMonitor& operator=(const WindowRightClickMonitor&) = delete;

    // Watches `window` (nothing when null); the previous window's monitor is
    // removed first. Nothing happens when it is the window already watched.
    void update(Gtk::Window* window);
    // Watches whatever window `anchor` is in, following it when it moves to
    // another (or leaves its window).
    void follow(Gtk::Widget& anchor);

    Gtk::Window* window() const { return window_; }

private:
    void anchorHierarchyChanged();
    void pressed(int count, double x, double y);

    ToggleHandler toggle_;
    Gtk::Window* window_ = nullptr;
    Gtk::Widget* anchor_ = nullptr;
    Glib::RefPtr<Gtk::GestureMultiPress> gesture_;
    sigc::connection anchorChanged_;
};
