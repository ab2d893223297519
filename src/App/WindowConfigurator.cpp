#include "App/WindowConfigurator.h"

#include <glibmm/main.h>
#include <gtkmm/window.h>

#include "Features/Dock/WindowDockController.h"

WindowConfigurator::WindowConfigurator(WindowDockController& dock) : dock_(dock)
{
    set_has_window(false);
    set_size_request(0, 0);
    set_can_focus(false);
}

void WindowConfigurator::on_hierarchy_changed(Gtk::Widget* previousToplevel)
{
    Gtk::Widget::on_hierarchy_changed(previousToplevel);
    scheduleConfigure();
}

void WindowConfigurator::on_realize()
{
    Gtk::Widget::on_realize();
    scheduleConfigure();
}

// Deferred to the next main-loop turn, so the widget has joined its window
// before the window is read.
void WindowConfigurator::scheduleConfigure()
{
    Glib::signal_idle().connect_once(
        sigc::track_obj([this] { configure(dynamic_cast<Gtk::Window*>(get_toplevel())); }, *this));
}

void WindowConfigurator::configure(Gtk::Window* window)
{
    if (window == nullptr || !window->get_is_toplevel()) {
        return;
    }
    // No title bar and no window buttons: the content reaches the top edge.
    window->set_decorated(false);
    dock_.configure(*window);
}
